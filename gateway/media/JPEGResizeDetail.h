// The resampler's interchangeable inner loops. ResizeBitmap runs the fastest one the processor
// has; each of them is reachable here so that tests hold every one of them, not only the one
// their machine would pick, to the same bytes.
#pragma once
#include "gateway/media/JpegCodec.h"

namespace pellmar::resize_detail {

enum class ResizeKernel {
    Portable, // plain C++, every processor
    Avx2,     // x86-64 processors with AVX2: eight colour bytes per step
};

// Whether this build and this processor can run `kernel`.
bool KernelRuns(ResizeKernel kernel);

// ResizeBitmap with the given inner loop; a kernel that does not run here throws
// std::invalid_argument.
void ResizeBitmapWith(ResizeKernel kernel, const Bitmap& source, Bitmap& destination);

} // namespace pellmar::resize_detail
