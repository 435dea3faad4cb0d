// The books the journal tests share, and the aggregation and books tests after them: a
// small fiscal year built over the application fixture (app/core/app_testing.h).
//
// JournalFixture gives each test, besides what AppFixture gives:
//   - the year header: 法人名 "テスト寺", 会計期首 2024-04-01, 自期日 2024-04-01, 至期日
//     2025-03-31, one numbering sequence (PM1 0), western dates (PM2 1), the general tax
//     method (PM3 0), 20 lines a voucher (PM5 0);
//   - departments in BUMON of the data and of the work folder: 0 "合　計" (summary, the
//     automatic apportionment), the input departments 1 "本堂", 2 "庫裏", 3 "墓地" and
//     the summary department 4 "別院";
//   - the chart, in kamoku and in Mkamoku of every department 0-4 (FlgA 0 unless said):
//       10100 現金       FlgB 1, FlgC 0, FlgG 1
//       10200 普通預金   FlgB 1, FlgC 0, FlgG 1, FlgD 1 with sub-accounts 001 本店, 002 支店
//       21000 未払金     FlgB 1, FlgC 1
//       41000 寄付金収入 FlgB 2, FlgC 1
//       52000 事業費     FlgA 1 (a heading), FlgB 2, FlgC 0
//       52100 消耗品費   FlgB 2, FlgC 0, FlgF 1
//       52200 通信費     FlgB 2, FlgC 0, FlgF 1
//       52300 水道光熱費 FlgB 2, FlgC 0, FlgF 1; apportioned: anbunwari 合計 1000,
//                        departments 1/2/3 at 333/333/334
//     every account with FlgJ 1 (shown in the account picker);
//   - nothing in the journal, no department made current, the voucher form's globals
//     reset.
//
// Builders: AddJournalAccount (an account in kamoku and every department's Mkamoku),
// SetDeptAccount and SetYearHeader (edit rows the fixture made), NumberPerDepartment,
// AddLine and AddVoucher (journal lines with NULL wherever a value is not given).
// OpenBooks(d) does what the program does before a voucher form opens: the tax
// constants and line count from the header, department d made current. Readers:
// JournalRows (denpyou1 in key order, every column as text) for before/after comparisons.
// WithVoucherForm(Act) opens the voucher form as its callers do (created, shown
// modally, released) and runs Act while it is open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_testing.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input3_VoucherList.h"
#include "engine/components/session.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_ctrl_grid.h"
#include "platform/ui/page_control.h"

