// Table streams over real table files: each mode saved and loaded (new numbers and IDs
// with BLOBs reproduced; numbers, IDs and hashes kept; deletes, changes and inserts
// applied), fields matched by name with conversion, and streams cut short or made up,
// which raise 11312 without reading past the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_stream.h"
#include "engine/cursor/table/table_stream_testing.h"

namespace kolvex {
namespace {

using testing_bulk::AppendMixed;
using testing_bulk::DumpRecords;
using testing_bulk::MixedRow;
using testing_bulk::MixedTable;
using testing_bulk::Raised;
using testing_bulk::SampleRows;
using testing_cursor::EngineCode;
using testing_cursor::DeleteById;
using testing_cursor::Ids;
using testing_cursor::MoveToId;
using testing_cursor::Field;
using testing_cursor::TableOf;

std::vector<uint8_t> Save(TKOLVEXCursor& C, uint8_t Mode) {
  std::vector<uint8_t> stream;
  C.BulkData().SaveToStream(stream, Mode, false);
  return stream;
}
void Load(TKOLVEXCursor& C, const std::vector<uint8_t>& Stream, uint8_t Mode) {
  C.BulkData().LoadFromStream(Stream.data(), int32_t(Stream.size()), Mode, false, false);
}

void ChangeId(TKOLVEXCursor& C, int32_t Id, const std::string& Name, const std::string& Memo) {
  std::vector<uint8_t> r;
  ASSERT_TRUE(MoveToId(C, Id, r));
  C.GetCurrentRecord(r.data(), true);
  C.PutField(2, r.data(), Name.c_str());
  int32_t size = 0;
  C.Blobs().OpenBlob(11, r.data(), bomReadWrite, false, false, size);
  C.Blobs().TruncateBlob(11, r.data(), 0, false);
  C.Blobs().PutBlob(11, r.data(), 0, Memo.data(), int32_t(Memo.size()), false);
  C.ModifyRecord(r.data());
}
MixedRow Row(int32_t Id, const std::string& Name, const std::string& Memo) {
  MixedRow r;
  r.Id = Id;
  r.Name = Name;
  r.Memo = Memo;
  return r;
}

class StreamTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("source", MixedTable());
    db_->CreateTable("target", MixedTable());
  }
  // "source" with the sample rows and rows 4 to 6, of which 4 is deleted again: its slots
  // and IDs have a gap.
  void FillSource() {
    auto source = Open("source");
    for (const auto& row : SampleRows()) AppendMixed(*source, row);
    for (int32_t id = 4; id <= 6; ++id)
      AppendMixed(*source, Row(id, "row " + std::to_string(id), std::string(300 + id, char('a' + id))));
    DeleteById(*source, 4);
  }
  // A cache of "source" as cached updates keep it: filled in mode 1, then changed with
  // the cursor marked as a cache (row 2 changed, row 5 deleted, row 9 added, row 10
  // added and deleted again).
  std::unique_ptr<TKOLVEXCursor> MakeCache() {
    db_->CreateTable("cache", MixedTable());
    auto source = Open("source");
    auto cache = Open("cache");
    Load(*cache, Save(*source, smCache), smCache);
    cache->ForceRefresh();
    TKOLVEXCursorTestAccess::SetCachedUpdates(*cache, true);
    ChangeId(*cache, 2, "changed", "new memo");
    DeleteById(*cache, 5);
    AppendMixed(*cache, Row(9, "nine", "memo nine"));
    AppendMixed(*cache, Row(10, "ten", ""));
    DeleteById(*cache, 10);
    return cache;
  }
};

// The callback's view of each failure, and its answers in turn.
struct StreamAnswers {
  std::vector<uint8_t> Responses;
  std::vector<std::tuple<int32_t, uint8_t, bool>> Calls;  // record number, operation, retrying
  int32_t NewId = 0;  // written into the record before the answer, when not 0
};
void StreamAnswer(void* ClientData, TKOLVEXCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
            uint8_t*, const std::exception&, uint8_t OperationType, bool Retrying, uint8_t& Response) {
  auto& a = *static_cast<StreamAnswers*>(ClientData);
  a.Calls.emplace_back(RecordNumber, OperationType, Retrying);
  if (a.NewId != 0) Cursor->PutField(1, RecordBuffer, &a.NewId);
  const size_t i = a.Calls.size() - 1;
  Response = i < a.Responses.size() ? a.Responses[i] : 3;
}

