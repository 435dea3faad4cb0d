// The cash book's balance figures (carried forward, receipts, payments, balance), its
// printed list over the shown rows, the export to the spreadsheet program and the link
// to the help document.
//
// The figures are summed from denpyou1 itself, not from the list: they take every line of
// the account (and sub-account) in the department, also the one-sided lines of compound
// vouchers that the list does not show. Each load of the list shows them anew, so that
// they are never blank nor another list's; the recalculation writes the list back first.
#include <cmath>

#include "app/core/LibMail.h"
#include "app/core/LibXGrid.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/journal/U_input4.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/format.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

// No footer figure prints smaller than this, where it stops being read at a glance.
constexpr double kFooterFontMin = 5;

const char* const kOpeningSQL = "Select \"期首繰越\" From Mkamoku  Where code=:PM1 and B_ID=:PM2 ";
const char* const kOpeningHojoSQL =
    "Select \"期首繰越\" From Mhojokamoku  Where kamoku_CD=:PM1 and hojo_CD=:PM3 and B_ID=:PM2 ";
const char* const kDebitsBeforeSQL =
    "Select Sum(Lkingaku) As KLkei From denpyou1  Where Lcode=:PM1 and hizuke>=:PM2 and hizuke<=:PM3 and FlgT=:PM4 ";
const char* const kDebitsBeforeHojoSQL =
    "Select Sum(Lkingaku) As KLkei From denpyou1  Where Lcode=:PM1 and LHcode=:PM5 and hizuke>=:PM2 and "
    "hizuke<=:PM3 and FlgT=:PM4 ";
const char* const kCreditsBeforeSQL =
    "Select Sum(Rkingaku) As KRkei From denpyou1  Where Rcode=:PM1 and hizuke>=:PM2 and hizuke<=:PM3 and FlgT=:PM4 ";
const char* const kCreditsBeforeHojoSQL =
    "Select Sum(Rkingaku) As KRkei From denpyou1  Where Rcode=:PM1 and RHcode=:PM5 and hizuke>=:PM2 and "
    "hizuke<=:PM3 and FlgT=:PM4 ";
const char* const kReceiptsSQL =
    "Select Sum(Lkingaku) As Lkei , Count(*) As kensu from denpyou1  Where Lcode=:PM1 and hizuke>=:PM2 and "
    "hizuke<=:PM3 and FlgT=:PM4 ";
const char* const kReceiptsHojoSQL =
    "Select Sum(Lkingaku) As Lkei , Count(*) As kensu from denpyou1  Where Lcode=:PM1 and LHcode=:PM5 and "
    "hizuke>=:PM2 and hizuke<=:PM3 and FlgT=:PM4 ";
const char* const kPaymentsSQL =
    "Select Sum(Rkingaku) As Rkei from denpyou1  Where Rcode=:PM1 and hizuke>=:PM2 and hizuke<=:PM3 and FlgT=:PM4 ";
const char* const kPaymentsHojoSQL =
    "Select Sum(Rkingaku) As Rkei from denpyou1  Where Rcode=:PM1 and RHcode=:PM5 and hizuke>=:PM2 and "
    "hizuke<=:PM3 and FlgT=:PM4 ";

const char* const kFigureFormat = "%10.0n";
const char* const kHelpQuestion = "インターネットへ接続　説明書を表示します。";
const char* const kHelpDocument = "manual/genyokin.pdf";
const char* const kReportTemplate = "input4";

using TParamValues = std::vector<std::pair<std::string, db::Variant>>;

std::string Figure(int64_t Yen) { return rtl::Format(kFigureFormat, {static_cast<double>(Yen)}); }

}  // namespace

void Tinput4::CreatePrintParts() {
  SumQry = new kolvex::comp::TKOLVEXQuery(this);
  SumQry->SetName("SumQry");
  SumQry->SetSessionName("BBB");
  SumQry->SetDatabaseName("AAA");
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource(kReportTemplate);
  frxDBDataset1 = std::make_unique<report::TReportDataSet>("frxDBDataset1", InputMoto);
  frxReport1->AddDataSet(frxDBDataset1.get());
  LibMail1 = new TLibMail(this);
  LibMail1->SetName("LibMail1");
  LibMail1->SetHomePageAddress(SiteAddress(kHelpDocument));
}

