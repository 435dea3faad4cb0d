// A value no field of its type holds (a NaN float or timestamp) is refused when the
// component's fields or an SQL statement write it: the engine error names the field, and
// the table keeps no such row for verify to find.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "engine/core/engine_error.h"
#include "platform/dataset/fields.h"

namespace kolvex::comp {
namespace invalid_values_test {

using testing_tables::ErrorOf;

class InvalidValuesTest : public testing_tables::BooksFixture {
 protected:
  void Exec(const std::string& Text, const std::function<void(TKOLVEXQuery&)>& Bind = nullptr) {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText(Text);
    if (Bind) Bind(q);
    q.ExecSQL();
  }
};

TEST_F(InvalidValuesTest, FieldsAndStatementsRefuseANaNFloatOrTimestamp) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Exec("CREATE TABLE v (k INTEGER, r FLOAT, s TIMESTAMP, PRIMARY KEY (k))");
  Exec("INSERT INTO v (k, r, s) VALUES (1, 0.5, CAST('2024-04-01 10:00:00' AS TIMESTAMP))");
  TKOLVEXTable& t = NewTable("v");
  t.Open();
  for (const char* column : {"r", "s"}) {
    SCOPED_TRACE(column);
    // The component's fields, appending and changing (a timestamp field's setter may
    // refuse the value itself).
    EXPECT_NE(ErrorOf([&] {
                t.Append();
                t.FieldByName("k")->SetAsInteger(2);
                t.FieldByName(column)->SetAsFloat(nan);
                t.Post();
              }),
              "");
    t.Cancel();
    t.First();
    EXPECT_NE(ErrorOf([&] {
                t.Edit();
                t.FieldByName(column)->SetAsFloat(nan);
                t.Post();
              }),
              "");
    t.Cancel();
    // A statement's parameter.
    const std::string name = column;
    auto nanParam = [&](TKOLVEXQuery& q) { q.ParamByName("p")->SetAsFloat(nan); };
    EXPECT_NE(ErrorOf([&] { Exec("INSERT INTO v (k, " + name + ") VALUES (3, :p)", nanParam); }), "");
    EXPECT_NE(ErrorOf([&] { Exec("UPDATE v SET " + name + " = :p WHERE k = 1", nanParam); }), "");
  }
  t.Close();
  TKOLVEXQuery q;
  q.SetSessionName("Tests");
  q.SetDatabaseName("Books");
  q.SetSQLText("SELECT COUNT(*), SUM(r) FROM v");
  q.Open();
  EXPECT_EQ(q.FieldByNumber(1)->AsInteger(), 1);
  EXPECT_EQ(q.FieldByNumber(2)->AsFloat(), 0.5);
  q.Close();
  // The float column's refusals name the engine's error and the field.
  t.Open();
  t.Append();
  t.FieldByName("k")->SetAsInteger(4);
  t.FieldByName("r")->SetAsFloat(nan);
  EXPECT_EQ(testing_tables::EngineCodeOf([&] { t.Post(); }), KOLVEX_INVALIDVALUE);
  t.Cancel();
}

}  // namespace invalid_values_test
}  // namespace kolvex::comp