TEST_F(StreamTest, ModeZeroReproducesValuesWithNewNumbersAndIDs) {
  FillSource();
  auto source = Open("source");
  auto target = Open("target");
  AppendMixed(*target, Row(100, "already there", "x"));
  AppendMixed(*target, Row(101, "and this", ""));
  Load(*target, Save(*source, smPlain), smPlain);
  std::vector<std::string> loaded = DumpRecords(*target);
  ASSERT_EQ(loaded.size(), 7u);
  loaded.resize(5);  // rows 100 and 101 sort last
  EXPECT_EQ(loaded, DumpRecords(*source));
  // The target numbers and identifies the records itself, after its own two.
  const std::vector<int32_t> ids = {1, 2, 3, 5, 6};
  std::vector<uint8_t> r;
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    ASSERT_TRUE(MoveToId(*target, ids[i], r));
    EXPECT_EQ(TKOLVEXCursor::GetRecordID(r.data()), int32_t(i) + 3);
    EXPECT_EQ(target->PhysicalRecordNumber(), int32_t(i) + 3);
  }
}

TEST_F(StreamTest, ModeOneKeepsNumbersIDsAndHashes) {
  FillSource();
  auto source = Open("source");
  auto target = Open("target");
  Load(*target, Save(*source, smCache), smCache);
  EXPECT_EQ(DumpRecords(*target), DumpRecords(*source));
  std::vector<uint8_t> mine, theirs;
  for (int32_t id : {1, 2, 3, 5, 6}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(MoveToId(*source, id, theirs));
    ASSERT_TRUE(MoveToId(*target, id, mine));
    EXPECT_EQ(TKOLVEXCursor::GetRecordID(mine.data()), TKOLVEXCursor::GetRecordID(theirs.data()));
    EXPECT_TRUE(MD5DigestEqual(TKOLVEXCursor::GetRecordHash(mine.data()),
                               TKOLVEXCursor::GetRecordHash(theirs.data())));
    // The cache knows the number and hash each of its slots has in the source.
    const int32_t slot = target->PhysicalRecordNumber();
    EXPECT_EQ(TKOLVEXCursorTestAccess::CacheOriginalNumbers(*target).at(size_t(slot) - 1), source->PhysicalRecordNumber());
    EXPECT_TRUE(MD5DigestEqual(TKOLVEXCursorTestAccess::CacheOriginalHashes(*target).at(size_t(slot) - 1),
                               TKOLVEXCursor::GetRecordHash(theirs.data())));
  }
  // The target's counter has passed the IDs it was given.
  EXPECT_GE(target->LastRecordID(), 6);
}

// A cache's filling states each record's hash in its table; a stream may state one that
// belongs to no record. The loaded table must still verify, and the stated hash is only
// what the changes carry back: a table whose record never had it refuses the change.
TEST_F(StreamTest, ModeOneStoresOwnHashesAndKeepsTheStatedOnesForTheChanges) {
  FillSource();
  std::vector<uint8_t> stream, r;
  {
    auto source = Open("source");
    stream = Save(*source, smCache);
    ASSERT_TRUE(MoveToId(*source, 2, r));
  }
  // Record 2's hash in the stream made up.
  uint8_t stated[16];
  MD5DigestToBytes(TKOLVEXCursor::GetRecordHash(r.data()), stated);
  const auto at = std::search(stream.begin(), stream.end(), stated, stated + 16);
  ASSERT_NE(at, stream.end());
  *at ^= 0x5A;
  const TMD5Digest forged = MD5DigestFromBytes(&*at);
  {
    auto target = Open("target");
    Load(*target, stream, smCache);
    ASSERT_TRUE(MoveToId(*target, 2, r));
    EXPECT_TRUE(MD5DigestEqual(TKOLVEXCursor::GetRecordHash(r.data()), target->CalcRecordHash(r.data())));
    EXPECT_TRUE(MD5DigestEqual(TKOLVEXCursorTestAccess::CacheOriginalHashes(*target).at(size_t(target->PhysicalRecordNumber()) - 1),
                               forged));
  }
  TKOLVEXCursor verify(db_.get(), false);
  verify.SetTableName("target");
  verify.SetExclusive(true);
  EXPECT_TRUE(verify.Structure().RepairTable(true, false, false, false, false));

  // The same stream filling a cache: rows 2 and 3 changed; 3 reaches the source, 2 is
  // refused there.
  db_->CreateTable("cache", MixedTable());
  auto cache = Open("cache");
  Load(*cache, stream, smCache);
  cache->ForceRefresh();
  TKOLVEXCursorTestAccess::SetCachedUpdates(*cache, true);
  ChangeId(*cache, 2, "two", "");
  ChangeId(*cache, 3, "three", "");
  auto source = Open("source");
  StreamAnswers answers;
  source->BulkData().SetCacheErrorCallback(&answers, &StreamAnswer);
  Load(*source, Save(*cache, smChanges), smChanges);
  ASSERT_EQ(answers.Calls.size(), 1u);
  EXPECT_EQ(std::get<1>(answers.Calls[0]), 1) << "the change of row 2 failed";
  char name[41] = {};
  bool blank = true;
  ASSERT_TRUE(MoveToId(*source, 3, r));
  source->GetField(2, r.data(), name, blank);
  EXPECT_STREQ(name, "three");
  ASSERT_TRUE(MoveToId(*source, 2, r));
  source->GetField(2, r.data(), name, blank);
  EXPECT_STRNE(name, "two");
}

