// Throughput of the core's per-record work: the MD5 record hash every append and
// update computes over a record's field area.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/crypto/md5.h"

namespace {

void BM_RecordHash(benchmark::State& state) {
  std::vector<unsigned char> record(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    kolvex::TMD5Digest d = kolvex::MD5Buffer(record.data(), record.size());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(record.size()));
}
BENCHMARK(BM_RecordHash)->Arg(64)->Arg(512)->Arg(4096);

}  // namespace
