// AlterTable over real table files: each of the three ways (in place, index rebuild,
// copy) with the data-lost reports it makes, and the table left whole and verifiable when
// an alteration is stopped or fails in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_alter.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "engine/cursor/table/table_swap.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;
using testing_maintenance::AppendItem;
using testing_cursor::DeleteById;
using testing_maintenance::FolderBytes;
using testing_maintenance::Findings;
using testing_maintenance::MaintenanceCursor;
using testing_maintenance::ItemsTable;
using testing_maintenance::RunLog;

// A note long enough to take several blocks.
std::string AlterNoteOf(int32_t I) {
  std::string s;
  for (int32_t k = 0; s.size() < size_t(60 + 10 * I); ++k) s += char('a' + (I * 7 + k) % 26);
  return s;
}

// The table's structure as AlterTable takes it.
struct Structure {
  std::vector<TKOLVEXFieldDefinition> Fields;
  uint8_t IndexCount = 0;
  std::array<TKOLVEXIndexDefinition, IndexPositionCount> Indexes{};
};

// One record as read back: record ID, slot, ID (text when the column became one), name,
// note.
struct AlterRow {
  int32_t RecordID;
  int32_t Slot;
  std::string Id;
  std::string Name;
  std::string Note;
  bool operator==(const AlterRow&) const = default;
};

// The data-lost reports of one alteration and the answers given: Answer sees the
// 1-based number of the report.
struct Losses {
  std::vector<std::pair<uint8_t, std::string>> Reports;
  std::function<void(size_t, bool&, bool&)> Answer;
};

void CollectLoss(void* ClientData, uint8_t Cause, const std::string& Context, bool& Continue,
                 bool& StopAsking) {
  auto& losses = *static_cast<Losses*>(ClientData);
  losses.Reports.emplace_back(Cause, Context);
  if (losses.Answer) losses.Answer(losses.Reports.size(), Continue, StopAsking);
}

// The files of a folder with the headers' bookkeeping blanked: the update stamp of every
// file (bytes 0-3) and the data header's last-updated time (63-70) and dirty flag (197).
// A table that was written to and then put back whole has its header written anew when
// it closes, so that other processes drop what they cached of it.
std::map<std::string, std::vector<uint8_t>> FilesWithoutStamps(const std::string& Dir) {
  auto files = FolderBytes(Dir);
  for (auto& [name, bytes] : files) {
    if (bytes.size() < 512) continue;
    std::fill(bytes.begin(), bytes.begin() + 4, uint8_t(0));
    if (name.size() > 4 && name.substr(name.size() - 4) == ".dat") {
      std::fill(bytes.begin() + 63, bytes.begin() + 71, uint8_t(0));
      bytes[197] = 0;
    }
  }
  return files;
}

int gFailAt = 0;
void FailAtRecord(int32_t Number) {
  if (Number == gFailAt) throw std::runtime_error("injected failure");
}
// The same after the table's changes so far were written out, as the cache does when it
// runs short of room.
testing_cursor::TestCursorDatabase* gDatabase = nullptr;
void WriteOutAndFailAtRecord(int32_t Number) {
  if (Number != gFailAt) return;
  gDatabase->FindTableManager("items")->FlushBuffers(false, true, true, true, true);
  throw std::runtime_error("injected failure");
}