// A cache's filling keeps the stream's IDs; one a record of the table already has, or
// the same one twice, would leave two records of one ID, which verify reports as damage.
TEST_F(StreamTest, ModeOneRefusesAnIDTheTableHasAlready) {
  FillSource();
  std::vector<uint8_t> stream;
  {
    auto source = Open("source");
    stream = Save(*source, smCache);
  }
  {
    auto target = Open("target");
    AppendMixed(*target, Row(100, "already there", ""));
    // The target's first record has ID 1, as the source's first has.
    const EKOLVEXEngineError e = Raised([&] { Load(*target, stream, smCache); });
    EXPECT_EQ(e.ErrorCode, KOLVEX_LOADSTREAMERROR);
    EXPECT_EQ(e.ErrorMessage, "Invalid record ID in stream data");
    EXPECT_EQ(target->TotalRecordCount(), 1);
    // Once that record is deleted the same stream loads whole.
    DeleteById(*target, 100);
    Load(*target, stream, smCache);
    EXPECT_EQ(DumpRecords(*target), DumpRecords(*Open("source")));
  }
  TKOLVEXCursor verify(db_.get(), false);
  verify.SetTableName("target");
  verify.SetExclusive(true);
  EXPECT_TRUE(verify.Structure().RepairTable(true, false, false, false, false));
}

TEST_F(StreamTest, ModeTwoAppliesDeletesChangesAndInserts) {
  FillSource();
  auto cache = MakeCache();
  const std::vector<uint8_t> changes = Save(*cache, smChanges);
  auto source = Open("source");
  std::vector<uint8_t> r;
  ASSERT_TRUE(MoveToId(*source, 2, r));
  const int32_t changedID = TKOLVEXCursor::GetRecordID(r.data());
  Load(*source, changes, smChanges);
  EXPECT_EQ(Ids(*source), (std::vector<int32_t>{1, 2, 3, 6, 9}));
  EXPECT_EQ(DumpRecords(*source), DumpRecords(*cache));
  ASSERT_TRUE(MoveToId(*source, 2, r));
  EXPECT_EQ(TKOLVEXCursor::GetRecordID(r.data()), changedID) << "a change keeps the record";
  // Applying the same changes again finds the changed records changed and the deleted one
  // gone: without a callback the first failure is raised.
  EXPECT_EQ(EngineCode([&] { Load(*source, changes, smChanges); }), KOLVEX_KEYORRECDELETED);
}

