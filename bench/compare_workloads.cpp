// Generates the comparison's data once from a fixed seed, so every run and both sides
// see the same records, keys, ranges and changes.
#include "bench/compare_workloads.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace bench {

namespace {

// Builds the workload data by drawing from one random generator in a fixed order, and provides the
// checksum of a record. Since all parts share the generator, one draw added or moved changes
// everything drawn after it.
constexpr int32_t kFirstDate = 42005;  // 2015-01-01
constexpr int32_t kDateSpan = 3653;    // ten years
constexpr int64_t kMaxAmount = 1000000;

std::string MakeName(std::mt19937_64& rng, int32_t key) {
  std::string s;
  s.reserve(kNameBytes);
  for (int i = 0; i < 6; ++i) s.push_back(static_cast<char>('A' + rng() % 26));
  char tail[48];
  // The key makes the name unique. Six letters and this 24-character tail give 30 characters, and
  // dots fill the rest up to 40.
  std::snprintf(tail, sizeof tail, " Shrine office %08d ", key);
  s += tail;
  while (s.size() < kNameBytes) s.push_back('.');
  s.resize(kNameBytes);
  return s;
}

TBenchRecord MakeRecord(std::mt19937_64& rng, int32_t key) {
  TBenchRecord r;
  r.Key = key;
  r.Name = MakeName(rng, key);
  r.Amount = 1 + static_cast<int64_t>(rng() % kMaxAmount);
  // Gives 42005 to 45657, the last day of 2024.
  r.Date = kFirstDate + static_cast<int32_t>(rng() % kDateSpan);
  r.Flag = static_cast<int32_t>(rng() % 4);
  return r;
}

TWorkloadData Build() {
  TWorkloadData d;
  std::mt19937_64 rng(20240601);
  d.Records.reserve(kRecordCount);
  for (int32_t k = 1; k <= kRecordCount; ++k) d.Records.push_back(MakeRecord(rng, k));
  for (int32_t k = 1; k <= kSingleAppends; ++k) d.Extra.push_back(MakeRecord(rng, kRecordCount + k));
  d.LookupKeys.reserve(kLookups);
  for (int i = 0; i < kLookups; ++i) d.LookupKeys.push_back(1 + static_cast<int32_t>(rng() % kRecordCount));
  const int32_t width = kDateSpan / 100;  // about 1 % of the dates, so of the records
  for (int i = 0; i < kRanges; ++i) {
    // The width is 3653 / 100 = 36 days, so the latest start is 45621 and its end 45656, still
    // within the dates.
    int32_t lo = kFirstDate + static_cast<int32_t>(rng() % (kDateSpan - width));
    d.DateRanges.emplace_back(lo, lo + width - 1);
  }
  // Gives 900000, which about a tenth of the amounts reach.
  d.AmountThreshold = kMaxAmount - kMaxAmount / 10;
  for (int i = 0; i < kModifications; ++i) {
    int32_t key = 1 + static_cast<int32_t>(rng() % kRecordCount);
    d.Modifications.emplace_back(key, kFirstDate + static_cast<int32_t>(rng() % kDateSpan));
  }
  return d;
}

}  // namespace

const TWorkloadData& WorkloadData() {
  // Built once, at the first call; later calls return the same object.
  static const TWorkloadData data = Build();
  return data;
}

uint64_t RecordMix(int32_t key, const char* name, size_t nameLen, int64_t amount, int32_t date,
                   int32_t flag) {
  uint64_t h = 1469598103934665603ull;
  // The cast keeps bytes above 127 from being sign-extended, which would make the hash depend on
  // the platform's char.
  for (size_t i = 0; i < nameLen; ++i) h = OrderStep(h, static_cast<unsigned char>(name[i]));
  // Each number has its own multiplier, so equal values in two fields do not cancel out in the
  // XOR.
  h ^= static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(amount) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<uint64_t>(date) * 0x165667B19E3779F9ull;
  h ^= static_cast<uint64_t>(flag) * 0x27D4EB2F165667C5ull;
  return h;
}

}  // namespace bench
