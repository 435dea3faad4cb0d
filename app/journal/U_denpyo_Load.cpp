// The load of a period's vouchers from another data folder, and its remembered settings
// (Regist row 220: S1 the folder, D1 and D2 the period).
#include "app/journal/U_denpyo_Load.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_GaugeView.h"
#include "app/journal/ToolForms.h"
#include "app/journal/VoucherImport.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using tools::Make;
using tools::MakeLabel;

const char* const kAllSources =
    "Select * From denpyou1 where hizuke>=:PM1 and hizuke<=:PM2 Order By hizuke,SNo,Sub_No";
const char* const kDepartmentSources =
    "Select * From denpyou1 where FlgT=:PM3 and hizuke>=:PM1 and hizuke<=:PM2 Order By hizuke,SNo,Sub_No";
// The point a test makes fail to see the load broken off between two lines.
const char* const kInsertPoint = "load insert";
constexpr int kRegistID = 220;

// The source query's lines as vouchers of department Bumon: a new voucher wherever the
// source number changes.
void AddVouchers(kolvex::comp::TKOLVEXQuery& Source, int Bumon, std::vector<TImportVoucher>& Vouchers,
                 int& Lines) {
  bool first = true;
  int previous = 0;
  for (Source.First(); !Source.Eof(); Source.Next()) {
    TJournalRow row = ReadJournalRow(Source);
    if (first || row.SNo != previous) {
      TImportVoucher v;
      v.Bumon = Bumon;
      Vouchers.push_back(std::move(v));
    }
    first = false;
    previous = row.SNo;
    row.Sub_No = static_cast<int>(Vouchers.back().Rows.size()) + 1;
    Vouchers.back().Rows.push_back(std::move(row));
    ++Lines;
  }
}

}  // namespace

Tdenpyo_Load::Tdenpyo_Load(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("denpyo_Load");
  SetCaption("伝票の読込");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 600, 420);

  MakeLabel(this, "読込先のデータフォルダの指定", 24, 20, 300);
  Edit1 = Make<ui::TEdit>(this, "Edit1", 24, 44, 420, 24);
  Button2 = Make<ui::TButton>(this, "Button2", 456, 40, 110, 32);
  Button2->SetCaption("参　照");
  MakeLabel(this, "期間指定", 24, 88, 100);
  DateEdit1 = Make<ui::TDateEdit>(this, "DateEdit1", 24, 112, 130, 24);
  MakeLabel(this, "～", 164, 116, 20);
  DateEdit2 = Make<ui::TDateEdit>(this, "DateEdit2", 190, 112, 130, 24);
  Memo1 = Make<ui::TMemo>(this, "Memo1", 24, 152, 542, 150);
  Memo1->SetReadOnly(true);
  Memo1->SetTabStop(false);
  for (const char* line :
       {"データフォルダを会計事務所に預けている間は、別のデータフォルダで伝票の入力を続けます。",
        "会計事務所から戻ったデータフォルダを現在のデータフォルダとして開き、",
        "預けている間に入力した伝票（取り決めた日付以降）を、この画面で別のデータフォルダから読み込みます。",
        "読込先のデータフォルダと期間を指定して、実行してください。"})
    Memo1->Lines().Add(line);
  Button1 = Make<ui::TButton>(this, "Button1", 24, 320, 140, 36);
  Button1->SetCaption("実　　行");

  Edit1->SetTabOrder(0);
  Button2->SetTabOrder(1);
  DateEdit1->SetTabOrder(2);
  DateEdit2->SetTabOrder(3);
  Button1->SetTabOrder(4);

  denpyou1TB = tools::NewTable(this, "denpyou1TB", "AAA", "denpyou1");
  denpyou1TB->SetIndexFieldNames("SNo;Sub_No");
  Query1 = tools::NewQuery(this, "Query1", "AAA", kAllSources);
  BumonTB = tools::NewTable(this, "BumonTB", "AAA", "BUMON");
  BumonTB->SetFilter("code>0");

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
}

Tdenpyo_Load::~Tdenpyo_Load() {
  Destroying();
  tools::CloseDataSets(*this);
}

void Tdenpyo_Load::FormShow() {
  DateEdit1->SetDate(rtl::Date());
  DateEdit2->SetDate(rtl::Date());
  if (tools::FindRegistRow(kRegistID) && !DM->RegTB->FieldByName("D1")->IsNull()) {
    Edit1->SetText(DM->RegTB->FieldByName("S1")->AsString());
    DateEdit1->SetDate(DM->RegTB->FieldByName("D1")->AsDateTime());
    DateEdit2->SetDate(DM->RegTB->FieldByName("D2")->AsDateTime());
  }
}

