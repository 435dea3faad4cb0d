// Filter and table stream requests as raw frames: packed expression trees and streams
// from the wire (sound, naming what the cursor lacks, and randomly damaged), and a filter
// answered by the client, which meanwhile uses the server and may not free what the
// filter works on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursor/filter/filter.h"
#include "engine/expr/expr_tree.h"
#include "engine/server/server_requests_testing.h"

namespace kolvex::server_testing {
namespace {

// Helpers here build item lists in wire order, and the tests resend, shorten or damage those lists
// by index. Packed trees and streams travel in std::string as plain bytes, so lengths come from
// size() and zero bytes inside are kept.
class FilterStreamTest : public ServerRequestsFixture {
 protected:
  // The packed tree a client sends for Expression on a cursor over Table.
  std::string PackedFilter(const std::string& Table, const std::string& Expression, bool Old = false) {
    // The tree is made by the engine itself in a session of its own, not by a request, so a test
    // gets a sound tree without using its client. The filter is added but never activated.
    TKOLVEXSessionManager* session = nullptr;
    GetEngineManager()->StartSession(session);
    std::string packed;
    {
      // The inner block ends the lives of the cursor and the tree copy before CloseSession runs on
      // the session that their database belongs to.
      TKOLVEXDatabaseManager* db = session->OpenDatabase("Local", books, false, false, false);
      TKOLVEXCursor cursor(db, false);
      cursor.SetTableName(Table);
      cursor.OpenCursor();
      int32_t handle = 0;
      cursor.FilterSet().AddFilter(nullptr, Expression.c_str(), nullptr, false, nullptr, false,
                                   false, false, false, handle);
      std::vector<uint8_t> bytes;
      // Renumbering for old clients changes the tree in place, so it works on a copy and the
      // filter held by the cursor keeps its own tokens.
      TKOLVEXExprTree copy(ExpressionCopy(cursor.FilterSet().FindFilter(handle)->FilterTokens()));
      if (Old) ExpressionToOldTokenTypes(copy.get());
      // The returned size, not the vector's length, decides how many bytes are taken.
      const int32_t size = ExpressionPack(copy.get(), bytes);
      packed.assign(reinterpret_cast<const char*>(bytes.data()), size_t(size));
      cursor.CloseCursor(true);
    }
    GetEngineManager()->CloseSession(session);
    return packed;
  }
  // The length is an item of its own at index 1, next to the bytes at index 2, so a test can make
  // the two disagree. The two flags at the end can be left off.
  static std::vector<std::string> ExprFilterItems(int32_t Cursor, const std::string& Packed) {
    return {ItemInt32(Cursor), ItemInt32(int32_t(Packed.size())), Packed, ItemBool(true),
            ItemBool(false), ItemBool(false)};
  }
  static std::vector<std::string> FilterOp(const Cursor& C, int32_t Filter) {
    return Join(Join({ItemInt32(C.handle)}, C.triple()), {ItemInt32(Filter)});
  }
  // With the handle at 0 and the triple at 1 to 3, the stream's length is item 4 and its bytes
  // item 5. The length always fits the bytes passed in, so damaged bytes get past the length check
  // and reach the stream reader.
  static std::vector<std::string> LoadItems(const Cursor& C, const std::string& Stream, uint8_t Mode = 0) {
    return Join(Join({ItemInt32(C.handle)}, C.triple()),
                {ItemInt32(int32_t(Stream.size())), Stream, ItemByte(Mode), ItemBool(false), ItemBool(false)});
  }
  // Uses EXPECT because a fatal gtest assertion needs a function returning void. A short reply
  // therefore gives an empty string, which the caller has to check before cutting or indexing it.
  std::string SavedStream(RawFrameClient& c, const Cursor& C) {
    const Reply r = Ask(c, REQUEST_SAVETOSTREAM, Join(Join({ItemInt32(C.handle)}, C.triple()),
                                                      {ItemByte(0), ItemBool(false)}));
    EXPECT_EQ(r.code, 0);
    EXPECT_GE(r.items.size(), 2u);
    if (r.items.size() < 2) return "";
    EXPECT_EQ(size_t(AsInt32(r.items[0])), r.items[1].size());
    return r.items[1];
  }
};

TEST_F(FilterStreamTest, ExpressionFilterFromTheWireIsCheckedAgainstTheCursor) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const Cursor names = Open(*c, db, "names");
  const std::string baba = PackedFilter("names", "Name = 'Baba'");
  Reply r = Ask(*c, REQUEST_ADDEXPRFILTER, ExprFilterItems(names.handle, baba));
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.items.size(), 2u);
  const int32_t filter = AsInt32(r.items[0]);
  EXPECT_LE(uint8_t(r.items[1][0]), 2);
  r = Ask(*c, REQUEST_ACTIVATEFILTER, FilterOp(names, filter));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.items.at(0).size(), 8u) << "the execution time first";
  const Reply block = Ask(*c, REQUEST_READFIRSTRECORDBLOCK, {ItemInt32(names.handle), ItemInt32(10)});
  ASSERT_EQ(block.code, 0);
  // Item 11 of the block reply is the number of records read: one of the four in "names" passes.
  EXPECT_EQ(AsInt32(block.items.at(11)), 1);
  EXPECT_EQ(Ask(*c, REQUEST_DEACTIVATEFILTER, FilterOp(names, filter)).code, 0);
  EXPECT_EQ(Ask(*c, REQUEST_DROPFILTER, FilterOp(names, filter)).code, 0);
  // The dropped handle must no longer be found, which shows that the drop removed the filter and
  // did not just answer 0.
  EXPECT_EQ(Ask(*c, REQUEST_ACTIVATEFILTER, FilterOp(names, filter)).code, KOLVEX_NOSUCHFILTER);
  std::vector<std::string> items;

  // The engine's own remote cursor sends neither flag: the filter is made all the same.
  items = ExprFilterItems(names.handle, baba);
  // Keeps cursor, length, tree and the first flag, and cuts the last two flags.
  items.resize(4);
  r = Ask(*c, REQUEST_ADDEXPRFILTER, items);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Ask(*c, REQUEST_ADDCALLBACKFILTER, {ItemInt32(names.handle)}).code, 0);

  // A sound tree naming the memo field "dups" does not have.
  const Cursor dups = Open(*c, db, "dups");
  // Packed over "names", which has the field, so the tree itself is sound and only the lookup
  // against the cursor of "dups" can refuse it.
  const std::string notes = PackedFilter("names", "Notes IS NULL");
  EXPECT_EQ(Ask(*c, REQUEST_ADDEXPRFILTER, ExprFilterItems(dups.handle, notes)).code, KOLVEX_INVALIDFILTER);
  // Sizes that do not match the item, and bytes that are no tree.
  items = ExprFilterItems(names.handle, baba);
  // One more than the real length is refused as a malformed request. The 40 bytes below state
  // their length correctly, so they get as far as the tree check and fail with a different code.
  items[1] = ItemInt32(int32_t(baba.size()) + 1);
  EXPECT_EQ(Ask(*c, REQUEST_ADDEXPRFILTER, items).code, KOLVEX_UNCOMPRESS);
  EXPECT_EQ(Ask(*c, REQUEST_ADDEXPRFILTER, ExprFilterItems(names.handle, std::string(40, '\xFF'))).code,
            KOLVEX_INVALIDFILTER);
}

