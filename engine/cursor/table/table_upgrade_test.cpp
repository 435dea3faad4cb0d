// The upgrade of tables written in every older format (made here from the old layouts) to
// 4.00: records, BLOB values, definitions, indexes and full-text parameters come through;
// the log tells each step; failures on the way, and upgrades interrupted half-way through
// their swap, leave an old table that a later upgrade completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/index_page_format.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "engine/cursor/table/table_old_format_testing.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;
using testing_maintenance::MaintenanceCursor;
using testing_maintenance::RunLog;
using testing_old::DoubleValue;
using testing_old::Int32Value;
using testing_old::Int64Value;
using testing_old::OldTable;
using testing_old::ReadWholeFile;
using testing_old::StringValue;

// Stored as a raw Int32 and compared as one, so the tests depend only on the number surviving the
// upgrade, not on the calendar day it stands for.
constexpr int32_t kDay = 738000;

// 150 bytes need four BLOB blocks at 46 data bytes a block (3 x 46 = 138, 12 left over). 46 is no
// multiple of 26, so neighbouring blocks start on different letters and a swapped or lost block
// changes the text.
std::string LongNote() {
  std::string s;
  for (int k = 0; k < 150; ++k) s += char('A' + k % 26);
  return s;
}

// Currency counts ten-thousandths: 123400 with 2 decimals is 12.34. Rows() turns the BCD bytes
// back with BCDToCurrency, so expected prices are written on the same scale.
std::string BcdValue(int64_t Currency, uint8_t Decimals) {
  std::string s(BCD_SIZE, '\0');
  CurrencyToBCD(Decimals, reinterpret_cast<uint8_t*>(s.data()), Currency);
  return s;
}

// A raw full-text parameter page holding the stop words and the two character sets.
std::string TextParamsPage(const std::vector<std::string>& Words, const TKOLVEXCharSet& Space,
                           const TKOLVEXCharSet& Include) {
  // Layout after the page header: a 32-bit word count, the words, then the two sets, each of these
  // items led by its own 32-bit length. For "the" and "and" that makes 4 + 7 + 7 + 36 + 36 = 90
  // bytes; the rest of the page stays zero.
  std::string page(OldIndexPageSize, '\0');
  TKOLVEXPageHeader header;
  header.PageType = ptRawData;
  WritePageHeader(header, reinterpret_cast<uint8_t*>(page.data()));
  size_t at = PageHeaderLength;
  // Writes one length-prefixed item and moves the shared offset past it, so the order of the calls
  // is the order in the file.
  auto put = [&](const void* Bytes, int32_t Size) {
    PutLE32(page.data() + at, uint32_t(Size));
    std::memcpy(page.data() + at + 4, Bytes, size_t(Size));
    at += 4 + size_t(Size);
  };
  PutLE32(page.data() + at, uint32_t(Words.size()));
  at += 4;
  for (const std::string& w : Words) put(w.data(), int32_t(w.size()));
  // A set is 32 bytes, one bit for each of 256 character codes. The space set comes first; the two
  // sets differ, so reading them in the wrong order would fail the comparison after the upgrade.
  put(Space.Bytes().data(), 32);
  put(Include.Bytes().data(), 32);
  return page;
}

// Serves both to build the old parameter page and as the value expected after the upgrade, so the
// two can't drift apart.
TKOLVEXCharSet SpaceSet() {
  TKOLVEXCharSet s;
  s.Include(' ');
  s.Include(';');
  return s;
}
TKOLVEXCharSet IncludeSet() {
  TKOLVEXCharSet s;
  s.IncludeRange('a', 'z');
  s.IncludeRange('A', 'Z');
  return s;
}

