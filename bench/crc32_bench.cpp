// Throughput of the link's checksums: StreamCRC32 over a whole block in 1024-byte pieces, as
// the dispatcher and the authorization use it, and the packets' check byte with each of its
// loops over a picture-sized packet.
#include "gateway/wire/CRC32.h"
#include "gateway/wire/CheckByteDetail.h"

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

using pellmar::checkbyte_detail::CheckByteLoop;

void BM_CheckByte(benchmark::State& state, CheckByteLoop loop) {
    if (!pellmar::checkbyte_detail::LoopRuns(loop)) {
        state.SkipWithError("this processor does not run that loop");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    std::string packet(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        packet[i] = static_cast<char>(i * 131 + 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(pellmar::checkbyte_detail::CheckByteWith(loop, packet));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

BENCHMARK_CAPTURE(BM_CheckByte, Sliced, CheckByteLoop::Sliced)->Arg(1 << 10)->Arg(350 << 10);
BENCHMARK_CAPTURE(BM_CheckByte, Folded, CheckByteLoop::Folded)->Arg(1 << 10)->Arg(350 << 10);

} // namespace

BENCHMARK_MAIN();