TEST_F(FilterStreamTest, OldClientsSendOneMoreFilterItemAndGetNoExecutionTime) {
  auto c = Client("writer", 40500);
  const Cursor names = Open(*c, OpenDatabase(*c), "names");
  // Clients up to 4.05 number their token types the old way.
  const std::string baba = PackedFilter("names", "Name = 'Baba'", true);
  std::vector<std::string> items = ExprFilterItems(names.handle, baba);
  // Inserting before the last element makes seven items, with the extra one at index 5 and
  // CalculateCosts still last.
  items.insert(items.end() - 1, ItemBool(true));  // the extra item before CalculateCosts
  const Reply r = Ask(*c, REQUEST_ADDEXPRFILTER, items);
  ASSERT_EQ(r.code, 0);
  const Reply active = Ask(*c, REQUEST_ACTIVATEFILTER, FilterOp(names, AsInt32(r.items.at(0))));
  ASSERT_EQ(active.code, 0);
  EXPECT_EQ(active.items.size(), 10u) << "the position block only";
  const Reply block = Ask(*c, REQUEST_READFIRSTRECORDBLOCK, {ItemInt32(names.handle), ItemInt32(10)});
  ASSERT_EQ(block.code, 0);
  EXPECT_EQ(AsInt32(block.items.at(11)), 1) << "the renumbered tree filters as sent";
  const Reply callback = Ask(*c, REQUEST_ADDCALLBACKFILTER,
                             {ItemInt32(names.handle), ItemBool(false), ItemBool(false), ItemBool(false)});
  ASSERT_EQ(callback.code, 0);
  // Clients before 4.40 get no cursor handle with a record to filter.
  const Reply activated = Ask(*c, REQUEST_ACTIVATEFILTER, FilterOp(names, AsInt32(callback.items.at(0))),
                              [](const Reply& cb) {
                                // Kind, record and record number; the fourth item that newer
                                // clients get, the cursor handle, is absent. Answering true keeps
                                // the record.
                                EXPECT_EQ(cb.items.size(), 3u);
                                return std::optional<std::vector<std::string>>({ItemBool(true)});
                              });
  EXPECT_EQ(activated.code, 0);
  // Without this, a server that never asked would pass, since the check on the three items sits
  // inside the answer function.
  EXPECT_FALSE(callbacks.empty());
}

