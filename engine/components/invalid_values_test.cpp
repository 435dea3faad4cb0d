// A value no field of its type holds (a float or money amount that is no number, a date,
// time or timestamp outside the calendar) is refused by every way of writing a record: the
// component's fields, batches, cached updates, SQL statements, a table stream and an
// import, over a local folder and through the database server. The engine error names the
// field, and the tables keep no such row for verify to find.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "engine/core/engine_error.h"
#include "engine/server/remote_client.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"
#include "testing/server_fixture.h"

namespace kolvex::comp {
namespace invalid_values_test {

using testing_tables::EngineCodeOf;
using testing_tables::ErrorOf;

constexpr const char* kColumns = "(k INTEGER, r FLOAT, m MONEY, d DATE, t TIME, s TIMESTAMP, PRIMARY KEY (k))";

template <typename T>
std::vector<uint8_t> BytesOf(T Value) {
  std::vector<uint8_t> b(sizeof Value);
  std::memcpy(b.data(), &Value, sizeof Value);
  return b;
}

// A value verify rejects: its column, the stored bytes of a good value and of the bad one
// (as a field's raw data takes them), an SQL expression that yields it in a VALUES list or
// a SET (":p" is bound to Param as a float) and one that yields it in a select list, and
// the text an import file would carry for it. No select list yields a float that is no
// number (arithmetic refuses the overflow, and a parameter has no place there).
struct BadValue {
  const char* What;
  const char* Column;
  std::vector<uint8_t> Good, Bad;
  std::string Sql, SelectSql;
  double Param;
  const char* Text;
};

std::vector<BadValue> BadValues() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const int32_t goodDay = 739000, goodTime = 12345678;
  const double goodStamp = 739000.0 * 86400000.0 + 12345678.0;
  return {
      {"NaN float", "r", BytesOf(0.5), BytesOf(nan), ":p", "", nan, "NAN"},
      {"infinite float", "r", BytesOf(0.5), BytesOf(inf), ":p", "", inf, "INF"},
      {"NaN money", "m", BytesOf(1234.5), BytesOf(nan), "CAST(:p AS MONEY)", "", nan, "NAN"},
      {"infinite money", "m", BytesOf(1234.5), BytesOf(-inf), "CAST(:p AS MONEY)", "", -inf, "-INF"},
      {"date after 9999-12-31", "d", BytesOf(goodDay), BytesOf(int32_t(3652060)), "CAST('9999-12-31' AS DATE) + 5",
       "CAST('9999-12-31' AS DATE) + 5", 0, "10000-01-05"},
      {"date before 0001-01-01", "d", BytesOf(goodDay), BytesOf(int32_t(0)), "CAST('0001-01-01' AS DATE) - 1",
       "CAST('0001-01-01' AS DATE) - 1", 0, "0000-12-31"},
      {"time of 25 hours", "t", BytesOf(goodTime), BytesOf(int32_t(90000000)), "CAST('23:00:00' AS TIME) + 7200000",
       "CAST('23:00:00' AS TIME) + 7200000", 0, "25:00:00"},
      {"time below 0", "t", BytesOf(goodTime), BytesOf(int32_t(-1)), "CAST('00:00:00' AS TIME) - 1",
       "CAST('00:00:00' AS TIME) - 1", 0, "-00:00:01"},
      {"timestamp after 9999-12-31", "s", BytesOf(goodStamp), BytesOf(3652060.0 * 86400000.0),
       "CAST('9999-12-31 23:59:59' AS TIMESTAMP) + 1000", "CAST('9999-12-31 23:59:59' AS TIMESTAMP) + 1000", 0,
       "10000-01-01 00:00:00"},
      {"timestamp before 0001-01-01", "s", BytesOf(goodStamp), BytesOf(86400000.0 - 1),
       "CAST('0001-01-01 00:00:00' AS TIMESTAMP) - 1", "CAST('0001-01-01 00:00:00' AS TIMESTAMP) - 1", 0,
       "0000-12-31 23:59:59"},
      {"NaN timestamp", "s", BytesOf(goodStamp), BytesOf(nan), "", "", 0, "NAN"},
  };
}

class InvalidValuesTest : public testing_tables::BooksFixture {
 protected:
  // Where the statements and tables below go: the session and the database.
  std::string place_session = "Tests", place_database = "Books";

