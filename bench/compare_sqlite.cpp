// SQLite side of the comparison. Every value read is fetched from the statement, as
// the engine side reads every field, so both sides do a reader's whole work.
#include "bench/compare_sqlite.h"

#include "bench/cache_memory.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace bench {

namespace {

// Runs the same workloads through SQLite's C interface. TSQLiteTarget holds the connection, and
// Create builds on Open, which closes an earlier connection and applies the settings. A workload
// prepares its statement as a local TStatement, binds, steps and resets it for each item, and
// finalizes it on return. That keeps Close simple, because sqlite3_close refuses a connection that
// still has unfinalized statements. Errors from preparing, stepping and Exec become exceptions.
constexpr const char* kFile = "vouchers.db";

// Owns one prepared statement and must be destroyed before its connection is closed.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : db_(db) {
    // The length -1 reads the text up to its terminating zero. On failure SQLite leaves stmt_
    // null, so nothing is lost although the destructor does not run after this throw.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite prepare: ") + sqlite3_errmsg(db));
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement twice.
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // True while a row is there; throws on an error.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("SQLite step: ") + sqlite3_errmsg(db_));
  }
  // A statement that has been stepped must be reset before it takes new values. Clearing the
  // bindings also drops the pointer to a name that Insert bound without copying.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class TSQLiteTarget final : public TCompareTarget {
 public:
  ~TSQLiteTarget() override { Close(); }
  std::string Name() const override { return "SQLite"; }

  void Create(const std::string& folder) override {
    Open(folder);
    // INTEGER PRIMARY KEY makes ID the table's own row key, so no separate index is built for it.
    // An existing table of this name makes the statement fail, and Exec throws.
    Exec("CREATE TABLE Vouchers(ID INTEGER PRIMARY KEY, Name TEXT NOT NULL, "
         "Amount INTEGER NOT NULL, VDate INTEGER NOT NULL, Flag INTEGER NOT NULL)");
    Exec("CREATE INDEX ByName ON Vouchers(Name)");
    Exec("CREATE INDEX ByDate ON Vouchers(VDate)");
  }

  void Open(const std::string& folder) override {
    Close();
    std::string path = folder + "/" + kFile;
    // SQLite usually hands out a connection even when opening fails; it stays in db_, so Close
    // still releases it.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error("SQLite open: " + path);
    Exec("PRAGMA synchronous=FULL");
    Exec(("PRAGMA cache_size=-" + std::to_string(kSQLiteCacheKiB)).c_str());
  }

  void Close() override {
    if (db_ != nullptr) sqlite3_close(db_);
    // The null marks the target as closed, so a second Close, such as the destructor's, does
    // nothing.
    db_ = nullptr;
  }

  void AppendInOneTransaction(const std::vector<TBenchRecord>& records) override {
    Exec("BEGIN");
    // Prepared once and reused for all records. Insert resets it after each row, so no statement
    // is still running when COMMIT comes.
    TStatement ins(db_, kInsert);
    for (const TBenchRecord& r : records) Insert(ins, r);
    Exec("COMMIT");
  }

  void AppendEachCommitted(const std::vector<TBenchRecord>& records) override {
    // Prepared outside the loop, since a prepared statement outlives a commit; each record pays
    // for the transaction, not for parsing the SQL again.
    TStatement ins(db_, kInsert);
    for (const TBenchRecord& r : records) {
      Exec("BEGIN");
      Insert(ins, r);
      Exec("COMMIT");
    }
  }

  TReadResult ReadByKey() override {
    TStatement q(db_, "SELECT ID, Name, Amount, VDate, Flag FROM Vouchers ORDER BY ID");
    TReadResult res;
    while (q.Step()) {
      uint64_t mix = Mix(q.get());
      res.Count++;
      res.Sum += mix;
      // The key is taken as a 32-bit integer and then widened, as on the other side, so both feed
      // the same value into Order.
      res.Order = OrderStep(res.Order, static_cast<uint64_t>(sqlite3_column_int(q.get(), 0)));
    }
    return res;
  }

  TReadResult ReadByName() override {
    TStatement q(db_, "SELECT ID, Name, Amount, VDate, Flag FROM Vouchers ORDER BY Name");
    TReadResult res;
    while (q.Step()) {
      res.Count++;
      res.Sum += Mix(q.get());
      // The text belongs to the statement and is valid only until the next step, so it is hashed
      // within this pass.
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 1));
      int len = sqlite3_column_bytes(q.get(), 1);
      res.Order = OrderStep(res.Order, RecordMix(0, name, static_cast<size_t>(len), 0, 0, 0));
    }
    return res;
  }

  TReadResult LookUp(const std::vector<int32_t>& keys) override {
    TStatement q(db_, "SELECT ID, Name, Amount, VDate, Flag FROM Vouchers WHERE ID = ?");
    TReadResult res;
    for (int32_t key : keys) {
      sqlite3_bind_int(q.get(), 1, key);
      // ID is unique, so one step gives the only possible row. The reset follows whether or not a
      // row was found, because the next bind needs it.
      if (q.Step()) {
        res.Count++;
        res.Sum += Mix(q.get());
      }
      q.Reset();
    }
    return res;
  }

  int64_t CountDateRanges(const std::vector<std::pair<int32_t, int32_t>>& ranges) override {
    // BETWEEN includes both ends, which matches the inclusive ranges. Dates are stored here in the
    // workload's own day count, so no shift is needed.
    TStatement q(db_, "SELECT COUNT(*) FROM Vouchers WHERE VDate BETWEEN ? AND ?");
    int64_t total = 0;
    for (const auto& [lo, hi] : ranges) {
      sqlite3_bind_int(q.get(), 1, lo);
      sqlite3_bind_int(q.get(), 2, hi);
      if (q.Step()) total += sqlite3_column_int64(q.get(), 0);
      q.Reset();
    }
    return total;
  }

  int64_t CountNameFilter(const std::string& low, const std::string& high) override {
    TStatement q(db_, "SELECT COUNT(*) FROM Vouchers WHERE Name >= ? AND Name < ?");
    // SQLITE_TRANSIENT makes SQLite copy the text, and the length is passed, so no terminating
    // zero is needed.
    sqlite3_bind_text(q.get(), 1, low.data(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(q.get(), 2, high.data(), static_cast<int>(high.size()), SQLITE_TRANSIENT);
    return q.Step() ? sqlite3_column_int64(q.get(), 0) : 0;
  }

  int64_t CountAmountFilter(int64_t threshold) override {
    // Amount has no index, so this count has to read through the table.
    TStatement q(db_, "SELECT COUNT(*) FROM Vouchers WHERE Amount >= ?");
    sqlite3_bind_int64(q.get(), 1, threshold);
    return q.Step() ? sqlite3_column_int64(q.get(), 0) : 0;
  }

  void ModifyDates(const std::vector<std::pair<int32_t, int32_t>>& changes) override {
    Exec("BEGIN");
    TStatement upd(db_, "UPDATE Vouchers SET VDate = ? WHERE ID = ?");
    for (const auto& [key, date] : changes) {
      sqlite3_bind_int(upd.get(), 1, date);
      sqlite3_bind_int(upd.get(), 2, key);
      // An UPDATE returns no row, so the result is ignored, while an error still throws. An ID
      // that does not exist changes nothing here, whereas the engine's side throws.
      upd.Step();
      upd.Reset();
    }
    Exec("COMMIT");
  }

 private:
  static constexpr const char* kInsert =
      "INSERT INTO Vouchers(ID, Name, Amount, VDate, Flag) VALUES(?, ?, ?, ?, ?)";

  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      // The message is copied before it is freed, because SQLite allocated it and the exception
      // needs the text afterwards.
      std::string msg = err != nullptr ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(std::string("SQLite: ") + sql + ": " + msg);
    }
  }

  static void Insert(TStatement& ins, const TBenchRecord& r) {
    sqlite3_stmt* s = ins.get();
    sqlite3_bind_int(s, 1, r.Key);
    // SQLITE_STATIC binds the name without a copy. This holds because the record outlives the
    // step, and Reset clears the binding before the method returns.
    sqlite3_bind_text(s, 2, r.Name.data(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, r.Amount);
    sqlite3_bind_int(s, 4, r.Date);
    sqlite3_bind_int(s, 5, r.Flag);
    ins.Step();
    ins.Reset();
  }

  // Reads by column position, so a SELECT that feeds it must list ID, Name, Amount, VDate and Flag
  // in this order. Columns count from 0, while bound parameters count from 1.
  static uint64_t Mix(sqlite3_stmt* s) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    // Asked for after the text, so the length is that of the UTF-8 form just returned.
    int len = sqlite3_column_bytes(s, 1);
    return RecordMix(sqlite3_column_int(s, 0), name, static_cast<size_t>(len),
                     sqlite3_column_int64(s, 2), sqlite3_column_int(s, 3), sqlite3_column_int(s, 4));
  }

  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<TCompareTarget> MakeSQLiteTarget() { return std::make_unique<TSQLiteTarget>(); }

std::string SQLiteVersion() { return sqlite3_libversion(); }

}  // namespace bench