// "old" in format Version: Name string(20), Count integer, Auto auto-increment, Price BCD
// (2 decimals), Ratio float, Day date, Note memo; slot 2 deleted; a primary index (on
// Name below 1.08, the automatic one from 1.08 on), "ByCount" on Count, and from 3.00 a
// full-text index on Name with its parameter pages.
OldTable OldTableOf(uint8_t Version) {
  // Several tests change this table before writing it, and their expectations rest on its numbers:
  // 3 record slots with 2 live, 7 BLOB blocks, 7 fields, last auto-increment value 3. A change
  // here has to be followed through the tests below.
  OldTable t;
  t.Version = Version;
  t.LanguageID = 0x0411;
  t.Fields = {Field("Name", dtString, 20), Field("Count", dtInteger),
              Field("Auto", dtInteger, 0, sdtAutoInc), Field("Price", dtBCD),
              Field("Ratio", dtFloat), Field("Day", dtDate), Field("Note", dtBlob, 0, sdtMemo)};
  t.Fields[3].Decimals = 2;
  for (TKOLVEXFieldDefinition& f : t.Fields) {
    // The definitions written to the old file carry no field number; the numbers 1 to 7 are given
    // only to the copy used for computing key sizes.
    f.FieldNum = 0;
    SetFieldDataSize(f);
  }
  // Below 3.00 a decimal is an Int64 whose last digit is the number of decimals: 12342 is 1234
  // with 2 decimals, 12.34, and 52 is 5 with 2 decimals, 0.05. From 3.00 on it is BCD, made from
  // the currency value.
  auto price = [&](int64_t OldDecimal, int64_t Currency) -> std::optional<std::string> {
    return Version < tvVersion300 ? Int64Value(OldDecimal) : BcdValue(Currency, 2);
  };
  // Each record is its deleted flag, its ID and its values in field order, with nullopt for a
  // blank field. Gamma leaves Price, Ratio and Day blank, to show that blanks do not turn into
  // zeros where Row can tell them apart.
  t.Records = {
      {false, 1,
       {StringValue("Alpha", 20), Int32Value(10), Int32Value(1), price(12342, 123400),
        DoubleValue(0.5), Int32Value(kDay), std::string("short note")}},
      {true, 2,
       {StringValue("Beta", 20), Int32Value(20), Int32Value(2), price(52, 500), DoubleValue(1.5),
        Int32Value(kDay + 1), std::string()}},
      {false, 3,
       {StringValue("Gamma", 20), Int32Value(-3), Int32Value(3), std::nullopt, std::nullopt,
        std::nullopt, LongNote()}},
  };
  // With one block for the short note and four for the long one, these two make the 7 BLOB blocks
  // that the upgrade log reports.
  t.FreeBlobBlocks = 2;

  // The key size calculation gets definitions numbered from 1, since KeyFields names fields by
  // number; t.Fields itself stays unnumbered.
  std::vector<TKOLVEXFieldDefinition> sized = t.Fields;
  for (size_t i = 0; i < sized.size(); ++i) sized[i].FieldNum = uint16_t(i + 1);
  auto keySize = [&](uint16_t FieldNum, bool Unique) {
    std::array<uint16_t, 128> fields{};
    // One field number followed by zeros: a key of a single field.
    fields[0] = FieldNum;
    return uint16_t(StoredKeySize(uint32_t(CalcKeyFieldsSize(fields, sized)), Unique));
  };
  TKOLVEXOldIndexDefinition primary;
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  primary.KeySize = keySize(1, true);
  TKOLVEXOldIndexDefinition byCount;
  byCount.IndexName = "ByCount";
  byCount.KeyFieldCount = 1;
  byCount.KeyFields[0] = 2;
  byCount.KeySize = keySize(2, false);
  t.Indexes = {primary, byCount};
  // Counts the secondary indexes only. The primary index sits at position 0 without being counted,
  // which is why "ByCount" is found at position 1 after the upgrade.
  t.IndexCount = 1;
  t.AutoPrimary = Version >= tvVersion108;
  // Of the versions built here only 3.00 has a full-text index, so the test of every version
  // checks stop words and character sets under the same condition.
  if (Version == tvVersion300) {
    t.TextFields = {1};
    t.TextParamPages = {TextParamsPage({"the", "and"}, SpaceSet(), IncludeSet())};
  }
  return t;
}

