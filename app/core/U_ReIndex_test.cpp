#include "app/core/U_ReIndex.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include <QThreadPool>

#include "app/core/ErrorText.h"
#include "app/core/YearHold.h"
#include "app/core/app_testing.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/core/os/os_files_injection.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "testing/child_process.h"
#include "testing/small_disk.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::string ReIndexJournalBytes(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReIndexTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddDepartment(1, "本堂会計", true);
    AddDepartment(2, "収益事業", true);
    for (int k = 0; k < 40; ++k) AddAccount(std::to_string(10000 + k), "科目" + std::to_string(k));
    for (auto [no, code] : {std::pair{7, "b"}, {3, "a"}, {8, "c"}})
      AddRow("WWW", "WKTBL0", {{"renNo", int16_t(no)}, {"code1", std::string(code)}});
  }

 public:
  static fs::path FileOfFolder(const fs::path& Folder, const std::string& Base, const std::string& Ext) {
    return FileOf(Folder.string(), Base, Ext);
  }

 protected:
  // The file of a table, found without regard to letter case.
  static fs::path FileOf(const std::string& Folder, const std::string& Base, const std::string& Ext) {
    for (const auto& e : fs::directory_iterator(Folder)) {
      std::string name = e.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (name == Base + Ext) return e.path();
    }
    return {};
  }
  void Repair() {
    auto* r = ui::TForm::Create<TReIndex>(nullptr);
    r->Work();
    failed = r->FailedTables();
    causes = r->Failures();
    r->Release();
  }
  // Repairs while another program (a child process) holds Table open.
  void RepairWhileAnotherProgramHolds(const std::string& Table) {
    const std::string folder = DataDir;
    testing_support::ChildProcess child([&]() -> int {
      TKOLVEXSession session;
      session.SetSessionName("Side");
      auto database = std::make_unique<TKOLVEXDatabase>(&session);
      database->SetDatabaseName("Shared");
      database->SetDirectory(folder);
      TKOLVEXTable t;
      t.SetSessionName("Side");
      t.SetDatabaseName("Shared");
      t.SetTableName(Table);
      t.Open();
      child.ToParent();
      if (!child.FromParent()) return 1;
      t.Close();
      return 0;
    });
    ASSERT_TRUE(child.FromChild());
    Repair();
    child.ToChild();
    EXPECT_EQ(child.Join(), 0);
  }
  std::vector<std::string> failed;
  std::vector<std::pair<std::string, std::string>> causes;
};

// ---- a file system that refuses every write ----------------------------------------------

// Every operation that changes a file fails with the number given, as on a full disk or a
// file system mounted read-only; reads go on.
bool ReIndexRefuseWrites(void* ErrorNumber, const kolvex::TOSFileEvent& Event) {
  if (Event.Operation == kolvex::TOSFileOperation::Sync) return true;
  errno = *static_cast<int*>(ErrorNumber);
  return false;
}

// The repair on a full disk or a read-only file system names that cause for every table it
// could not repair, not only for the table whose error kept the system's number.
TEST_F(ReIndexTest, AFileSystemThatRefusesWritesIsNamedForEveryTable) {
  DM->KOLVEXDatabase1->CloseDataSets();
  for (auto [error, cause] : {std::pair{ENOSPC, "ディスクの空き容量が足りません"},
                              {EROFS, "データのあるファイルシステムが読み取り専用のため、書き込めません"}}) {
    int number = error;
    kolvex::OSSetFileObserver(&ReIndexRefuseWrites, &number);
    Repair();
    kolvex::OSDisarmFileFaults();
    EXPECT_GT(causes.size(), 10u) << cause;
    for (const auto& [table, told] : causes) EXPECT_EQ(told, cause) << table;
  }
}

TEST_F(ReIndexTest, ADamagedIndexIsRebuiltAndTheLearningTableRenumbered) {
  DM->KOLVEXDatabase1->CloseDataSets();
  const fs::path idx = FileOf(DataDir, "kamoku", ".idx");
  ASSERT_FALSE(idx.empty());
  {  // scribble over the index pages after the header
    std::fstream f(idx, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    const auto size = static_cast<long>(f.tellp());
    ASSERT_GT(size, 4096);
    f.seekp(4096);
    for (long i = 4096; i < size; ++i) f.put(char(0x5A));
  }
  Repair();
  EXPECT_TRUE(failed.empty());
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes().back().Text.rfind("データ修復及びインデックスの再構築が終わりました。", 0), 0u);

  TKOLVEXTable& k = Table("AAA", "kamoku");
  k.SetIndexFieldNames("code");
  k.Open();
  EXPECT_EQ(k.RecordCount(), 40);
  EXPECT_TRUE(k.FindKey({db::Variant(std::string("10017"))}));
  EXPECT_EQ(k.FieldByName("科目名")->AsString(), "科目17");
  k.Close();
  EXPECT_TRUE(k.VerifyTable());

  const auto rows = QueryRows("WWW", "SELECT renNo, code1 FROM WKTBL0 ORDER BY renNo");
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].at("renNo"), std::to_string(i + 1));
    EXPECT_EQ(rows[i].at("code1"), std::string(1, char('a' + i)));
  }
  EXPECT_TRUE(DM->BumonTB->Active());
}

// Another program that has a table of the year open (the first and a later one of the
// repair's walk) stops the repair before anything changes: the message says another
// program has the year open, no table is rewritten, nothing is counted as damaged or
// copied aside, and the learning table keeps its numbers.
TEST_F(ReIndexTest, AnotherProgramInTheYearStopsTheRepairBeforeAnythingChanges) {
  for (const std::string held : {"zaisan", "BUMON"}) {
    SCOPED_TRACE(held);
    DM->KOLVEXDatabase1->CloseDataSets();
    DM->KOLVEXDatabase2->CloseDataSets();
    DM->BumonTB->Close();
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(DataDir))
      if (e.is_regular_file()) before[e.path().filename().string()] = ReIndexJournalBytes(e.path());
    const auto learning = QueryRows("WWW", "SELECT renNo FROM WKTBL0 ORDER BY renNo");
    const size_t boxes = driver.Boxes().size();
    ASSERT_NO_FATAL_FAILURE(RepairWhileAnotherProgramHolds(held));
    EXPECT_TRUE(failed.empty());
    ASSERT_EQ(driver.Boxes().size(), boxes + 1);
    EXPECT_EQ(driver.Boxes().back().Text, YearInUseText(CurrentYearFolder()));
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(DataDir))
      if (e.is_regular_file()) after[e.path().filename().string()] = ReIndexJournalBytes(e.path());
    EXPECT_EQ(after, before);
    const fs::path year = fs::path(DataDir).parent_path();
    for (const auto& e : fs::directory_iterator(year.parent_path()))
      EXPECT_NE(e.path().filename().string().rfind(year.filename().string() + "_修復前_", 0), 0u) << "no copy aside";
    EXPECT_EQ(QueryRows("WWW", "SELECT renNo FROM WKTBL0 ORDER BY renNo"), learning);
    EXPECT_TRUE(DM->BumonTB->Active());
  }
}

