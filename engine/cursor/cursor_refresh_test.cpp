// Full-text parameters through their page chain (defaults, written at close and read back,
// chains over several pages, damage), the write at close of a shared table under its write
// lock and on disk at once, and the buffers of exclusive and shared cursors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/expr/expr_tree.h"
#include "testing/child_process.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::TestCursorDatabase;

std::vector<std::string> Words(const TKOLVEXLocaleStringList& List) {
  std::vector<std::string> words;
  for (int i = 0; i < List.Count(); ++i) words.push_back(List.Strings(i));
  return words;
}

TKOLVEXCharSet CharsOf(const std::string& Text) {
  TKOLVEXCharSet set;
  for (unsigned char c : Text) set.Include(c);
  return set;
}

class CursorTextParamsTest : public testing_cursor::CursorTestBase {
 protected:
  // The stored parameters as a fresh open sees them.
  std::vector<std::string> StoredWords(TestCursorDatabase* Db = nullptr) {
    auto reader = Open("people", Db);
    return Words(reader->FullText().TextStopWords());
  }
};

TEST_F(CursorTextParamsTest, ATableWithoutParametersShowsTheDefaults) {
  auto cursor = Open();
  EXPECT_EQ(cursor->FullText().TextStopWords().Count(), int(DefaultStopWords().size()));
  EXPECT_EQ(cursor->FullText().TextSpaceChars(), GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(cursor->FullText().TextIncludeChars(), GetDefaultTextIndexIncludeChars());
  EXPECT_EQ(cursor->TextParamsRootPageNumber(), 0);
}

TEST_F(CursorTextParamsTest, ParametersSetAreWrittenAtCloseAndReadBack) {
  const std::vector<std::string> words = {"the", "\xE4\xBC\x9A\xE7\xA4\xBE", "and"};  // 会社
  {
    auto cursor = Open();
    cursor->FullText().SetTextIndexParams(&words, CharsOf(" ,."), CharsOf("abc"));
    // What was set is what the cursor shows, also before it is written.
    EXPECT_EQ(cursor->FullText().TextStopWords().Count(), 3);
  }
  auto cursor = Open();
  EXPECT_EQ(Words(cursor->FullText().TextStopWords()),
            (std::vector<std::string>{"and", "the", words[1]}));
  EXPECT_EQ(cursor->FullText().TextSpaceChars(), CharsOf(" ,."));
  EXPECT_EQ(cursor->FullText().TextIncludeChars(), CharsOf("abc"));

  // No words at all.
  cursor->FullText().SetTextIndexParams(nullptr, CharsOf(" "), CharsOf("x"));
  cursor->CloseCursor(true);
  EXPECT_TRUE(StoredWords().empty());
}

TEST_F(CursorTextParamsTest, ALongListContinuesOnChainedPages) {
  // 1,024-byte pages hold 1,011 bytes of parameters.
  TKOLVEXTableDefinition small = testing_cursor::PeopleTable();
  small.IndexPageSize = 1024;
  db_->CreateTable("small", small);
  std::vector<std::string> words;
  for (int i = 0; i < 120; ++i) words.push_back("word" + std::to_string(1000 + i) + std::string(30, 'x'));
  {
    auto cursor = Open("small");
    cursor->FullText().SetTextIndexParams(&words, CharsOf(" "), CharsOf("abc"));
  }
  auto cursor = Open("small");
  EXPECT_EQ(Words(cursor->FullText().TextStopWords()), words);
  EXPECT_EQ(cursor->FullText().TextIncludeChars(), CharsOf("abc"));
  TKOLVEXPage* first = nullptr;
  ASSERT_TRUE(cursor->FullText().GetTextParamsPage(first));
  EXPECT_GT(first->RightNumber(), 0);
  cursor->PutPage(first);

  // A shorter list written over it reads back as written.
  const std::vector<std::string> few = {"one", "two"};
  cursor->FullText().SetTextIndexParams(&few, CharsOf(" "), CharsOf("z"));
  cursor->CloseCursor(true);
  cursor->OpenCursor();
  EXPECT_EQ(Words(cursor->FullText().TextStopWords()), (std::vector<std::string>{"one", "two"}));
}

TEST_F(CursorTextParamsTest, DamagedParameterPagesAreReported) {
  {
    const std::vector<std::string> words = {"alpha", "beta"};
    auto cursor = Open();
    cursor->FullText().SetTextIndexParams(&words, CharsOf(" "), CharsOf("a"));
  }
  // Each damage is written into the first page, then a fresh open reads the chain.
  auto damage = [&](const std::function<void(TKOLVEXPage&)>& Spoil) {
    auto cursor = Open();
    TKOLVEXPage* page = nullptr;
    EXPECT_TRUE(cursor->FullText().GetTextParamsPage(page));
    Spoil(*page);
    page->MarkDirty();
    cursor->PutPage(page);
    cursor->FlushBuffers(true, false, false, true, false);
    cursor->CloseCursor(true);
    cursor->OpenCursor();
    return EngineCode([&] { cursor->FullText().TextStopWords(); });
  };
  EXPECT_EQ(damage([](TKOLVEXPage& p) { PutLE32(p.Data(), uint32_t(-1)); }), KOLVEX_INDEXCORRUPT);
  // A word length beyond the page, then a count that runs past a page that links nowhere.
  EXPECT_EQ(damage([](TKOLVEXPage& p) {
              PutLE32(p.Data(), 2);
              PutLE32(p.Data() + 4, 5000);
            }),
            KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(damage([](TKOLVEXPage& p) { PutLE32(p.Data(), 100000); }), KOLVEX_INDEXCORRUPT);
  // A chain that links back to itself ends as damage, not as an endless walk.
  EXPECT_EQ(damage([](TKOLVEXPage& p) { p.SetRightNumber(p.Number()); }), KOLVEX_INDEXCORRUPT);
}

TEST_F(CursorTextParamsTest, ParametersOfASharedTableReachTheDiskAtClose) {
  const std::vector<std::string> words = {"shared"};
  auto keepsTableOpen = Open();
  {
    auto cursor = Open();
    cursor->FullText().SetTextIndexParams(&words, CharsOf(" "), CharsOf("s"));
  }
  // The table manager stays open with another user; another session reads the file.
  ASSERT_TRUE(keepsTableOpen->IsOpen());
  TestCursorDatabase other(dir_.str());
  EXPECT_EQ(StoredWords(&other), words);
}

TEST_F(CursorTextParamsTest, ParametersAreWrittenUnderTheTablesWriteLock) {
  TestCursorDatabase other(dir_.str());
  auto reader = Open("people", &other);
  auto cursor = Open();
  const std::vector<std::string> words = {"locked"};
  cursor->FullText().SetTextIndexParams(&words, CharsOf(" "), CharsOf("l"));
  reader->ReadLockTable();
  // Another session reads the table: the write waits for it and gives up.
  EXPECT_EQ(EngineCode([&] { cursor->CloseCursor(true); }), KOLVEX_WRITELOCK);
  EXPECT_FALSE(cursor->IsOpen());
  reader->ReadUnlockTable();
  EXPECT_NE(StoredWords(&other), words);
}

TEST_F(CursorTextParamsTest, AnExclusiveCursorWritesItsHeadersAtForcedFlushesOnly) {
  auto stampOnDisk = [&] {
    std::ifstream in(dir_.file("people.dat"), std::ios::binary);
    uint8_t bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), 4);
    return GetLEInt32(bytes);
  };
  TKOLVEXCursor cursor(db_.get(), false);
  cursor.SetTableName("people");
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  const int32_t onDisk = stampOnDisk();
  const int32_t inMemory = cursor.TableManager()->LastDataUpdateStamp();
  cursor.FlushBuffers(false, false, true, false, false);
  EXPECT_NE(cursor.TableManager()->LastDataUpdateStamp(), inMemory);
  EXPECT_EQ(stampOnDisk(), onDisk);
  EXPECT_FALSE(cursor.PerformChangeDetection());
  cursor.FlushBuffers(true, false, true, false, false);
  EXPECT_NE(stampOnDisk(), onDisk);
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

using CursorRefreshTest = testing_cursor::CursorTestBase;

TEST_F(CursorRefreshTest, RefreshesKeepThePositionAndReachNewRecords) {
  AddPeople({{10, "Ann"}, {20, "Bob"}});
  auto cursor = Open();
  auto keyOf = [&](int32_t RecordID) {
    std::vector<uint8_t> record(cursor->RecordSize(), 0), key(KeyBufferSize, 0);
    TKOLVEXCursor::PutRecordID(record.data(), RecordID);
    cursor->GetKeyValues(record.data(), key.data());
    return key;
  };
  auto idOf = [&] {
    int32_t id = 0;
    bool blank = true;
    cursor->GetField(1, cursor->CurrentRecordBuffer(), &id, blank);
    return id;
  };
  ASSERT_TRUE(cursor->SetToBookmark(keyOf(2).data(), false, false));
  cursor->ForceRefresh();  // nothing changed: the same record stays current
  EXPECT_EQ(idOf(), 20);
  EXPECT_EQ(cursor->RecordCount(), 2);

  // Another cursor of the process appends; the next read sees the table's new stamps.
  AddPeople({{30, "Cid"}});
  cursor->BeginRead();
  cursor->ReadUnlockTable();
  EXPECT_EQ(cursor->RecordCount(), 3);
  EXPECT_EQ(idOf(), 20);
  EXPECT_TRUE(cursor->SetToBookmark(keyOf(3).data(), false, false));
  EXPECT_EQ(idOf(), 30);
}

// A process's own writes (appends, a change, a delete) leave it nothing to take in: the
// next read of any cursor of its table asks for no look at the table, and still sees
// them. Another process's write calls for the look, and is seen, also when this process
// writes again before reading.
TEST_F(CursorRefreshTest, OnlyAnotherProcesssWriteCallsForALookAtTheTable) {
  AddPeople({{10, "Ann"}});
  auto writer = Open();
  auto reader = Open();
  EXPECT_EQ(testing_cursor::Ids(*reader), (std::vector<int32_t>{10}));
  EXPECT_FALSE(reader->TableWrittenSinceLastLook());
  auto name = [](int32_t Id) { return testing_support::NumberedName("N", Id); };
  testing_cursor::AppendIdsNamed(*writer, 20, 22, name);
  testing_cursor::DeleteById(*writer, 21);
  std::vector<uint8_t> r;
  ASSERT_TRUE(testing_cursor::MoveToId(*writer, 22, r));
  writer->GetCurrentRecord(r.data(), true);
  writer->PutField(2, r.data(), "Changed");
  writer->ModifyRecord(r.data());
  EXPECT_FALSE(writer->TableWrittenSinceLastLook());
  EXPECT_FALSE(reader->TableWrittenSinceLastLook());
  EXPECT_EQ(testing_cursor::Ids(*reader), (std::vector<int32_t>{10, 20, 22}));
  EXPECT_EQ(reader->RecordCount(), 3);

  const std::string dir = dir_.str();
  auto anotherProcessAppends = [&](int32_t Id) {
    return testing_support::RunInChild([&] {
      TestCursorDatabase db(dir);
      TKOLVEXCursor other(&db, false);
      other.SetTableName("people");
      other.OpenCursor();
      testing_cursor::AppendIdsNamed(other, Id, Id, name);
      return 0;
    });
  };
  ASSERT_EQ(anotherProcessAppends(30), 0);
  EXPECT_TRUE(reader->TableWrittenSinceLastLook());
  EXPECT_EQ(testing_cursor::Ids(*reader), (std::vector<int32_t>{10, 20, 22, 30}));
  EXPECT_FALSE(reader->TableWrittenSinceLastLook());
  ASSERT_EQ(anotherProcessAppends(40), 0);
  testing_cursor::AppendIdsNamed(*writer, 50, 50, name);
  EXPECT_EQ(testing_cursor::Ids(*reader), (std::vector<int32_t>{10, 20, 22, 30, 40, 50}));
  EXPECT_EQ(reader->RecordCount(), 6);
  EXPECT_FALSE(reader->TableWrittenSinceLastLook());
}

// The computed fields a server sends with a result set: their trees are refused before
// any record is computed with them when a function lost its arguments or when they do not
// verify against the table's fields; a sound one is computed.
class FeedExchange : public testing_cursor::TestExchange {
 public:
  int32_t Unpack(void* Buffer, int32_t Capacity) override {
    const int32_t n = std::min<int32_t>(Capacity, int32_t(FBytes.size() - FPos));
    if (n > 0) std::memcpy(Buffer, FBytes.data() + FPos, size_t(n));
    FPos += size_t(std::max(n, 0));
    return n;
  }
  std::vector<uint8_t> FBytes;
  size_t FPos = 0;
};

class FeedDatabase : public TestCursorDatabase {
 public:
  using TestCursorDatabase::TestCursorDatabase;
  TKOLVEXRemoteExchange& RemoteExchange() override { return FFeed; }
  FeedExchange FFeed;
};

class CursorResultSetFieldsTest : public testing_cursor::CursorTestBase {};

TEST_F(CursorResultSetFieldsTest, ComputedFieldTreesAreCheckedBeforeUse) {
  // A database of its own over another folder, whose exchange serves the bytes.
  testing_support::TempDir dir;
  FeedDatabase db(dir.str());
  db.CreateTable("people", testing_cursor::PeopleTable());
  TKOLVEXCursor cursor(&db, false);
  cursor.SetTableName("people");
  cursor.OpenCursor();
  // REPEAT(Column, 2) with the column given by name; Arguments cuts the argument list.
  auto repeat = [](const char* Column, int32_t Arguments) {
    TKOLVEXExprTree node(new TKOLVEXExprToken);
    node->FTokenType = etFUNC;
    node->FTokenOperator = eoREPEAT;
    auto* column = new TKOLVEXExprToken;
    column->FTokenType = etFIELD;
    column->FTokenOperator = eoFIELD;
    column->FFieldName = Column;
    auto* count = new TKOLVEXExprToken;
    count->FTokenType = etCONST;
    count->FTokenOperator = eoCONST;
    count->FDataType = dtInteger;
    count->SetDataSize(4);
    PutLE32(count->FValue, 2);
    node->SetArgumentExpToken(0, column);
    if (Arguments > 1)
      node->SetArgumentExpToken(1, count);
    else
      delete count;
    return node;
  };
  auto feed = [&](TKOLVEXExprToken* Tree) {
    std::vector<uint8_t>& b = db.FFeed.FBytes;
    b.clear();
    db.FFeed.FPos = 0;
    auto put = [&](const void* Bytes, size_t Count) {
      b.insert(b.end(), static_cast<const uint8_t*>(Bytes), static_cast<const uint8_t*>(Bytes) + Count);
    };
    uint8_t word[4] = {};
    PutLE16(word, 3);
    put(word, 2);
    std::vector<uint8_t> packed(FieldDefinitionSize);
    for (uint16_t n = 1; n <= 2; ++n) {
      WriteFieldDefinition(*cursor.GetPhysicalFieldDefinition(n), packed.data(), true);
      put(packed.data(), packed.size());
    }
    TKOLVEXFieldDefinition twice = testing_cursor::Field("Twice", dtString, 40);
    twice.FieldNum = 3;
    SetFieldDataSize(twice);
    twice.ExpressionField = true;
    WriteFieldDefinition(twice, packed.data(), true);
    put(packed.data(), packed.size());
    // The test database answers engine version 0: its peer numbers node types the old way.
    TKOLVEXExprTree copy(ExpressionCopy(Tree));
    ExpressionToOldTokenTypes(copy.get());
    std::vector<uint8_t> expression;
    const int32_t size = ExpressionPack(copy.get(), expression);
    PutLE32(word, uint32_t(size));
    put(word, 4);
    put(expression.data(), expression.size());
  };

  TKOLVEXExprTree lost = repeat("Name", 1);
  feed(lost.get());
  EXPECT_EQ(EngineCode([&] { cursor.UnpackResultSetFields(); }), KOLVEX_REMOTEINVREQUEST);
  TKOLVEXExprTree notText = repeat("ID", 2);
  feed(notText.get());
  EXPECT_EQ(EngineCode([&] { cursor.UnpackResultSetFields(); }), KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(cursor.FieldCount(), 2);

  TKOLVEXExprTree sound = repeat("Name", 2);
  feed(sound.get());
  ASSERT_EQ(EngineCode([&] { cursor.UnpackResultSetFields(); }), 0);
  ASSERT_EQ(cursor.FieldCount(), 3);
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.PutField(2, record.data(), "ab");
  char twice[48] = {};
  bool blank = true;
  cursor.GetField(3, record.data(), twice, blank);
  EXPECT_FALSE(blank);
  EXPECT_STREQ(twice, "abab");
}

}  // namespace
}  // namespace kolvex
