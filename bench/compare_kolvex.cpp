// KOLVEX side of the comparison: the table "Vouchers" (ID integer, Name string 40, Amount
// money, VDate date, Flag integer) with a unique primary index on ID and the secondary
// indexes ByName and ByDate, created from checked definitions in a database of an engine
// session, and worked on through one shared (not exclusive) cursor, as the application
// opens its tables. Every value read is taken out of the record with GetField, as a reader
// of the table would.
#include "bench/compare_kolvex.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cache_memory.h"
#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"

namespace bench {

namespace {

using namespace kolvex;

// Runs the workloads of TCompareTarget against the engine through one session, one database and
// one cursor. Create or Open must come first: both close what was open, open the database and let
// OpenCursor size the two record buffers that the workloads share. A workload then picks the index
// it needs, because the cursor keeps the position and index the previous one left. Full reads go
// through ReadAll, and records read are reduced by Mix to checksums in the workload's own units,
// so they can be compared with the other side's.
constexpr const char* kTable = "Vouchers";
// These numbers follow the order of the fields in Create's list, and the index definitions and the
// PutField and GetField calls use them too. A field moved or inserted there needs its number
// changed here.
constexpr uint16_t kID = 1, kName = 2, kAmount = 3, kDate = 4, kFlag = 5;
// Stored dates count days from 0001-01-01 (day 1); the workload's from 1899-12-30.
constexpr int32_t kDateDelta = 693594;

// Sets only what the caller chooses; sizes and offsets are completed later by the checks in
// Create. Length matters for the string field, the other types leave it at 0.
TKOLVEXFieldDefinition Field(const char* Name, uint16_t Number, uint8_t Type, uint16_t Length = 0,
                             uint8_t SubType = sdtNone) {
  TKOLVEXFieldDefinition f;
  f.FieldNum = Number;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = SubType;
  f.Length = Length;
  return f;
}

// Builds a key of one field, so only the first slot of KeyFields is filled and the count is 1.
TKOLVEXIndexDefinition Index(const char* Name, uint16_t KeyField, bool Unique) {
  TKOLVEXIndexDefinition d;
  d.IndexName = Name;
  d.KeyFields[0] = KeyField;
  d.KeyFieldCount = 1;
  d.KeyUnique = Unique;
  return d;
}

// Owns the cursor, while the session and the database are plain pointers given back to their
// managers by the destructor and by Close.
class TKOLVEXTarget final : public TCompareTarget {
 public:
  TKOLVEXTarget() {
    TKOLVEXEngineManager& engine = *GetEngineManager();
    engine.Initialize("kolvex.lck");
    // The same cache memory as SQLite's (see cache_memory.h); MORVIX_BENCH_ENGINE_CACHE=default
    // keeps the engine's own defaults instead.
    const char* cache = std::getenv("MORVIX_BENCH_ENGINE_CACHE");
    // An unset variable counts as "not default", so the budgets apply unless the defaults are
    // asked for by that exact word. They are set before the session starts.
    if (cache == nullptr || std::string(cache) != "default") {
      engine.Settings().MaxDataBufferSize = kEngineDataBudget;
      engine.Settings().MaxIndexBufferSize = kEngineIndexBudget;
    }
    engine.StartSession(session_);
  }
  // The order matters: the cursor and the database were opened through this session, so Close has
  // to run while the session still exists.
  ~TKOLVEXTarget() override {
    Close();
    GetEngineManager()->CloseSession(session_);
  }

  std::string Name() const override { return "KOLVEX"; }
  // Leaves the new table open and empty, with the cursor on it, ready for the append workloads.
  void Create(const std::string& folder) override {
    Close();
    OpenDatabase(folder);
    TKOLVEXTableDefinition def;
    def.Fields = {Field("ID", kID, dtInteger), Field("Name", kName, dtString, kNameBytes),
                  Field("Amount", kAmount, dtFloat, 0, sdtMoney), Field("VDate", kDate, dtDate),
                  Field("Flag", kFlag, dtInteger)};
    // Slot 0 is the primary index, which has an empty name; the secondary ones follow from slot 1.
    // SecondaryIndexCount leaves the primary out, hence 2 for three filled slots.
    def.Indexes[0] = Index("", kID, true);
    def.Indexes[1] = Index("ByName", kName, false);
    def.Indexes[2] = Index("ByDate", kDate, false);
    def.SecondaryIndexCount = 2;
    {
      // The checks a table's creation runs on a new definition complete it (sizes,
      // offsets, keys).
      TKOLVEXCursor checker(db_, false);
      // This cursor is never opened, as the table does not exist yet; it only carries the name for
      // the checks, which work directly on def's own fields and indexes.
      checker.SetTableName(kTable);
      checker.CheckTableDefinition(false, "", def.LocaleID, uint16_t(def.Fields.size()), def.Fields.data(),
                                   def.IndexPageSize, def.SecondaryIndexCount, def.Indexes.data(),
                                   def.BlobBlockSize, false);
    }
    // CreateTable hands back a table that is closed at once, so that OpenCursor opens it in the
    // same way as Open does.
    db_->CloseTable(db_->CreateTable(kTable, false, def), false, false, false, false);
    OpenCursor();
  }