  void Exec(const std::string& Text, const std::function<void(TKOLVEXQuery&)>& Bind = nullptr) {
    TKOLVEXQuery q;
    q.SetSessionName(place_session);
    q.SetDatabaseName(place_database);
    q.SetSQLText(Text);
    if (Bind) Bind(q);
    q.ExecSQL();
  }
  // The statement with the value's expression in it, its parameter bound.
  void ExecWith(const BadValue& V, const std::string& Text) {
    Exec(Text, [&](TKOLVEXQuery& q) {
      if (Text.find(":p") != std::string::npos) q.ParamByName("p")->SetAsFloat(V.Param);
    });
  }
  int64_t Count(const std::string& Table) {
    TKOLVEXQuery q;
    q.SetSessionName(place_session);
    q.SetDatabaseName(place_database);
    q.SetSQLText("SELECT COUNT(*) FROM " + Table);
    q.Open();
    return q.FieldByNumber(1)->AsInteger();
  }
  TKOLVEXTable& PlaceTable(const std::string& Name) {
    TKOLVEXTable& t = NewTable(Name);
    t.SetSessionName(place_session);
    t.SetDatabaseName(place_database);
    return t;
  }
  // Key k with the value's column set to Bytes through the field's raw data.
  static void SetRow(TKOLVEXTable& T, const BadValue& V, int32_t K, const std::vector<uint8_t>& Bytes) {
    T.FieldByName("k")->SetAsInteger(K);
    T.FieldByName(V.Column)->SetData(Bytes.data());
  }
  void EveryWayRefuses();
};

// Every way of writing a record, given each value verify rejects: refused with the engine's
// invalid-value error (or, for an import, its text refused), nothing of it stored, and
// every table verifies clean afterwards.
void InvalidValuesTest::EveryWayRefuses() {
  int round = 0;
  for (const BadValue& v : BadValues()) {
    SCOPED_TRACE(v.What);
    const std::string n = std::to_string(++round);
    const std::string table = "v" + n, empty = "e" + n, into = "w" + n, source = "src" + n;
    const std::string column = v.Column;
    for (const std::string& name : {table, empty, source}) Exec("CREATE TABLE " + name + " " + kColumns);
    TKOLVEXTable& t = PlaceTable(table);
    t.Open();
    t.Append();
    SetRow(t, v, 1, v.Good);
    t.Post();
    // A stream of a table whose row holds the good value, which the stream then holds
    // the bad one in place of.
    TKOLVEXTable& src = PlaceTable(source);
    src.Open();
    src.Append();
    SetRow(src, v, 7, v.Good);
    src.Post();
    db::TMemoryStream saved;
    src.SaveToStream(saved);
    src.Close();
    std::vector<uint8_t> bytes = saved.Bytes();
    const auto at = std::search(bytes.begin(), bytes.end(), v.Good.begin(), v.Good.end());
    ASSERT_NE(at, bytes.end());
    std::copy(v.Bad.begin(), v.Bad.end(), at);
    t.Close();

    const struct {
      const char* Way;
      std::function<void()> Write;
      const std::string* Sql;  // the expression the way needs, when it is a statement
    } ways[] = {
        {"an append through the fields", [&] {
           t.Open();
           t.Append();
           SetRow(t, v, 2, v.Bad);
           t.Post();
         }, nullptr},
        {"an edit through the fields", [&] {
           t.Open();
           t.First();
           t.Edit();
           t.FieldByName(v.Column)->SetData(v.Bad.data());
           t.Post();
         }, nullptr},
        {"cached updates", [&] {
           t.Open();
           t.BeginCachedUpdates();
           t.Append();
           SetRow(t, v, 3, v.Bad);
           t.Post();
           t.ApplyCachedUpdates();
         }, nullptr},
        {"a batch into an empty table", [&] {
           TKOLVEXTable& e = PlaceTable(empty);
           e.SetExclusive(true);
           e.Open();
           e.BeginBatchAppend();
           SetRow(e, v, 1, v.Good);
           e.AddBatchRow();
           SetRow(e, v, 2, v.Bad);
           e.AddBatchRow();
           e.EndBatchAppend();
         }, nullptr},
        {"a batch into a table with rows", [&] {
           t.SetExclusive(true);
           t.Open();
           t.BeginBatchAppend();
           SetRow(t, v, 4, v.Bad);
           t.AddBatchRow();
           t.EndBatchAppend();
         }, nullptr},
        {"a table stream", [&] {
           t.Open();
           db::TMemoryStream in;
           in.Write(bytes.data(), int64_t(bytes.size()));
           in.Seek(0, db::soBeginning);
           t.LoadFromStream(in);
         }, nullptr},
        {"INSERT", [&] { ExecWith(v, "INSERT INTO " + table + " (k, " + column + ") VALUES (5, " + v.Sql + ")"); },
         &v.Sql},
        {"UPDATE", [&] { ExecWith(v, "UPDATE " + table + " SET " + column + " = " + v.Sql + " WHERE k = 1"); },
         &v.Sql},
        {"INSERT ... SELECT",
         [&] {
           ExecWith(v, "INSERT INTO " + table + " (k, " + column + ") SELECT k + 10, " + v.SelectSql + " FROM " + table);
         },
         &v.SelectSql},
        {"SELECT ... INTO",
         [&] { ExecWith(v, "SELECT k, " + v.SelectSql + " AS " + column + " INTO " + into + " FROM " + table); },
         &v.SelectSql},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(way.Way);
      if (way.Sql != nullptr && way.Sql->empty()) continue;
      EXPECT_EQ(EngineCodeOf(way.Write), KOLVEX_INVALIDVALUE);
      if (t.CachingUpdates()) t.CancelCachedUpdates();
      if (t.InBatchAppend()) t.CancelBatchAppend();
      t.Close();
      t.SetExclusive(false);
      for (auto& other : tables)
        if (other.get() != &t) other->Close();
    }
    // An import file whose row carries the value's text.
    {
      SCOPED_TRACE("an import");
      const std::string file = dir.str() + "/import" + n + ".csv";
      std::ofstream(file) << "k," << column << "\n6," << v.Text << "\n";
      EXPECT_NE(ErrorOf([&] { t.ImportTable(file, ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.'); }), "");
    }
    EXPECT_EQ(Count(table), 1);
    EXPECT_EQ(Count(empty), 1);
    for (const std::string& name : {table, empty, into}) {
      TKOLVEXTable& check = PlaceTable(name);
      if (!check.Exists()) continue;
      SCOPED_TRACE(name);
      EXPECT_TRUE(check.VerifyTable());
    }
  }
}

TEST_F(InvalidValuesTest, EveryWayOfWritingRefusesEveryValueVerifyRejects) { EveryWayRefuses(); }

// The same through the database server: each way of writing reaches the server as its
// record, batch, stream, import or statement requests.
TEST_F(InvalidValuesTest, EveryWayOfWritingThroughTheServerRefusesEveryValueVerifyRejects) {
  InstallRemoteClientParts();
  testing_support::ServerFixture server(DBSRVR_PATH);
  ASSERT_NE(server.Port(), 0);
  auto* remote = new TKOLVEXSession(owner.get());
  remote->SetSessionName("Remote");
  remote->SetSessionType(stRemote);
  remote->SetRemoteAddress("127.0.0.1");
  remote->SetRemotePort(server.Port());
  remote->SetRemoteUser(testing_support::ServerFixture::WriterUser);
  remote->SetRemotePassword(testing_support::ServerFixture::WriterPassword);
  auto* database = new TKOLVEXDatabase(remote);
  database->SetSessionName("Remote");
  database->SetDatabaseName("RemoteBooks");
  database->SetRemoteDatabase(testing_support::ServerFixture::DatabaseName);
  database->Open();
  place_session = "Remote";
  place_database = "RemoteBooks";
  EveryWayRefuses();
  tables.clear();
  database->Close();
  // The tables were the server's.
  EXPECT_TRUE(std::filesystem::exists(server.DataPath() + "/v1.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/v1.dat"));
}

// A date, time or timestamp parameter whose date-time is no number, or lies past the
// calendar, has no day to pack: it is refused with the same error, naming the parameter,
// before the statement runs, whether it would be written or only compared.
TEST_F(InvalidValuesTest, ADateTimeParameterWithoutADayIsRefused) {
  Exec(std::string("CREATE TABLE v ") + kColumns);
  Exec("INSERT INTO v (k, s) VALUES (1, CAST('2024-04-01 10:00:00' AS TIMESTAMP))");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* What;
    std::function<void(TKOLVEXParam&)> Bind;
  } values[] = {
      {"NaN timestamp", [&](TKOLVEXParam& p) { p.SetAsDateTime(nan); }},
      {"infinite timestamp", [&](TKOLVEXParam& p) { p.SetAsDateTime(inf); }},
      {"timestamp after 9999-12-31", [&](TKOLVEXParam& p) { p.SetAsDateTime(1e300); }},
      {"NaN date", [&](TKOLVEXParam& p) { p.SetAsDate(nan); }},
      {"date before 0001-01-01", [&](TKOLVEXParam& p) { p.SetAsDate(-693594.0); }},
      {"infinite time", [&](TKOLVEXParam& p) { p.SetAsTime(-inf); }},
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.What);
    for (const std::string text : {"INSERT INTO v (k, s) VALUES (2, :p)", "SELECT k FROM v WHERE s = :p"}) {
      SCOPED_TRACE(text);
      TKOLVEXQuery q;
      q.SetSessionName("Tests");
      q.SetDatabaseName("Books");
      q.SetSQLText(text);
      value.Bind(*q.ParamByName("p"));
      try {
        if (text.rfind("SELECT", 0) == 0)
          q.Open();
        else
          q.ExecSQL();
        ADD_FAILURE() << "the parameter was taken";
      } catch (const EKOLVEXEngineError& e) {
        EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDVALUE);
        EXPECT_EQ(e.ErrorFieldName, "p");
      }
    }
  }
  EXPECT_EQ(Count("v"), 1);
}

}  // namespace invalid_values_test
}  // namespace kolvex::comp