// Shares the helpers of the upgrade tests. Each helper opens the table through a cursor of its own
// and drops it on return, so a test can rename, cut or compare the files between two calls.
class UpgradeTest : public testing_cursor::CursorTestBase {
 protected:
  // The path without an extension; tests append .dat, .idx, .blb or one of the names an upgrade
  // uses.
  std::string Base(const std::string& Name = "old") const { return dir_.str() + "/" + Name; }

  // Runs UpgradeTable on Name; the log lines.
  std::vector<std::string> Upgrade(const std::string& Name = "old") {
    // Declared before the cursor so that it outlives it: the cursor writes its lines into this
    // object.
    RunLog log;
    auto c = MaintenanceCursor(db_.get(), Name, log);
    c->Structure().UpgradeTable(false, false);
    return log.Lines;
  }
  // Takes the log from the caller, because the lines written before a failure are part of what the
  // tests check and a thrown error would otherwise take them along.
  uint16_t UpgradeCode(const std::string& Name, RunLog& Log) {
    auto c = MaintenanceCursor(db_.get(), Name, Log);
    return EngineCode([&] { c->Structure().UpgradeTable(false, false); });
  }
  bool VerifyClean(const std::string& Name = "old") {
    RunLog log;
    auto c = MaintenanceCursor(db_.get(), Name, log);
    const bool valid = c->Structure().RepairTable(true, false, false, false, false);
    // A run without findings logs two lines, its start and its end. Anything beyond these is a
    // finding, so the lines are printed as failures to show what was wrong with the table.
    if (log.Lines.size() != 2)
      for (const std::string& line : log.Lines) ADD_FAILURE() << line;
    return valid && log.Lines.size() == 2;
  }

  // Price and Ratio are optional so that a blank differs from a zero. Count, Auto and Day drop the
  // blank flag, so Gamma's blank Day is expected as 0.
  struct Row {
    std::string Name;
    int32_t Count = 0, Auto = 0, Day = 0;
    std::optional<int64_t> Price;
    std::optional<double> Ratio;
    std::string Note;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> Rows(const std::string& Name = "old") {
    std::vector<Row> rows;
    auto c = Open(Name);
    std::vector<uint8_t> r(c->RecordSize(), 0);
    c->SetToBegin();
    // GetNextRecord returns 0 as long as it finds a record and passes over deleted ones, so the
    // three slots of the old table give two rows.
    while (c->GetNextRecord(r.data()) == 0) {
      Row row;
      bool blank = false;
      // 20 characters, the declared length of Name, and the terminating zero.
      char name[21] = {};
      c->GetField(1, r.data(), name, blank);
      row.Name = name;
      c->GetField(2, r.data(), &row.Count, blank);
      c->GetField(3, r.data(), &row.Auto, blank);
      uint8_t bcd[BCD_SIZE] = {};
      c->GetField(4, r.data(), bcd, blank);
      if (!blank) row.Price = BCDToCurrency(bcd);
      double ratio = 0;
      c->GetField(5, r.data(), &ratio, blank);
      if (!blank) row.Ratio = ratio;
      c->GetField(6, r.data(), &row.Day, blank);
      int32_t size = 0;
      // OpenBlob tells the size, which the buffer needs before GetBlob fills it. An empty value
      // has nothing to read, but FreeBlob still has to pair with the open.
      c->Blobs().OpenBlob(7, r.data(), bomRead, false, false, size);
      row.Note.resize(size_t(size));
      int32_t got = 0;
      if (size > 0) c->Blobs().GetBlob(7, r.data(), 0, row.Note.data(), size, got, false);
      c->Blobs().FreeBlob(7, r.data(), false, false);
      rows.push_back(row);
    }
    return rows;
  }
};

class UpgradeEachVersionTest : public UpgradeTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(UpgradeEachVersionTest, RecordsBlobsAndIndexesComeThrough) {
  const uint8_t version = GetParam();
  const OldTable table = OldTableOf(version);
  testing_old::WriteOldTable(Base(), table);
  // Read before the upgrade, to be compared at the end with the files kept under .dup, .iup and
  // .bup.
  const auto oldData = ReadWholeFile(Base() + ".dat");
  const auto oldIndex = ReadWholeFile(Base() + ".idx");
  const auto oldBlob = ReadWholeFile(Base() + ".blb");

