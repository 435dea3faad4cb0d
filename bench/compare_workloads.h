// The workloads the engine is compared on against SQLite: the records, the keys, the
// ranges and the changes both sides receive (generated once, identical for both), and
// the interface each side implements. Results carry checksums so the two sides can be
// checked to have done the same work.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One voucher-like record: integer key, 40-byte text, money amount (whole yen), date
// (days since 1899-12-30) and an integer flag.
struct TBenchRecord {
  int32_t Key = 0;
  std::string Name;  // always 40 bytes
  int64_t Amount = 0;
  int32_t Date = 0;
  int32_t Flag = 0;
};

inline constexpr int kRecordCount = 100000;
inline constexpr int kSingleAppends = 1000;
inline constexpr int kLookups = 100000;
inline constexpr int kRanges = 1000;
inline constexpr int kModifications = 10000;
inline constexpr size_t kNameBytes = 40;

struct TWorkloadData {
  std::vector<TBenchRecord> Records;  // keys 1..kRecordCount, in key order
  std::vector<TBenchRecord> Extra;    // appended one by one, keys after the base records
  std::vector<int32_t> LookupKeys;    // random existing keys
  // Inclusive date ranges of about 1 % of the records each.
  std::vector<std::pair<int32_t, int32_t>> DateRanges;
  // Indexed filter: Name >= NameLow AND Name < NameHigh.
  std::string NameLow = "M", NameHigh = "N";
  // Unindexed filter: Amount >= AmountThreshold.
  int64_t AmountThreshold = 0;
  // (key, new date) for the modification workload; keys may repeat.
  std::vector<std::pair<int32_t, int32_t>> Modifications;
};

// Built on first use from a fixed seed.
const TWorkloadData& WorkloadData();

// Order-independent mix of one record's values; both sides sum these.
uint64_t RecordMix(int32_t key, const char* name, size_t nameLen, int64_t amount, int32_t date,
                   int32_t flag);
// Order-sensitive running hash step (for checking that an order was kept).
inline uint64_t OrderStep(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

struct TReadResult {
  int64_t Count = 0;
  uint64_t Sum = 0;    // sum of RecordMix over the records read
  uint64_t Order = 0;  // OrderStep over the index's key values in the order read
  bool operator==(const TReadResult&) const = default;
};

// One side of the comparison. A side works on one table (with a primary and two
// secondary indexes) in a folder of its own; Create and Open leave it open, Close
// closes everything so the folder's files can be copied.
class TCompareTarget {
 public:
  virtual ~TCompareTarget() = default;
  virtual std::string Name() const = 0;
  // Empty when the workload (1..7) can run on this side; else why it cannot yet.
  virtual std::string NotMeasurable(int /*workload*/) const { return {}; }

  virtual void Create(const std::string& folder) = 0;
  virtual void Open(const std::string& folder) = 0;
  virtual void Close() = 0;

  // 1: all records in one transaction, committed with a flush.
  virtual void AppendInOneTransaction(const std::vector<TBenchRecord>& records) = 0;
  // 2: each record in its own transaction committed with a flush.
  virtual void AppendEachCommitted(const std::vector<TBenchRecord>& records) = 0;
  // 3: every record in key order (Order over keys) and in name order (Order over names).
  virtual TReadResult ReadByKey() = 0;
  virtual TReadResult ReadByName() = 0;
  // 4: point look-ups by key; Sum over the records found.
  virtual TReadResult LookUp(const std::vector<int32_t>& keys) = 0;
  // 5: total of the record counts of the inclusive date ranges.
  virtual int64_t CountDateRanges(const std::vector<std::pair<int32_t, int32_t>>& ranges) = 0;
  // 6: matches of Name >= low AND Name < high (indexed) and of Amount >= threshold.
  virtual int64_t CountNameFilter(const std::string& low, const std::string& high) = 0;
  virtual int64_t CountAmountFilter(int64_t threshold) = 0;
  // 7: set the date (an indexed column) of the keyed records in one transaction.
  virtual void ModifyDates(const std::vector<std::pair<int32_t, int32_t>>& changes) = 0;
};

}  // namespace bench