// The client answers a callback filter; while the question waits it reads another cursor
// (served) and tries to free the filtered cursor and close its database (refused, 11308).
TEST_F(FilterStreamTest, CallbackFilterServesNestedRequestsButKeepsWhatItUses) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const Cursor names = Open(*c, db, "names");
  const Cursor dups = Open(*c, db, "dups");
  Reply r = Ask(*c, REQUEST_ADDCALLBACKFILTER, {ItemInt32(names.handle), ItemBool(false), ItemBool(false)});
  ASSERT_EQ(r.code, 0);
  const int32_t filter = AsInt32(r.items.at(0));
  int questions = 0;
  std::vector<uint16_t> nested;
  // Runs while the activation request is still waiting for its reply, so whatever it sends reaches
  // the server in the middle of filtering.
  auto answer = [&](const Reply& cb) -> std::optional<std::vector<std::string>> {
    EXPECT_EQ(Kind(cb), 1);
    EXPECT_EQ(cb.items.size(), 4u);  // kind, record, record number, cursor handle
    if (cb.items.size() == 4) {
      EXPECT_EQ(cb.items[1].size(), size_t(names.recordSize));
      EXPECT_EQ(AsInt32(cb.items[3]), names.handle);
    }
    // Only the first question sends the nested requests; later ones are just answered. Each nested
    // reply is read before the next request goes out and before the question gets its answer,
    // which keeps the frames in step.
    if (questions++ == 0) {
      const std::vector<std::pair<uint16_t, std::vector<std::string>>> requests = {
          {REQUEST_READFIRSTRECORDBLOCK, {ItemInt32(dups.handle), ItemInt32(10)}},
          {REQUEST_FREECURSOR, {ItemInt32(names.handle)}},
          {REQUEST_CLOSECURSOR, {ItemInt32(names.handle)}},
          {REQUEST_CLOSEDATADIR, {ItemInt32(db)}},
          {REQUEST_DROPFILTER, FilterOp(names, filter)},
          {REQUEST_EMPTYTABLE, {ItemInt32(names.handle)}},
      };
      for (const auto& [code, items] : requests) {
        EXPECT_TRUE(c->Send(code, items));
        auto reply = c->Receive();
        // 0xFFFF marks a missing reply, so a lost connection shows up as a mismatch in the
        // comparison of the codes below.
        nested.push_back(reply ? reply->code : 0xFFFF);
      }
    }
    // Looks for the name in the raw record bytes and rejects that record, so of four records three
    // stay.
    const bool baba = cb.items.size() > 1 && cb.items[1].find("Baba") != std::string::npos;
    return std::vector<std::string>{ItemBool(!baba)};
  };
  r = Ask(*c, REQUEST_ACTIVATEFILTER, FilterOp(names, filter), answer);
  ASSERT_EQ(r.code, 0);
  // Each of the four records has to be asked about at least once; the server may ask again.
  EXPECT_GE(questions, 4);
  EXPECT_EQ(nested, (std::vector<uint16_t>{0, KOLVEX_REMOTEINVREQUEST, KOLVEX_REMOTEINVREQUEST,
                                           KOLVEX_REMOTEINVREQUEST, KOLVEX_REMOTEINVREQUEST,
                                           KOLVEX_REMOTEINVREQUEST}));
  // Reading may put further questions to the client, so the same answer function goes along. The
  // counter is past zero by now, so no nested requests are sent again.
  const Reply block =
      Ask(*c, REQUEST_READFIRSTRECORDBLOCK, {ItemInt32(names.handle), ItemInt32(10)}, answer);
  ASSERT_EQ(block.code, 0);
  EXPECT_EQ(AsInt32(block.items.at(11)), 3);
  // Outside a wait the same requests are served.
  EXPECT_EQ(Ask(*c, REQUEST_FREECURSOR, {ItemInt32(names.handle)}).code, 0);
  // All four records are still there, so the refused REQUEST_EMPTYTABLE removed nothing.
  EXPECT_EQ(CountRecords("names"), 4);
}

