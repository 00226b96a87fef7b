// Frame rescaling for mobile viewers: one camera frame per iteration through ResizeBitmap (the
// inner loop this processor runs best), and through each inner loop on its own; and a camera
// wall tile's rescale.
#include "gateway/media/JPEGResize.h"
#include "gateway/media/JPEGResizeDetail.h"
#include "tests/media/TestPicture.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pellmar;
using resize_detail::ResizeKernel;

template <typename Resize> void RunFrames(benchmark::State& state, Resize resize) {
    const Bitmap frame = CameraLikePicture(1920, 1080);
    Bitmap small;
    small.Resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        resize(frame, small);
        benchmark::DoNotOptimize(small.pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ResizeBitmap(benchmark::State& state) {
    RunFrames(state, [](const Bitmap& frame, Bitmap& small) { ResizeBitmap(frame, small); });
}
BENCHMARK(BM_ResizeBitmap)->Args({640, 480})->Args({320, 240})->Unit(benchmark::kMillisecond);

// A camera wall's 320x180 tile from a 1920x1080 frame decoded at 1/4 (480x270).
void BM_ResizeTile(benchmark::State& state) {
    const Bitmap quarter = CameraLikePicture(480, 270);
    Bitmap tile;
    tile.Resize(320, 180);
    for (auto _ : state) {
        ResizeBitmap(quarter, tile);
        benchmark::DoNotOptimize(tile.pixels.data());
    }
}
BENCHMARK(BM_ResizeTile)->Unit(benchmark::kMicrosecond);

void BM_ResizeKernel(benchmark::State& state, ResizeKernel kernel) {
    if (!resize_detail::KernelRuns(kernel)) {
        state.SkipWithError("this processor cannot run the loop");
        return;
    }
    RunFrames(state, [kernel](const Bitmap& frame, Bitmap& small) {
        resize_detail::ResizeBitmapWith(kernel, frame, small);
    });
}
BENCHMARK_CAPTURE(BM_ResizeKernel, Portable, ResizeKernel::Portable)
    ->Args({640, 480})
    ->Args({320, 240})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeKernel, Avx2, ResizeKernel::Avx2)
    ->Args({640, 480})
    ->Args({320, 240})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
