// Where a live result stands after its table changed: whatever it read last (a row, nothing,
// the end, a row deleted since, every row deleted since) and whatever it did since (a
// count, a step back and forth, nothing), the reads that follow a change return what a
// fresh query returns from that place: forward, the rows that sort after the last row it
// read (every row when it read none); one step back, the row before that place, or the
// last row from its end. Changes made by this session and by another process, with and
// without strict change detection, in index and in physical order.
#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <ostream>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "engine/core/sessions/engine_manager.h"
#include "engine/sql/select_testing.h"
#include "testing/child_process.h"

namespace kolvex {
namespace {

using select_testing::SelectFixture;

// A row of a result and where it stands in the result's order: its key in index order, its
// slot and record ID in physical order (a slot freed and filled again holds a newer record,
// which sorts after the one it held).
struct PlacedRow {
  int32_t K = 0;
  int64_t Slot = 0, ID = 0;
};

class LiveResultPlaceTest : public SelectFixture {
 protected:
  static PlacedRow PlacedRowOf(TKOLVEXCursor& C, const uint8_t* Bytes) {
    PlacedRow r;
    r.K = std::stoi(ValueText(C, 1, Bytes));
    r.Slot = TKOLVEXCursor::GetRecordNo(Bytes);
    r.ID = TKOLVEXCursor::GetRecordID(Bytes);
    return r;
  }

  // A cursor on Table in the order of its slots.
  std::unique_ptr<TKOLVEXCursor> SlotReader(const std::string& Table) {
    auto c = Writer(Table);
    c->SetIndexPos(PhysicalOrderPosition);
    c->SetToBegin();
    return c;
  }

