// Remote access against local access, in one run: the comparison table (100,000
// voucher records, integer key, 40-byte name, money, date, flag; three indexes) served
// by the database server program on 127.0.0.1, read and written through remote cursors
// and, from a copy of the same files, through a local cursor; SQLite's scan of the same
// records as the familiar reference. Remote connections are measured plain, encrypted
// and with compression level 6. At the end each remote time is printed with its ratio
// to the local time (and scans to SQLite's).
//
// Goals over plain frames: block reads of 1,000 at most 3 x the local scan, reads ahead
// of 100 records at most 6 x, single-record committed appends at most 1.5 x local.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/compare_kolvex.h"
#include "bench/compare_sqlite.h"
#include "bench/compare_workloads.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/server/remote_client.h"
#include "testing/server_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace kolvex;
using bench::TBenchRecord;
using testing_support::ServerFixture;

constexpr const char* kTable = "Vouchers";
constexpr uint16_t kID = 1, kName = 2, kAmount = 3, kDate = 4, kFlag = 5;
constexpr int32_t kDateDelta = 693594;
constexpr int kFinds = 10000;
constexpr int kBlock = 1000;

// Seconds per iteration, by name, filled as the benchmarks run.
std::map<std::string, double>& Times() {
  static std::map<std::string, double> times;
  return times;
}