  void Open(const std::string& folder) override {
    Close();
    OpenDatabase(folder);
    OpenCursor();
  }

  void Close() override {
    // The cursor goes before the database it works on. The null tests let Close run on a target
    // that was never opened or is closed already, as Create, Open and the destructor call it
    // without asking.
    if (cursor_) cursor_->CloseCursor(true);
    cursor_.reset();
    if (db_ != nullptr) session_->CloseDatabase(db_, false);
    db_ = nullptr;
  }

  void AppendInOneTransaction(const std::vector<TBenchRecord>& records) override {
    db_->StartTransaction(false);
    for (const TBenchRecord& r : records) Append(r);
    db_->CommitTransaction(true, false);
  }

  void AppendEachCommitted(const std::vector<TBenchRecord>& records) override {
    for (const TBenchRecord& r : records) {
      // Start and commit stand inside the loop, so the cost of a whole commit is paid for each
      // record, unlike the method above.
      db_->StartTransaction(false);
      Append(r);
      db_->CommitTransaction(true, false);
    }
  }

  TReadResult ReadByKey() override {
    // Position 0 is the primary index, so records come in ID order and Order is built from the IDs
    // that Mix hands out.
    cursor_->SetIndexPos(0);
    TReadResult res;
    ReadAll([&](const uint8_t* rec) {
      int32_t id = 0;
      uint64_t mix = Mix(rec, &id);
      res.Count++;
      res.Sum += mix;
      res.Order = OrderStep(res.Order, static_cast<uint64_t>(id));
    });
    return res;
  }

  TReadResult ReadByName() override {
    cursor_->SetIndexName("ByName");
    TReadResult res;
    ReadAll([&](const uint8_t* rec) {
      res.Count++;
      res.Sum += Mix(rec, nullptr);
      // Mix must run first, since it fills name_. With the other values 0, RecordMix is just the
      // hash of the name's bytes, so Order depends on the sequence of names alone.
      res.Order = OrderStep(res.Order, RecordMix(0, name_, std::strlen(name_), 0, 0, 0));
    });
    return res;
  }

  TReadResult LookUp(const std::vector<int32_t>& keys) override {
    cursor_->SetIndexPos(0);
    TReadResult res;
    for (int32_t key : keys) {
      // Clearing the buffer leaves only the ID set, with nothing of the previous key in it. A key
      // that is not found adds nothing; a repeated key counts again.
      std::memset(search_.data(), 0, search_.size());
      cursor_->PutField(kID, search_.data(), &key);
      if (cursor_->Find(false, search_.data(), 0, false, 0, record_.data())) {
        res.Count++;
        res.Sum += Mix(record_.data(), nullptr);
      }
    }
    return res;
  }

  int64_t CountDateRanges(const std::vector<std::pair<int32_t, int32_t>>& ranges) override {
    cursor_->SetIndexName("ByDate");
    // SetRange takes both ends at once, so the upper end needs a buffer of its own beside search_.
    std::vector<uint8_t> end(cursor_->RecordSize());
    int64_t total = 0;
    for (const auto& [lo, hi] : ranges) {
      std::memset(search_.data(), 0, search_.size());
      std::memset(end.data(), 0, end.size());
      // Both ends move to the stored day count: the range 42005 to 42040 becomes 735599 to 735634.
      int32_t from = lo + kDateDelta, to = hi + kDateDelta;
      cursor_->PutField(kDate, search_.data(), &from);
      cursor_->PutField(kDate, end.data(), &to);
      cursor_->SetRange(false, search_.data(), 1, end.data(), 1);
      total += cursor_->RecordCount();
    }
    // The cursor serves the later workloads too, and they have to see the whole table again.
    cursor_->ResetRange();
    return total;
  }

  int64_t CountNameFilter(const std::string& low, const std::string& high) override {
    // With "M" and "N" the expression reads Name >= 'M' AND Name < 'N', so the upper bound itself
    // is left out.
    return CountFilter("Name >= '" + low + "' AND Name < '" + high + "'");
  }
  int64_t CountAmountFilter(int64_t threshold) override {
    return CountFilter("Amount >= " + std::to_string(threshold));
  }

