// Test fixture of the chart tools: a data folder with two departments, accounts with their
// department rows, fund-statement accounts, sub-accounts, a ratio row and vouchers on both
// sides, and a work folder with learned descriptions, templates and voucher work rows;
// and a snapshot of every table that stores an account code.
#pragma once

#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "app/core/app_testing.h"
#include "platform/ui/control.h"

namespace app::testing {

// Every table and column that stores an account code, by database.
struct CodeColumn {
  const char* Database;
  const char* Table;
  const char* Column;
};
inline const std::vector<CodeColumn>& CodeColumns() {
  static const std::vector<CodeColumn> columns = {
      {"AAA", "kamoku", "code"},        {"AAA", "Mkamoku", "code"},
      {"AAA", "kamoku2", "code"},       {"AAA", "Mkamoku2", "code"},
      {"AAA", "hojokamoku", "kamoku_CD"}, {"AAA", "Mhojokamoku", "kamoku_CD"},
      {"AAA", "anbunwari", "code"},     {"AAA", "denpyou1", "Lcode"},
      {"AAA", "denpyou1", "Rcode"},     {"WWW", "TEKIYOU", "code1"},
      {"WWW", "TEKIYOU", "code2"},      {"WWW", "WKTBL0", "code1"},
      {"WWW", "WKTBL1", "code1"},       {"WWW", "WKTBL1", "code2"},
      {"WWW", "DMem", "Lcode"},         {"WWW", "DMem", "Rcode"}};
  return columns;
}

inline void ClickControl(ui::TControl* Control) {
  QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(Control->Width() / 2, Control->Height() / 2));
}

class ChartFixture : public AppFixture {
 protected:
  // One account with everything that can carry its code; Serial is its fund-statement
  // serial number.
  void SeedAccount(const std::string& Code, int Serial, int Voucher) {
    AddAccount(Code, "科目" + Code, {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgD", int32_t(1)}});
    for (int b : {1, 2}) AddDeptAccount(b, Code, "科目" + Code, {{"予算", db::Variant(db::DoubleToCurrency(1000 * b))}});
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(Serial)}, {"科目名", "資金" + Code}, {"code", Code}, {"FlgC", int32_t(0)}});
    for (int b : {1, 2})
      AddRow("AAA", "Mkamoku2", {{"B_ID", int32_t(b)}, {"SNo", int32_t(Serial)}, {"code", Code}});
    AddSubAccount(Code, "001", "補助" + Code, {1, 2});
    AddRatioRow(Code, "科目" + Code, {600, 400});
    VoucherLine debit;
    debit.SNo = Voucher, debit.Sub_No = 1, debit.Lcode = Code, debit.Rcode = "1000", debit.Lkingaku = 100;
    VoucherLine credit;
    credit.SNo = Voucher, credit.Sub_No = 2, credit.Lcode = "1000", credit.Rcode = Code, credit.Rkingaku = 100;
    AddVoucherLine(debit);
    AddVoucherLine(credit);
    AddRow("WWW", "TEKIYOU", {{"code1", Code}, {"code2", ""}, {"RenNo", int32_t(1)}, {"摘要名", "摘要" + Code}});
    AddRow("WWW", "TEKIYOU", {{"code1", "1000"}, {"code2", Code}, {"RenNo", int32_t(1)}, {"摘要名", "相手" + Code}});
    AddRow("WWW", "WKTBL0", {{"renNo", int32_t(Voucher)}, {"code1", Code}});
    AddRow("WWW", "WKTBL1", {{"code1", Code}, {"renNo", int32_t(1)}, {"code2", Code}});
    AddRow("WWW", "DMem", {{"GID", int32_t(1)}, {"SNo", int32_t(Voucher)}, {"Sub_No", int32_t(1)}, {"Lcode", Code}, {"Rcode", Code}});
  }

  void SeedDepartments() {
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本部", true, 1);
    AddDepartment(2, "施設", true, 1);
  }

  // For each code column, how many rows hold Code.
  std::map<std::string, int> Holders(const std::string& Code) {
    std::map<std::string, int> n;
    for (const CodeColumn& c : CodeColumns())
      n[std::string(c.Table) + "." + c.Column] =
          static_cast<int>(QueryRows(c.Database, std::string("SELECT ") + c.Column + " FROM " + c.Table +
                                                     " WHERE " + c.Column + "='" + Code + "'")
                               .size());
    return n;
  }

  // Every row of every table that stores codes, as text.
  std::map<std::string, std::vector<Row>> Snapshot() {
    std::map<std::string, std::vector<Row>> s;
    for (const CodeColumn& c : CodeColumns())
      s[c.Table] = QueryRows(c.Database, std::string("SELECT * FROM ") + c.Table);
    return s;
  }
};

}  // namespace app::testing