// ---- damaged journals ----------------------------------------------------------------------

// The journal's files as bytes, and the place of its record slots.
struct ReIndexJournal {
  static std::vector<char> Bytes(const fs::path& File) {
    if (!fs::is_regular_file(File)) return {};
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const fs::path& File, const std::vector<char>& Bytes) {
    std::ofstream out(File, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), std::streamsize(Bytes.size()));
  }
  static uint32_t Le(const std::vector<char>& B, size_t At, int Size) {
    uint32_t v = 0;
    for (int i = Size - 1; i >= 0; --i) v = (v << 8) | uint8_t(B[At + size_t(i)]);
    return v;
  }
  // Where in a journal slot the bytes of the debit amount's value lie: SNo, Sub_No (1 + 4
  // each), hizuke (1 + 4), Lcode, Rcode (1 + 16 each), LHcode, RHcode (1 + 10 each) after
  // the slot's 25 bytes, Lkingaku's flag, then its value.
  static constexpr size_t DebitAmountAt = 25 + 5 + 5 + 5 + 17 + 17 + 10 + 10 + 1;
  // Offset of slot N (1-based) and the slot length, from the data file's header.
  static std::pair<size_t, size_t> Slot(const std::vector<char>& Dat, int N) {
    const size_t length = Le(Dat, 45, 2), fields = Le(Dat, 47, 2);
    return {512 + 768 * fields + size_t(N - 1) * length, length};
  }
};

struct ReIndexDamage {
  const char* Name;
  std::function<void(const fs::path& Dat, const fs::path& Idx, const fs::path& Folder)> Make;
  std::vector<int> Kept;   // voucher numbers that read back afterwards
  const char* Line;        // what the message says of the journal (empty: nothing lost)
  std::vector<std::string> Named = {};  // each record the message names
  bool SetAside = false;   // a line went to denpyou1_damaged
  const char* Failure = nullptr;  // the journal cannot be repaired: the cause told
  std::pair<int, double> Changed = {0, 0};  // a voucher kept with the debit amount the damage gave it
  // The year on a disk of its own, filled until this many blocks are free, when not -1:
  // the repair ends, and every table it could not write is named with the full disk as
  // its cause. TablesOnly: the year's table files alone, without the engine's own files
  // beside them (its lock file among them), as a copy of the tables leaves a year.
  int FreeBlocks = -1;
  bool TablesOnly = false;
  // The year in a folder of the small disk, so that the copy of the damaged files beside
  // it meets the full disk part way through a file: the repair changes nothing and names
  // the full disk as the reason.
  bool CopyOnTheFullDisk = false;
};

class ReIndexDamageTest : public ReIndexTest, public ::testing::WithParamInterface<ReIndexDamage> {};

std::vector<int> ReIndexRange(int From, int To) {
  std::vector<int> v;
  for (int i = From; i <= To; ++i) v.push_back(i);
  return v;
}

std::vector<int> ReIndexWithout(int From, int To, int Missing) {
  std::vector<int> v = ReIndexRange(From, To);
  v.erase(std::find(v.begin(), v.end(), Missing));
  return v;
}

// Writes Bytes over File at Offset.
void ReIndexOverwrite(const fs::path& File, size_t Offset, const std::vector<char>& Bytes) {
  std::vector<char> b = ReIndexJournal::Bytes(File);
  ASSERT_LE(Offset + Bytes.size(), b.size());
  std::copy(Bytes.begin(), Bytes.end(), b.begin() + std::ptrdiff_t(Offset));
  ReIndexJournal::Write(File, b);
}

// Deletes voucher No of the journal, leaving its slot free.
void ReIndexDeleteVoucher(int No) {
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("DELETE FROM denpyou1 WHERE SNo = " + std::to_string(No));
  q.ExecSQL();
  q.Close();
  DM->KOLVEXDatabase1->CloseDataSets();
}

// Text in lower case.
std::string ReIndexLower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return Text;
}