  void ModifyDates(const std::vector<std::pair<int32_t, int32_t>>& changes) override {
    // Records are found through the primary index, whose key the edit does not touch, so changing
    // dates does not disturb the search. When a key repeats, the later date replaces the earlier
    // one.
    cursor_->SetIndexPos(0);
    db_->StartTransaction(false);
    for (const auto& [key, date] : changes) {
      std::memset(search_.data(), 0, search_.size());
      cursor_->PutField(kID, search_.data(), &key);
      // The edit starts from the record as read: its hash proves nobody changed it since.
      if (!cursor_->Find(false, search_.data(), 0, false, 0, record_.data()))
        throw std::runtime_error("KOLVEX: key " + std::to_string(key) + " not found");
      cursor_->GetCurrentRecord(record_.data(), true);
      int32_t stored = date + kDateDelta;
      cursor_->PutField(kDate, record_.data(), &stored);
      cursor_->ModifyRecord(record_.data());
    }
    db_->CommitTransaction(true, false);
  }

 private:
  void OpenDatabase(const std::string& folder) {
    db_ = session_->OpenDatabase("Bench", folder, false, false, false);
  }

  void OpenCursor() {
    cursor_ = std::make_unique<TKOLVEXCursor>(db_, false);
    cursor_->SetTableName(kTable);
    cursor_->OpenCursor();
    // The record size is asked for after the table is opened. Finds, reads and appends write into
    // these buffers, so they must be sized again whenever another table is opened.
    record_.assign(cursor_->RecordSize(), 0);
    search_.assign(cursor_->RecordSize(), 0);
  }

  void Append(const TBenchRecord& r) {
    uint8_t* buf = record_.data();
    // The buffer is shared with the reads, so it is reset before the new values go in.
    cursor_->InitRecord(buf);
    // PutField takes an untyped pointer, so the variable must have the field's own type: a double
    // for the money field, a 32-bit integer for the date. Whole amounts of this size are exact in
    // a double.
    double amount = static_cast<double>(r.Amount);
    int32_t date = r.Date + kDateDelta;
    cursor_->PutField(kID, buf, &r.Key);
    cursor_->PutField(kName, buf, r.Name.c_str());
    cursor_->PutField(kAmount, buf, &amount);
    cursor_->PutField(kDate, buf, &date);
    cursor_->PutField(kFlag, buf, &r.Flag);
    cursor_->AppendRecord(buf);
  }

  // The records passing a filter: the optimizer serves it from an index range when one
  // fits, else every record is evaluated.
  int64_t CountFilter(const std::string& expression) {
    // Starts from the primary index, whatever index the previous workload left selected.
    cursor_->SetIndexPos(0);
    int32_t handle = 0;
    cursor_->FilterSet().AddFilter(nullptr, expression.c_str(), nullptr, false, nullptr, true, true,
                                   false, false, handle);
    int64_t count = 0;
    try {
      cursor_->FilterSet().ActivateFilter(handle);
      count = cursor_->RecordCount();
    } catch (...) {
      // The filter is dropped on failure as well, so it does not stay on the shared cursor; the
      // error then goes on to the caller.
      cursor_->FilterSet().DropFilter(handle);
      throw;
    }
    cursor_->FilterSet().DropFilter(handle);
    return count;
  }

  template <typename Fn>
  void ReadAll(Fn&& each) {
    // The walk starts at the beginning of the current index and ends at the first nonzero result.
    // Each record overwrites the one before in record_, so the callback must take what it needs
    // before it returns.
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record_.data()) == 0) each(record_.data());
  }

  // Reads the five fields of a record (the name into name_) and mixes them as the other
  // side does.
  uint64_t Mix(const uint8_t* rec, int32_t* idOut) {
    int32_t id = 0, date = 0, flag = 0;
    double amount = 0;
    bool blank = false;
    cursor_->GetField(kID, rec, &id, blank);
    cursor_->GetField(kName, rec, name_, blank);
    cursor_->GetField(kAmount, rec, &amount, blank);
    cursor_->GetField(kDate, rec, &date, blank);
    cursor_->GetField(kFlag, rec, &flag, blank);
    if (idOut != nullptr) *idOut = id;
    // Undoes the conversions of Append: the amount becomes an integer again and a stored 735599
    // becomes 42005. Without this the checksums of the two sides could not match.
    return RecordMix(id, name_, std::strlen(name_), static_cast<int64_t>(amount), date - kDateDelta, flag);
  }

  TKOLVEXSessionManager* session_ = nullptr;
  TKOLVEXDatabaseManager* db_ = nullptr;
  std::unique_ptr<TKOLVEXCursor> cursor_;
  std::vector<uint8_t> record_, search_;
  // Holds the longest name of 40 bytes and its terminating zero, which strlen relies on.
  char name_[kNameBytes + 8] = {};
};

}  // namespace

std::unique_ptr<TCompareTarget> MakeKOLVEXTarget() { return std::make_unique<TKOLVEXTarget>(); }

}  // namespace bench