class AlterTableTest : public testing_cursor::CursorTestBase {
 public:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("items", ItemsTable());
    auto c = Open("items");
    const char* names[] = {"pear", "apple", "pear", "fig", "apple", "plum"};
    for (int32_t i = 1; i <= 6; ++i) AppendItem(*c, i, names[i - 1], AlterNoteOf(i));
    DeleteById(*c, 4);  // a free slot among the records
    c->CloseCursor(false);
  }
  void TearDown() override {
    TKOLVEXTableAlteration::FTestRecordHook = nullptr;
    TestRecordRemovalHook = nullptr;
    SetTableSwapRenameHook(nullptr);
    CursorTestBase::TearDown();
  }


  Structure Current() {
    Structure s;
    auto c = Open("items");
    TKOLVEXTableManager& t = *c->TableManager();
    for (int32_t p = 1; p <= t.FieldCount(); ++p) s.Fields.push_back(*t.GetFieldDefinitionByPos(p));
    s.IndexCount = t.IndexCount();
    for (int32_t p = 0; p <= s.IndexCount; ++p) s.Indexes[p] = t.GetIndexDefinition(p);
    s.Indexes[TextIndexPosition] = t.GetIndexDefinition(TextIndexPosition);
    return s;
  }

  // Alters "items" to S, keeping every header value.
  void Alter(const Structure& S, Losses* L = nullptr, bool SuppressBackups = false,
             const std::vector<std::string>* StopWords = nullptr) {
    auto c = std::make_unique<TKOLVEXCursor>(db_.get(), false);
    c->SetTableName("items");
    c->SetExclusive(true);
    if (L != nullptr) c->SetDataLostCallback(L, CollectLoss);
    c->SetProgressCallback(&progress_, [](void* Data, uint16_t Percent) {
      static_cast<std::vector<uint16_t>*>(Data)->push_back(Percent);
    });
    c->Structure().AlterTable(0, 0, 0, false, "", "", 4096, 64, -1, StopWords, TKOLVEXCharSet(),
                              TKOLVEXCharSet(), SuppressBackups, false, true,
                              uint16_t(S.Fields.size()), S.Fields.data(), S.IndexCount,
                              S.Indexes.data());
    EXPECT_FALSE(c->IsOpen());
  }

  // What a verify finds (nothing for a sound table).
  std::vector<std::string> Verify() {
    RunLog log;
    auto c = MaintenanceCursor(db_.get(), "items", log);
    c->Structure().RepairTable(true, false, false, false, false);
    return Findings(log, "Verification", "items");
  }

  // The live records in physical order.
  std::vector<AlterRow> Rows() {
    std::vector<AlterRow> out;
    auto c = Open("items");
    c->SetIndexPos(PhysicalOrderPosition);
    const uint16_t noteField = c->FieldExists("Note") ? c->GetFieldDefinitionByName("Note")->FieldNum : 0;
    std::vector<uint8_t> r(c->RecordSize(), 0);
    c->SetToBegin();
    while (c->GetNextRecord(r.data()) == 0) {
      AlterRow row{TKOLVEXCursor::GetRecordID(r.data()), c->PhysicalRecordNumber(), "", "", ""};
      bool blank = false;
      const TKOLVEXFieldDefinition& id = *c->GetFieldDefinitionByPos(1);
      if (id.DataType == dtString) {
        char text[64] = {};
        c->GetField(1, r.data(), text, blank);
        row.Id = text;
      } else {
        int32_t value = 0;
        c->GetField(1, r.data(), &value, blank);
        row.Id = std::to_string(value);
      }
      if (c->FieldExists("Name")) {
        char text[64] = {};
        c->GetField(c->GetFieldDefinitionByName("Name")->FieldNum, r.data(), text, blank);
        row.Name = text;
      }
      if (noteField != 0) {
        int32_t size = 0;
        c->Blobs().OpenBlob(noteField, r.data(), bomRead, false, false, size);
        row.Note.assign(size_t(size), '\0');
        int32_t got = 0;
        if (size > 0) c->Blobs().GetBlob(noteField, r.data(), 0, row.Note.data(), size, got, false);
        c->Blobs().FreeBlob(noteField, r.data(), false, false);
      }
      out.push_back(row);
    }
    return out;
  }

  // Keys of the full-text index.
  int64_t WordCount() {
    auto c = Open("items");
    int32_t internalCount = 0, externalCount = 0;
    int64_t internalSpace = 0, externalSpace = 0, keys = 0;
    c->IndexStats().GetIndexSpaceStats(TextIndexPosition, internalCount, internalSpace,
                                       externalCount, externalSpace, keys);
    return keys;
  }

  bool Exists(const std::string& Name) {
    return GetFileRegistry()->FileExists(dir_.str() + "/" + Name, false, false);
  }
  // The files of the folder but the lock file and those of "people", by name.
  std::vector<std::string> FileNames() {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : FolderBytes(dir_.str()))
      if (name.rfind("people.", 0) != 0) names.push_back(name);
    return names;
  }

  std::vector<uint16_t> progress_;
};