TEST_P(ReIndexDamageTest, EveryWholeVoucherReadsBackAndTheLossesAreNamed) {
  const ReIndexDamage& damage = GetParam();
  for (int no = 1; no <= 20; ++no)
    AddVoucherLine({.SNo = no,
                    .hizuke = rtl::EncodeDate(2021, 4, no),
                    .Lcode = "10001",
                    .Rcode = "41100",
                    .LHcode = "",
                    .RHcode = "",
                    .Lkingaku = 100.0 * no,
                    .Rkingaku = 100.0 * no,
                    .tekiyou1 = "摘要" + std::to_string(no),
                    .tekiyou2 = "",
                    .LflgS = 0,
                    .RflgS = 0,
                    .FlgT = 1 + no % 2});
  DM->KOLVEXDatabase1->CloseDataSets();
  const fs::path dat = FileOf(DataDir, "denpyou1", ".dat"), idx = FileOf(DataDir, "denpyou1", ".idx");
  damage.Make(dat, idx, DataDir);
  const bool datThere = fs::exists(dat), idxThere = fs::exists(idx), datLinked = fs::is_symlink(dat);
  const std::vector<char> damagedDat = datThere ? ReIndexJournal::Bytes(dat) : std::vector<char>{};
  const std::vector<char> damagedIdx = idxThere ? ReIndexJournal::Bytes(idx) : std::vector<char>{};

  if (damage.FreeBlocks >= 0) {
    // The year is moved onto a small disk with room for it and 2 MiB more, which is then
    // filled but for a few blocks; the repair runs in a child of its own, which alone
    // sees that disk. The copy of the damaged files goes beside the year, on the test's
    // own disk. A repair that does not end is a failure: the child is stopped.
    const fs::path disk = program.path() / "small_disk";
    fs::create_directory(disk);
    size_t bytes = 2u << 20;
    for (const auto& e : fs::directory_iterator(DataDir)) bytes += e.file_size();
    const std::string report = program.file("small_disk_report.txt");
    const std::string source = DataDir;
    // The child has none of this process's threads: the pool that paints large areas in
    // parts lets its idle threads go first, or the child's gauge would wait on them forever.
    QThreadPool::globalInstance()->waitForDone(10000);
    testing_support::ChildProcess child([&]() -> int {
      const std::string refused = testing_support::MountSmallDisk(disk, bytes);
      if (!refused.empty()) {
        std::ofstream(report) << refused;
        return 77;
      }
      const fs::path year = damage.CopyOnTheFullDisk ? disk / "年度" : disk;
      fs::create_directories(year);
      for (const auto& e : fs::directory_iterator(source)) {
        const std::string extension = ReIndexLower(e.path().extension().string());
        if (!damage.TablesOnly || extension == ".dat" || extension == ".idx" || extension == ".blb")
          fs::copy_file(e.path(), year / e.path().filename());
      }
      DataDir = year.string() + "/";
      DM->DataPath();
      if (!testing_support::FillDisk(disk, damage.FreeBlocks)) return 2;
      // A failure that leaves the repair is shown as the program's window shows it.
      std::string escaped;
      auto* repair = ui::TForm::Create<TReIndex>(nullptr);
      try {
        repair->Work();
      } catch (const std::exception& e) {
        escaped = ErrorText(e);
      }
      std::ofstream out(report, std::ios::binary);
      for (const auto& [table, told] : repair->Failures()) out << table << '\t' << told << '\n';
      repair->Release();
      out << '\f';
      for (const ui::BoxRecord& box : driver.Boxes()) out << box.Text << "\r\n";
      out << escaped;
      return out ? 0 : 3;
    });
    const int result = child.Join(std::chrono::seconds(120));
    testing_support::UnmountSmallDisk(disk);
    std::ifstream in(report, std::ios::binary);
    const std::string told{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A machine that allows no small disk runs none of these rows: that is a failure to
    // see, never a green suite.
    ASSERT_NE(result, 77) << "No small disk can be made here, so the full-disk repair was not tried: " << told;
    ASSERT_EQ(result, 0) << "-1: the repair on the full disk did not end in 120 s, or crashed; "
                            "2: the disk could not be filled; 3: the report could not be written";
    const std::string shown = told.substr(told.find('\f') + 1);
    if (damage.CopyOnTheFullDisk) {
      EXPECT_EQ(told.find('\f'), 0u) << "no table was repaired: " << told;
      EXPECT_EQ(shown.rfind("修復の前に壊れたファイルの写しを作れませんでしたので、何も変えずに修復を中止しました。\r\n"
                            "ディスクの空き容量が足りません（",
                            0),
                0u)
          << shown;
      return;
    }
    std::istringstream lines(told.substr(0, told.find('\f')));
    int named = 0;
    for (std::string line; std::getline(lines, line); ++named)
      EXPECT_EQ(line.substr(line.find('\t') + 1), "ディスクの空き容量が足りません") << line;
    EXPECT_GT(named, 0) << shown;
    EXPECT_EQ(shown.rfind("データ修復を行いましたが、修復できなかったテーブルがあります。", 0), 0u) << shown;
    EXPECT_EQ(shown.find("エラー番号"), std::string::npos) << shown;
    return;
  }

  Repair();
  const std::string text = driver.Boxes().back().Text;
  if (damage.Failure != nullptr) {
    EXPECT_EQ(failed, std::vector<std::string>{"denpyou1"});
    EXPECT_EQ(text.rfind("データ修復を行いましたが、修復できなかったテーブルがあります。", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("仕訳（denpyou1.dat）：") + damage.Failure), std::string::npos) << text;
    // Nothing was made over the files that are there, nor through a link in their place.
    EXPECT_EQ(ReIndexJournal::Bytes(dat), damagedDat);
    EXPECT_EQ(fs::is_symlink(dat), datLinked);
    return;
  }
  EXPECT_TRUE(failed.empty()) << text;
  EXPECT_EQ(text.rfind("データ修復及びインデックスの再構築が終わりました。", 0), 0u) << text;
  if (*damage.Line != '\0') {
    EXPECT_NE(text.find(damage.Line), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.find("仕訳（denpyou1.dat）："), std::string::npos) << text;
  }
  // The message names the first ten records and counts the rest; the log (below) names all.
  const bool counted = text.find("件（すべて修復の記録に載せてあります）") != std::string::npos;
  for (const std::string& named : damage.Named)
    EXPECT_TRUE(text.find(named) != std::string::npos || counted) << named << "\n" << text;
  if (!damage.Named.empty()) {
    EXPECT_NE(text.find(damage.Named.front()), std::string::npos) << text;
  }

  // Every voucher that was whole reads back through SQL, in key order.
  std::vector<int> read;
  for (const auto& row : QueryRows("AAA", "SELECT SNo, hizuke, Lcode, Lkingaku, tekiyou1 FROM denpyou1 ORDER BY SNo")) {
    const int no = std::stoi(row.at("SNo"));
    read.push_back(no);
    EXPECT_EQ(row.at("Lcode"), "10001");
    EXPECT_EQ(row.at("tekiyou1"), "摘要" + std::to_string(no));
    EXPECT_EQ(std::stod(row.at("Lkingaku")), no == damage.Changed.first ? damage.Changed.second : 100.0 * no);
  }
  EXPECT_EQ(read, damage.Kept);
  TKOLVEXTable& j = Table("AAA", "denpyou1");
  EXPECT_TRUE(j.VerifyTable());
  // The journal's own keys are back.
  j.SetIndexFieldNames("SNo;Sub_No");
  j.Open();
  if (!damage.Kept.empty()) {
    EXPECT_EQ(j.FindKey({db::Variant(int32_t(damage.Kept.back())), db::Variant(int32_t(1))}), true);
  }
  j.Close();
  j.SetIndexName("hizuke");
  j.Open();
  EXPECT_EQ(j.RecordCount(), int(damage.Kept.size()));
  j.Close();
  if (damage.SetAside) {
    EXPECT_EQ(Count("AAA", "denpyou1_damaged"), 1);
  }

  // The damaged files were copied before the repair changed them; the log says what the
  // message says.
  const std::string copy = text.substr(text.find("修復前のファイルの写し：") + std::string("修復前のファイルの写し：").size());
  const fs::path copyFolder = copy.substr(0, copy.find("\r\n"));
  if (datThere) {
    EXPECT_EQ(ReIndexJournal::Bytes(copyFolder / dat.filename()), damagedDat);
  }
  if (idxThere) {
    EXPECT_EQ(ReIndexJournal::Bytes(copyFolder / idx.filename()), damagedIdx);
  }
  const std::string logName = text.substr(text.find("修復の記録：") + std::string("修復の記録：").size());
  const std::vector<char> log = ReIndexJournal::Bytes(logName);
  const std::string logText(log.begin(), log.end());
  EXPECT_NE(logText.find(damage.Line), std::string::npos);
  for (const std::string& named : damage.Named) EXPECT_NE(logText.find(named), std::string::npos) << named;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ReIndexDamageTest,
    ::testing::Values(
        ReIndexDamage{"IndexEmpty", [](const fs::path&, const fs::path& Idx, const fs::path&) { fs::resize_file(Idx, 0); },
                      ReIndexRange(1, 20),
                      "仕訳（denpyou1.dat）：20 件を残しました。索引ファイルが読めないため、データから作り直しました。"},
        ReIndexDamage{"IndexGarbage",
                      [](const fs::path&, const fs::path& Idx, const fs::path&) {
                        std::vector<char> b = ReIndexJournal::Bytes(Idx);
                        for (size_t i = 0; i < 512; ++i) b[i] = char(i * 37 + 11);
                        ReIndexJournal::Write(Idx, b);
                      },
                      ReIndexRange(1, 20),
                      "仕訳（denpyou1.dat）：20 件を残しました。索引ファイルが読めないため、データから作り直しました。"},
        ReIndexDamage{"IndexDeleted", [](const fs::path&, const fs::path& Idx, const fs::path&) { fs::remove(Idx); },
                      ReIndexRange(1, 20),
                      "仕訳（denpyou1.dat）：20 件を残しました。索引ファイルが読めないため、データから作り直しました。"},
        // Bytes flipped in an index page: the keys are built again from the records.
        ReIndexDamage{"IndexPageFlipped",
                      [](const fs::path&, const fs::path& Idx, const fs::path&) {
                        std::vector<char> b = ReIndexJournal::Bytes(Idx);
                        ASSERT_GT(b.size(), 25088u + 80u);
                        // The first page, after its header (the index file's pages follow its
                        // 25,088 bytes of header and definitions).
                        for (size_t i = 25088 + 16; i < 25088 + 80; ++i) b[i] = char(~b[i]);
                        ReIndexJournal::Write(Idx, b);
                      },
                      ReIndexRange(1, 20), ""},
        ReIndexDamage{"DataCutInsideTheThirteenthSlot",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        const auto [at, length] = ReIndexJournal::Slot(ReIndexJournal::Bytes(Dat), 13);
                        fs::resize_file(Dat, at + length / 2);
                      },
                      ReIndexRange(1, 12),
                      "仕訳（denpyou1.dat）：12 件を残しました。8 件がファイルの欠けた部分にあり、失われました。",
                      {"失われた記録：伝票 13-1　2021/04/13　（記録の位置 13 番目）", "失われた記録：伝票 20-1　2021/04/20　（記録の位置 20 番目）"}},
        ReIndexDamage{"AVoucherOverwritten",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        std::vector<char> b = ReIndexJournal::Bytes(Dat);
                        const auto [at, length] = ReIndexJournal::Slot(b, 5);
                        for (size_t i = 25; i < length; ++i) b[at + i] = char(0xFF);
                        ReIndexJournal::Write(Dat, b);
                      },
                      ReIndexWithout(1, 20, 5),
                      "仕訳（denpyou1.dat）：19 件を残しました。1 件を読めない値のため denpyou1_damaged に移しました。",
                      {"移した記録：伝票 5-1　2021/04/05"}, true},
        // One bit of voucher 9's debit amount flipped (900 becomes 932: the double's byte
        // 0x8C becomes 0x8D), behind a free slot the optimize closes up: the repair keeps it
        // with a new checksum and names voucher 9, not the record the slot holds afterwards.
        ReIndexDamage{"AnAmountByteFlipped",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        ReIndexDeleteVoucher(3);
                        std::vector<char> b = ReIndexJournal::Bytes(Dat);
                        const auto [at, length] = ReIndexJournal::Slot(b, 9);
                        // The debit amount is the first 900.0 of the slot (the credit follows it).
                        const double nineHundred = 900.0;
                        const char* bytes = reinterpret_cast<const char*>(&nineHundred);
                        const auto slot = b.begin() + std::ptrdiff_t(at);
                        const auto found = std::search(slot, slot + std::ptrdiff_t(length), bytes, bytes + 8);
                        ASSERT_NE(found, slot + std::ptrdiff_t(length));
                        ASSERT_EQ(uint8_t(found[6]), 0x8C);
                        found[6] = char(0x8D);
                        ReIndexJournal::Write(Dat, b);
                      },
                      ReIndexWithout(1, 20, 3),
                      "仕訳（denpyou1.dat）：19 件を残しました。1 件は内容が書き換わっている可能性があります。",
                      {"確かめてください：部門 2　伝票 9-1　2021/04/09　借方 932　貸方 900　借方と貸方の金額が一致しません"},
                      false, nullptr, {9, 932.0}},
        // Only the amounts of voucher 7 cannot be read: the rest of it names the voucher.
        ReIndexDamage{"AnAmountUnreadable",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        std::vector<char> b = ReIndexJournal::Bytes(Dat);
                        const auto [at, length] = ReIndexJournal::Slot(b, 7);
                        for (size_t i = 0; i < 8; ++i) b[at + ReIndexJournal::DebitAmountAt + i] = char(0xFF);
                        ReIndexJournal::Write(Dat, b);
                      },
                      ReIndexWithout(1, 20, 7),
                      "仕訳（denpyou1.dat）：19 件を残しました。1 件を読めない値のため denpyou1_damaged に移しました。",
                      {"移した記録：伝票 7-1　2021/04/07"}, true},
        // Voucher 6's number overwritten with one that still reads, and its amount with
        // bytes that do not: it is set aside and named by the old index, not by the number.
        ReIndexDamage{"AVoucherNumberGarbled",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        std::vector<char> b = ReIndexJournal::Bytes(Dat);
                        const auto [at, length] = ReIndexJournal::Slot(b, 6);
                        for (size_t i = 0; i < 4; ++i) b[at + 25 + 1 + i] = char(0x78 - 0x22 * int(i));
                        for (size_t i = 0; i < 8; ++i) b[at + ReIndexJournal::DebitAmountAt + i] = char(0xFF);
                        ReIndexJournal::Write(Dat, b);
                      },
                      ReIndexWithout(1, 20, 6),
                      "仕訳（denpyou1.dat）：19 件を残しました。1 件を読めない値のため denpyou1_damaged に移しました。",
                      {"移した記録：伝票 6-1　2021/04/06"}, true},
        // The header and the start of the field definitions overwritten: the program's
        // own definition of the journal reads every record behind them.
        ReIndexDamage{"HeaderOverwritten",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        ReIndexOverwrite(Dat, 16, std::vector<char>(64, char(0xFF)));
                      },
                      ReIndexRange(1, 20),
                      "仕訳（denpyou1.dat）：20 件を残しました。ファイルの管理情報が読めないため、プログラムの定義から作り直し、"
                      "残っていた記録を読み取りました。"},
        ReIndexDamage{"FieldDefinitionsFlipped",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        std::vector<char> b = ReIndexJournal::Bytes(Dat);
                        for (size_t i = 512 + 768 * 3; i < 512 + 768 * 3 + 64; ++i) b[i] = char(~b[i]);
                        ReIndexJournal::Write(Dat, b);
                      },
                      ReIndexRange(1, 20),
                      "仕訳（denpyou1.dat）：20 件を残しました。ファイルの管理情報が読めないため、プログラムの定義から作り直し、"
                      "残っていた記録を読み取りました。"},
        ReIndexDamage{"DataEmptied", [](const fs::path& Dat, const fs::path&, const fs::path&) { fs::resize_file(Dat, 0); },
                      {},
                      "仕訳（denpyou1.dat）：0 件を残しました。データファイルが失われていたため、プログラムの定義から空のテーブルを作り直しました、"
                      "索引に残っていた 20 件の記録が失われました。",
                      {"失われた記録：伝票 1-1　（記録の位置 1 番目）", "失われた記録：伝票 20-1　（記録の位置 20 番目）"}},
        ReIndexDamage{"DataDeleted", [](const fs::path& Dat, const fs::path&, const fs::path&) { fs::remove(Dat); },
                      {},
                      "仕訳（denpyou1.dat）：0 件を残しました。データファイルが失われていたため、プログラムの定義から空のテーブルを作り直しました、"
                      "索引に残っていた 20 件の記録が失われました。",
                      {"失われた記録：伝票 1-1　（記録の位置 1 番目）", "失われた記録：伝票 20-1　（記録の位置 20 番目）"}},
        // A folder where the data file should be: the repair would write the table into
        // nothing it can read back.
        ReIndexDamage{"AFolderInTheDataFilesPlace",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        fs::remove(Dat);
                        fs::create_directory(Dat);
                      },
                      {}, "", {}, false, "ファイル denpyou1.dat の場所にフォルダがあり、ファイルとして読み書きできません"},
        // The journal linked to another year's: the repair would copy that year's vouchers
        // into this one, or this year's into that one's file.
        ReIndexDamage{"ALinkToAnotherYearsJournal",
                      app::testing::LinkJournalToAnotherYear,
                      {}, "", {}, false,
                      "ファイル denpyou1.dat はこのフォルダのファイルではなく、別の場所のファイル（前年度/denpyou1.dat）へのリンクです"},
        ReIndexDamage{"AHardLinkToAnotherYearsJournal",
                      app::testing::HardLinkJournalToAnotherYear,
                      {}, "", {}, false,
                      "ファイル denpyou1.dat は別の場所のファイルとハードリンクでつながっています（同じファイルに 2 つの名前があります）"},
        // A journal on a disk not mounted: no new empty journal is made over the link.
        ReIndexDamage{"ADanglingLinkInTheDataFilesPlace",
                      [](const fs::path& Dat, const fs::path&, const fs::path&) {
                        fs::remove(Dat);
                        fs::create_symlink("外付けディスク/denpyou1.dat", Dat);
                      },
                      {}, "", {}, false,
                      "ファイル denpyou1.dat の場所に行き先（外付けディスク/denpyou1.dat）が見つからないリンクがあります"},
        ReIndexDamage{"TheChartsFilesInItsPlace",
                      [](const fs::path& Dat, const fs::path& Idx, const fs::path& Folder) {
                        fs::copy_file(ReIndexTest::FileOfFolder(Folder, "kamoku", ".dat"), Dat,
                                      fs::copy_options::overwrite_existing);
                        fs::copy_file(ReIndexTest::FileOfFolder(Folder, "kamoku", ".idx"), Idx,
                                      fs::copy_options::overwrite_existing);
                      },
                      {}, "", {}, false, "別のテーブル（科目（kamoku.dat））のファイルが置かれているため修復できません"},
        ReIndexDamage{"TheChartsDataFileInItsPlace",
                      [](const fs::path& Dat, const fs::path&, const fs::path& Folder) {
                        fs::copy_file(ReIndexTest::FileOfFolder(Folder, "kamoku", ".dat"), Dat,
                                      fs::copy_options::overwrite_existing);
                      },
                      {}, "", {}, false, "別のテーブル（科目（kamoku.dat））のファイルが置かれているため修復できません"},
        // A repair on a disk still full but for a few blocks: some tables' writes fail
        // part way, others at once; each is told as the full disk, never by a number.
        ReIndexDamage{"AFullDiskWithAFewBlocksLeft",
                      [](const fs::path&, const fs::path& Idx, const fs::path&) { fs::resize_file(Idx, 0); },
                      {}, "", {}, false, nullptr, {0, 0}, 4},
        // The engine's lock file made anew on the full disk: with a block left for its
        // directory, its shared counters found no room when first touched (the program
        // ended with a bus error); with none, every open of the year waited out the lock
        // file's time-out (the repair ran on for many minutes).
        ReIndexDamage{"AFullDiskWithOneBlockLeftAndTheTablesAlone",
                      [](const fs::path&, const fs::path& Idx, const fs::path&) { fs::resize_file(Idx, 0); },
                      {}, "", {}, false, nullptr, {0, 0}, 1, true},
        ReIndexDamage{"AFullDiskWithNoBlockLeftAndTheTablesAlone",
                      [](const fs::path&, const fs::path& Idx, const fs::path&) { fs::resize_file(Idx, 0); },
                      {}, "", {}, false, nullptr, {0, 0}, 0, true},
        // The copy beside the year on the same disk, a few blocks left: the journal's data
        // file is written in part, and the system says EIO, not ENOSPC.
        ReIndexDamage{"AFullDiskWithAFewBlocksLeftForTheCopy",
                      [](const fs::path&, const fs::path& Idx, const fs::path&) { fs::resize_file(Idx, 0); },
                      {}, "", {}, false, nullptr, {0, 0}, 2, false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A journal cut short in its thirteenth of 60 slots: 48 vouchers lost. The closing message
// names the first ten and the count of the rest, so that it stays on the screen with the
// copy's and the log's folders at its foot; the log names all 48.
TEST_F(ReIndexTest, AMessageOfManyLostRecordsNamesTheFirstAndTheLogNamesEvery) {
  for (int no = 1; no <= 60; ++no)
    AddVoucherLine({.SNo = no,
                    .hizuke = rtl::EncodeDate(2021, 4, 1 + (no - 1) % 30),
                    .Lcode = "10001",
                    .Rcode = "41100",
                    .Lkingaku = 100.0 * no,
                    .Rkingaku = 100.0 * no,
                    .FlgT = 1});
  DM->KOLVEXDatabase1->CloseDataSets();
  const fs::path dat = FileOf(DataDir, "denpyou1", ".dat");
  const auto [at, length] = ReIndexJournal::Slot(ReIndexJournal::Bytes(dat), 13);
  fs::resize_file(dat, at + length / 2);

  Repair();
  ASSERT_FALSE(driver.Boxes().empty());
  const std::string text = driver.Boxes().back().Text;
  const std::string copyLabel = "修復前のファイルの写し：", logLabel = "修復の記録：";
  const std::string logName = text.substr(text.find(logLabel) + logLabel.size());
  const std::vector<char> bytes = ReIndexJournal::Bytes(logName);
  const std::string log(bytes.begin(), bytes.end());
  auto named = [](const std::string& Text) {
    std::vector<int> numbers;
    for (size_t at = Text.find("失われた記録：伝票 "); at != std::string::npos; at = Text.find("失われた記録：伝票 ", at + 1))
      numbers.push_back(std::stoi(Text.substr(at + std::string("失われた記録：伝票 ").size())));
    return numbers;
  };
  EXPECT_EQ(named(text), ReIndexRange(13, 22)) << text;
  EXPECT_NE(text.find("仕訳（denpyou1.dat）：12 件を残しました。48 件がファイルの欠けた部分にあり、失われました。"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n　　ほか 38 件（すべて修復の記録に載せてあります）\r\n"), std::string::npos) << text;
  // The copy's and the log's lines close the message.
  const size_t copyAt = text.find("\r\n\r\n" + copyLabel);
  ASSERT_NE(copyAt, std::string::npos) << text;
  EXPECT_EQ(text.find("\r\n", copyAt + 4), text.rfind("\r\n" + logLabel)) << text;
  EXPECT_EQ(named(log), ReIndexRange(13, 60)) << log;
}

// ---- a department table the repair cannot mend ---------------------------------------------

// The repair ends, on each of its ways out, by opening the department table again for the
// main window: when that table cannot be opened (a folder in BUMON.dat's place), the user
// is told so in Japanese, never by the engine's error box.
struct ReIndexUnopenedDepartments {
  const char* Name;
  // What else keeps the repair from its usual end (nothing: it ends as usual).
  std::function<void(const std::string& DataFolder, const std::string& WorkFolder)> Also;
  const char* Before;  // the start of the message before the department's, when the way out has one
};

class ReIndexUnopenedDepartmentsTest : public ReIndexTest,
                                       public ::testing::WithParamInterface<ReIndexUnopenedDepartments> {};

TEST_P(ReIndexUnopenedDepartmentsTest, TheDepartmentTableThatWillNotOpenIsToldInJapanese) {
  const ReIndexUnopenedDepartments& way = GetParam();
  DM->BumonTB->Close();
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  const fs::path dat = FileOf(DataDir, "bumon", ".dat");
  fs::remove(dat);
  fs::create_directory(dat);
  if (way.Also) way.Also(DataDir, WorkDir);
  EXPECT_NO_THROW(Repair());
  std::string shown;
  for (const ui::BoxRecord& box : driver.Boxes()) shown += box.Text + "\n";
  EXPECT_EQ(shown.find("KOLVEX"), std::string::npos) << shown;
  ASSERT_GE(driver.Boxes().size(), 2u) << shown;
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
  EXPECT_EQ(driver.Boxes().back().Text,
            "部門（BUMON.dat）を開けませんでした。\r\nファイル " + dat.filename().string() +
                " の場所にフォルダがあり、ファイルとして読み書きできません。取り除くか名前を変えてから、もう一度実行してください"
                "\r\n部門を開けるようにしてから、もう一度データを開いてください。");
  const std::string before = driver.Boxes()[driver.Boxes().size() - 2].Text;
  EXPECT_EQ(before.rfind(way.Before, 0), 0u) << before;
  fs::remove(dat);
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, ReIndexUnopenedDepartmentsTest,
    ::testing::Values(
        ReIndexUnopenedDepartments{"AfterTheRepairsMessage", nullptr,
                                   "データ修復を行いましたが、修復できなかったテーブルがあります。"},
        // The copy of the damaged files cannot be made: a file stands where its folder goes,
        // for every second the repair may start in.
        ReIndexUnopenedDepartments{"AfterTheCopyCouldNotBeMade",
                                   [](const std::string& DataFolder, const std::string&) {
                                     std::string folder = DataFolder;
                                     while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
                                     const rtl::TDateTime now = rtl::Now();
                                     for (int second = -1; second <= 30; ++second)
                                       std::ofstream(folder + "_修復前_" +
                                                     rtl::FormatDateTime("yyyymmdd_hhnnss", now + second / 86400.0));
                                   },
                                   "修復の前に壊れたファイルの写しを作れませんでしたので、何も変えずに修復を中止しました。"},
        // The learning table cannot be renumbered after the repair.
        ReIndexUnopenedDepartments{"AfterTheLearningTableFailed",
                                   [](const std::string&, const std::string& WorkFolder) {
                                     const fs::path learning = ReIndexTest::FileOfFolder(WorkFolder, "wktbl0", ".dat");
                                     fs::remove(learning);
                                     fs::create_directory(learning);
                                   },
                                   "エラーが発生しました。ミルテアまでご連絡ください。"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- the work folder's tables ------------------------------------------------------------------

// A work table a book makes anew each time it runs holds nothing the user keeps: whatever
// its files hold, the repair never sends the user to a backup for it. The files found are
// copied aside, and the table is mended in the program's own layout.
struct ReIndexWorkTable {
  const char* Name;
  const char* Table;  // in lower case
  std::function<void(const fs::path& Dat, const fs::path& Idx, const std::string& WorkFolder)> Make;
  const char* Told;  // the table's line among what the repair changed
};

class ReIndexWorkTableTest : public ReIndexTest, public ::testing::WithParamInterface<ReIndexWorkTable> {};

TEST_P(ReIndexWorkTableTest, AWorkTableIsMendedNeverRestoredFromABackup) {
  const ReIndexWorkTable& work = GetParam();
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  const fs::path dat = FileOf(WorkDir, work.Table, ".dat"), idx = FileOf(WorkDir, work.Table, ".idx");
  ASSERT_FALSE(dat.empty());
  work.Make(dat, idx, WorkDir);
  const std::vector<char> found = ReIndexJournal::Bytes(dat);
  Repair();
  const std::string text = driver.Boxes().back().Text;
  EXPECT_TRUE(failed.empty()) << text;
  EXPECT_EQ(text.find("バックアップ"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("データ修復及びインデックスの再構築が終わりました。", 0), 0u) << text;
  EXPECT_NE(text.find(work.Told), std::string::npos) << text;
  // The files found are kept beside the data; the table is the program's own again.
  const std::string marker = "修復前のファイルの写し：";
  const std::string copy = text.substr(text.find(marker) + marker.size());
  EXPECT_EQ(ReIndexJournal::Bytes(fs::path(copy.substr(0, copy.find("\r\n"))) / "WKData" / dat.filename()), found);
  TKOLVEXTable& t = Table("WWW", work.Table);
  EXPECT_TRUE(t.VerifyTable());
  t.Open();
  EXPECT_EQ(t.FindField("Sub_No") != nullptr, true) << "the program's own layout";
  t.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Work, ReIndexWorkTableTest,
    ::testing::Values(
        // The journal prints' lines, their header beyond reading.
        ReIndexWorkTable{"TheJournalPrintsLinesWithAHeaderBeyondReading", "wtbl8",
                         [](const fs::path& Dat, const fs::path&, const std::string&) {
                           std::vector<char> b = ReIndexJournal::Bytes(Dat);
                           std::fill(b.begin() + 16, b.begin() + 512, char(0xFF));
                           ReIndexJournal::Write(Dat, b);
                         },
                         "WKData/WTBL8.dat："}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- a damaged department table ------------------------------------------------------------

struct ReIndexBumonDamage {
  const char* Name;
  std::function<void(const fs::path& Dat)> Make;
  std::vector<int> Kept;  // department codes that read back
  const char* Line;
};

class ReIndexBumonTest : public ReIndexTest, public ::testing::WithParamInterface<ReIndexBumonDamage> {};

TEST_P(ReIndexBumonTest, TheDepartmentsBehindADamagedHeaderReadBack) {
  const ReIndexBumonDamage& damage = GetParam();
  for (int code = 3; code <= 12; ++code) AddDepartment(code, "部門" + std::to_string(code), true);
  DM->BumonTB->Close();
  DM->KOLVEXDatabase1->CloseDataSets();
  damage.Make(FileOf(DataDir, "bumon", ".dat"));
  Repair();
  const std::string text = driver.Boxes().back().Text;
  EXPECT_TRUE(failed.empty()) << text;
  EXPECT_NE(text.find(damage.Line), std::string::npos) << text;
  std::vector<int> codes;
  for (const auto& row : QueryRows("AAA", "SELECT code, Bumonmei FROM BUMON ORDER BY code")) {
    codes.push_back(std::stoi(row.at("code")));
    const std::string expected = codes.back() == 1 ? "本堂会計" : codes.back() == 2 ? "収益事業" : "部門" + row.at("code");
    EXPECT_EQ(row.at("Bumonmei"), expected);
  }
  EXPECT_EQ(codes, damage.Kept);
  DM->BumonTB->Close();
  TKOLVEXTable& b = Table("AAA", "BUMON");
  EXPECT_TRUE(b.VerifyTable());
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ReIndexBumonTest,
    ::testing::Values(
        // The middle one of its field definitions: its number, name and the start of its
        // description.
        ReIndexBumonDamage{"FlippedInTheMiddle",
                           [](const fs::path& Dat) {
                             std::vector<char> b = ReIndexJournal::Bytes(Dat);
                             const size_t middle = 512 + 768 * (ReIndexJournal::Le(b, 47, 2) / 2);
                             for (size_t i = middle; i < middle + 64; ++i) b[i] = char(~b[i]);
                             ReIndexJournal::Write(Dat, b);
                           },
                           ReIndexRange(1, 12), "部門（BUMON.dat）：12 件を残しました。ファイルの管理情報が読めないため"},
        ReIndexBumonDamage{"CutToHalf",
                           [](const fs::path& Dat) { fs::resize_file(Dat, fs::file_size(Dat) / 2); },
                           {}, "部門（BUMON.dat）：0 件を残しました。"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- an index whose header the engine rejects -----------------------------------------------

// 256 bytes of a table's index file inverted, its data file untouched: the index is built
// again from the data, as an empty one is, whatever the table.
struct ReIndexIndexHeader {
  const char* Table;  // the base name of the table's files, in lower case
  size_t At;          // where in the index file the inverted bytes start
};

class ReIndexIndexHeaderTest : public ReIndexTest, public ::testing::WithParamInterface<ReIndexIndexHeader> {};

TEST_P(ReIndexIndexHeaderTest, TheIndexIsRebuiltFromTheData) {
  const ReIndexIndexHeader& damage = GetParam();
  DM->BumonTB->Close();
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  const fs::path idx = FileOf(DataDir, damage.Table, ".idx");
  ASSERT_FALSE(idx.empty());
  const std::string name = idx.stem().string();
  TKOLVEXTable& before = Table("AAA", name);
  before.Open();
  const int rows = before.RecordCount();
  before.Close();
  std::vector<char> b = ReIndexJournal::Bytes(idx);
  ASSERT_GE(b.size(), damage.At + 256);
  for (size_t i = damage.At; i < damage.At + 256; ++i) b[i] = char(~b[i]);
  ReIndexJournal::Write(idx, b);

  Repair();
  DM->BumonTB->Close();
  const std::string text = driver.Boxes().back().Text;
  EXPECT_TRUE(failed.empty()) << text;
  EXPECT_EQ(text.rfind("データ修復及びインデックスの再構築が終わりました。", 0), 0u) << text;
  TKOLVEXTable& after = Table("AAA", name);
  after.Open();
  EXPECT_EQ(after.RecordCount(), rows);
  after.Close();
  EXPECT_TRUE(after.VerifyTable());
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ReIndexIndexHeaderTest,
    ::testing::Values(ReIndexIndexHeader{"kamoku", 0}, ReIndexIndexHeader{"kamoku", 1024},
                      ReIndexIndexHeader{"kamoku", 12288}, ReIndexIndexHeader{"denpyou1", 1024},
                      ReIndexIndexHeader{"bumon", 1024}, ReIndexIndexHeader{"head", 1024},
                      ReIndexIndexHeader{"hojokamoku", 1024}, ReIndexIndexHeader{"zaisan", 1024}),
    [](const auto& info) { return std::string(info.param.Table) + "_" + std::to_string(info.param.At); });

// ---- a year two users share ---------------------------------------------------------------

// The data repair run by one user of a year a group shares (his umask 022 or 002, the
// folder passing its group on or not) leaves every table writable by the other: he saves
// a voucher afterwards. Each user is a child process switched to an id of its own.
struct SharedRepairCase {
  const char* Name;
  mode_t RepairerUmask;
  bool SetGid;
};

class SharedYearRepairTest : public ReIndexTest, public ::testing::WithParamInterface<SharedRepairCase> {};

TEST_P(SharedYearRepairTest, TheOtherUserSavesAfterTheRepair) {
  constexpr uid_t kRepairer = 60002, kOwner = 60001;
  constexpr gid_t kShared = 60010;
  constexpr int kCannotSwitch = 77;
  if (::geteuid() != 0) GTEST_SKIP() << "Switching to other users needs root; this test runs as uid " << ::geteuid();
  AddVoucherLine({.SNo = 1, .Lcode = "10001", .Rcode = "10002", .Lkingaku = 100, .Rkingaku = 100, .FlgT = 1});
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase1->Close();
  DM->KOLVEXDatabase2->CloseDataSets();
  DM->KOLVEXDatabase2->Close();
  // The year is the group's, as an administrator shares it; each user's program folder is
  // his own, here one folder both may write.
  const fs::path year = fs::path(DataDir).parent_path();  // without its closing "/"
  for (const auto& e : fs::directory_iterator(year)) {
    if (!e.is_regular_file()) continue;
    ASSERT_EQ(::chown(e.path().c_str(), kOwner, kShared), 0);
    ASSERT_EQ(::chmod(e.path().c_str(), 0664), 0);
  }
  fs::remove(year / "kolvex.lck");
  ASSERT_EQ(::chown(year.c_str(), kOwner, kShared), 0);
  ASSERT_EQ(::chmod(year.c_str(), GetParam().SetGid ? 02775 : 0775), 0);
  for (const auto& e : fs::recursive_directory_iterator(program.path()))
    fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
  fs::permissions(program.path(), fs::perms::all);
  QThreadPool::globalInstance()->waitForDone(10000);
  auto asUser = [&](uid_t User, mode_t Umask, const std::function<std::string()>& Body) {
    const std::string report = program.file("report_" + std::to_string(User) + ".txt");
    const int result = testing_support::RunInChild([&]() -> int {
      const gid_t groups[] = {kShared};
      if (::setgroups(1, groups) != 0 || ::setresgid(User, User, User) != 0 || ::setresuid(User, User, User) != 0)
        return kCannotSwitch;
      ::umask(Umask);
      std::string told;
      try {
        told = Body();
      } catch (const std::exception& e) {
        told = ErrorText(e);
      }
      std::ofstream(report, std::ios::binary) << told;
      return 0;
    }, std::chrono::seconds(120));
    std::ifstream in(report, std::ios::binary);
    return std::pair{result, std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
  };
  const auto [repaired, repairTold] = asUser(kRepairer, GetParam().RepairerUmask, [&] {
    Repair();
    std::string told;
    for (const auto& [table, cause] : causes) told += table + "：" + cause + "\n";
    return told;
  });
  if (repaired == kCannotSwitch) GTEST_SKIP() << "This machine does not let a child switch to uid " << kRepairer;
  ASSERT_EQ(repaired, 0);
  EXPECT_EQ(repairTold.substr(0, 400), "") << "the repair failed for some tables";
  const auto [saved, saveTold] = asUser(kOwner, 022, [&] {
    AddVoucherLine({.SNo = 2, .Lcode = "10001", .Rcode = "10002", .Lkingaku = 200, .Rkingaku = 200, .FlgT = 1});
    return std::string("saved");
  });
  ASSERT_EQ(saved, 0);
  EXPECT_EQ(saveTold, "saved") << "the year's owner could not save after the other user's repair";
  for (const auto& e : fs::directory_iterator(year)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string extension = e.path().extension().string();
    if (extension != ".dat" && extension != ".idx" && extension != ".blb" && extension != ".DAT" && extension != ".IDX" &&
        extension != ".BLB")
      continue;
    EXPECT_EQ(st.st_gid, kShared) << e.path().filename();
    EXPECT_EQ(st.st_mode & 0060, 0060u) << e.path().filename();
  }
}

INSTANTIATE_TEST_SUITE_P(Sharing, SharedYearRepairTest,
                         ::testing::Values(SharedRepairCase{"Umask022", 022, false},
                                           SharedRepairCase{"Umask002", 002, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace app