  const std::vector<std::string> log = Upgrade();
  // One start line, five conversion steps, the start of the repair and the two closing lines make
  // 9; the fixed positions used below need at least that many.
  ASSERT_GE(log.size(), 9u);
  // rfind with position 0 tests for a prefix; the rest of the line is a time that differs from run
  // to run.
  EXPECT_EQ(log[0].rfind("Upgrade of table old to version 4.00 started at ", 0), 0u) << log[0];
  // The order matters: definitions, records, indexes, then the BLOB file. The 3 records include
  // the deleted one, and the 7 blocks include the two free ones.
  const std::vector<std::string> steps(log.begin() + 1, log.begin() + 6);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "Field definitions of old upgraded to latest table version 4.00",
                       "3 records of old upgraded to latest table version 4.00",
                       "Index definitions of old upgraded to latest table version 4.00",
                       "BLOB header of old upgraded to latest table version 4.00",
                       "7 BLOB blocks of old upgraded to latest table version 4.00"}));
  EXPECT_EQ(log[6].rfind("Repair of table old started at ", 0), 0u) << log[6];
  EXPECT_EQ(log.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);
  EXPECT_EQ(log[log.size() - 2].rfind("Repair of table old completed at ", 0), 0u);
  // The repair rebuilt the indexes the upgrade left empty and counted the records.
  const std::vector<std::string> repair(log.begin() + 7, log.end() - 2);
  EXPECT_NE(std::find(repair.begin(), repair.end(), "Invalid indexes fixed"), repair.end());
  // The conversion leaves the record count in the header at 0, so the repair is what brings it to
  // 2. Without that step TotalRecordCount below would be wrong.
  EXPECT_EQ(repair.back(), "Invalid total record count of 0, error fixed");

  EXPECT_TRUE(VerifyClean());
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The currency value 123400 is expected for old and new price formats alike: 12342 as an old
  // decimal and the BCD value both mean 12.34.
  EXPECT_EQ(rows[0], (Row{"Alpha", 10, 1, kDay, 123400, 0.5, "short note"}));
  EXPECT_EQ(rows[1], (Row{"Gamma", -3, 3, 0, std::nullopt, std::nullopt, LongNote()}));

  auto c = Open("old");
  EXPECT_EQ(c->VersionNum(), "4.00");
  EXPECT_EQ(c->Description(), "old table");
  EXPECT_EQ(c->UserMajorVersion(), 2);
  EXPECT_EQ(c->UserMinorVersion(), 7);
  EXPECT_EQ(c->LocaleID(), 0x0411);
  // Two live records, yet the last auto-increment value is 3: the header's value is carried over,
  // not derived from a count.
  EXPECT_EQ(c->TotalRecordCount(), 2);
  EXPECT_EQ(c->LastAutoIncID(), 3);
  // A new record takes the next ID and auto-increment value and the freed slot.
  std::vector<uint8_t> r(c->RecordSize(), 0);
  c->InitRecord(r.data());
  c->PutField(1, r.data(), "Delta");
  c->AppendRecord(r.data());
  // Reads the appended record back, since the test needs the auto-increment value and the record
  // number given to it on the way in.
  c->GetCurrentRecord(r.data(), false);
  bool blank = false;
  int32_t autoValue = 0;
  c->GetField(3, r.data(), &autoValue, blank);
  EXPECT_EQ(autoValue, 4);
  EXPECT_EQ(TKOLVEXCursor::GetRecordNo(r.data()), 2);
  if (version == tvVersion300) {
    const TKOLVEXLocaleStringList& words = c->FullText().TextStopWords();
    ASSERT_EQ(words.Count(), 2);
    // The page held "the" before "and"; the list gives them back in sorted order.
    EXPECT_EQ(words.Strings(0), "and");
    EXPECT_EQ(words.Strings(1), "the");
    EXPECT_TRUE(c->FullText().TextSpaceChars() == SpaceSet());
    EXPECT_TRUE(c->FullText().TextIncludeChars() == IncludeSet());
    EXPECT_EQ(c->GetIndexDefinition(TextIndexPosition).KeyFields[0], 1);
  }
  // VerifyClean opens the table through another cursor, so this one is closed first. The second
  // check shows that the upgraded file also stands up to being written to.
  c->CloseCursor(false);
  EXPECT_TRUE(VerifyClean());

  // The old files stay under the upgrade extensions.
  EXPECT_EQ(ReadWholeFile(Base() + ".dup"), oldData);
  EXPECT_EQ(ReadWholeFile(Base() + ".iup"), oldIndex);
  EXPECT_EQ(ReadWholeFile(Base() + ".bup"), oldBlob);
  for (const char* ext : {".dat.new", ".idx.new", ".blb.new"})
    EXPECT_FALSE(OSFileExists(Base() + ext)) << ext;

  // Upgrading again only says so.
  const std::vector<std::string> again = Upgrade();
  // A single line: neither the start line nor a repair is logged when there is nothing to upgrade,
  // and no error is raised.
  EXPECT_EQ(again, std::vector<std::string>{
                       "old is already at the highest table version of 4.00, upgrade aborted"});
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeEachVersionTest,
                         ::testing::Values(tvVersion100, tvVersion102, tvVersion104, tvVersion108,
                                           tvVersion200, tvVersion300),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "1.08"
                           // loses its dot and gives "Version108".
                           std::string v = TKOLVEXEngineManager::VersionToStr(info.param);
                           v.erase(std::remove(v.begin(), v.end(), '.'), v.end());
                           return "Version" + v;
                         });