namespace app::testing {

// One stored line of denpyou1; every value left unset is stored as NULL.
struct JournalLine {
  int SNo = 1;
  int Sub_No = 1;
  rtl::TDateTime hizuke = rtl::EncodeDate(2024, 4, 1);
  std::string Lcode = {}, LHcode = {};
  std::optional<double> Lkingaku = {};
  std::string Rcode = {}, RHcode = {};
  std::optional<double> Rkingaku = {};
  std::string tekiyou1 = {}, tekiyou2 = {};
  std::optional<int> LflgS = {}, RflgS = {}, FlgT = {}, FlgU = {}, FlgV = {}, FlgW = {};
};

// The globals of the voucher form's unit back at their start values.
inline void ResetJournalGlobals() {
  VoucherLineArray.clear();
  FormBumonID = 0;
  FormBumonCode.clear(), FormBumonName.clear();
  VoucherYear = VoucherMonth = VoucherDay = 0;
  DenpyoNoToOpen.clear();
  FullShowPending = 0;
}

class JournalFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ResetJournalGlobals();
    AddRow("AAA", "Head",
           {{"法人名", "テスト寺"},
            {"会計期首", db::Variant::Date(rtl::EncodeDate(2024, 4, 1))},
            {"自期日", db::Variant::Date(rtl::EncodeDate(2024, 4, 1))},
            {"至期日", db::Variant::Date(rtl::EncodeDate(2025, 3, 31))},
            {"PM1", int32_t(0)},
            {"PM2", int32_t(1)},
            {"PM3", int32_t(0)},
            {"PM4", int32_t(0)},
            {"PM5", int32_t(0)}});
    struct Department {
      int code;
      const char* name;
      bool input;
    };
    for (const Department& d : {Department{0, "合　計", false}, Department{1, "本堂", true},
                                Department{2, "庫裏", true}, Department{3, "墓地", true},
                                Department{4, "別院", false}}) {
      AddDepartment(d.code, d.name, d.input);
      FieldValues work = {{"code", int32_t(d.code)}, {"Bumonmei", std::string(d.name)}};
      if (d.input) work.push_back({"F1", int32_t(1)});
      AddRow("WWW", "BUMON", work);
    }
    using V = FieldValues;
    AddJournalAccount("10100", "現金", V{{"FlgB", int16_t(1)}, {"FlgC", int16_t(0)}, {"FlgG", int16_t(1)}});
    AddJournalAccount("10200", "普通預金",
                      V{{"FlgB", int16_t(1)}, {"FlgC", int16_t(0)}, {"FlgG", int16_t(1)}, {"FlgD", int16_t(1)}});
    AddJournalAccount("21000", "未払金", V{{"FlgB", int16_t(1)}, {"FlgC", int16_t(1)}});
    AddJournalAccount("41000", "寄付金収入", V{{"FlgB", int16_t(2)}, {"FlgC", int16_t(1)}});
    AddJournalAccount("52000", "事業費", V{{"FlgA", int16_t(1)}, {"FlgB", int16_t(2)}, {"FlgC", int16_t(0)}});
    AddJournalAccount("52100", "消耗品費", V{{"FlgB", int16_t(2)}, {"FlgC", int16_t(0)}, {"FlgF", int16_t(1)}});
    AddJournalAccount("52200", "通信費", V{{"FlgB", int16_t(2)}, {"FlgC", int16_t(0)}, {"FlgF", int16_t(1)}});
    AddJournalAccount("52300", "水道光熱費", V{{"FlgB", int16_t(2)}, {"FlgC", int16_t(0)}, {"FlgF", int16_t(1)}});
    AddSubAccount("10200", "001", "本店", kDepartments);
    AddSubAccount("10200", "002", "支店", kDepartments);
    AddRatioRow("52300", "水道光熱費", {333, 333, 334});
  }

  // Every department of the fixture, the ones that get per-department account rows.
  inline static const std::vector<int> kDepartments = {0, 1, 2, 3, 4};

  // An account in the year's kamoku and in Mkamoku of every department, FlgA 0 and FlgJ 1
  // unless Flags say otherwise.
  void AddJournalAccount(const std::string& Code, const std::string& Name, const FieldValues& Flags = {}) {
    FieldValues v = {{"FlgA", int16_t(0)}, {"FlgJ", int16_t(1)}};
    for (const auto& f : Flags) {
      auto same = [&](const auto& g) { return g.first == f.first; };
      std::erase_if(v, same);
      v.push_back(f);
    }
    AddAccount(Code, Name, v);
    for (int b : kDepartments) AddDeptAccount(b, Code, Name, v);
  }

  // Sets columns of a department's account row (期首繰越, 予算 and the like).
  void SetDeptAccount(int Bumon, const std::string& Code, const FieldValues& Values) {
    TKOLVEXTable& t = Table("AAA", "Mkamoku");
    t.Open();
    ASSERT_TRUE(t.FindKey({db::Variant(int16_t(Bumon)), db::Variant(Code)})) << Bumon << " " << Code;
    t.Edit();
    for (const auto& [name, value] : Values) t.FieldByName(name)->SetAsVariant(value);
    t.Post();
    t.Close();
  }

  // Sets columns of the year header's one row.
  void SetYearHeader(const FieldValues& Values) {
    TKOLVEXTable& t = Table("AAA", "Head");
    t.Open();
    t.Edit();
    for (const auto& [name, value] : Values) t.FieldByName(name)->SetAsVariant(value);
    t.Post();
    t.Close();
  }

  // Voucher numbers run per department (year PM1 1).
  void NumberPerDepartment() { SetYearHeader({{"PM1", int32_t(1)}}); }

  // Stores one journal line.
  void AddLine(const JournalLine& L) {
    FieldValues v = {{"SNo", int32_t(L.SNo)},
                     {"Sub_No", int32_t(L.Sub_No)},
                     {"hizuke", db::Variant::Date(L.hizuke)}};
    for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"Lcode", &L.Lcode},
                                     {"LHcode", &L.LHcode},
                                     {"Rcode", &L.Rcode},
                                     {"RHcode", &L.RHcode},
                                     {"tekiyou1", &L.tekiyou1},
                                     {"tekiyou2", &L.tekiyou2}})
      if (!text->empty()) v.push_back({name, *text});
    if (L.Lkingaku) v.push_back({"Lkingaku", db::Variant(db::DoubleToCurrency(*L.Lkingaku))});
    if (L.Rkingaku) v.push_back({"Rkingaku", db::Variant(db::DoubleToCurrency(*L.Rkingaku))});
    for (const auto& [name, flag] : {std::pair<const char*, const std::optional<int>*>{"LflgS", &L.LflgS},
                                     {"RflgS", &L.RflgS},
                                     {"FlgT", &L.FlgT},
                                     {"FlgU", &L.FlgU},
                                     {"FlgV", &L.FlgV},
                                     {"FlgW", &L.FlgW}})
      if (*flag) v.push_back({name, int16_t(**flag)});
    AddRow("AAA", "denpyou1", v);
  }

  // A one-line voucher of department Bumon: Debit / Credit, Amount on both sides.
  void AddVoucher(int SNo, int Bumon, const std::string& Debit, const std::string& Credit,
                  double Amount, const std::string& Text = "",
                  rtl::TDateTime Date = rtl::EncodeDate(2024, 5, 1)) {
    AddLine({.SNo = SNo, .hizuke = Date, .Lcode = Debit, .Lkingaku = Amount, .Rcode = Credit,
             .Rkingaku = Amount, .tekiyou1 = Text, .FlgT = Bumon, .FlgW = 0});
  }

  // What the program has done when the voucher form is opened for department Bumon: the
  // constants of the year header, the department current, new-voucher mode.
  void OpenBooks(int Bumon) {
    DM->ConstInitil();
    DM->heigouShow = 1;
    ASSERT_TRUE(SelectDepartment(Bumon));
    DM->heigouShow = 0;
    VoucherEntryFlag = 1;
  }

  // What a second program on the same year has done before its voucher form opens: its own
  // work folder (WK<Process>), the data module on the year, the work tables, department Bumon.
  void OpenAsProgram(int Process, int Bumon) {
    const std::filesystem::path work = program.path() / ("WK" + std::to_string(Process));
    std::filesystem::create_directories(work / "private");
    WorkDir = work.string() + "/";
    DataDir = data.str();
    DM = new TDM(nullptr);
    DM->KOLVEXSession1->SetPrivateDir((work / "private").string());
    DM->DataPath();
    MakeTable = ui::TForm::Create<TMakeTable>(nullptr);
    MakeTable->MkTableW();
    OpenBooks(Bumon);
  }

  // Opens the voucher form as its callers do and runs Act on it while it is shown; Act
  // may close it itself (a modal result set, or Close()). Its voucher list reads two
  // vouchers at a time, so that the few vouchers of a test already move the list's window
  // as a year's thousands do.
  void WithVoucherForm(const std::function<void(TInput3&)>& Act) {
    TInput3* form = ui::TForm::Create<TInput3>(nullptr);
    form->QrySNo->SetWindowStep(2);
    driver.AnswerModal<TInput3>([&](TInput3& f) {
      Act(f);
      if (f.ModalResult() != ui::mrNone) return;
      // Lines the test typed and left unsaved are dropped, as the user answers the
      // form's question before it closes.
      if (f.HasTypedLines()) driver.AnswerBox(ui::mrYes);
      f.SetModalResult(ui::mrOk);
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  // denpyou1 in key order, every column as text (an empty field as "").
  std::vector<Row> JournalRows(const std::string& Where = "") {
    return QueryRows("AAA", "SELECT * FROM denpyou1" + (Where.empty() ? "" : " WHERE " + Where) +
                                " ORDER BY SNo, Sub_No");
  }

  // The debit and credit amount of every line in key order, in ten thousandths of a yen
  // as the journal gives them back (not through a text).
  std::vector<int64_t> JournalAmounts() {
    kolvex::comp::TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("AAA");
    q.SetSQLText("SELECT SNo, Sub_No, Lkingaku, Rkingaku FROM denpyou1 ORDER BY SNo, Sub_No");
    q.Open();
    std::vector<int64_t> amounts;
    for (; !q.Eof(); q.Next())
      for (int i = 2; i < 4; ++i) amounts.push_back(q.Fields()[i]->AsCurrency().Value);
    q.Close();
    return amounts;
  }
};

}  // namespace app::testing