TEST_F(StreamTest, FieldsAreMatchedByNameAndConverted) {
  FillSource();
  // A stream naming a field the target lacks: refused before any record.
  db_->CreateTable("narrow", TableOf({Field("ID", dtString, 10), Field("Name", dtString, 5)}));
  auto source = Open("source");
  auto narrow = Open("narrow");
  const EKOLVEXEngineError e = Raised([&] { Load(*narrow, Save(*source, smPlain), smPlain); });
  EXPECT_EQ(e.ErrorCode, KOLVEX_OUTOFRANGE);
  EXPECT_EQ(e.ErrorFieldName, "Day");
  EXPECT_EQ(narrow->TotalRecordCount(), 0);
  // The other way round: IDs become text and back, names are cut, missing fields default.
  std::vector<uint8_t> r(narrow->RecordSize(), 0);
  narrow->InitRecord(r.data());
  narrow->PutField(1, r.data(), "42");
  narrow->PutField(2, r.data(), "abcd");
  narrow->AppendRecord(r.data());
  auto target = Open("target");
  Load(*target, Save(*narrow, smPlain), smPlain);
  ASSERT_TRUE(MoveToId(*target, 42, r));
  char name[41] = {};
  int32_t count = 0;
  bool blank = true;
  target->GetField(2, r.data(), name, blank);
  EXPECT_STREQ(name, "abcd");
  target->GetField(12, r.data(), &count, blank);
  EXPECT_EQ(count, 7);
  // Text that is no integer does not convert.
  db_->CreateTable("narrow2", TableOf({Field("ID", dtString, 10)}));
  auto narrow2 = Open("narrow2");
  r.assign(narrow2->RecordSize(), 0);
  narrow2->InitRecord(r.data());
  narrow2->PutField(1, r.data(), "x1");
  narrow2->AppendRecord(r.data());
  const EKOLVEXEngineError bad = Raised([&] { Load(*target, Save(*narrow2, smPlain), smPlain); });
  EXPECT_EQ(bad.ErrorCode, KOLVEX_LOADSTREAMERROR);
  EXPECT_EQ(bad.ErrorMessage, "Invalid data value in stream data");
  EXPECT_EQ(bad.ErrorFieldName, "ID");
}

TEST_F(StreamTest, StreamsCutShortOrMadeUpRaiseTheirError) {
  {
    auto source = Open("source");
    AppendMixed(*source, SampleRows()[0]);
  }
  auto source = Open("source");
  auto target = Open("target");
  const std::vector<uint8_t> whole = Save(*source, smCache);
  // Where the header ends: 16 + 8 + 2 and each field's entry.
  size_t header = 26;
  for (uint16_t n = 1; n <= source->FieldCount(); ++n) header += 5 + source->GetFieldDefinition(n)->FieldName.size();
  const std::set<std::string> valueMessages = {
      "Invalid NULL byte in stream data", "Invalid data value in stream data",
      "Invalid BLOB field size in stream data", "Invalid BLOB data value in stream data"};
  std::set<std::string> seen;
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    // A copy of exactly the bytes kept, so that a read past them is a fault the sanitizer sees.
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
    const EKOLVEXEngineError e = Raised([&] { Load(*target, part, smCache); });
    if (cut == header) {
      EXPECT_EQ(e.ErrorCode, 0) << "a whole header without records is an empty stream";
      continue;
    }
    ASSERT_EQ(e.ErrorCode, KOLVEX_LOADSTREAMERROR);
    const std::string expected = cut < 16             ? "Invalid signature in stream data"
                                 : cut < 24           ? "Invalid engine version number in stream data"
                                 : cut < 26           ? "Invalid field count in stream data"
                                 : cut < header       ? "Invalid field definitions in stream data"
                                 : cut < header + 25  ? "Invalid record header in stream data"
                                                      : "";
    if (!expected.empty()) {
      EXPECT_EQ(e.ErrorMessage, expected);
    } else {
      EXPECT_TRUE(valueMessages.count(e.ErrorMessage)) << e.ErrorMessage;
      EXPECT_FALSE(e.ErrorFieldName.empty());
    }
    seen.insert(e.ErrorMessage);
  }
  EXPECT_EQ(seen.size(), 9u) << "every message of a cut stream was met";
  EXPECT_EQ(target->TotalRecordCount(), 0);

  // Made-up pieces: each one changed in a whole stream.
  auto patched = [&](size_t At, std::vector<uint8_t> Bytes) {
    std::vector<uint8_t> s = whole;
    std::copy(Bytes.begin(), Bytes.end(), s.begin() + long(At));
    return s;
  };
  uint8_t minus[4], huge[4];
  PutLE32(minus, uint32_t(-5));
  PutLE32(huge, 0x7FFFFFF0u);
  const size_t memoFlag = whole.size() - (1 + 4 + 18) - (1 + 4);  // Memo, then Count's value
  struct Case {
    const char* Name;
    std::vector<uint8_t> Stream;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"foreign signature", patched(0, {0xFF}), "Invalid signature in stream data"},
      {"no fields", patched(24, {0, 0}), "Invalid field count in stream data"},
      {"too many fields", patched(24, {0x01, 0x04}), "Invalid field count in stream data"},
      {"unknown type", patched(26, {99}), "Invalid field definitions in stream data"},
      {"not-null byte 2", patched(header + 25, {2}), "Invalid NULL byte in stream data"},
      {"negative BLOB size", patched(memoFlag + 1, {minus[0], minus[1], minus[2], minus[3]}),
       "Invalid BLOB field size in stream data"},
      {"BLOB size past the block", patched(memoFlag + 1, {huge[0], huge[1], huge[2], huge[3]}),
       "Invalid BLOB data value in stream data"},
  };
  ASSERT_EQ(whole[memoFlag], 1);
  ASSERT_EQ(GetLEInt32(whole.data() + memoFlag + 1), 18);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const EKOLVEXEngineError e = Raised([&] { Load(*target, c.Stream, smCache); });
    EXPECT_EQ(e.ErrorCode, KOLVEX_LOADSTREAMERROR);
    EXPECT_EQ(e.ErrorMessage, c.Message);
  }
  EXPECT_EQ(target->TotalRecordCount(), 0);
  // An empty block loads nothing and reports that it is done.
  std::vector<uint16_t> progress;
  target->SetProgressCallback(&progress, [](void* D, uint16_t P) {
    static_cast<std::vector<uint16_t>*>(D)->push_back(P);
  });
  target->BulkData().LoadFromStream(nullptr, 0, smPlain, true, false);
  EXPECT_EQ(progress, std::vector<uint16_t>{100});
}

