// The processor features the gateway's vector loops need, read from the processor once. Every
// unit with a faster loop for some processors (the check byte's folding, the resampler's AVX2
// loop) asks here and nowhere else, so which loops a machine runs is decided in one place.
// Builds for other processors than x86-64 report no feature.
#pragma once
#include <string>

namespace pellmar {

enum class CpuFeature {
    Avx2,              // 256-bit integer vectors
    CarrylessMultiply, // PCLMULQDQ with SSSE3's byte shuffle
};

bool CpuHas(CpuFeature feature);

// The features this processor has, by name, separated by blanks ("avx2 pclmul"); for
// diagnostics and benchmark reports.
std::string CpuFeatureNames();

} // namespace pellmar
