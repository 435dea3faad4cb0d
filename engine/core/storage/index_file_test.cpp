// The index file over real files: creation and reopening, the 30 secondary definitions,
// the primary index, the open checks, the header check and repair, enciphered files and
// damaged pages met through the cache.
#include "engine/core/storage/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/storage/table_file_testing.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_files::TestCacheCursor;
using testing_files::TestTableOwner;
using testing_support::TempDir;

// Runs the body and returns the code of the engine error it throws, or 0 when it ends normally, so
// a comparison with 0 means "no error". Other exception types pass through. The field name is
// written only when an error is caught; otherwise the caller's string keeps its old value.
uint16_t EngineCodeAndField(const std::function<void()>& body, std::string* field = nullptr) {
  try {
    body();
  } catch (const EKOLVEXEngineError& e) {
    if (field != nullptr) *field = e.ErrorFieldName;
    return e.ErrorCode;
  }
  return 0;
}

// Builds one table field. The key code finds field number n at position n - 1 of the field list,
// so numbers must run from 1 without gaps. The data size is worked out last because it depends on
// the type and length set before it.
TKOLVEXFieldDefinition Field(uint16_t num, const char* name, uint8_t type, uint8_t sub,
                             uint16_t length) {
  TKOLVEXFieldDefinition f;
  f.FieldNum = num;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = sub;
  f.Length = length;
  SetFieldDataSize(f);
  return f;
}

// Each test works on one index file, t.idx, in its own temporary directory. The file objects point
// at the owner, the registry and the field list held here, so a test must not let one outlive the
// fixture.
class IndexFileTest : public ::testing::Test {
 protected:
  IndexFileTest() : registry(hooks) {
    fields = {Field(1, "ID", dtInteger, sdtNone, 0), Field(2, "Name", dtString, sdtNone, 20),
              Field(3, "Notes", dtBlob, sdtMemo, 0), Field(4, "Photo", dtBlob, sdtGraphic, 0)};
  }