TEST_F(StreamTest, AFailingChangeFollowsTheCallbacksAnswer) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Responses;
    bool Raises;
    std::vector<int32_t> Ids;  // of the source afterwards
    size_t Calls;
  };
  // The change of row 2 fails: the row was deleted meanwhile. It comes first in the cache.
  const std::vector<Case> cases = {
      {"0 raises", {0}, true, {1, 3, 5, 6}, 1},
      {"1 stops silently", {1}, false, {1, 3, 5, 6}, 1},
      {"2 tries again, then 3 skips", {2, 3}, false, {1, 3, 6, 9}, 2},
      {"3 skips and goes on", {3}, false, {1, 3, 6, 9}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    db_->CreateTable("source", MixedTable());
    FillSource();
    auto cache = MakeCache();
    const std::vector<uint8_t> changes = Save(*cache, smChanges);
    auto source = Open("source");
    std::vector<uint8_t> r;
    ASSERT_TRUE(MoveToId(*source, 2, r));
    const int32_t slot = source->PhysicalRecordNumber();
    DeleteById(*source, 2);
    StreamAnswers answers;
    answers.Responses = c.Responses;
    source->BulkData().SetCacheErrorCallback(&answers, StreamAnswer);
    const uint16_t code = EngineCode([&] { Load(*source, changes, smChanges); });
    EXPECT_EQ(code, c.Raises ? KOLVEX_KEYORRECDELETED : 0);
    EXPECT_EQ(Ids(*source), c.Ids);
    ASSERT_EQ(answers.Calls.size(), c.Calls);
    EXPECT_EQ(answers.Calls[0], std::make_tuple(slot, uint8_t(1), false));
    if (c.Calls > 1) {
      EXPECT_EQ(answers.Calls[1], std::make_tuple(slot, uint8_t(1), true));
    }
  }
}