// --- in place -------------------------------------------------------------------------------------------

TEST_F(AlterTableTest, RenamingAFieldRewritesTheDefinitionsInPlace) {
  const std::vector<AlterRow> before = Rows();
  const auto files = FolderBytes(dir_.str());
  Structure s = Current();
  s.Fields[1].FieldName = "Title";
  s.Fields[1].Description = "what it is called";
  s.Indexes[1].IndexName = "ByTitle";
  Alter(s);

  // No copy and no rebuild: no backup of any file, the records where they were.
  EXPECT_FALSE(Exists("items.ibk"));
  EXPECT_FALSE(Exists("items.dbk"));
  EXPECT_EQ(FolderBytes(dir_.str()).at("items.blb"), files.at("items.blb"));
  auto c = Open("items");
  EXPECT_EQ(c->GetFieldDefinitionByPos(2)->FieldName, "Title");
  EXPECT_EQ(c->GetFieldDefinitionByPos(2)->Description, "what it is called");
  EXPECT_TRUE(c->IndexExists("ByTitle"));
  c.reset();
  std::vector<AlterRow> after = Rows();
  for (AlterRow& row : after) row.Name = before[size_t(&row - after.data())].Name;
  EXPECT_EQ(after, before);
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

TEST_F(AlterTableTest, HeaderValuesChangeInPlace) {
  Structure s = Current();
  auto c = std::make_unique<TKOLVEXCursor>(db_.get(), false);
  c->SetTableName("items");
  c->SetExclusive(true);
  c->Structure().AlterTable(0, 3, 4, false, "", "Stock items", 4093, 61, 100, nullptr,
                            TKOLVEXCharSet(), TKOLVEXCharSet(), false, false, false,
                            uint16_t(s.Fields.size()), s.Fields.data(), s.IndexCount,
                            s.Indexes.data());
  // 4093 and 61 round up to the sizes the table has: still in place.
  EXPECT_FALSE(Exists("items.ibk"));
  EXPECT_FALSE(Exists("items.dbk"));
  EXPECT_EQ(c->UserMajorVersion(), 3);
  EXPECT_EQ(c->UserMinorVersion(), 4);
  EXPECT_EQ(c->Description(), "Stock items");
  EXPECT_EQ(c->LastAutoIncID(), 100);
  c.reset();
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

// --- index rebuild ----------------------------------------------------------------------------------------

TEST_F(AlterTableTest, AddingASecondaryIndexBuildsOnlyThatIndex) {
  const std::vector<AlterRow> before = Rows();
  int32_t byNameRoot = 0;
  {
    auto c = Open("items");
    byNameRoot = c->TableManager()->GetRootPageNumber(1);
  }
  Structure s = Current();
  s.IndexCount = 2;
  s.Indexes[2] = {};
  s.Indexes[2].IndexName = "ByID";
  s.Indexes[2].KeyUnique = true;
  s.Indexes[2].KeyFields[0] = 1;
  Alter(s);

  EXPECT_TRUE(Exists("items.ibk"));  // the index file's backup, kept
  EXPECT_FALSE(Exists("items.dbk"));
  auto c = Open("items");
  EXPECT_EQ(c->TableManager()->GetRootPageNumber(1), byNameRoot);
  c->SetIndexName("ByID");
  std::vector<int32_t> ids;
  std::vector<uint8_t> r(c->RecordSize());
  c->SetToBegin();
  while (c->GetNextRecord(r.data()) == 0) {
    int32_t id = 0;
    bool blank = false;
    c->GetField(1, r.data(), &id, blank);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 5, 6}));
  c.reset();
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

TEST_F(AlterTableTest, AFullTextIndexAndItsStopWordsAreRebuilt) {
  const std::vector<AlterRow> before = Rows();
  Structure s = Current();
  s.Indexes[TextIndexPosition].KeyFields[0] = 2;  // Name
  Alter(s, nullptr, true);
  EXPECT_EQ(WordCount(), 5);  // pear, apple, pear, apple, plum
  EXPECT_EQ(progress_.back(), 100);
  EXPECT_EQ(Verify(), std::vector<std::string>{});

  const std::vector<std::string> stopWords = {"pear"};
  Alter(Current(), nullptr, true, &stopWords);
  EXPECT_EQ(WordCount(), 3);
  auto c = Open("items");
  c->FullText().GetTextIndexParams();
  ASSERT_EQ(c->FullText().TextStopWords().Count(), 1);
  EXPECT_EQ(c->FullText().TextStopWords().Strings(0), "pear");
  c.reset();
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

TEST_F(AlterTableTest, DroppingTheLastIndexLeavesTheOthers) {
  const std::vector<AlterRow> before = Rows();
  int32_t primaryRoot = 0;
  {
    auto c = Open("items");
    primaryRoot = c->TableManager()->GetRootPageNumber(0);
  }
  Structure s = Current();
  s.IndexCount = 0;
  Alter(s, nullptr, true);
  EXPECT_FALSE(Exists("items.ibk"));  // suppressed
  auto c = Open("items");
  EXPECT_EQ(c->IndexCount(), 0);
  EXPECT_FALSE(c->IndexExists("ByName"));
  EXPECT_EQ(c->TableManager()->GetRootPageNumber(0), primaryRoot);
  EXPECT_EQ(c->RecordCount(), 5);
  c.reset();
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

Structure WithUniqueNameIndex(Structure S) {
  S.Indexes[1].KeyUnique = true;
  return S;
}

TEST_F(AlterTableTest, AUniqueIndexOverDuplicatesRemovesThemWhenToldToGoOn) {
  Losses losses;
  Alter(WithUniqueNameIndex(Current()), &losses);
  // pear (3) repeats pear (1), apple (5) repeats apple (2).
  EXPECT_EQ(losses.Reports, (std::vector<std::pair<uint8_t, std::string>>{
                                {TKOLVEXTableStructure::dlKeyViolation, "ByName"},
                                {TKOLVEXTableStructure::dlKeyViolation, "ByName"}}));
  std::vector<std::string> ids;
  for (const AlterRow& row : Rows()) ids.push_back(row.Id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "6"}));
  auto c = Open("items");
  EXPECT_EQ(c->TotalRecordCount(), 3);
  c.reset();
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

TEST_F(AlterTableTest, StopAskingRemovesTheLaterDuplicatesWithoutAsking) {
  Losses losses;
  losses.Answer = [](size_t, bool&, bool& StopAsking) { StopAsking = true; };
  Alter(WithUniqueNameIndex(Current()), &losses);
  EXPECT_EQ(losses.Reports.size(), 1u);
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

// The table, byte for byte, after a rebuild that did not complete: the index file put
// back, no record removed, no BLOB emptied, no backup left behind.
class AlterTableRebuildStopTest : public AlterTableTest,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(AlterTableRebuildStopTest, LeavesEveryFileAsItWas) {
  const auto files = FilesWithoutStamps(dir_.str());
  const std::vector<AlterRow> before = Rows();
  Losses losses;
  switch (GetParam()) {
    case 0:  // the first report answered with stop
      losses.Answer = [](size_t, bool& Continue, bool&) { Continue = false; };
      break;
    case 1:  // the first duplicate dropped, the second report answered with stop
      losses.Answer = [](size_t N, bool& Continue, bool&) { Continue = N < 2; };
      break;
    case 2:  // a failure in the middle of the walk
      gFailAt = 5;
      TKOLVEXTableAlteration::FTestRecordHook = FailAtRecord;
      break;
    case 3:  // a failure while the second violating record is removed
      gFailAt = 5;
      gDatabase = db_.get();
      TestRecordRemovalHook = WriteOutAndFailAtRecord;
      break;
  }
  if (GetParam() >= 2)
    EXPECT_THROW(Alter(WithUniqueNameIndex(Current()), &losses), std::runtime_error);
  else
    Alter(WithUniqueNameIndex(Current()), &losses);
  EXPECT_EQ(FilesWithoutStamps(dir_.str()), files);
  EXPECT_EQ(Rows(), before);
  auto c = Open("items");
  EXPECT_EQ(c->TotalRecordCount(), 5);
  EXPECT_FALSE(c->GetIndexDefinition(1).KeyUnique);
  c.reset();
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, AlterTableRebuildStopTest, ::testing::Values(0, 1, 2, 3));

// --- copy -----------------------------------------------------------------------------------------------

// The Serial values and the table's counters.
std::tuple<std::vector<int32_t>, int32_t, int32_t> Counters(TKOLVEXCursor& C) {
  std::vector<int32_t> serials;
  std::vector<uint8_t> r(C.RecordSize());
  C.SetIndexPos(PhysicalOrderPosition);
  C.SetToBegin();
  while (C.GetNextRecord(r.data()) == 0) {
    int32_t serial = 0;
    bool blank = false;
    C.GetField(C.GetFieldDefinitionByName("Serial")->FieldNum, r.data(), &serial, blank);
    serials.push_back(serial);
  }
  return {serials, C.LastAutoIncID(), C.LastRecordID()};
}

TEST_F(AlterTableTest, AnIntegerColumnBecomesAStringByCopy) {
  const std::vector<AlterRow> before = Rows();
  const auto counters = Counters(*Open("items"));
  Structure s = Current();
  s.Fields[0].DataType = dtString;
  s.Fields[0].Length = 10;
  Losses losses;
  Alter(s, &losses);
  EXPECT_TRUE(losses.Reports.empty());
  EXPECT_TRUE(Exists("items.dbk"));  // the old files kept under the backup names
  EXPECT_TRUE(Exists("items.ibk"));
  EXPECT_TRUE(Exists("items.bbk"));
  auto c = Open("items");
  EXPECT_EQ(c->GetFieldDefinitionByPos(1)->DataType, dtString);
  EXPECT_EQ(Counters(*c), counters);
  c.reset();
  // Progress by record slots, in steps of at least the session's 5 percent, 100 last.
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 100);
  for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i], progress_[i - 1] + 5);
  // Same IDs, names, notes and record IDs; the slots now run without a gap.
  const std::vector<AlterRow> after = Rows();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].RecordID, before[i].RecordID);
    EXPECT_EQ(after[i].Slot, int32_t(i + 1));
    EXPECT_EQ(after[i].Id, before[i].Id);
    EXPECT_EQ(after[i].Name, before[i].Name);
    EXPECT_EQ(after[i].Note, before[i].Note);
  }
  EXPECT_EQ(Verify(), std::vector<std::string>{});
  // No file of the temporary table stays behind.
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"items.bbk", "items.blb", "items.dat",
                                                   "items.dbk", "items.ibk", "items.idx"}));
}

