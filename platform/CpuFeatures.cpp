/*
 * Reads the processor once, on first use, into a function-local static whose initialization C++
 * guarantees to run once even across threads. Every later query answers from that cached result.
 * On other targets or compilers both fields stay false.
 */
#include "platform/CpuFeatures.h"

namespace pellmar {
namespace {

struct Features {
    bool avx2 = false;
    bool carrylessMultiply = false;
};

const Features& Detected() {
    static const Features features = [] {
        Features f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        __builtin_cpu_init();
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
        // Requires SSSE3 alongside PCLMULQDQ because the folding loop uses the byte shuffle too.
        f.carrylessMultiply =
            __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("ssse3") != 0;
#endif
        return f;
    }();
    return features;
}

} // namespace

bool CpuHas(CpuFeature feature) {
    switch (feature) {
    case CpuFeature::Avx2:
        return Detected().avx2;
    case CpuFeature::CarrylessMultiply:
        return Detected().carrylessMultiply;
    }
    // Reached only for a value outside the enumerators, which reports no feature.
    return false;
}

std::string CpuFeatureNames() {
    std::string names;
    const auto add = [&](bool has, const char* name) {
        if (!has)
            return;
        if (!names.empty())
            names += ' ';
        names += name;
    };
    add(Detected().avx2, "avx2");
    add(Detected().carrylessMultiply, "pclmul");
    return names;
}

} // namespace pellmar