  // Prepares a closed file object; the caller decides whether to create or open it. Creation and
  // reopening share these settings, so the page size and name agree. The field list is handed over
  // by pointer, so a later change to it is seen by a file that is already open.
  std::unique_ptr<TKOLVEXIndexFile> NewFile() {
    auto f = std::make_unique<TKOLVEXIndexFile>(owner, &registry);
    f->FFileName = dir.file("t.idx");
    f->FExclusive = true;
    f->FPageSize = 1024;
    f->FTableFields = &fields;
    return f;
  }
  // A new file with the automatic primary index and an empty full-text definition.
  std::unique_ptr<TKOLVEXIndexFile> Create() {
    auto f = NewFile();
    f->CreateFile();
    f->SetIndexDefinition(0, AutoPrimaryIndexDefinition());
    f->SetIndexDefinition(TextIndexPosition, TextDefinition({}));
    return f;
  }
  // Writes out everything held in memory: the pages, then the definitions, then the header. The
  // file stays open, so a caller that wants a fresh object must still close it.
  static void Save(TKOLVEXIndexFile& f) {
    f.FlushBuffers();
    f.WriteIndexDefinitions(false);
    f.WriteHeader(false);
  }
  // Takes over the old object, saves and closes it, and returns a new one that has read everything
  // from disk. Page pointers taken from the old object must not be used afterwards; fetch the page
  // again.
  std::unique_ptr<TKOLVEXIndexFile> Reopen(std::unique_ptr<TKOLVEXIndexFile> f) {
    Save(*f);
    f->CloseFile();
    f = NewFile();
    f->OpenFile();
    return f;
  }
  // Builds an ordinary index definition with the key size that its fields need. For the
  // 20-character Name field alone this is 1 flag byte + 21 bytes of text with its terminator = 22,
  // plus a 4-byte record ID when not unique, so 26. Pass only numbers found in the field list: an
  // unknown one makes the size calculation return -1, so tests put bad numbers in afterwards.
  TKOLVEXIndexDefinition Definition(const std::string& name, std::vector<uint16_t> keyFields,
                                    bool unique = false) const {
    TKOLVEXIndexDefinition d;
    d.IndexName = name;
    d.KeyUnique = unique;
    for (size_t i = 0; i < keyFields.size(); ++i) d.KeyFields[i] = keyFields[i];
    d.KeyFieldCount = uint8_t(keyFields.size());
    d.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(d.KeyFields, fields)), unique);
    return d;
  }
  // A full-text key has one fixed size whatever fields are indexed, since it holds a field number
  // and a word instead of field values. An empty list therefore still gives a complete definition
  // that indexes nothing.
  static TKOLVEXIndexDefinition TextDefinition(std::vector<uint16_t> keyFields) {
    TKOLVEXIndexDefinition d;
    d.IndexName = FullTextIndexName;
    d.KeySize = TextIndexKeySize;
    d.KeyCompressionType = icFull;
    d.NoKeyStatistics = true;
    for (size_t i = 0; i < keyFields.size(); ++i) d.KeyFields[i] = keyFields[i];
    d.KeyFieldCount = uint8_t(keyFields.size());
    return d;
  }
  std::vector<uint8_t> Disk() const {
    std::ifstream in(dir.file("t.idx"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Overwrites bytes in place. Opening for both reading and writing keeps the existing content,
  // where opening for writing alone would truncate the file.
  void WriteDisk(size_t at, const std::vector<uint8_t>& bytes) const {
    std::fstream io(dir.file("t.idx"), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff(at));
    io.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  TempDir dir;
  // Must stay declared before the registry, which is constructed from it: members are initialised
  // in declaration order and destroyed in reverse.
  TKOLVEXCompressionHooks hooks;
  TKOLVEXFileRegistry registry;
  TestTableOwner owner;
  TestCacheCursor cursor;
  std::vector<TKOLVEXFieldDefinition> fields;
};

TEST_F(IndexFileTest, NewFileHasNoPagesAndAppendsThePageItTakesNext) {
  auto f = Create();
  EXPECT_EQ(f->GetHeader().NextEndingPage, 1);
  EXPECT_EQ(f->GetHeader().NextFreePage, 0);
  // Page 0 passes as a valid number because it stands for "no page", as in the root of an index
  // without keys. Page 1 does not exist yet, so it is refused until it has been taken.
  EXPECT_TRUE(f->ValidPageNumber(0));
  EXPECT_FALSE(f->ValidPageNumber(1));
  EXPECT_FALSE(f->ValidPageNumber(-1));
  ASSERT_EQ(f->GetNextFreePageNumber(), 1);

  TKOLVEXPage* page = nullptr;
  ASSERT_TRUE(f->GetPage(&cursor, 0, f->GetNextFreePageNumber(), false, 0, page));
  page->SetPageType(ptRootExternal);
  // A key of the automatic primary index: flag 1, then the record ID in big-endian order with its
  // top bit inverted, so 80 00 00 07 is record ID 7. The record number stored beside it is 3, so a
  // mix-up of the two would show.
  uint8_t key[5] = {1, 0x80, 0, 0, 7};
  // InsertKey reports through this variable where the key went. Positions count from 1, which is
  // why the key is read back at 1 after reopening.
  int32_t at = 0;
  page->InsertKey(key, at);
  page->SetRecordNumber(at, 3);
  f->PutPage(page);
  f->SetRootPageNumber(0, 1);
  EXPECT_EQ(f->GetNextFreePageNumber(), 2);
  EXPECT_TRUE(f->ValidPageNumber(1));

  f = Reopen(std::move(f));
  EXPECT_EQ(Disk().size(), size_t(IndexPagesOffset + 1024));
  EXPECT_EQ(f->GetHeader().NextEndingPage, 2);
  EXPECT_EQ(f->GetRootPageNumber(0), 1);
  EXPECT_TRUE(f->AutoPrimaryIndex());
  EXPECT_EQ(f->GetIndexDefinition(TextIndexPosition).IndexName, FullTextIndexName);
  ASSERT_TRUE(f->GetPage(&cursor, 0, 1, false, 0, page));
  ASSERT_EQ(page->NumberOfKeys(), 1);
  EXPECT_EQ(page->GetRecordNumber(1), 3);
  EXPECT_EQ(std::memcmp(page->GetKey(1), key, 5), 0);
  f->PutPage(page);
  EXPECT_NO_THROW(f->CheckHeader());
}

TEST_F(IndexFileTest, ThirtySecondaryIndexesAndNoMore) {
  auto f = Create();
  for (int i = 1; i <= 30; ++i) {
    f->AddSecondaryIndex(Definition("Index" + std::to_string(i), {uint16_t(i % 2 ? 1 : 2)}));
    // The roots 101 to 130 tie each root to its index name, so a deletion that moved definitions
    // without their roots would be caught. They lie beyond the end of the file, so this test
    // cannot call CheckHeader.
    f->SetRootPageNumber(i, 100 + i);  // pretend each index has a root
  }
  EXPECT_EQ(f->IndexCount(), 30);
  // A copy, so that the refused addition can be shown to have left the last slot untouched.
  auto before = f->GetIndexDefinition(30);
  EXPECT_EQ(EngineCodeAndField([&] { f->AddSecondaryIndex(Definition("Index31", {1})); }), KOLVEX_INDEXLIMIT);
  EXPECT_EQ(f->IndexCount(), 30);
  EXPECT_EQ(f->GetIndexDefinition(30), before);

  f->DeleteIndex(5, true);
  EXPECT_EQ(f->IndexCount(), 29);
  for (int p = 1; p <= 29; ++p) {
    // Deleting index 5 moves the later ones down by one: position 4 still holds Index4 with root
    // 104, position 5 now holds Index6 with root 106, and position 29 holds Index30 with root 130.
    const int was = p < 5 ? p : p + 1;
    EXPECT_EQ(f->GetIndexDefinition(p).IndexName, "Index" + std::to_string(was));
    EXPECT_EQ(f->GetRootPageNumber(p), 100 + was);
  }
  EXPECT_EQ(f->GetIndexDefinition(30), TKOLVEXIndexDefinition{});
  EXPECT_EQ(f->GetRootPageNumber(30), 0);
  EXPECT_TRUE(f->IndexExists("INDEX6"));
  EXPECT_FALSE(f->IndexExists("Index5"));

  f->AddSecondaryIndex(Definition("Index5", {2}));  // the freed slot takes a new index
  EXPECT_EQ(f->IndexCount(), 30);
  EXPECT_EQ(f->GetIndexDefinition(30).IndexName, "Index5");
  EXPECT_EQ(f->GetRootPageNumber(30), 0);

  f = Reopen(std::move(f));
  EXPECT_EQ(f->IndexCount(), 30);
  EXPECT_EQ(f->GetIndexDefinition(29).IndexName, "Index30");
  EXPECT_EQ(f->GetIndexDefinition(30).IndexName, "Index5");
}

// A cursor keeps the key layout it worked out from a definition while the file's
// definitions generation stays the same, so every way a definition changes must move it.
TEST_F(IndexFileTest, EveryDefinitionChangeMovesTheGenerationOn) {
  auto f = Create();
  f->AddSecondaryIndex(Definition("ByName", {2}));
  f->AddSecondaryIndex(Definition("ByID", {1}, true));
  TKOLVEXIndexDefinition renamed = Definition("ByName2", {2, 1});
  // The cases run in this order on one file and build on each other. The primary can be added
  // because it is still the automatic one, the deletion of index 3 needs the one added two steps
  // earlier, and clearing comes last because it leaves nothing to work on.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"set", [&] { f->SetIndexDefinition(2, Definition("ByID", {1})); }},
      {"update", [&] { f->UpdateIndexDefinition(1, renamed); }},
      {"add secondary", [&] { f->AddSecondaryIndex(Definition("Third", {2})); }},
      {"add primary", [&] { f->AddPrimaryIndex(Definition("", {1}, true)); }},
      {"delete", [&] { f->DeleteIndex(3, true); }},
      {"read", [&] {
         Save(*f);
         f->ReadIndexDefinitions();
       }},
      {"clear", [&] { f->ClearIndexDefinitions(); }},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so an earlier change cannot hide one that fails to move the
    // generation.
    const uint64_t before = f->DefinitionsGeneration();
    (void)f->GetIndexDefinition(1);
    EXPECT_EQ(f->DefinitionsGeneration(), before) << "reading moved it";
    c.change();
    EXPECT_NE(f->DefinitionsGeneration(), before) << c.what;
  }
  // Two files never share one: a description made from one is not taken for the other.
  auto other = NewFile();
  EXPECT_NE(other->DefinitionsGeneration(), f->DefinitionsGeneration());
}

TEST_F(IndexFileTest, AddingASecondaryIndexRefusesBadDefinitions) {
  auto f = Create();
  f->AddSecondaryIndex(Definition("ByName", {2}));
  // Only the count is raised; the list still names one valid field. The refusal must therefore
  // come from the count itself.
  TKOLVEXIndexDefinition tooMany = Definition("Many", {1});
  tooMany.KeyFieldCount = 129;
  struct Case { const char* what; TKOLVEXIndexDefinition d; uint16_t code; const char* field; };
  const Case cases[] = {
      {"no name", Definition("", {1}), KOLVEX_INDEXNAMEREQUIRED, ""},
      {"digit first", Definition("1st", {1}), KOLVEX_INVALIDINDEXNAME, ""},
      {"leading blank", Definition(" byname", {1}), KOLVEX_INVALIDINDEXNAME, ""},
      {"same name apart from case and trailing blanks", Definition("BYNAME  ", {1}), KOLVEX_INDEXEXISTS, ""},
      {"BLOB key field", Definition("ByNotes", {1, 3}), KOLVEX_SEARCHCOLREQD, "Notes"},
      {"too many key fields", tooMany, KOLVEX_INDEXLIMIT, ""},
  };
  // All cases share one file that already holds ByName. The count must stay at 1 after each, or a
  // refused definition would have been left behind and would disturb the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string field;
    EXPECT_EQ(EngineCodeAndField([&] { f->AddSecondaryIndex(c.d); }, &field), c.code);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(f->IndexCount(), 1);
  }
}

TEST_F(IndexFileTest, PrimaryIndexIsDefinedOnceAndFallsBackToRecordID) {
  auto f = Create();
  // A root other than 0 makes it visible that defining the primary index resets it.
  f->SetRootPageNumber(0, 9);
  f->AddPrimaryIndex(Definition("Ignored", {1, 2}, false));
  const TKOLVEXIndexDefinition& p = f->GetIndexDefinition(0);
  EXPECT_TRUE(p.IndexName.empty());
  EXPECT_TRUE(p.KeyUnique);  // always unique
  EXPECT_EQ(f->GetRootPageNumber(0), 0);
  EXPECT_FALSE(f->AutoPrimaryIndex());
  // A primary index with fields of its own blocks another one, even over a different field. It
  // must be deleted first, which brings back the automatic index.
  EXPECT_EQ(EngineCodeAndField([&] { f->AddPrimaryIndex(Definition("", {2}, true)); }),
            KOLVEX_PRIMARYKEYREDEFINE);

  f->DeleteIndex(0, true);
  EXPECT_TRUE(f->AutoPrimaryIndex());
  EXPECT_EQ(f->GetIndexDefinition(0), AutoPrimaryIndexDefinition());
  // One flag byte and the 4-byte record ID. The index is unique, so no second record ID is
  // appended.
  EXPECT_EQ(f->GetIndexDefinition(0).KeySize, 5);
  f->SetRootPageNumber(0, 4);
  f->DeleteIndex(0, true);  // the automatic one stays as it is
  EXPECT_EQ(f->GetRootPageNumber(0), 4);
  f->AddPrimaryIndex(Definition("", {2}, true));  // replacing the automatic one is allowed
  EXPECT_FALSE(f->AutoPrimaryIndex());
}

TEST_F(IndexFileTest, OpeningRefusesForeignAndDamagedHeaders) {
  Save(*Create());
  // The undamaged bytes are written back before each case, so each open meets exactly one kind of
  // damage.
  const std::vector<uint8_t> good = Disk();
  struct Case { const char* what; size_t at; std::vector<uint8_t> bytes; uint16_t code; };
  const Case cases[] = {
      {"older version", 8, {5}, KOLVEX_OLDVERSION},
      {"unknown version", 8, {9}, KOLVEX_BADSIGNATURE},
      {"foreign signature", 9, {0xDE, 0xAD}, KOLVEX_BADSIGNATURE},
      {"31 secondary indexes", 33, {31}, KOLVEX_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDisk(0, good);
    WriteDisk(c.at, c.bytes);
    auto f = NewFile();
    EXPECT_EQ(EngineCodeAndField([&] { f->OpenFile(); }), c.code);
    // A refused open must also leave the object closed, not half open with the header it rejected.
    EXPECT_FALSE(f->FIsOpen);
  }
}

TEST_F(IndexFileTest, SameContentGivesTheSameFile) {
  auto build = [&] {
    auto f = Create();
    f->AddSecondaryIndex(Definition("ByName", {2, 1}));
    f->AddSecondaryIndex(Definition("ByID", {1}, true));
    // The deletion moves ByID from slot 2 to slot 1, so only slots 0 and 1 stay in use. Slots are
    // 768 bytes and start at 512, so slots 2 to 30 cover bytes 2,048 up to 24,320, and those must
    // be zero with no remains of the old definition.
    f->DeleteIndex(1, true);
    Save(*f);
    f->CloseFile();
    return Disk();
  };
  const std::vector<uint8_t> first = build();
  const std::vector<uint8_t> second = build();
  EXPECT_EQ(first, second);
  // The slot freed by the deletion and every slot past the count are zero.
  EXPECT_TRUE(std::all_of(first.begin() + 512 + 2 * 768, first.begin() + 512 + 31 * 768,
                          [](uint8_t b) { return b == 0; }));
}

TEST_F(IndexFileTest, CheckHeaderRefusesEachBrokenRule) {
  Save(*Create());
  struct Case { const char* what; std::function<void(TKOLVEXIndexFile&)> damage; };
  // Returns a copy, which a case alters and stores through SetIndexDefinition. That call accepts
  // broken definitions that AddSecondaryIndex would refuse, which is what makes the damage
  // possible.
  auto def = [](TKOLVEXIndexFile& f, int p) { return f.GetIndexDefinition(p); };
  const Case cases[] = {
      {"valid", [](TKOLVEXIndexFile&) {}},
      {"free page out of range", [](TKOLVEXIndexFile& f) { f.SetNextFreePageNumber(3); }},
      {"named primary", [&](TKOLVEXIndexFile& f) { auto d = def(f, 0); d.IndexName = "P"; f.SetIndexDefinition(0, d); }},
      {"secondary named with a digit", [&](TKOLVEXIndexFile& f) { auto d = def(f, 1); d.IndexName = "9x"; f.SetIndexDefinition(1, d); }},
      {"duplicate secondary names", [&](TKOLVEXIndexFile& f) { auto d = def(f, 2); d.IndexName = "BYNAME"; f.SetIndexDefinition(2, d); }},
      {"no key fields", [&](TKOLVEXIndexFile& f) { auto d = def(f, 1); d.KeyFieldCount = 0; f.SetIndexDefinition(1, d); }},
      {"a zero before a field", [&](TKOLVEXIndexFile& f) { auto d = def(f, 1); d.KeyFields[1] = 0; d.KeyFields[2] = 1; f.SetIndexDefinition(1, d); }},
      {"unknown field", [&](TKOLVEXIndexFile& f) { auto d = def(f, 1); d.KeyFields[0] = 40; f.SetIndexDefinition(1, d); }},
      {"BLOB key field", [&](TKOLVEXIndexFile& f) { auto d = def(f, 1); d.KeyFields[0] = 3; f.SetIndexDefinition(1, d); }},
      {"root page out of range", [](TKOLVEXIndexFile& f) { f.SetRootPageNumber(2, 1); }},
      {"full text of a number field", [](TKOLVEXIndexFile& f) { f.SetIndexDefinition(TextIndexPosition, TextDefinition({1})); }},
      {"full text badly named", [](TKOLVEXIndexFile& f) { auto d = TextDefinition({2}); d.IndexName = "Text"; f.SetIndexDefinition(TextIndexPosition, d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = NewFile();
    // Each case reopens the file saved at the start, which has no secondary indexes. They are
    // added and damaged in memory and never saved, so no damage reaches the next case.
    f->OpenFile();
    f->AddSecondaryIndex(Definition("ByName", {2, 1}));
    f->AddSecondaryIndex(Definition("ByID", {1}, true));
    // Field 3 is a memo BLOB: allowed in the full-text index although an ordinary key refuses it.
    f->SetIndexDefinition(TextIndexPosition, TextDefinition({2, 3}));
    c.damage(*f);
    // The undamaged case proves that the setup itself passes, so each other refusal is due to its
    // damage.
    EXPECT_EQ(EngineCodeAndField([&] { f->CheckHeader(); }), std::string(c.what) == "valid" ? 0 : KOLVEX_HEADERCORRUPT);
    f->CloseFile();
  }
}

TEST_F(IndexFileTest, VerifyReportsOnceAndChangesNothingRepairMends) {
  auto f = Create();
  f->AddSecondaryIndex(Definition("ByName", {2, 1}));
  TKOLVEXIndexDefinition bad = f->GetIndexDefinition(1);
  bad.KeyFields = {2, 40, 1};  // 40 names no field
  // The count matches the list as it stands. It turns wrong only once field 40 is dropped, which
  // leaves 2 and 1, and this is why both a field and a count error are reported.
  bad.KeyFieldCount = 3;
  f->SetIndexDefinition(1, bad);
  // The name check must still work while the existing definition is damaged.
  EXPECT_EQ(EngineCodeAndField([&] { f->AddSecondaryIndex(Definition("byname", {1})); }), KOLVEX_INDEXEXISTS);
  f->SetIndexDefinition(TextIndexPosition, TextDefinition({2, 1}));  // 1 is no text field

  // With true the header is only examined. The counts are judged as if the bad fields were already
  // gone, so the messages match those of a repair, yet the definition must stay as it was.
  EXPECT_FALSE(f->RepairHeader(cursor, true));
  EXPECT_EQ(cursor.FLog, (std::vector<std::string>{
                             "Invalid field number 40 in index ByName",
                             "Invalid key field count of 3 for index ByName",
                             "Invalid field type INTEGER in index Sys Text",
                             "Invalid key field count of 2 for index Sys Text",
                         }));
  EXPECT_EQ(f->GetIndexDefinition(1), bad);

  cursor.FLog.clear();
  // The result tells whether the header was found in order, not whether it is now: a pass that
  // mends everything still returns false, and only the next pass returns true.
  EXPECT_FALSE(f->RepairHeader(cursor, false));
  EXPECT_EQ(cursor.FLog,
            (std::vector<std::string>{
                "Invalid field number 40 in index ByName, error fixed and field removed from index",
                "Invalid key field count of 3 for index ByName, error fixed",
                "Invalid field type INTEGER in index Sys Text, error fixed and field removed from index",
                "Invalid key field count of 2 for index Sys Text, error fixed",
            }));
  const TKOLVEXIndexDefinition& mended = f->GetIndexDefinition(1);
  // Removing field 40 closes the gap, so field 1 moves from the third place to the second and the
  // freed place becomes 0.
  EXPECT_EQ(mended.KeyFields[0], 2);
  EXPECT_EQ(mended.KeyFields[1], 1);
  EXPECT_EQ(mended.KeyFields[2], 0);
  EXPECT_EQ(mended.KeyFieldCount, 2);
  EXPECT_NO_THROW(f->CheckHeader());
  cursor.FLog.clear();
  EXPECT_TRUE(f->RepairHeader(cursor, false));
  EXPECT_TRUE(cursor.FLog.empty());
}

TEST_F(IndexFileTest, RepairRenamesDuplicatesAndDropsIndexesOfImpossibleKeySize) {
  auto f = Create();
  f->AddSecondaryIndex(Definition("Twin", {1}));
  f->AddSecondaryIndex(Definition("Wide", {2}));
  f->AddSecondaryIndex(Definition("Last", {1}));
  // The duplicate goes in through SetIndexDefinition because AddSecondaryIndex would refuse the
  // name.
  TKOLVEXIndexDefinition twin = f->GetIndexDefinition(1);
  twin.IndexName = "Wide";
  f->SetIndexDefinition(1, twin);
  // A string of 400 characters keys 402 bytes: more than a third of a 1,024-byte page.
  fields[1].Length = 400;
  // The open file sees this change through its pointer to the list. The 402 bytes are 400
  // characters, a terminator and the flag; a third of 1,024 is 341 even before the page header is
  // taken off.
  SetFieldDataSize(fields[1]);
  EXPECT_FALSE(f->RepairHeader(cursor, false));
  EXPECT_EQ(cursor.FLog, (std::vector<std::string>{
                             "Duplicate index name for index Wide, error fixed",
                             "Invalid key size of 402 for index Wide, error fixed and index removed",
                         }));
  EXPECT_EQ(f->IndexCount(), 2);
  // The first of the two equal names gets the underscore. It is keyed on the integer field and
  // survives, while the other is keyed on the widened string and is removed, so Last moves from
  // position 3 to 2.
  EXPECT_EQ(f->GetIndexDefinition(1).IndexName, "_Wide");
  EXPECT_EQ(f->GetIndexDefinition(2).IndexName, "Last");
  EXPECT_NO_THROW(f->CheckHeader());
}

TEST_F(IndexFileTest, EncipheredFileIsPlainOnlyInMemory) {
  owner.SetPassword("secret");
  auto f = NewFile();
  // NewFile leaves this unset, so it has to be set on each object before creating or opening. The
  // password comes from the owner, which both objects share.
  f->FEncrypted = true;
  f->CreateFile();
  f->SetIndexDefinition(0, AutoPrimaryIndexDefinition());
  f->SetIndexDefinition(TextIndexPosition, TextDefinition({}));
  f->AddSecondaryIndex(Definition("Plainly", {2}));
  TKOLVEXPage* page = nullptr;
  ASSERT_TRUE(f->GetPage(&cursor, 1, 1, false, 0, page));
  page->SetPageType(ptRootExternal);
  // A run of one letter, not a real key, so that it can be recognised in the raw file.
  std::vector<uint8_t> key(f->GetIndexDefinition(1).KeySize, 'Q');
  int32_t at = 0;
  page->InsertKey(key.data(), at);
  f->PutPage(page);
  Save(*f);
  f->CloseFile();

  const std::vector<uint8_t> disk = Disk();
  // Eight of the letters are enough, since a longer plain run would contain them. The index name
  // is searched for too, because the definitions must be enciphered as well as the pages.
  EXPECT_EQ(std::search(disk.begin(), disk.end(), key.begin(), key.begin() + 8), disk.end());
  const std::string name = "Plainly";
  EXPECT_EQ(std::search(disk.begin(), disk.end(), name.begin(), name.end()), disk.end());

  f = NewFile();
  f->FEncrypted = true;
  f->OpenFile();
  EXPECT_EQ(f->GetIndexDefinition(1).IndexName, "Plainly");
  ASSERT_TRUE(f->GetPage(&cursor, 1, 1, false, 0, page));
  EXPECT_EQ(std::memcmp(page->GetKey(1), key.data(), key.size()), 0);
  f->PutPage(page);
}

TEST_F(IndexFileTest, ADamagedPageIsRefusedEveryTimeItIsAskedFor) {
  auto f = Create();
  TKOLVEXPage* page = nullptr;
  ASSERT_TRUE(f->GetPage(&cursor, 0, 1, false, 0, page));
  page->SetPageType(ptExternal);
  f->PutPage(page);
  Save(*f);
  f->CloseFile();
  // A key count far above what a 1,024-byte page holds.
  WriteDisk(IndexPagesOffset + 1, {0xFF, 0x7F});

  f = NewFile();
  // Opening succeeds because the damage lies in a page and not in the header; it is met only when
  // the page is fetched.
  f->OpenFile();
  // The second attempt shows that a refused page does not stay in the cache, where it would be
  // handed out as a good one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(EngineCodeAndField([&] { f->GetPage(&cursor, 0, 1, false, 0, page); }), KOLVEX_INDEXCORRUPT);
  }
  // Number 0 passes ValidPageNumber as "no page", but there is nothing to fetch, so GetPage must
  // refuse it.
  EXPECT_EQ(EngineCodeAndField([&] { f->GetPage(&cursor, 0, 0, false, 0, page); }), KOLVEX_INDEXCORRUPT);
}

}  // namespace
}  // namespace kolvex