void Tdenpyo_Load::FormClose() {
  // The folder is remembered whole or not at all: a cut path names another folder. One
  // too long for the column keeps the folder remembered before, and the user is told.
  const std::string refusal = StoredPathRefusal(Edit1->Text());
  if (!refusal.empty())
    ui::MessageDlg(refusal + "\r読込先のデータフォルダは記録していません。", ui::mtWarning, ui::mbOKOnly);
  tools::EditRegistRow(kRegistID);
  TKOLVEXTable& reg = *DM->RegTB;
  if (refusal.empty()) reg.FieldByName("S1")->SetAsString(Edit1->Text());
  for (auto [name, edit] : {std::pair{"D1", DateEdit1}, std::pair{"D2", DateEdit2}}) {
    if (edit->Date() == 0) reg.FieldByName(name)->Clear();
    else reg.FieldByName(name)->SetAsDateTime(edit->Date());
  }
  PostSettingsRow(reg);
  tools::BackToProgramDir();
}

void Tdenpyo_Load::Button2Click() {
  std::string folder = Edit1->Text();
  if (ui::SelectDirectory("フォルダ参照", "", folder)) Edit1->SetText(folder);
}

void Tdenpyo_Load::Button1Click() {
  if (!ui::ConfirmChange("この処理を実行すると、読込先データから期間指定された伝票を読込ます。実行する前には必ず、"
                     "バックアップを取ってください。実行してもよいですか。", ui::mtWarning, ui::mbYesNoCancel))
    return;

  if (rtl::Trim(Edit1->Text()).empty()) {
    ui::ShowMessage("読込先のデータフォルダを指定してください。");
    return;
  }
  // The source is read whole before anything is written: a folder without a journal
  // fails here with the engine's message.
  TKOLVEXQuery& source = *Query1;
  source.Close();
  source.SetDatabaseName(Edit1->Text());
  auto run = [&](const char* SQL, std::optional<int> Bumon) {
    source.Close();
    source.SetSQLText(SQL);
    source.ParamByName("PM1")->SetAsDateTime(DateEdit1->Date());
    source.ParamByName("PM2")->SetAsDateTime(DateEdit2->Date());
    if (Bumon) source.ParamByName("PM3")->SetAsInteger(*Bumon);
    source.Open();
  };
  std::vector<TImportVoucher> vouchers;
  int total = 0, loaded = 0;
  run(kAllSources, std::nullopt);
  if (SNoPerBumon == 0) {
    AddVouchers(source, 0, vouchers, total);
    loaded = total;
  } else {
    for (source.First(); !source.Eof(); source.Next()) ++total;
    // Source lines go to the department of the same number; the current folder's
    // departments are its BUMON rows, codes 0 to count - 1.
    BumonTB->SetFiltered(false);
    BumonTB->Open();
    const int departments = BumonTB->RecordCount();
    BumonTB->Close();
    for (int d = 0; d < departments; ++d) {
      run(kDepartmentSources, d);
      AddVouchers(source, d, vouchers, loaded);
    }
  }
  source.Close();

  // The source's vouchers pass the voucher form's checks against this folder's chart and
  // year before anything is written.
  const TVoucherFacts facts;
  for (TImportVoucher& v : vouchers) {
    const int number = v.Rows.front().SNo;
    const std::string reason = CheckWholeVoucher(v.Rows, facts, FiscalStart);
    if (!reason.empty()) {
      ui::MessageDlg("読込先の伝票番号【" + std::to_string(number) + "】の伝票は読み込めません。\r" + reason +
                         "\r伝票は読み込んでいません。",
                     ui::mtError, ui::mbOKOnly);
      return;
    }
    KeepResponsive();
  }

  const TImportResult result = WriteImportVouchers(*denpyou1TB, vouchers, SNoPerBumon, kInsertPoint);
  if (!result.Refusal.empty()) {
    ui::MessageDlg(result.Refusal + "\r伝票は読み込んでいません。", ui::mtError, ui::mbOKOnly);
    return;
  }
  std::string message = std::to_string(result.Posted) + "件の仕訳の読み込みが完了しました。\r" +
                        "二度読み込みをすると、重複読込になりますのでご注意ください。";
  // Lines of a department the current folder does not have are not loaded; the user is
  // told how many.
  if (total > loaded)
    message += "\rこのデータフォルダにない部門の仕訳" + std::to_string(total - loaded) + "件は読み込んでいません。";
  ui::ShowMessage(message);
  Close();
}

}  // namespace app