TEST_F(UpgradeTest, BlobBlocksOfAnotherSizeCarryTheirValuesWhole) {
  for (uint8_t version : {tvVersion100, tvVersion300}) {
    SCOPED_TRACE(int(version));
    // A name for each version, so that the tables of both rounds can stand in one directory.
    const std::string name = "odd" + std::to_string(version);
    OldTable table = OldTableOf(version);
    // The long note must be cut anew: 42 + 42 + 42 + 24 bytes in the old blocks become 46 + 46 +
    // 46 + 12 in the new ones. Copying block by block would leave gaps inside the value.
    table.BlobBlockSize = 60;  // becomes 64: a block now holds 46 bytes instead of 42
    testing_old::WriteOldTable(Base(name), table);
    Upgrade(name);
    EXPECT_TRUE(VerifyClean(name));
    const std::vector<Row> rows = Rows(name);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Note, "short note");
    EXPECT_EQ(rows[1].Note, LongNote());
    auto c = Open(name);
    EXPECT_EQ(c->BlobBlockSize(), 64);
    // One block for the short note and four for the long one; nothing else remains.
    EXPECT_EQ(c->PhysicalBlocksUsed(), 5);
  }
}

// --- failures and interruptions ----------------------------------------------------------------

// The three files of the old table and the names an upgrade uses beside them.
std::map<std::string, std::vector<uint8_t>> TableFiles(const std::string& Base) {
  // A file that does not exist gets no entry, so comparing two maps shows files left behind or
  // missing as well as changed bytes.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const char* ext : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup", ".dat.new", ".idx.new",
                          ".blb.new"})
    if (OSFileExists(Base + ext)) files[ext] = ReadWholeFile(Base + ext);
  return files;
}

