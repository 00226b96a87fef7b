#include "tools/veltor-sim/SoundTone.h"

#include <cmath>
#include <numbers>

namespace pellmar {

int ToneFrequency(int micNumber) {
    return 300 + 150 * (((micNumber - 1) % 24 + 24) % 24);
}

ToneGenerator::ToneGenerator(int micNumber) : frequency_(ToneFrequency(micNumber)) {}

Bytes ToneGenerator::Next(int samples) {
    Bytes block;
    block.reserve(static_cast<std::size_t>(samples) * 2);
    for (int i = 0; i < samples; ++i, ++sample_) {
        // The phase is taken modulo one period so that it stays exact however long we run.
        const auto step = static_cast<double>((sample_ * frequency_) % kSoundRate);
        const double value = kSoundAmplitude * std::sin(2 * std::numbers::pi * step / kSoundRate);
        PutU16(block, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))));
    }
    return block;
}

} // namespace pellmar