TEST_F(AlterTableTest, EncipheringATableCopiesItUnderItsPassword) {
  const std::vector<AlterRow> before = Rows();
  Structure s = Current();
  auto c = std::make_unique<TKOLVEXCursor>(db_.get(), false);
  c->SetTableName("items");
  c->SetExclusive(true);
  c->Structure().AlterTable(0, 0, 0, true, "secret", "", 4096, 64, -1, nullptr, TKOLVEXCharSet(),
                            TKOLVEXCharSet(), true, false, false, uint16_t(s.Fields.size()),
                            s.Fields.data(), s.IndexCount, s.Indexes.data());
  // The password was the session's for the copy only: the table asks for it as before.
  EXPECT_EQ(db_->GetDataPassword("secret"), nullptr);
  db_->AddPassword("secret");
  EXPECT_TRUE(c->Encrypted());
  c.reset();
  // The plain texts are gone from the files.
  const auto files = FolderBytes(dir_.str());
  const std::vector<uint8_t>& blobs = files.at("items.blb");
  const std::string note = AlterNoteOf(2).substr(0, 20);
  EXPECT_EQ(std::search(blobs.begin(), blobs.end(), note.begin(), note.end()), blobs.end());
  std::vector<AlterRow> after = Rows();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].Note, before[i].Note);
    EXPECT_EQ(after[i].RecordID, before[i].RecordID);
  }
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