TEST_F(UpgradeTest, AFailedConversionLeavesTheOldTableAsItWas) {
  testing_old::WriteOldTable(Base(), OldTableOf(tvVersion200));
  const auto blob = ReadWholeFile(Base() + ".blb");
  // The BLOB file loses its last block: the conversion fails after the data and index
  // files were converted.
  testing_old::WriteWholeFile(Base() + ".blb",
                              std::vector<uint8_t>(blob.begin(), blob.end() - 64));
  // Taken after the cut, so the comparison expects the shortened BLOB file and also that no .new
  // file stays behind.
  const auto before = TableFiles(Base());
  RunLog log;
  EXPECT_EQ(UpgradeCode("old", log), KOLVEX_READERR);
  EXPECT_TRUE(TableFiles(Base()) == before);

  // Mended, the same table upgrades.
  testing_old::WriteWholeFile(Base() + ".blb", blob);
  Upgrade();
  EXPECT_TRUE(VerifyClean());
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(UpgradeTest, AFailedSwapPutsEveryFileBack) {
  testing_old::WriteOldTable(Base(), OldTableOf(tvVersion104));
  // The old data file cannot take its upgrade name: the swap fails after the index and
  // BLOB files were swapped.
  std::filesystem::create_directory(Base() + ".dup");
  // Taken with the blocking directory already in place, so it is part of neither side's
  // difference.
  const auto before = TableFiles(Base());
  RunLog log;
  // The data file is swapped last, so by now the index and BLOB files have to be moved back from
  // their upgrade names for the comparison below to hold.
  EXPECT_EQ(UpgradeCode("old", log), KOLVEX_OSEACCES);
  // Every file was converted (and the converted table repaired) before the swap began.
  EXPECT_NE(std::find(log.Lines.begin(), log.Lines.end(),
                      "7 BLOB blocks of old upgraded to latest table version 4.00"),
            log.Lines.end());
  EXPECT_TRUE(TableFiles(Base()) == before);

  // remove deletes a directory only when it is empty, so this would also throw if the failed swap
  // had put something into it.
  std::filesystem::remove(Base() + ".dup");
  Upgrade();
  EXPECT_TRUE(VerifyClean());
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(UpgradeTest, AnUpgradeStoppedAfterSwappingTheIndexFileStartsOver) {
  testing_old::WriteOldTable(Base(), OldTableOf(tvVersion300));
  // As a stop in the middle of the swap leaves it: the old index file under its upgrade
  // name and a 4.00 index file in its place, the data file still old.
  std::filesystem::rename(Base() + ".idx", Base() + ".iup");
  // The index file of another table serves as the 4.00 file. It knows nothing of "ByCount", so an
  // upgrade that took its definitions from .idx instead of .iup would fail the last check.
  std::filesystem::copy_file(dir_.str() + "/people.idx", Base() + ".idx");
  const auto oldIndex = ReadWholeFile(Base() + ".iup");

  Upgrade();
  // The first old index file must survive the second run; moving the 4.00 .idx over it would lose
  // the only old copy.
  EXPECT_EQ(ReadWholeFile(Base() + ".iup"), oldIndex);
  EXPECT_TRUE(VerifyClean());
  EXPECT_EQ(Rows().size(), 2u);
  auto c = Open("old");
  EXPECT_EQ(c->GetIndexDefinition(1).IndexName, "ByCount");
}

TEST_F(UpgradeTest, AnUpgradeStoppedBeforeMovingTheNewDataFileInFinishesIt) {
  testing_old::WriteOldTable(Base(), OldTableOf(tvVersion300));
  Upgrade();
  // As a stop between the two renames of the data file leaves it.
  std::filesystem::rename(Base() + ".dat", Base() + ".dat.new");
  const std::vector<std::string> log = Upgrade();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].rfind("Upgrade of table old to version 4.00 started at ", 0), 0u);
  // The repair follows directly on the start line: no conversion is logged, because the finished
  // .dat.new only has to be moved into place.
  EXPECT_EQ(log[1].rfind("Repair of table old started at ", 0), 0u);
  EXPECT_EQ(log.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);
  EXPECT_FALSE(OSFileExists(Base() + ".dat.new"));
  EXPECT_TRUE(VerifyClean());
  EXPECT_EQ(Rows().size(), 2u);
}

// --- refusals ----------------------------------------------------------------------------------