  // The rows of Select (a table name alone: the table in the order of its slots).
  std::vector<PlacedRow> FreshRows(const std::string& Select) {
    std::unique_ptr<TKOLVEXStatementManager> s;
    std::unique_ptr<TKOLVEXCursor> slots;
    if (Select.find(' ') == std::string::npos)
      slots = SlotReader(Select);
    else
      s = Run(Select, true);
    TKOLVEXCursor& c = slots ? *slots : *s->ResultCursor();
    std::vector<PlacedRow> rows;
    std::vector<uint8_t> bytes(c.RecordSize());
    while (c.GetNextRecord(bytes.data()) == 0) rows.push_back(PlacedRowOf(c, bytes.data()));
    return rows;
  }
};

std::string PlacedKeys(const std::vector<PlacedRow>& Rows) {
  std::string text;
  for (const PlacedRow& r : Rows) text += (text.empty() ? "" : " ") + std::to_string(r.K);
  return text;
}

// The table of places, named apart from the other tests built in the same unit.
namespace places {

// What the result read last, before the change.
enum class Read { ARow, Nothing, TheEnd, ADeletedRow, TheEndItsLastDeleted, TheEndAllDeleted, EmptyAtItsEnd };
struct State {
  const char* Name;
  const char* What;
  Read R;
};
const State kStates[] = {
    {"OnARow", "on a row", Read::ARow},
    {"BeforeItsFirstRow", "before its first row", Read::Nothing},
    {"AfterItsLastRow", "after its last row", Read::TheEnd},
    {"OnARowDeletedSince", "on a row deleted since", Read::ADeletedRow},
    {"AfterItsLastRowThatRowDeletedSince", "after its last row, that row deleted since", Read::TheEndItsLastDeleted},
    {"AfterItsLastRowEveryRowDeletedSince", "after its last row, every row deleted since", Read::TheEndAllDeleted},
    {"EmptyAtItsEnd", "empty, at its end", Read::EmptyAtItsEnd},
};
// In the order of an index (its key), of the table's automatic index (record IDs), of
// its slots (a cursor in physical order; a slot freed and filled again holds a newer
// record, which follows the one it held).
enum class Order { ByKey, ByRecordID, BySlots };
// Who changes the table: this session, or another process loose or strict.
struct Mode {
  const char* Name;
  bool ByAnotherProcess, Strict;
};
const Mode kModes[] = {{"ByThisSession", false, false}, {"ByAnotherProcess", true, false}, {"ByAnotherProcessStrict", true, true}};

// Parameters named in test output by their names, not their bytes.
void PrintTo(Order O, std::ostream* Out) {
  *Out << (O == Order::ByKey ? "IndexOrder" : O == Order::ByRecordID ? "Unordered" : "PhysicalOrder");
}
void PrintTo(const Mode& M, std::ostream* Out) { *Out << M.Name; }
void PrintTo(const State& S, std::ostream* Out) { *Out << S.Name; }

// One case per order, mode and state, each walking every history, change and first step:
// short cases that a parallel run spreads over its cores.
class LiveResultPlaceCase : public LiveResultPlaceTest,
                            public ::testing::WithParamInterface<std::tuple<Order, Mode, State>> {};

TEST_P(LiveResultPlaceCase, AfterAnyChangeAResultReadsOnFromTheRowItReadLast) {
  const auto& [order, mode, state] = GetParam();
  const bool byAnotherProcess = mode.ByAnotherProcess, strict = mode.Strict;
  enum class Since { Nothing, ACount, AStep };
  const std::vector<std::pair<const char*, Since>> sinces = {
      {"nothing since", Since::Nothing}, {"a count since", Since::ACount}, {"a step back and on since", Since::AStep}};
  // The changes, around the key a of the last row read (0 when none was): "%" stands for
  // the table.
  struct ChangeCase {
    const char* What;
    std::string (*Text)(int32_t a);
  };
  const std::vector<ChangeCase> changes = {
      {"a row added before its place", [](int32_t a) { return "INSERT INTO % (k, m, q) VALUES (" + std::to_string(a - 5) + ", 1, 0)"; }},
      {"a row added after its place", [](int32_t a) { return "INSERT INTO % (k, m, q) VALUES (" + std::to_string(a + 5) + ", 1, 0)"; }},
      {"a row added at its place", [](int32_t a) { return "INSERT INTO % (k, m, q) VALUES (" + std::to_string(a) + ", 1, 0)"; }},
      {"the next row deleted", [](int32_t a) { return "DELETE FROM % WHERE k > " + std::to_string(a) + " AND k <= " + std::to_string(a + 10); }},
      {"its row deleted", [](int32_t a) { return "DELETE FROM % WHERE k = " + std::to_string(a); }},
      {"the next row's key moved before it", [](int32_t a) { return "UPDATE % SET k = " + std::to_string(a - 5) + " WHERE k = " + std::to_string(a + 10); }},
      {"the row before's key moved after it", [](int32_t a) { return "UPDATE % SET k = " + std::to_string(a + 5) + " WHERE k = " + std::to_string(a - 10); }},
      {"its row's key moved on", [](int32_t a) { return "UPDATE % SET k = " + std::to_string(a + 15) + " WHERE k = " + std::to_string(a); }},
      {"a row elsewhere changed", [](int32_t) { return std::string("UPDATE % SET q = q + 1 WHERE k = 10"); }},
  };
  int tables = 0;
  const bool physical = order != Order::ByKey;
  session->SetStrictChangeDetection(strict);
  for (const auto& [sinceText, since] : sinces) {
    for (const ChangeCase& change : changes) {
      for (const bool backFirst : {false, true}) {
        SCOPED_TRACE(std::string(order == Order::ByKey        ? "index order, "
                                 : order == Order::ByRecordID ? "unordered, "
                                                              : "physical order, ") + state.What + ", " + sinceText +
                     ", " + change.What + (backFirst ? ", a step back first" : "") + (byAnotherProcess ? ", by another process" : ", by this session") +
                     (strict ? ", strict" : ""));
        const std::string table = (physical ? "tq" : "tp") + std::to_string(++tables);
        auto own = [&](std::string Text) {
          for (size_t at = Text.find('%'); at != std::string::npos; at = Text.find('%', at + 1))
            Text.replace(at, 1, table);
          return Text;
        };
        Run(own(physical ? "CREATE TABLE % (k INTEGER, m INTEGER, q INTEGER)"
                         : "CREATE TABLE % (k INTEGER, m INTEGER, q INTEGER, PRIMARY KEY (k))"));
        for (const char* k : {"10", "20", "30", "40"})
          Run(own(std::string("INSERT INTO % (k, m, q) VALUES (") + k + ", 1, 0)"));
        const std::string select = own(order == Order::ByKey        ? "SELECT o.k, o.m FROM % o ORDER BY o.k"
                                       : order == Order::ByRecordID ? "SELECT k, m FROM % WHERE m = 1"
                                                                    : "%");
        if (state.R == Read::EmptyAtItsEnd) Run(own("DELETE FROM %"));
        std::unique_ptr<TKOLVEXStatementManager> result;
        std::unique_ptr<TKOLVEXCursor> slots;
        if (order == Order::BySlots) {
          slots = SlotReader(table);
        } else {
          result = Run(select, true);
          ASSERT_TRUE(result->IsLiveResult());
        }
        TKOLVEXCursor& live = slots ? *slots : *result->ResultCursor();
        const bool bySlots = order == Order::BySlots;
        ASSERT_EQ(live.IsPhysicalNavigation(), bySlots);
        std::vector<uint8_t> bytes(live.RecordSize());
        // The last row read, none at the beginning; whether the result stands at its end.
        std::optional<PlacedRow> last;
        bool atEnd = false;
        auto next = [&]() -> std::optional<PlacedRow> {
          if (live.GetNextRecord(bytes.data()) != 0) {
            atEnd = true;
            return std::nullopt;
          }
          atEnd = false;
          last = PlacedRowOf(live, bytes.data());
          return last;
        };
        auto prior = [&]() -> std::optional<PlacedRow> {
          atEnd = false;
          if (live.GetPriorRecord(bytes.data()) != 0) {
            last.reset();
            return std::nullopt;
          }
          last = PlacedRowOf(live, bytes.data());
          return last;
        };
        switch (state.R) {
          case Read::ARow:
          case Read::ADeletedRow:
            next();
            next();
            break;
          case Read::Nothing:
            break;
          default:
            while (next()) {
            }
            break;
        }
        ASSERT_TRUE(Change(byAnotherProcess, [&]() -> std::vector<std::string> {
          switch (state.R) {
            case Read::ADeletedRow: return {own("DELETE FROM % WHERE k = 20")};
            case Read::TheEndItsLastDeleted: return {own("DELETE FROM % WHERE k = 40")};
            case Read::TheEndAllDeleted: return {own("DELETE FROM %")};
            default: return {};
          }
        }(), strict));
        if (since == Since::ACount) (void)live.RecordCount();
        if (since == Since::AStep) {
          prior();
          next();
        }
        const int32_t a = last ? last->K : 0;
        // A row is added at its place only where none stands there any more.
        if (std::string(change.What) == "a row added at its place") {
          bool taken = false;
          for (const PlacedRow& r : FreshRows(select)) taken = taken || r.K == a;
          if (taken) continue;
        }
        ASSERT_TRUE(Change(byAnotherProcess, {own(change.Text(a))}, strict));
        const std::vector<PlacedRow> fresh = FreshRows(select);
        auto before = [&](const PlacedRow& r, const PlacedRow& Place) {
          if (!physical) return r.K < Place.K;
          if (!bySlots) return r.ID < Place.ID;
          return r.Slot < Place.Slot || (r.Slot == Place.Slot && r.ID < Place.ID);
        };
        std::vector<PlacedRow> got, expected;
        if (backFirst) {
          // One step back: the row before its place, the last row from its end, none
          // from before its first.
          std::optional<PlacedRow> wanted;
          if (atEnd) {
            if (!fresh.empty()) wanted = fresh.back();
          } else if (last) {
            for (const PlacedRow& r : fresh)
              if (before(r, *last)) wanted = r;
          }
          const std::optional<PlacedRow> r = prior();
          EXPECT_EQ(r ? std::to_string(r->K) : "none", wanted ? std::to_string(wanted->K) : "none")
              << "one step back; fresh: " << PlacedKeys(fresh);
        }
        for (const PlacedRow& r : fresh)
          if (!last || before(*last, r)) expected.push_back(r);
        // Read on from here.
        while (auto r = next()) got.push_back(*r);
        EXPECT_EQ(PlacedKeys(got), PlacedKeys(expected)) << "fresh: " << PlacedKeys(fresh);
        // Then from the end, walked back: every row, the last first.
        std::vector<PlacedRow> back;
        while (auto r = prior()) back.push_back(*r);
        std::vector<PlacedRow> reversed(fresh.rbegin(), fresh.rend());
        EXPECT_EQ(PlacedKeys(back), PlacedKeys(reversed));
        if (HasFatalFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPlace, LiveResultPlaceCase,
    ::testing::Combine(::testing::Values(Order::ByKey, Order::ByRecordID, Order::BySlots), ::testing::ValuesIn(kModes),
                       ::testing::ValuesIn(kStates)),
    [](const ::testing::TestParamInfo<LiveResultPlaceCase::ParamType>& Info) {
      std::ostringstream name;
      PrintTo(std::get<0>(Info.param), &name);
      return name.str() + "_" + std::get<1>(Info.param).Name + "_" + std::get<2>(Info.param).Name;
    });

}  // namespace places

// The same rule over long walks a seed draws, in index order: steps forward and back,
// counts and changes (rows added anywhere, deleted, the row read last among them, keys
// moved) come in any order and any number between two reads, made by this session or by
// another process, loose or strict. Every read returns what a fresh query gives from the
// result's place: forward, the first row after the last one read (the first row when none
// was read); back, the row before it, or the last row from its end.
TEST_F(LiveResultPlaceTest, AWalkOfReadsAndChangesInAnyOrderReadsWhatAFreshQueryGivesFromItsPlace) {
  constexpr int kSteps = 90;
  int tables = 0, reads = 0, changes = 0;
  for (const auto& mode : places::kModes) {
    session->SetStrictChangeDetection(mode.Strict);
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(mode.Name) + ", seed " + std::to_string(seed));
      std::mt19937_64 random(seed * 104729 + uint64_t(tables));
      const std::string table = "tw" + std::to_string(++tables);
      const std::string select = "SELECT o.k, o.m FROM " + table + " o ORDER BY o.k";
      Run("CREATE TABLE " + table + " (k INTEGER, m INTEGER, q INTEGER, PRIMARY KEY (k))");
      std::set<int32_t> keys;
      // From an empty table up to six rows: a walk from few rows comes to an empty result.
      const int32_t firstRows[] = {0, 1, 3, 6};
      for (int32_t k = 10; k <= 10 * firstRows[seed - 1]; k += 10) {
        Run("INSERT INTO " + table + " (k, m, q) VALUES (" + std::to_string(k) + ", 1, 0)");
        keys.insert(k);
      }
      std::unique_ptr<TKOLVEXStatementManager> result = Run(select, true);
      ASSERT_TRUE(result->IsLiveResult());
      TKOLVEXCursor& live = *result->ResultCursor();
      std::vector<uint8_t> bytes(live.RecordSize());
      std::optional<int32_t> last;
      bool atEnd = false;
      std::string history;
      auto freeKey = [&] {
        int32_t k = 0;
        do k = 1 + int32_t(random() % 90); while (keys.count(k) != 0);
        return k;
      };
      auto anyKey = [&] { return *std::next(keys.begin(), long(random() % keys.size())); };
      for (int step = 0; step < kSteps; ++step) {
        const uint64_t what = random() % 8;
        if (what <= 2) {
          // Forward: the first row after the last one read.
          std::optional<int32_t> wanted;
          for (const int32_t k : keys)
            if (!last || k > *last) {
              wanted = k;
              break;
            }
          std::optional<int32_t> got;
          if (live.GetNextRecord(bytes.data()) == 0) got = std::stoi(ValueText(live, 1, bytes.data()));
          history += got ? " next " + std::to_string(*got) : " next none";
          ASSERT_EQ(got ? std::to_string(*got) : "none", wanted ? std::to_string(*wanted) : "none") << history;
          if (got) last = got;
          atEnd = !got;
          ++reads;
        } else if (what == 3) {
          // Back: the row before the last one read, or the last row from the end.
          std::optional<int32_t> wanted;
          if (atEnd) {
            if (!keys.empty()) wanted = *keys.rbegin();
          } else if (last) {
            for (const int32_t k : keys)
              if (k < *last) wanted = k;
          }
          std::optional<int32_t> got;
          if (live.GetPriorRecord(bytes.data()) == 0) got = std::stoi(ValueText(live, 1, bytes.data()));
          history += got ? " prior " + std::to_string(*got) : " prior none";
          ASSERT_EQ(got ? std::to_string(*got) : "none", wanted ? std::to_string(*wanted) : "none") << history;
          last = got;
          atEnd = false;
          ++reads;
        } else if (what == 4) {
          history += " count";
          EXPECT_EQ(live.RecordCount(), int32_t(keys.size())) << history;
        } else {
          std::string text;
          if (what == 5 || keys.empty()) {
            // Added anywhere, at the place of the row read last too once that is gone.
            const int32_t k = last && keys.count(*last) == 0 && random() % 2 == 0 ? *last : freeKey();
            text = "INSERT INTO " + table + " (k, m, q) VALUES (" + std::to_string(k) + ", 1, 0)";
            keys.insert(k);
            history += " +" + std::to_string(k);
          } else if (what == 6) {
            const int32_t k = last && keys.count(*last) != 0 && random() % 2 == 0 ? *last : anyKey();
            text = "DELETE FROM " + table + " WHERE k = " + std::to_string(k);
            keys.erase(k);
            history += " -" + std::to_string(k);
          } else {
            const int32_t from = anyKey(), to = freeKey();
            text = "UPDATE " + table + " SET k = " + std::to_string(to) + " WHERE k = " + std::to_string(from);
            keys.erase(from);
            keys.insert(to);
            history += " " + std::to_string(from) + ">" + std::to_string(to);
          }
          ASSERT_TRUE(Change(mode.ByAnotherProcess, {text}, mode.Strict)) << history;
          ++changes;
        }
      }
      std::string fresh;
      for (const PlacedRow& r : FreshRows(select)) fresh += (fresh.empty() ? "" : " ") + std::to_string(r.K);
      std::string model;
      for (const int32_t k : keys) model += (model.empty() ? "" : " ") + std::to_string(k);
      ASSERT_EQ(fresh, model) << "the walk's own account of the table is wrong";
    }
  }
  std::cout << "  " << reads << " reads checked across " << changes << " changes\n";
}

// A cursor still before its first record when its result picks its order (the table opened
// in the order of its slots, the result ordered by an index) stays before the first record
// of that order.
TEST_F(LiveResultPlaceTest, AFreshResultInAnIndexOrderStartsAtItsFirstRow) {
  Run("CREATE TABLE tp (k INTEGER, m INTEGER, q INTEGER, PRIMARY KEY (k))");
  for (const char* k : {"10", "20", "30", "40", "5"})
    Run(std::string("INSERT INTO tp (k, m, q) VALUES (") + k + ", 1, 0)");
  EXPECT_EQ(PlacedKeys(FreshRows("SELECT o.k, o.m FROM tp o ORDER BY o.k")), "5 10 20 30 40");
}

// A cursor in the order of its slots, read past its end: records appended meanwhile, by
// this session or by another process, are read on from there.
TEST_F(LiveResultPlaceTest, ACursorInSlotOrderReadsOnPastItsEndIntoAppendedRecords) {
  int n = 0;
  for (const bool byAnotherProcess : {false, true}) {
    SCOPED_TRACE(byAnotherProcess ? "by another process" : "by this session");
    const std::string table = "ts" + std::to_string(++n);
    Run("CREATE TABLE " + table + " (k INTEGER, m INTEGER, q INTEGER)");
    for (const char* k : {"10", "20", "30", "40"})
      Run("INSERT INTO " + table + " (k, m, q) VALUES (" + k + ", 1, 0)");
    auto c = SlotReader(table);
    std::vector<uint8_t> bytes(c->RecordSize());
    std::vector<std::string> read;
    while (c->GetNextRecord(bytes.data()) == 0) read.push_back(ValueText(*c, 1, bytes.data()));
    ASSERT_EQ(read, (std::vector<std::string>{"10", "20", "30", "40"}));
    ASSERT_TRUE(Change(byAnotherProcess, {"INSERT INTO " + table + " (k, m, q) VALUES (45, 1, 0)"}));
    EXPECT_EQ(c->RecordCount(), 5);
    read.clear();
    while (c->GetNextRecord(bytes.data()) == 0) read.push_back(ValueText(*c, 1, bytes.data()));
    EXPECT_EQ(read, std::vector<std::string>{"45"});
  }
}

}  // namespace
}  // namespace kolvex
