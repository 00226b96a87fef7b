// Throughput of the stream checksum as the dispatcher and the authorization use it:
// StreamCRC32 over a whole block in 1024-byte pieces.
#include "gateway/wire/CRC32.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_StreamCRC32(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::string block(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        block[i] = static_cast<char>(i * 131 + 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(pellmar::StreamCRC32(block, -1, 1024, 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

BENCHMARK(BM_StreamCRC32)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