TEST_F(UpgradeTest, AnEncryptedOldTableIsRefusedAndLeftAlone) {
  OldTable table = OldTableOf(tvVersion200);
  table.Encrypted = true;
  testing_old::WriteOldTable(Base(), table);
  const auto before = TableFiles(Base());
  RunLog log;
  EXPECT_EQ(UpgradeCode("old", log), KOLVEX_NOTSUFFTABLERIGHTS);
  // The start line and the refusal; unlike a table of the current version, an encrypted one also
  // raises an error.
  ASSERT_EQ(log.Lines.size(), 2u);
  EXPECT_EQ(log.Lines[1],
            "old is an encrypted table of version 2.00, whose encryption this engine cannot "
            "read, upgrade aborted");
  EXPECT_TRUE(TableFiles(Base()) == before);

  TKOLVEXCursor c(db_.get(), false);
  c.SetTableName("old");
  TKOLVEXDataHeader header;
  std::string password;
  // Reading just the header through a cursor that was never opened is refused with the same code.
  EXPECT_EQ(EngineCode([&] { c.GetDataHeader(header, password); }), KOLVEX_NOTSUFFTABLERIGHTS);
}

TEST_F(UpgradeTest, TablesOfTheCurrentOrAnUnknownVersionAreOnlyLogged) {
  // Upgrade does not catch errors, so a thrown one would fail the test: these cases end with a log
  // line alone.
  EXPECT_EQ(Upgrade("people"), std::vector<std::string>{
                                   "people is already at the highest table version of 4.00, "
                                   "upgrade aborted"});
  testing_old::WriteOldTable(Base("future"), OldTableOf(tvVersion300));
  std::vector<uint8_t> data = ReadWholeFile(Base("future") + ".dat");
  // Byte 8 of the data file is the version number, and 7 is above the highest the engine knows.
  data[8] = 7;
  testing_old::WriteWholeFile(Base("future") + ".dat", data);
  EXPECT_EQ(Upgrade("future"),
            std::vector<std::string>{"future is already at a higher table version then the "
                                     "current engine version, upgrade aborted"});
  EXPECT_EQ(ReadWholeFile(Base("future") + ".dat"), data);
}

// --- definitions -------------------------------------------------------------------------------

TEST_F(UpgradeTest, AReservedFieldNameGetsAnUnderscore) {
  OldTable table = OldTableOf(tvVersion100);
  // Written in lower case, to show that the reserved name is found regardless of case and that the
  // new name keeps the spelling. This is field 2, the key of "ByCount", which refers to it by
  // number and so is not touched by the renaming.
  table.Fields[1].FieldName = "recordid";
  testing_old::WriteOldTable(Base(), table);
  const std::vector<std::string> log = Upgrade();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "Field name 'recordid' is a reserved field name and has been changed to "
                    "'_recordid'");
  auto c = Open("old");
  EXPECT_EQ(c->GetPhysicalFieldDefinition(2)->FieldName, "_recordid");
}

TEST_F(UpgradeTest, DefaultTextsConvertOnlyBelowVersion300) {
  for (uint8_t version : {tvVersion200, tvVersion300}) {
    SCOPED_TRACE(int(version));
    const std::string name = "v" + std::to_string(version);
    OldTable table = OldTableOf(version);
    // Index 5 in this list is Day, which is field 6 in the upgraded table.
    table.Fields[5].Default = "DATE";
    testing_old::WriteOldTable(Base(name), table);
    const std::vector<std::string> log = Upgrade(name);
    const bool repaired =
        std::find(log.begin(), log.end(),
                  "Invalid default value for field Day in table header, error fixed") != log.end();
    auto c = Open(name);
    if (version == tvVersion200) {
      EXPECT_EQ(c->GetPhysicalFieldDefinition(6)->Default, "CURRENT_DATE");
      EXPECT_FALSE(repaired);
    } else {
      // Kept as it was, the old text is no default of 4.00: the repair drops it.
      EXPECT_TRUE(repaired);
      EXPECT_EQ(c->GetPhysicalFieldDefinition(6)->Default, "");
    }
  }
}

