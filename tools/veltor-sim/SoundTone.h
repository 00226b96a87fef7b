// Live sound of the simulated microphones: a steady sine tone per microphone, 8 kHz 16-bit
// little-endian mono PCM, so a listener (or a test) can tell the microphones apart by ear or
// by counting zero crossings. The connection asks for one block at a time.
#pragma once
#include "platform/Bytes.h"

#include <cstdint>

namespace pellmar {

constexpr int kSoundRate = 8000;      // samples per second
constexpr int kSoundAmplitude = 8000; // peak of the 16-bit samples

// The tone of a microphone: 300 Hz for microphone 1, 150 Hz higher for each next one,
// starting again after 24 microphones (so every tone stays below half the sample rate).
int ToneFrequency(int micNumber);

class ToneGenerator {
public:
    explicit ToneGenerator(int micNumber);
    // The next `samples` samples of the tone, continuing the previous block without a jump.
    Bytes Next(int samples);

private:
    int frequency_;
    std::uint64_t sample_ = 0;
};

} // namespace pellmar