// A connection cut while a filter question waits rejects the record and ends the request;
// the session is left as it was.
TEST_F(FilterStreamTest, CutDuringAFilterQuestionRejects) {
  auto c = Client();
  const int32_t session = lastSession;
  const Cursor names = Open(*c, OpenDatabase(*c), "names");
  Reply r = Ask(*c, REQUEST_ADDCALLBACKFILTER, {ItemInt32(names.handle), ItemBool(false), ItemBool(false)});
  ASSERT_EQ(r.code, 0);
  // Sent without Ask, which would wait for the final reply; the test has to stop at the question
  // and leave it unanswered.
  ASSERT_TRUE(c->Send(REQUEST_ACTIVATEFILTER, FilterOp(names, AsInt32(r.items.at(0)))));
  auto question = c->Receive();
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->code, KOLVEX_REMOTECALLBACK);
  c->Close();
  RemoveSession(session);
  EXPECT_EQ(CountRecords("names"), 4);
}

TEST_F(FilterStreamTest, StreamsRoundTripAndADamagedStreamChangesNothing) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const Cursor names = Open(*c, db, "names");
  const std::string stream = SavedStream(*c, names);
  // The cases below index the first byte and subtract from the size, which an empty stream would
  // not survive.
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(Ask(*c, REQUEST_LOADFROMSTREAM, LoadItems(names, stream)).code, 0);
  // Loading adds to the table and does not replace it: four records plus the four from the stream
  // make eight.
  EXPECT_EQ(CountRecords("names"), 8);

  const auto before = Snapshot();
  // Each case spoils one thing: the end, one bit of the first byte, the field count after the
  // first 24 bytes, or a field name.
  const struct {
    const char* what;
    std::string bytes;
    uint16_t code;
  } cases[] = {
      {"last record cut short", stream.substr(0, stream.size() - 3), KOLVEX_LOADSTREAMERROR},
      {"signature", std::string(1, char(stream[0] ^ 1)) + stream.substr(1), KOLVEX_LOADSTREAMERROR},
      {"no fields", stream.substr(0, 24) + std::string(2, '\0'), KOLVEX_LOADSTREAMERROR},
      {"a field the table lacks", [&] {
         std::string s = stream;
         const size_t at = s.find("Name");
         // "Name" becomes "Xame". If the name were not found, the stream would stay sound and
         // load, and the expected code would fail the case.
         if (at != std::string::npos) s[at] = 'X';
         return s;
       }(), KOLVEX_OUTOFRANGE},
  };
  for (const auto& k : cases)
    EXPECT_EQ(Ask(*c, REQUEST_LOADFROMSTREAM, LoadItems(names, k.bytes)).code, k.code) << k.what;
  std::vector<std::string> unequal = LoadItems(names, stream);
  unequal[4] = ItemInt32(int32_t(stream.size()) - 1);
  EXPECT_EQ(Ask(*c, REQUEST_LOADFROMSTREAM, unequal).code, KOLVEX_UNCOMPRESS);
  EXPECT_EQ(Ask(*c, REQUEST_LOADFROMSTREAM, LoadItems(names, stream, 3)).code, KOLVEX_UNCOMPRESS);
  // A cache fill states hashes of its own: only a cache's table in memory takes one.
  EXPECT_EQ(Ask(*c, REQUEST_LOADFROMSTREAM, LoadItems(names, stream, 1)).code, KOLVEX_REMOTEINVREQUEST);
  // One comparison covers all the refused loads above, so a load that stored some records before
  // failing would show here.
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(CountRecords("names"), 8);
  // Cached changes also delete and change records: the insert right alone is not enough.
  ASSERT_TRUE(Server().Configuration().ModifyDatabaseUser("Books", "reader", (1u << drRead) | (1u << drInsert)));
  auto r = Client("reader");
  const Cursor theirs = Open(*r, OpenDatabase(*r), "names");
  // Same user, same stream: only the mode differs between this refused load and the accepted one
  // below.
  EXPECT_EQ(Ask(*r, REQUEST_LOADFROMSTREAM, LoadItems(theirs, stream, 2)).code, KOLVEX_REMOTENOTAUTH);
  EXPECT_EQ(Ask(*r, REQUEST_LOADFROMSTREAM, LoadItems(theirs, stream, 0)).code, 0);
}