TEST_F(AlterTableTest, AValueThatDoesNotConvertIsReportedWithTheFieldName) {
  {
    auto c = Open("items");
    AppendItem(*c, 7, "12", "n");
  }
  Structure s = Current();
  s.Fields[1].DataType = dtInteger;  // "Name": only "12" converts
  s.Fields[1].Length = 0;
  s.IndexCount = 0;
  Losses losses;
  Alter(s, &losses, true);
  ASSERT_EQ(losses.Reports.size(), 5u);
  for (const auto& report : losses.Reports)
    EXPECT_EQ(report, std::make_pair(uint8_t(TKOLVEXTableStructure::dlFieldConversion),
                                     std::string("Name")));
  EXPECT_FALSE(Exists("items.dbk"));
  auto c = Open("items");
  c->SetIndexPos(PhysicalOrderPosition);
  std::vector<uint8_t> r(c->RecordSize());
  std::vector<std::pair<int32_t, bool>> names;
  c->SetToBegin();
  while (c->GetNextRecord(r.data()) == 0) {
    int32_t value = 0;
    bool blank = false;
    c->GetField(2, r.data(), &value, blank);
    names.emplace_back(value, blank);
  }
  // Record 7 took the free slot of record 4.
  EXPECT_EQ(names, (std::vector<std::pair<int32_t, bool>>{
                       {0, true}, {0, true}, {0, true}, {12, false}, {0, true}, {0, true}}));
  c.reset();
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

// With no data-lost callback nobody may decide that data goes: a duplicate or a value
// that does not convert ends the alteration with its error and leaves the files as they
// were; dropping a field, the caller's own intent, still goes through.
TEST_F(AlterTableTest, WithoutACallbackOnlyAFieldDropLosesData) {
  struct Case {
    const char* What;
    std::function<void(Structure&)> Change;
    uint16_t Code;
  };
  const std::vector<Case> cases = {
      {"unique index over duplicates", [](Structure& S) { S.Indexes[1].KeyUnique = true; },
       KOLVEX_KEYVIOL},
      {"name to integer",
       [](Structure& S) {
         S.Fields[1].DataType = dtInteger;
         S.Fields[1].Length = 0;
         S.IndexCount = 0;
       },
       KOLVEX_INVALIDFLDTYPE},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    Structure s = Current();
    test.Change(s);
    const auto before = FolderBytes(dir_.str());
    uint16_t code = 0;
    try {
      Alter(s);
    } catch (const EKOLVEXEngineError& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, test.Code);
    EXPECT_EQ(FolderBytes(dir_.str()), before);
  }
  Structure s = Current();
  s.Fields.pop_back();
  Alter(s);
  auto c = Open("items");
  EXPECT_EQ(c->FieldCount(), s.Fields.size());
  c.reset();
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

TEST_F(AlterTableTest, DroppingAFieldIsReportedUntilStopAsking) {
  Structure s = Current();
  s.Fields.erase(s.Fields.begin() + 2);  // Note
  Losses losses;
  losses.Answer = [](size_t N, bool&, bool& StopAsking) { StopAsking = N == 2; };
  Alter(s, &losses);
  EXPECT_EQ(losses.Reports, (std::vector<std::pair<uint8_t, std::string>>{
                                {TKOLVEXTableStructure::dlFieldDeletion, "Note"},
                                {TKOLVEXTableStructure::dlFieldDeletion, "Note"}}));
  auto c = Open("items");
  EXPECT_EQ(c->FieldCount(), 3);
  EXPECT_FALSE(c->FieldExists("Note"));
  // Serial, the fourth field, is now the third and kept its values.
  EXPECT_EQ(c->GetFieldDefinitionByPos(3)->FieldName, "Serial");
  c.reset();
  EXPECT_EQ(Rows().size(), 5u);
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

TEST_F(AlterTableTest, AMemoShrunkIntoAStringKeepsItsFirstCharacters) {
  Structure s = Current();
  s.Fields[2].DataType = dtString;
  s.Fields[2].SubType = sdtNone;
  s.Fields[2].Length = 40;
  Alter(s, nullptr, true);
  auto c = Open("items");
  c->SetIndexPos(PhysicalOrderPosition);
  std::vector<uint8_t> r(c->RecordSize());
  std::vector<std::string> notes;
  c->SetToBegin();
  while (c->GetNextRecord(r.data()) == 0) {
    char text[64] = {};
    bool blank = false;
    c->GetField(3, r.data(), text, blank);
    notes.push_back(text);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{AlterNoteOf(1).substr(0, 40), AlterNoteOf(2).substr(0, 40),
                                             AlterNoteOf(3).substr(0, 40), AlterNoteOf(5).substr(0, 40),
                                             AlterNoteOf(6).substr(0, 40)}));
  c.reset();
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

// A copy that does not complete leaves the table and the folder exactly as they were.
class AlterTableCopyStopTest : public AlterTableTest,
                               public ::testing::WithParamInterface<int> {};

TEST_P(AlterTableCopyStopTest, LeavesTheOriginalTableIntact) {
  const auto files = FolderBytes(dir_.str());
  const std::vector<AlterRow> before = Rows();
  Structure s = Current();
  s.Fields[0].DataType = dtString;
  s.Fields[0].Length = 10;
  Losses losses;
  if (GetParam() == 0) {  // a failure in the middle of the copy
    gFailAt = 3;
    TKOLVEXTableAlteration::FTestRecordHook = FailAtRecord;
    EXPECT_THROW(Alter(s, &losses), std::runtime_error);
  } else if (GetParam() == 2) {  // the swap fails once the old data file has moved
    SetTableSwapRenameHook([](const std::string&, const std::string& To) {
      if (To.size() >= 9 && To.substr(To.size() - 9) == "items.idx")
        throw std::runtime_error("injected rename failure");
    });
    EXPECT_THROW(Alter(s, &losses), std::runtime_error);
    SetTableSwapRenameHook(nullptr);
  } else {  // the callback stops the copy
    s.Fields.erase(s.Fields.begin() + 2);
    losses.Answer = [](size_t N, bool& Continue, bool&) { Continue = N < 3; };
    Alter(s, &losses);
    EXPECT_EQ(losses.Reports.size(), 3u);
  }
  EXPECT_EQ(FolderBytes(dir_.str()), files);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(Verify(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, AlterTableCopyStopTest, ::testing::Values(0, 1, 2));

// --- guards -----------------------------------------------------------------------------------------------

TEST_F(AlterTableTest, Guards) {
  Structure s = Current();
  auto alter = [&](TKOLVEXCursor& C) {
    C.Structure().AlterTable(0, 0, 0, false, "", "", 4096, 64, -1, nullptr, TKOLVEXCharSet(),
                             TKOLVEXCharSet(), false, false, false, uint16_t(s.Fields.size()),
                             s.Fields.data(), s.IndexCount, s.Indexes.data());
  };
  auto open = Open("items");
  EXPECT_EQ(EngineCode([&] { alter(*open); }), KOLVEX_TABLEOPEN);
  open.reset();
  auto shared = std::make_unique<TKOLVEXCursor>(db_.get(), false);
  shared->SetTableName("items");
  EXPECT_EQ(EngineCode([&] { alter(*shared); }), KOLVEX_NEEDEXCLACCESS);
  // An index on a field the new structure does not have.
  s.Indexes[1].KeyFields[0] = 9;
  shared->SetExclusive(true);
  EXPECT_NE(EngineCode([&] { alter(*shared); }), 0);
  EXPECT_FALSE(shared->IsOpen());
  // A remote cursor sends the request, which fails without a server.
  db_->FIsRemote = true;
  auto remote = std::make_unique<TKOLVEXCursor>(db_.get(), true);
  remote->SetTableName("items");
  remote->SetExclusive(true);
  s = Structure{};
  s.Fields.push_back(Field("ID", dtInteger));
  s.Fields[0].FieldNum = 1;
  EXPECT_EQ(EngineCode([&] { alter(*remote); }), KOLVEX_REMOTECONNECT);
  db_->FIsRemote = false;
}

}  // namespace
}  // namespace kolvex