TEST_F(StreamTest, AChangeNeverReachesAnotherRecordInTheSameSlot) {
  FillSource();
  auto cache = MakeCache();
  const std::vector<uint8_t> changes = Save(*cache, smChanges);
  auto source = Open("source");
  // Row 2 is deleted and an equal row takes its slot: same values, same hash, but another
  // record.
  std::vector<uint8_t> r;
  ASSERT_TRUE(MoveToId(*source, 2, r));
  const int32_t slot = source->PhysicalRecordNumber();
  DeleteById(*source, 2);
  AppendMixed(*source, SampleRows()[1]);
  ASSERT_TRUE(MoveToId(*source, 2, r));
  ASSERT_EQ(source->PhysicalRecordNumber(), slot);
  StreamAnswers answers;
  answers.Responses = {3};
  source->BulkData().SetCacheErrorCallback(&answers, StreamAnswer);
  Load(*source, changes, smChanges);
  ASSERT_EQ(answers.Calls.size(), 1u);
  EXPECT_EQ(answers.Calls[0], std::make_tuple(slot, uint8_t(1), false));
  ASSERT_TRUE(MoveToId(*source, 2, r));
  char name[41] = {};
  bool blank = true;
  source->GetField(2, r.data(), name, blank);
  EXPECT_STREQ(name, "宗教法人 東京寺");
  EXPECT_EQ(Ids(*source), (std::vector<int32_t>{1, 2, 3, 6, 9}));
}

TEST_F(StreamTest, ARetryUsesTheValuesTheCallbackLeft) {
  FillSource();
  auto cache = MakeCache();
  const std::vector<uint8_t> changes = Save(*cache, smChanges);
  auto source = Open("source");
  AppendMixed(*source, Row(9, "nine before", ""));  // the cache's new row 9 now violates the key
  StreamAnswers answers;
  answers.Responses = {2};
  answers.NewId = 19;
  source->BulkData().SetCacheErrorCallback(&answers, StreamAnswer);
  Load(*source, changes, smChanges);
  ASSERT_EQ(answers.Calls.size(), 1u);
  EXPECT_EQ(answers.Calls[0], std::make_tuple(0, uint8_t(0), false));
  EXPECT_EQ(Ids(*source), (std::vector<int32_t>{1, 2, 3, 6, 9, 19}));
  std::vector<uint8_t> r;
  ASSERT_TRUE(MoveToId(*source, 19, r));
  EXPECT_NE(DumpRecords(*source)[5].find("Memo='memo nine'"), std::string::npos);
}

TEST_F(StreamTest, ARemoteCursorSendsEachOperationToItsServer) {
  // There is no server here: every request ends in the connection error, the request lock
  // is given back, and nothing is done locally.
  db_->FIsRemote = true;
  TKOLVEXCursor cursor(db_.get(), true);
  std::vector<uint8_t> stream;
  const uint8_t byte = 0;
  TKOLVEXFieldDefinition id = Field("ID", dtInteger);
  id.FieldNum = 1;
  EXPECT_EQ(EngineCode([&] { cursor.BulkData().SaveToStream(stream, smChanges, false); }),
            KOLVEX_REMOTECONNECT);
  EXPECT_EQ(
      EngineCode([&] { cursor.BulkData().LoadFromStream(&byte, 1, smChanges, false, false); }),
      KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] {
              cursor.BulkData().ImportTable("in.txt", ',', {&id}, "", "", '.', false, false);
            }),
            KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] {
              cursor.BulkData().ExportTable("out.txt", ',', {&id}, "", "", '.', false, false);
            }),
            KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] {
              cursor.BulkData().ExportTable("out.txt", ',', {}, "", "", '.', false, false);
            }),
            KOLVEX_EXPORTERROR);
  EXPECT_TRUE(stream.empty());
  EXPECT_EQ(db_->FExchange.FDepth, 0);
  db_->FIsRemote = false;
}

