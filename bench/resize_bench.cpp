// Frame rescaling for mobile viewers: one camera frame per iteration through ResizeBitmap.
#include "gateway/media/JPEGResize.h"
#include "tests/media/TestPicture.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pellmar;

void BM_ResizeBitmap(benchmark::State& state) {
    const Bitmap frame = CameraLikePicture(1920, 1080);
    Bitmap small;
    small.Resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        ResizeBitmap(frame, small);
        benchmark::DoNotOptimize(small.pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResizeBitmap)->Args({640, 480})->Args({320, 240})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