void Measure(benchmark::State& State, const std::string& Name, const std::function<void()>& Work) {
  double total = 0;
  int64_t runs = 0;
  for (auto _ : State) {
    const auto start = std::chrono::steady_clock::now();
    Work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  if (runs > 0) Times()[Name] = total / double(runs);
}

// A remote session of this process's engine on the server, with a cursor on the table.
class RemoteSide {
 public:
  RemoteSide(uint16_t Port, bool Encrypted, uint8_t Compression) {
    GetEngineManager()->StartSession(session_);
    session_->SetIsRemote(true);
    session_->SetIsEncrypted(Encrypted);
    session_->SetCompression(Compression);
    session_->SetPort(Port);
    session_->SetTimeOut(60);
    session_->SetUserName(ServerFixture::WriterUser);
    session_->SetPassword(ServerFixture::WriterPassword);
    session_->Connect();
    session_->Login();
    db_ = session_->OpenDatabase(ServerFixture::DatabaseName, "", false, false, false);
    cursor_ = std::make_unique<TKOLVEXCursor>(db_, false);
    cursor_->SetTableName(kTable);
    cursor_->OpenCursor();
    record_.assign(size_t(cursor_->RecordSize()), 0);
  }
  ~RemoteSide() {
    cursor_->CloseCursor(true);
    cursor_.reset();
    GetEngineManager()->CloseSession(session_);
  }

  // Record by record, FRecordsToRead at a time from the server.
  int64_t ScanReadingAhead(int32_t Ahead) {
    cursor_->SetRecordsToRead(Ahead);
    cursor_->SetIndexPos(0);
    cursor_->SetToBegin();
    int64_t count = 0;
    uint64_t sum = 0;
    while (cursor_->GetNextRecord(record_.data()) == 0) {
      sum += Mix(record_.data());
      ++count;
    }
    cursor_->SetRecordsToRead(1);
    lastSum_ = sum;
    return count;
  }
  // Blocks of kBlock records.
  int64_t ScanInBlocks() {
    cursor_->SetIndexPos(0);
    std::vector<uint8_t> records(size_t(kBlock) * size_t(cursor_->RecordSize()));
    std::vector<uint8_t> bookmarks(size_t(kBlock) * size_t(cursor_->BookmarkSize()));
    int64_t count = 0;
    uint64_t sum = 0;
    int32_t n = kBlock;
    uint16_t code =
        cursor_->RecordBlocks().ReadFirstRecordBlock(n, records.data(), bookmarks.data());
    for (;;) {
      for (int32_t i = 0; i < n; ++i, ++count)
        sum += Mix(records.data() + size_t(i) * size_t(cursor_->RecordSize()));
      if (code != 0 || n < kBlock) break;
      n = kBlock;
      code = cursor_->RecordBlocks().ReadNextRecordBlock(n, records.data(), bookmarks.data());
    }
    lastSum_ = sum;
    return count;
  }
  int64_t Finds(const std::vector<int32_t>& Keys) {
    cursor_->SetIndexPos(0);
    std::vector<uint8_t> search(record_.size());
    int64_t found = 0;
    for (int32_t key : Keys) {
      std::memset(search.data(), 0, search.size());
      cursor_->PutField(kID, search.data(), &key);
      if (cursor_->Find(false, search.data(), 0, false, 0, record_.data())) {
        ++found;
        Mix(record_.data());
      }
    }
    return found;
  }
  void AppendEachCommitted(const std::vector<TBenchRecord>& Records) {
    for (const TBenchRecord& r : Records) {
      db_->StartTransaction(false);
      uint8_t* buf = record_.data();
      cursor_->InitRecord(buf);
      const double amount = double(r.Amount);
      const int32_t date = r.Date + kDateDelta;
      cursor_->PutField(kID, buf, &r.Key);
      cursor_->PutField(kName, buf, r.Name.c_str());
      cursor_->PutField(kAmount, buf, &amount);
      cursor_->PutField(kDate, buf, &date);
      cursor_->PutField(kFlag, buf, &r.Flag);
      cursor_->AppendRecord(buf);
      db_->CommitTransaction(true, false);
    }
  }

  // The mix of the last scan's records, to be equal to the local scan's.
  uint64_t LastSum() const { return lastSum_; }

 private:
  // The five fields read out of the record, as the local side reads them.
  uint64_t Mix(const uint8_t* Record) {
    int32_t id = 0, date = 0, flag = 0;
    double amount = 0;
    bool blank = false;
    cursor_->GetField(kID, Record, &id, blank);
    cursor_->GetField(kName, Record, name_, blank);
    cursor_->GetField(kAmount, Record, &amount, blank);
    cursor_->GetField(kDate, Record, &date, blank);
    cursor_->GetField(kFlag, Record, &flag, blank);
    return bench::RecordMix(id, name_, std::strlen(name_), int64_t(amount), date - kDateDelta, flag);
  }

  TKOLVEXSessionManager* session_ = nullptr;
  TKOLVEXDatabaseManager* db_ = nullptr;
  std::unique_ptr<TKOLVEXCursor> cursor_;
  std::vector<uint8_t> record_;
  char name_[bench::kNameBytes + 8] = {};
  uint64_t lastSum_ = 0;
};

// New records for one round of appends: keys after every key used so far.
std::vector<TBenchRecord> FreshRecords(int32_t& NextKey) {
  std::vector<TBenchRecord> records = bench::WorkloadData().Extra;
  records.resize(size_t(bench::kSingleAppends), records.empty() ? TBenchRecord{} : records.back());
  for (TBenchRecord& r : records) {
    r.Key = NextKey++;
    r.Name.resize(bench::kNameBytes, ' ');
  }
  return records;
}

void Check(int64_t Got, int64_t Want, const std::string& What) {
  if (Got != Want)
    throw std::runtime_error(What + ": " + std::to_string(Got) + " records, expected " +
                             std::to_string(Want));
}

struct Mode {
  const char* Name;
  bool Encrypted;
  uint8_t Compression;
};
constexpr Mode kModes[] = {{"plain", false, 0}, {"encrypted", true, 0}, {"compression 6", false, 6}};

void PrintRatios() {
  auto& t = Times();
  auto at = [&](const std::string& k) { return t.count(k) ? t[k] : 0.0; };
  std::printf("\nremote against local (seconds per run; ratio remote / local, scans also / SQLite)\n");
  const double localScan = at("local scan"), sqliteScan = at("SQLite scan");
  const double localFinds = at("local finds"), localAppends = at("local appends");
  std::printf("  local scan %.4f, SQLite scan %.4f, local finds %.4f, local appends %.4f\n", localScan,
              sqliteScan, localFinds, localAppends);
  for (const Mode& m : kModes) {
    const std::string p = std::string(m.Name) + " ";
    const double ahead = at(p + "scan ahead 100"), blocks = at(p + "scan blocks 1000");
    const double finds = at(p + "finds"), appends = at(p + "appends");
    std::printf("  %-14s scan ahead 100 %.4f (%.2fx local, %.2fx SQLite)%s\n", m.Name, ahead,
                ahead / localScan, ahead / sqliteScan,
                m.Compression == 0 && !m.Encrypted ? (ahead <= 6 * localScan ? "  goal 6x met" : "  goal 6x MISSED") : "");
    std::printf("  %-14s scan blocks 1000 %.4f (%.2fx local, %.2fx SQLite)%s\n", m.Name, blocks,
                blocks / localScan, blocks / sqliteScan,
                m.Compression == 0 && !m.Encrypted ? (blocks <= 3 * localScan ? "  goal 3x met" : "  goal 3x MISSED") : "");
    std::printf("  %-14s %d finds %.4f (%.2fx local)\n", m.Name, kFinds, finds, finds / localFinds);
    std::printf("  %-14s %d committed appends %.4f (%.2fx local)%s\n", m.Name, bench::kSingleAppends,
                appends, appends / localAppends,
                m.Compression == 0 && !m.Encrypted ? (appends <= 1.5 * localAppends ? "  goal 1.5x met" : "  goal 1.5x MISSED") : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testing_support::TempDir work;
  ServerFixture server(DBSRVR_PATH);
  if (server.Port() == 0) {
    std::fprintf(stderr, "the database server did not start\n");
    return 1;
  }
  const bench::TWorkloadData& data = bench::WorkloadData();
  const std::vector<int32_t> keys(data.LookupKeys.begin(),
                                  data.LookupKeys.begin() + std::min<size_t>(kFinds, data.LookupKeys.size()));
  const std::string local = work.file("local");
  std::filesystem::create_directories(local);

  // The table made once locally in the server's folder, then copied for the local side.
  std::unique_ptr<bench::TCompareTarget> kolvex = bench::MakeKOLVEXTarget();
  kolvex->Create(server.DataPath());
  kolvex->AppendInOneTransaction(data.Records);
  kolvex->Close();
  for (const auto& entry : std::filesystem::directory_iterator(server.DataPath()))
    std::filesystem::copy(entry.path(), local / entry.path().filename());
  kolvex->Open(local);
  InstallRemoteClientParts();

  std::unique_ptr<bench::TCompareTarget> sqlite = bench::MakeSQLiteTarget();
  std::filesystem::create_directories(work.file("sqlite"));
  sqlite->Create(work.file("sqlite"));
  sqlite->AppendInOneTransaction(data.Records);

  const int64_t records = int64_t(data.Records.size());
  const uint64_t localSum = kolvex->ReadByKey().Sum;
  int32_t localKey = bench::kRecordCount + 1000000;
  benchmark::RegisterBenchmark("local scan", [&](benchmark::State& s) {
    Measure(s, "local scan", [&] { Check(kolvex->ReadByKey().Count, records, "local scan"); });
  })->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite scan", [&](benchmark::State& s) {
    Measure(s, "SQLite scan", [&] { Check(sqlite->ReadByKey().Count, records, "SQLite scan"); });
  })->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("local finds", [&](benchmark::State& s) {
    Measure(s, "local finds", [&] { Check(kolvex->LookUp(keys).Count, int64_t(keys.size()), "local finds"); });
  })->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("local appends", [&](benchmark::State& s) {
    Measure(s, "local appends", [&] { kolvex->AppendEachCommitted(FreshRecords(localKey)); });
  })->Iterations(2)->Unit(benchmark::kMillisecond);

  std::vector<std::unique_ptr<RemoteSide>> sides;
  int32_t remoteKey = bench::kRecordCount + 2000000;
  for (const Mode& m : kModes) {
    sides.push_back(std::make_unique<RemoteSide>(server.Port(), m.Encrypted, m.Compression));
    RemoteSide* side = sides.back().get();
    const std::string p = std::string(m.Name) + " ";
    // Appends come last in each mode: the scans count the base records only.
    benchmark::RegisterBenchmark((p + "scan ahead 100").c_str(), [=](benchmark::State& s) {
      Measure(s, p + "scan ahead 100", [&] {
        Check(side->ScanReadingAhead(100), records, p + "scan ahead");
        if (side->LastSum() != localSum) throw std::runtime_error(p + "scan ahead read other values");
      });
    })->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p + "scan blocks 1000").c_str(), [=](benchmark::State& s) {
      Measure(s, p + "scan blocks 1000", [&] {
        Check(side->ScanInBlocks(), records, p + "scan blocks");
        if (side->LastSum() != localSum) throw std::runtime_error(p + "scan blocks read other values");
      });
    })->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p + "finds").c_str(), [=, &keys](benchmark::State& s) {
      Measure(s, p + "finds", [&] { Check(side->Finds(keys), int64_t(keys.size()), p + "finds"); });
    })->Iterations(2)->Unit(benchmark::kMillisecond);
  }
  for (size_t i = 0; i < sides.size(); ++i) {
    RemoteSide* side = sides[i].get();
    const std::string p = std::string(kModes[i].Name) + " ";
    benchmark::RegisterBenchmark((p + "appends").c_str(), [=, &remoteKey](benchmark::State& s) {
      Measure(s, p + "appends", [&] { side->AppendEachCommitted(FreshRecords(remoteKey)); });
    })->Iterations(2)->Unit(benchmark::kMillisecond);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  sides.clear();
  sqlite->Close();
  kolvex->Close();
  return server.Stop() == 0 ? 0 : 1;
}