TEST(ConvertOldFieldValueText, LocaleTextsBecomeAnsiLiterals) {
  // The locale settings are shared by the whole process, so they are saved here and put back at
  // the end. The loop uses EXPECT_EQ, which does not leave the function, so a failing case still
  // reaches the restore.
  TKOLVEXLocaleSettings saved;
  GetLocaleSettings(saved);
  TKOLVEXLocaleSettings german = saved;
  german.DecimalSeparator = ',';
  german.ThousandSeparator = '.';
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd.mm.yyyy";
  SetLocaleSettings(german);
  struct Case {
    const char* Text;
    uint8_t Type;
    const char* Result;
  };
  // Keywords match in any case and depend on the type: "DATE" is CURRENT_DATE for a date or
  // timestamp but plain text for a string. 01.02.2003 must come out as 2003-02-01, which proves
  // day before month. Text that does not parse, and types without a conversion such as integer,
  // keep their text.
  const Case cases[] = {
      {"", dtDate, ""},
      {"date", dtDate, "CURRENT_DATE"},
      {"31.12.2020", dtDate, "2020-12-31"},
      {"not a date", dtDate, "not a date"},
      {"Time", dtTime, "CURRENT_TIME"},
      {"13:45", dtTime, "13:45"},
      {"NOW", dtTimeStamp, "CURRENT_TIMESTAMP"},
      {"DATE", dtTimeStamp, "CURRENT_DATE"},
      {"TIME", dtTimeStamp, "CURRENT_TIME"},
      {"01.02.2003", dtTimeStamp, "2003-02-01"},
      {"01.02.2003 04:05:06", dtTimeStamp, "2003-02-01 04:05:06"},
      {"1,5", dtFloat, "1.5"},
      {"12,25", dtBCD, "12.25"},
      {"DATE", dtString, "DATE"},
      {"1,5", dtInteger, "1,5"},
  };
  for (const Case& c : cases) {
    std::string result;
    TKOLVEXTableStructure::ConvertOldFieldValueText(c.Text, c.Type, result);
    EXPECT_EQ(result, c.Result) << c.Text << " as type " << int(c.Type);
  }
  SetLocaleSettings(saved);
}

TEST_F(UpgradeTest, TheHeaderOfAClosedOldTableInTheCurrentLayout) {
  testing_old::WriteOldTable(Base(), OldTableOf(tvVersion104));
  TKOLVEXCursor c(db_.get(), false);
  c.SetTableName("old");
  TKOLVEXDataHeader header;
  // Filled beforehand, so that finding it empty afterwards shows that GetDataHeader cleared it.
  std::string password = "x";
  c.GetDataHeader(header, password);
  EXPECT_EQ(header.VersionNum, 6);
  EXPECT_EQ(header.Description, "old table");
  EXPECT_EQ(header.LocaleID, 0x0411);
  EXPECT_EQ(header.FieldCount, 7);
  EXPECT_EQ(header.RecordCount, 0);
  EXPECT_EQ(header.IndexPageSize, 4096);
  EXPECT_EQ(header.BlobBlockSize, 64);
  // One past the three record slots, the deleted one included.
  EXPECT_EQ(header.NextEndingRecord, 4);
  EXPECT_EQ(header.LastRecordID, 3);
  EXPECT_EQ(header.LastAutoIncID, 3);
  EXPECT_EQ(header.LastBlobSignature, 1 * 3);  // BLOB fields x records before 2.00
  // Name 22, Count 5, Auto 5, Price 35, Ratio 9, Day 5, Note 9 after the 25 header bytes.
  EXPECT_EQ(header.RecordLength, 120);
  EXPECT_TRUE(password.empty());
  // The version is the file's, so that a caller knows the table needs its upgrade.
  EXPECT_EQ(c.VersionNum(), "1.04");
  // A 2.00 BLOB reference of byte offset 512 + 3 x block size is block 4.
  EXPECT_EQ(OldBlobOffsetToBlock(512 + 3 * 64, 64), 4);
}

}  // namespace
}  // namespace kolvex
