// What a Start click costs the window thread before its next frame: working the
// address out again (the probe and the list of adapters), on this machine's
// real network.
#include <benchmark/benchmark.h>

#include "receiver/address.h"

namespace {

void BM_DiscoverLocalAddress(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(discover_local_address());
}
BENCHMARK(BM_DiscoverLocalAddress)->Unit(benchmark::kMicrosecond);

}  // namespace