// A value verify would call damage (a timestamp, float or money amount that is no
// number, a date, time or timestamp outside the calendar) is refused by every write: an
// append, a change, a stream's load and the bulk load of an empty table held alone alike;
// the tables verify clean afterwards and keep no such row.
TEST_F(StreamTest, EveryWriteRefusesAValueVerifyWouldReject) {
  MixedRow good = SampleRows()[0];
  good.Id = 99;  // not among the stream's rows
  auto bytesOf = [](const void* P, size_t N) {
    const uint8_t* b = static_cast<const uint8_t*>(P);
    return std::vector<uint8_t>(b, b + N);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const int32_t dayZero = 0, pastMidnight = 86400000, dayAfterLast = 3652060, beforeMidnight = -1;
  const double stampAfterLast = 3652060.0 * 86400000.0;
  const std::vector<uint8_t> ones(8, 0xFF);
  const struct {
    const char* What;
    uint16_t Field;
    std::vector<uint8_t> Good, Bad;
  } cases[] = {
      {"NaN timestamp", 5, bytesOf(&*good.Stamp, 8), bytesOf(&nan, 8)},
      {"timestamp of 0xFF bytes", 5, bytesOf(&*good.Stamp, 8), ones},
      {"float of 0xFF bytes", 7, bytesOf(&*good.Ratio, 8), ones},
      {"day 0", 3, bytesOf(&*good.Day, 4), bytesOf(&dayZero, 4)},
      {"time of 24:00", 4, bytesOf(&*good.At, 4), bytesOf(&pastMidnight, 4)},
      {"infinite money", 6, bytesOf(&*good.Amount, 8), bytesOf(&inf, 8)},
      {"day after 9999-12-31", 3, bytesOf(&*good.Day, 4), bytesOf(&dayAfterLast, 4)},
      {"time below 0", 4, bytesOf(&*good.At, 4), bytesOf(&beforeMidnight, 4)},
      {"timestamp after 9999-12-31", 5, bytesOf(&*good.Stamp, 8), bytesOf(&stampAfterLast, 8)},
  };
  // The bulk load takes a table without BLOBs only: "mixed" without its memo.
  TKOLVEXTableDefinition plain = MixedTable();
  plain.Fields.erase(plain.Fields.begin() + 10);
  for (size_t i = 0; i < plain.Fields.size(); ++i) plain.Fields[i].FieldNum = uint16_t(i + 1);
  AssignFieldOffsets(plain.Fields);
  FillSource();
  const std::vector<uint8_t> stream = Save(*Open("source"), smPlain);
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = "bad" + std::to_string(++round);
    db_->CreateTable(name, MixedTable());
    {
      auto t = Open(name);
      AppendMixed(*t, good);
      std::vector<uint8_t> r(t->RecordSize(), 0);
      // An append.
      t->InitRecord(r.data());
      const int32_t id = 50;
      t->PutField(1, r.data(), &id);
      t->PutField(c.Field, r.data(), c.Bad.data());
      EXPECT_EQ(EngineCode([&] { t->AppendRecord(r.data()); }), KOLVEX_INVALIDVALUE);
      // A change.
      ASSERT_TRUE(MoveToId(*t, good.Id, r));
      t->GetCurrentRecord(r.data(), true);
      t->PutField(c.Field, r.data(), c.Bad.data());
      EXPECT_EQ(EngineCode([&] { t->ModifyRecord(r.data()); }), KOLVEX_INVALIDVALUE);
      t->CancelRecord();
      // A stream whose first row carries the value.
      std::vector<uint8_t> bad = stream;
      const auto at = std::search(bad.begin(), bad.end(), c.Good.begin(), c.Good.end());
      ASSERT_NE(at, bad.end());
      std::copy(c.Bad.begin(), c.Bad.end(), at);
      EXPECT_NE(EngineCode([&] { Load(*t, bad, smPlain); }), 0);
      EXPECT_EQ(t->RecordCount(), 1);
      t->CloseCursor(false);
    }
    // The bulk load of an empty table held alone: a good row, then the bad one.
    const std::string loaded = "load" + std::to_string(round);
    db_->CreateTable(loaded, plain);
    {
      auto t = OpenResult(loaded);
      std::vector<uint8_t> r(t->RecordSize(), 0);
      ASSERT_TRUE(t->BeginBulkLoad());
      t->InitRecord(r.data());
      int32_t id = 1;
      t->PutField(1, r.data(), &id);
      t->PutField(c.Field, r.data(), c.Good.data());
      t->AppendBulkRecord(r.data());
      id = 2;
      t->PutField(1, r.data(), &id);
      t->PutField(c.Field, r.data(), c.Bad.data());
      EXPECT_EQ(EngineCode([&] { t->AppendBulkRecord(r.data()); }), KOLVEX_INVALIDVALUE);
      t->EndBulkLoad();
      EXPECT_EQ(t->RecordCount(), 1);
      t->CloseCursor(false);
    }
    for (const std::string& table : {name, loaded}) {
      SCOPED_TRACE(table);
      auto v = std::make_unique<TKOLVEXCursor>(db_.get(), false);
      v->SetTableName(table);
      v->SetExclusive(true);
      EXPECT_TRUE(v->Structure().RepairTable(true, false, false, false, false));
    }
  }
}

}  // namespace
}  // namespace kolvex