// The first value of the query's one row in whole yen; no row, or an empty sum, is 0.
int64_t Tinput4::SumOf(const std::string& SQL, const TParamValues& Params) {
  SumQry->Close();
  SumQry->SetSQLText(SQL);
  for (const auto& [name, value] : Params) {
    kolvex::comp::TKOLVEXParam& p = *SumQry->ParamByName(name);
    if (value.Type() == db::varString) p.SetAsString(value.AsString());
    else if (value.Type() == db::varDate) p.SetAsDate(value.AsDateTime());
    else p.SetAsInteger(value.AsInteger());
  }
  SumQry->Open();
  int64_t yen = 0;
  if (!SumQry->IsEmpty()) {
    const db::TField& f = *SumQry->Fields()[0];
    if (!f.IsNull()) yen = f.AsCurrency().Value / rtl::Currency::Scale;
  }
  SumQry->Close();
  return yen;
}

void Tinput4::Button7Click() {
  // The figures are worked out also when the list could not be written back: they then
  // leave out what the list holds unwritten.
  putdata();
  ShowBalances();
}

void Tinput4::ShowBalances() {
  TKOLVEXTable& head = *DM->MHead;
  const bool headOpen = head.Active();
  if (!headOpen) head.Open();
  const rtl::TDateTime yearStart = head.FieldByName("会計期首")->AsDateTime();
  if (!headOpen) head.Close();

  const std::string code = Edit1->Text(), hojo = Edit2->Text();
  const db::Variant bumon(int32_t(std::stoi(CashBumonCode)));
  const bool withHojo = !hojo.empty();
  FBalances = {};
  FBalances.Opening = withHojo ? SumOf(kOpeningHojoSQL, {{"PM1", db::Variant(code)},
                                                         {"PM3", db::Variant(hojo)},
                                                         {"PM2", bumon}})
                               : SumOf(kOpeningSQL, {{"PM1", db::Variant(code)}, {"PM2", bumon}});
  auto sum = [&](const char* Plain, const char* PerHojo, rtl::TDateTime From, rtl::TDateTime To) {
    TParamValues params = {{"PM1", db::Variant(code)},
                           {"PM2", db::Variant::Date(From)},
                           {"PM3", db::Variant::Date(To)},
                           {"PM4", bumon}};
    if (withHojo) params.push_back({"PM5", db::Variant(hojo)});
    return SumOf(withHojo ? PerHojo : Plain, params);
  };
  const rtl::TDateTime first = std::floor(DateEdit1->Date()), last = std::floor(DateEdit2->Date());
  const int64_t debitsBefore = sum(kDebitsBeforeSQL, kDebitsBeforeHojoSQL, yearStart, first - 1);
  const int64_t creditsBefore = sum(kCreditsBeforeSQL, kCreditsBeforeHojoSQL, yearStart, first - 1);
  FBalances.Receipts = sum(kReceiptsSQL, kReceiptsHojoSQL, first, last);
  FBalances.Payments = sum(kPaymentsSQL, kPaymentsHojoSQL, first, last);
  FBalances.Carried = FBalances.Opening + debitsBefore - creditsBefore;
  FBalances.Balance = FBalances.Carried + FBalances.Receipts - FBalances.Payments;

  Label12->SetCaption(Figure(FBalances.Carried));
  Label13->SetCaption(Figure(FBalances.Receipts));
  Label14->SetCaption(Figure(FBalances.Payments));
  Label15->SetCaption(Figure(FBalances.Balance));
}

void Tinput4::Button8Click() {
  putdata();
  if (WriteBackStopped()) return;
  Button7Click();
  report::TReport& r = *frxReport1;
  r.Memo("MemoTitle").Text = DBLookupComboBox1->Text() + "    " + DBLookupComboBox2->Text();
  r.Memo("MemoKurikosi").Text = "繰越金" + Label12->Caption() + "円";
  r.Memo("MemoShunyu").Text = "収入合計" + Label13->Caption() + "円";
  r.Memo("MemoShishutsu").Text = "支出合計" + Label14->Caption() + "円";
  r.Memo("MemoZandaka").Text = "残高" + Label15->Caption() + "円";
  // A total of 15 digits with its caption and 「円」 is one line: it prints smaller in its
  // cell rather than wrap 「円」 under the figure.
  for (const char* name : {"MemoKurikosi", "MemoShunyu", "MemoShishutsu", "MemoZandaka"}) {
    report::TReportObject& memo = r.Memo(name);
    if (memo.Parent != nullptr) memo.Font = memo.Parent->Font;
    memo.ParentFont = false;
    memo.Font = report::OneLineFont(memo.Font, memo.Text, memo.Width - 2 * memo.GapX, kFooterFontMin);
  }
  r.ShowReport();
}

void Tinput4::Button9Click() { DBGrid1->CopyExcel(); }

void Tinput4::Label7DblClick() {
  if (ui::MessageDlg(kHelpQuestion, ui::mtWarning, ui::mbYesCancel) == ui::mrYes) LibMail1->GoHomePage();
}

}  // namespace app
