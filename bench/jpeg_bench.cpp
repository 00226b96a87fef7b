// First the check of a frame against its decode, on a busy 1080p picture or the picture file
// given (jpeg_bench [picture.jpg] [benchmark options]): median CPU time per picture of
// JpegCodec::Decode and JpegCodec::Check, and their ratio, one line each.
//
// Beside them the picture work of a 320x180 camera wall tile (decode at the tile's scale,
// rescale, encode).
//
// Then the small-picture path of a mobile viewer on a 1920x1080 camera frame (quality 80, as a
// camera sends it): decode, rescale to 640x480, encode at quality 50; beside it the TurboJPEG
// work alone (decode of the frame, encode of a 640x480 picture) so the rescaler's share shows.
#include "bench/common/BusyPicture.h"
#include "gateway/media/JPEGResize.h"
#include "gateway/media/JpegCodec.h"
#include "tests/media/TestPicture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <time.h>
#include <vector>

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

void BM_CheckOnly(benchmark::State& state) {
    JpegCodec codec;
    for (auto _ : state)
        if (!codec.Check(CameraFrame()))
            throw std::runtime_error("the test frame does not pass the check");
}
BENCHMARK(BM_CheckOnly)->Unit(benchmark::kMillisecond);

// A camera wall's tile from the 1920x1080 frame: decoded at 1/4 (480x270), rescaled to
// 320x180, encoded at quality 50: the picture work of every frame a 320x180 tile takes.
void BM_TilePicture320x180(benchmark::State& state) {
    JpegCodec codec;
    Bitmap scaled, scratch;
    for (auto _ : state) {
        if (!codec.DecodeScaled(CameraFrame(), 4, scaled))
            throw std::runtime_error("the test frame does not decode");
        benchmark::DoNotOptimize(EncodeTile(codec, scaled, {320, 180}, scratch));
    }
}
BENCHMARK(BM_TilePicture320x180)->Unit(benchmark::kMillisecond);

void BM_DecodeQuarter(benchmark::State& state) {
    JpegCodec codec;
    Bitmap scaled;
    for (auto _ : state)
        if (!codec.DecodeScaled(CameraFrame(), 4, scaled))
            throw std::runtime_error("the test frame does not decode");
}
BENCHMARK(BM_DecodeQuarter)->Unit(benchmark::kMillisecond);

void BM_Encode640x480(benchmark::State& state) {
    JpegCodec codec;
    const Bitmap small = CameraLikePicture(640, 480);
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.Encode(small, 50));
}
BENCHMARK(BM_Encode640x480)->Unit(benchmark::kMillisecond);

// The CPU time of this thread: on a machine shared with other work the wall clock also counts
// the time the thread waited for a core.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Decode and Check take turns on the picture, so that a busy machine slows both alike.
void CompareCheckWithDecode(const Bytes& jpeg, const std::string& name) {
    constexpr int kRuns = 300;
    JpegCodec codec;
    Bitmap bitmap;
    if (!codec.Decode(jpeg, bitmap) || !codec.Check(jpeg))
        throw std::runtime_error(name + " does not decode");
    const PictureSize own{bitmap.width, bitmap.height};
    const PictureSize tile = FitIntoTile(own, {320, 180});
    const int denominator = TileDecodeDenominator(own, tile);
    Bitmap scaled, scratch;
    std::vector<double> decodeMs, checkMs, tileMs;
    const auto time = [](auto&& work) {
        const double start = ThreadCpuMs();
        work();
        return ThreadCpuMs() - start;
    };
    for (int i = 0; i < kRuns; ++i) {
        decodeMs.push_back(time([&] { benchmark::DoNotOptimize(codec.Decode(jpeg, bitmap)); }));
        checkMs.push_back(time([&] { benchmark::DoNotOptimize(codec.Check(jpeg)); }));
        tileMs.push_back(time([&] {
            benchmark::DoNotOptimize(codec.DecodeScaled(jpeg, denominator, scaled));
            benchmark::DoNotOptimize(EncodeTile(codec, scaled, tile, scratch));
        }));
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double decode = median(decodeMs), check = median(checkMs), tileWork = median(tileMs);
    std::printf("picture: %s, %dx%d, %zu bytes\n", name.c_str(), bitmap.width, bitmap.height,
                jpeg.size());
    std::printf("Decode: %.2f ms CPU per picture (median of %d)\n", decode, kRuns);
    std::printf("Check: %.2f ms CPU per picture (median of %d)\n", check, kRuns);
    std::printf("Check/Decode: %.2f\n", check / decode);
    std::printf("Wall tile %dx%d (1/%d decode, rescale, encode): %.2f ms CPU per picture\n",
                tile.width, tile.height, denominator, tileWork);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // A first argument not starting with "--" names the picture; the rest are Google
    // Benchmark's options.
    std::string file;
    if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) {
        file = argv[1];
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    try {
        if (file.empty())
            CompareCheckWithDecode(pellmar::bench::BusyPicture(), "busy 1080p picture");
        else
            CompareCheckWithDecode(pellmar::bench::ReadPictureFile(file), file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jpeg_bench: %s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