// Random damage to sound packed trees and streams: every request gets a reply (accepted
// or an error), the server lives on and the table verifies.
TEST_F(FilterStreamTest, RandomlyDamagedTreesAndStreamsAreAnsweredAndTheTableVerifies) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const Cursor names = Open(*c, db, "names");
  const std::string stream = SavedStream(*c, names);
  const std::vector<std::string> trees = {PackedFilter("names", "Name = 'Baba'"),
                                          PackedFilter("names", "(ID > 1 AND ID < 4) OR Name LIKE 'C%'"),
                                          PackedFilter("names", "UPPER(Name) = 'DOI' AND Notes IS NULL")};
  // A fixed seed makes the same build repeat the same damage, so the index in a failure message
  // leads back to the case. Adding or removing a draw changes every later case.
  std::mt19937 random(4242);
  auto mutate = [&](std::string s) {
    const int kind = int(random() % 4);
    // An empty string has no position to pick, and the modulo by its size below would divide by
    // zero.
    if (s.empty()) return std::string(1, char(random()));
    if (kind == 0) {
      // Overwrites one to four bytes. A byte may be drawn equal to the old one, so the result can
      // still be sound.
      for (int n = 1 + int(random() % 4); n > 0; --n) s[random() % s.size()] = char(random());
    } else if (kind == 1) {
      // The new length is between 0 and size - 1, so this kind always shortens.
      s.resize(random() % s.size());
    } else if (kind == 2) {
      s.insert(random() % s.size(), std::string(1 + random() % 8, char(random())));
    } else {
      const size_t at = random() % s.size();
      // Flips exactly one bit, so this kind always differs from the original.
      s[at] = char(uint8_t(s[at]) ^ (1u << (random() % 8)));
    }
    return s;
  };
  int accepted = 0, refused = 0;
  for (int i = 0; i < 10000; ++i) {
    if (i % 2 == 0) {
      // Even rounds send trees, odd rounds streams. Halving i first walks through all three trees:
      // 0, 2, 4 and 6 give trees 0, 1, 2 and 0.
      const std::string tree = mutate(trees[size_t(i / 2) % trees.size()]);
      const Reply r = Ask(*c, REQUEST_ADDEXPRFILTER, ExprFilterItems(names.handle, tree));
      ASSERT_NE(r.code, 0xFFFF) << "no reply at " << i;
      if (r.code != 0) {
        ++refused;
        continue;
      }
      ++accepted;
      const int32_t filter = AsInt32(r.items.at(0));
      const Reply active = Ask(*c, REQUEST_ACTIVATEFILTER, FilterOp(names, filter));
      ASSERT_NE(active.code, 0xFFFF);
      // An accepted tree may still fail to activate; an error is a valid answer here. Only an
      // active filter is tried on records, by reading a block.
      if (active.code == 0) {
        ASSERT_NE(Ask(*c, REQUEST_READFIRSTRECORDBLOCK, {ItemInt32(names.handle), ItemInt32(5)}).code, 0xFFFF);
      }
      // Runs after every accepted tree, activated or not, and passes 0 instead of the filter's own
      // handle.
      ASSERT_EQ(Ask(*c, REQUEST_DROPFILTER, FilterOp(names, 0)).code, 0);
    } else {
      // Mode 1 is refused on this cursor even for a sound stream, so accepted loads come from mode
      // 0 and add records to the table as the run goes on.
      const Reply r = Ask(*c, REQUEST_LOADFROMSTREAM, LoadItems(names, mutate(stream), uint8_t(random() % 2)));
      ASSERT_NE(r.code, 0xFFFF) << "no reply at " << i;
      (r.code == 0 ? accepted : refused)++;
    }
  }
  // Both counts must be above zero, otherwise the damage was too heavy or too light to exercise
  // one of the two paths.
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(Ask(*c, REQUEST_CLOSECURSOR, {ItemInt32(names.handle)}).code, 0);
  Logout(*c);
  EXPECT_TRUE(Verifies("names"));
}

}  // namespace
}  // namespace kolvex::server_testing
