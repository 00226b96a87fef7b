// The small-picture path of a mobile viewer on a 1920x1080 camera frame (quality 80, as a
// camera sends it): decode, rescale to 640x480, encode at quality 50; beside it the TurboJPEG
// work alone (decode of the frame, encode of a 640x480 picture) so the rescaler's share shows.
#include "gateway/media/JPEGResize.h"
#include "gateway/media/JpegCodec.h"
#include "tests/media/TestPicture.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace pellmar;

const Bytes& CameraFrame() {
    static const Bytes jpeg = [] {
        JpegCodec codec;
        return codec.Encode(CameraLikePicture(1920, 1080), 80);
    }();
    return jpeg;
}

void Decode(JpegCodec& codec, Bitmap& out) {
    if (!codec.Decode(CameraFrame(), out))
        throw std::runtime_error("the test frame does not decode");
}

void BM_DecodeRescaleEncode(benchmark::State& state) {
    JpegCodec codec;
    Bitmap decoded;
    for (auto _ : state) {
        Decode(codec, decoded);
        benchmark::DoNotOptimize(RescaleForViewer(codec, decoded, 640));
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = static_cast<double>(CameraFrame().size());
}
BENCHMARK(BM_DecodeRescaleEncode)->Unit(benchmark::kMillisecond);

void BM_DecodeEncodeWithoutRescale(benchmark::State& state) {
    JpegCodec codec;
    Bitmap decoded;
    const Bitmap small = CameraLikePicture(640, 480);
    for (auto _ : state) {
        Decode(codec, decoded);
        benchmark::DoNotOptimize(codec.Encode(small, 50));
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeEncodeWithoutRescale)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
    JpegCodec codec;
    Bitmap decoded;
    for (auto _ : state)
        Decode(codec, decoded);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_Encode640x480(benchmark::State& state) {
    JpegCodec codec;
    const Bitmap small = CameraLikePicture(640, 480);
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.Encode(small, 50));
}
BENCHMARK(BM_Encode640x480)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
