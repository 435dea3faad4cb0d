// The detail query reopened for every voucher of its master, ours against SQLite (see
// detail_reopen.h).
#include "bench/detail_reopen.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "testing/temp_dir.h"

namespace bench {

// Throws std::runtime_error with SQLite's message. The message buffer belongs to SQLite, so it is
// copied into a std::string before sqlite3_free. A null message becomes "?".
void ExecSQLite(sqlite3* Db, const char* Sql) {
  char* error = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

using namespace kolvex;
using namespace kolvex::comp;

namespace {

// 1,000 vouchers of 10 lines give 10,000 detail rows, the count both benchmarks check after each
// pass.
constexpr int kVouchers = 1000;
constexpr int kLines = 10;
constexpr const char* kDetailSQL = " Select * from WTBL8  Where WTBL8.SNo = :SNo Order By Sub_No ";

// Owns the data both benchmarks read. dir_ is declared first and so destroyed last: the folder
// outlives the databases whose files lie in it.
class TWorld {
 public:
  TWorld() {
    session_ = std::make_unique<TKOLVEXSession>();
    session_->SetSessionName("DetailBench");
    database_ = std::make_unique<TKOLVEXDatabase>(session_.get());
    database_->SetDatabaseName("Vouchers");
    database_->SetDirectory(dir_.str());
    database_->Open();
    database_->Execute(
        "CREATE TABLE WTBL7 (SNo INTEGER, hizuke DATE, tekiyou VARCHAR(40), PRIMARY KEY (SNo))");
    database_->Execute(
        "CREATE TABLE WTBL8 (SNo INTEGER, Sub_No INTEGER, Lcode VARCHAR(5), Lkingaku MONEY, "
        "tekiyou1 VARCHAR(40), PRIMARY KEY (SNo, Sub_No))");
    TKOLVEXTable master, detail;
    // The tables are tied to the database by names alone, so these strings must match the ones set
    // on the session and the database above.
    for (TKOLVEXTable* t : {&master, &detail}) {
      t->SetSessionName("DetailBench");
      t->SetDatabaseName("Vouchers");
    }
    master.SetTableName("WTBL7");
    detail.SetTableName("WTBL8");
    master.Open();
    detail.Open();
    // One transaction spans all 11,000 appends to the two tables.
    database_->StartTransaction(nullptr);
    for (int k = 1; k <= kVouchers; ++k) {
      master.AppendRecord({db::Variant(k), db::Variant::Date(45000 + k % 365), db::Variant("伝票 " + std::to_string(k))});
      for (int s = kLines; s >= 1; --s)
        detail.AppendRecord({db::Variant(k), db::Variant(s), db::Variant(std::to_string(100 + s)),
                             db::Variant(rtl::Currency{int64_t(k) * 10000 + s}),
                             db::Variant("摘要 " + std::to_string(s))});
    }
    database_->Commit(true);
    master.Close();
    detail.Close();
    CreateSQLite();
  }
  // The database was constructed on the session's pointer, so it is released before the session.
  ~TWorld() {
    if (sqlite_) sqlite3_close(sqlite_);
    database_.reset();
    session_.reset();
  }
  sqlite3* SQLite() const { return sqlite_; }

 private:
  void Exec(const char* Sql) { ExecSQLite(sqlite_, Sql); }
  // Only the detail table is copied, with the same keys and insertion order; the SQLite benchmark
  // counts through the voucher numbers itself and needs no master.
  void CreateSQLite() {
    if (sqlite3_open(dir_.file("ledger.sqlite").c_str(), &sqlite_) != SQLITE_OK)
      throw std::runtime_error("sqlite open");
    Exec("CREATE TABLE WTBL8 (SNo INTEGER, Sub_No INTEGER, Lcode TEXT, Lkingaku REAL, tekiyou1 TEXT, "
         "PRIMARY KEY (SNo, Sub_No))");
    // Without an explicit transaction SQLite would commit each of the 10,000 inserts separately.
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sqlite_, "INSERT INTO WTBL8 VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int k = 1; k <= kVouchers; ++k)
      for (int s = kLines; s >= 1; --s) {
        const std::string code = std::to_string(100 + s), memo = "摘要 " + std::to_string(s);
        sqlite3_bind_int(insert, 1, k);
        sqlite3_bind_int(insert, 2, s);
        // SQLITE_TRANSIENT makes SQLite take its own copy. sqlite3_reset keeps the bindings, while
        // code and memo die at the end of each turn.
        sqlite3_bind_text(insert, 3, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 4, k + s / 10000.0);
        sqlite3_bind_text(insert, 5, memo.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

  testing_support::TempDir dir_;
  std::unique_ptr<TKOLVEXSession> session_;
  std::unique_ptr<TKOLVEXDatabase> database_;
  sqlite3* sqlite_ = nullptr;
};

// The first call builds the data, and later calls return the same object, which lives until the
// program exits.
TWorld& World() {
  static TWorld world;
  return world;
}

}  // namespace

void PrepareDetailReopen() { World(); }

// Opening the tables and the query stays outside the timed loop, so a pass measures moving the
// master and reading the detail rows that follow.
void BM_Query_DetailReopen(benchmark::State& State) {
  World();
  TKOLVEXTable master;
  master.SetSessionName("DetailBench");
  master.SetDatabaseName("Vouchers");
  master.SetTableName("WTBL7");
  master.Open();
  db::TDataSource source;
  source.SetDataSet(&master);
  TKOLVEXQuery detail;
  detail.SetSessionName("DetailBench");
  detail.SetDatabaseName("Vouchers");
  detail.SetSQLText(kDetailSQL);
  detail.SetDataSource(&source);
  // The master stands on a voucher before the detail opens, because :SNo takes its value from the
  // current master record.
  master.First();
  detail.Open();
  for (auto _ : State) {
    int64_t sum = 0;
    size_t bytes = 0;
    int rows = 0;
    // The previous pass moved the master on 1,000 times, beyond its last voucher, so each pass
    // rewinds it.
    master.First();
    for (int k = 0; k < kVouchers; ++k) {
      for (detail.First(); !detail.Eof(); detail.Next()) {
        sum += detail.Fields()[0]->AsInteger() + detail.Fields()[1]->AsInteger();
        bytes += detail.Fields()[2]->AsString().size() + detail.Fields()[4]->AsString().size();
        sum += detail.Fields()[3]->AsCurrency().Value;
        ++rows;
      }
      master.Next();  // the detail query runs again for the next voucher
    }
    if (rows != kVouchers * kLines) State.SkipWithError("row count");
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
  }
  // An item is one voucher, not one row, so the reported rate is detail reopenings per second.
  State.SetItemsProcessed(State.iterations() * kVouchers);
  detail.Close();
  // The query lets go of the source while the source and the master are still alive.
  detail.SetDataSource(nullptr);
  master.Close();
}

void BM_SQLite_DetailReopen(benchmark::State& State) {
  sqlite3* db = World().SQLite();
  for (auto _ : State) {
    int64_t sum = 0;
    size_t bytes = 0;
    int rows = 0;
    for (int k = 1; k <= kVouchers; ++k) {
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, kDetailSQL, -1, &select, nullptr);
      // :SNo is the only parameter in the statement, so it has index 1.
      sqlite3_bind_int(select, 1, k);
      while (sqlite3_step(select) == SQLITE_ROW) {
        sum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 1);
        // The returned pointer is valid only until the next step or finalize; the string copies
        // the text out while the row is current.
        bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 2))).size();
        bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 4))).size();
        // Scales the REAL amount to ten-thousandths, the unit that the Currency value adds to the
        // sum on the other side.
        sum += int64_t(sqlite3_column_double(select, 3) * 10000);
        ++rows;
      }
      sqlite3_finalize(select);
    }
    if (rows != kVouchers * kLines) State.SkipWithError("row count");
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
  }
  State.SetItemsProcessed(State.iterations() * kVouchers);
}

}  // namespace bench
