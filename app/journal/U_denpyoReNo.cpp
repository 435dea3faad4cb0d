// The account code reassignment through Conv$$, and the window's hidden commands.
#include "app/journal/U_denpyoReNo.h"

#include <tuple>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "app/core/ImportChecks.h"
#include "app/core/ErrorText.h"
#include "app/core/MylibISAM2.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "app/journal/ToolForms.h"
#include "app/journal/VoucherImport.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using tools::Make;
using tools::MakeLabel;

const char* const kMappingFile = "科目コード変換対応表.CSV";
const char* const kBadNumber = "入力数値が不正です。";
const char* const kDone = "終了しました。";
// Bounds both the columns of Conv$$ and the codes read from a CSV, so the import check and the
// table have to change together.
constexpr int kCodeWidth = 5;

// An integer typed into Edit within [Low, High].
bool NumberIn(const ui::TEdit& Edit, int Low, int High, int32_t& Value) {
  // The range is tested only after the text has converted, so an empty or non-numeric edit fails
  // without a look at Value. Callers use Value only when this returns true. Both bounds are
  // allowed.
  return rtl::TryStrToInt(rtl::Trim(Edit.Text()), Value) && Value >= Low && Value <= High;
}

// Sub-account codes are matched as text in the journal, so a typed 1 has to become "001" and 12
// "012" before it is compared or stored. The callers' limit of 999 keeps the result at three
// characters.
std::string ThreeDigits(int Value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.3d", Value);
  return digits;
}

}  // namespace

TdenpyoReNo::TdenpyoReNo(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("denpyoReNo");
  SetCaption("伝票の科目コードの付替");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 520, 520);

  // ---- the mapping table
  MakeLabel(this, "変更前の科目コードと変更後の科目コードを入力してください。", 16, 12, 480);
  ConvTB = tools::NewTable(this, "ConvTB", "WWW", "Conv$$");
  // Set as a hook because the table is closed and opened again during the window's life, by
  // MakeConvTable and around the CSV output; the labels are put back at each opening.
  ConvTB->AfterOpen = [this](db::TDataSet&) {
    ConvTB->FieldByName("OldCode")->SetDisplayLabel("変更前");
    ConvTB->FieldByName("NewCode")->SetDisplayLabel("変更後");
  };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetName("DataSource1");
  DataSource1->SetDataSet(ConvTB);
  DBGrid1 = Make<ui::TDBGrid>(this, "DBGrid1", 16, 40, 300, 300);
  for (auto [field, title] : {std::pair{"OldCode", "変更前"}, std::pair{"NewCode", "変更後"}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = field;
    column->Title.Caption = title;
    column->Width = 110;
  }
  DBGrid1->SetDataSource(DataSource1);
  DBNavigator1 = Make<ui::TDBNavigator>(this, "DBNavigator1", 16, 348, 300, 30);
  DBNavigator1->SetVisibleButtons(
      {ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast, ui::nbInsert, ui::nbDelete, ui::nbEdit, ui::nbPost});
  DBNavigator1->SetDataSource(DataSource1);
  Button3 = Make<ui::TButton>(this, "Button3", 340, 40, 150, 36);
  Button3->SetCaption("変換実行");

  // ---- the mapping as CSV
  Button1 = Make<ui::TButton>(this, "Button1", 340, 90, 150, 30);
  Button1->SetCaption("CSV出力");
  Button2 = Make<ui::TButton>(this, "Button2", 340, 126, 150, 30);
  Button2->SetCaption("CSV入力");
  SaveDialog1 = new ui::TSaveDialog(this);
  OpenDialog1 = new ui::TOpenDialog(this);
  // The cast gives both elements one pointer type, without which the braced list would not
  // compile.
  for (ui::TOpenDialog* d : {static_cast<ui::TOpenDialog*>(SaveDialog1), OpenDialog1}) {
    d->FileName = kMappingFile;
    d->DefaultExt = "CSV";
    d->Filter = "CSV(*.CSV)|*.CSV";
  }

  // ---- one code within one department
  ComboBox1 = Make<ui::TComboBox>(this, "ComboBox1", 16, 392, 200, 24);
  ComboBox1->SetStyle(ui::csDropDownList);
  Edit1 = Make<ui::TEdit>(this, "Edit1", 224, 392, 70, 24);
  Edit2 = Make<ui::TEdit>(this, "Edit2", 300, 392, 70, 24);
  BitBtn1 = Make<ui::TBitBtn>(this, "BitBtn1", 376, 388, 120, 30);
  BitBtn1->SetCaption("科目コード変更");
  Edit3 = Make<ui::TEdit>(this, "Edit3", 224, 428, 70, 24);
  Edit4 = Make<ui::TEdit>(this, "Edit4", 300, 428, 34, 24);
  Edit5 = Make<ui::TEdit>(this, "Edit5", 338, 428, 34, 24);
  BitBtn3 = Make<ui::TBitBtn>(this, "BitBtn3", 376, 424, 120, 30);
  BitBtn3->SetCaption("補助コード変更");
  // Hidden, yet built and wired like the rest: their handlers can still be called, and
  // FormActivate fills ComboBox1 whether it shows or not.
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{Button1, Button2, ComboBox1, Edit1, Edit2, BitBtn1,
                                                              Edit3, Edit4, Edit5, BitBtn3})
    c->Hide();

  DBGrid1->SetTabOrder(0);
  Button3->SetTabOrder(1);

  denpyouTB = tools::NewTable(this, "denpyouTB", "AAA", "denpyou1");

  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  BitBtn1->OnClick = [this](db::TComponent*) { BitBtn1Click(); };
  BitBtn3->OnClick = [this](db::TComponent*) { BitBtn3Click(); };
}

TdenpyoReNo::~TdenpyoReNo() {
  // This runs before the base class destructor, so the datasets are closed while the members that
  // the AfterOpen hook uses still exist.
  Destroying();
  tools::CloseDataSets(*this);
}

// ---- the mapping table -------------------------------------------------------------------------

void TdenpyoReNo::FormActivate() {
  // A box closing over the window activates it again: the table is made empty only when
  // the window opens, not under the user's mapping.
  if (FActivated) return;
  // Set before the work below, so an activation arriving in the middle of it returns at once.
  // FormClose clears it, which is what makes the next opening start with an empty mapping.
  FActivated = true;
  MakeConvTable();
  ComboBox1->Items().Clear();
  // The position in this list is the value later compared with FlgT, so this entry must stay at
  // index 0 and the departments must follow in the order of their codes from 1. Rows of BUMON with
  // a code of 0 or less are left out so that they take up no index.
  ComboBox1->Items().Add("自動按分");
  TKOLVEXTable bumon;
  bumon.SetSessionName("BBB");
  bumon.SetDatabaseName("AAA");
  bumon.SetTableName("BUMON");
  bumon.Open();
  for (; !bumon.Eof(); bumon.Next())
    if (bumon.FieldByName("code")->AsInteger() > 0) ComboBox1->Items().Add(bumon.FieldByName("Bumonmei")->AsString());
  bumon.Close();
  ComboBox1->SetItemIndex(BumonID);
}

void TdenpyoReNo::MakeConvTable() {
  TKOLVEXTable& t = *ConvTB;
  // The table has to be closed before it can be deleted and defined anew; whatever mapping it held
  // is lost here.
  t.Close();
  if (t.Exists()) t.DeleteTable();
  t.FieldDefs().Clear();
  t.FieldDefs().Add("OldCode", db::ftString, WidenedTextSize(kCodeWidth));
  t.FieldDefs().Add("NewCode", db::ftString, WidenedTextSize(kCodeWidth));
  t.IndexDefs().Clear();
  // The unique key allows one new code for each old code. It also serves FindKey in the CSV input
  // and keeps the rows in order of the old code.
  t.IndexDefs().Add("", "OldCode", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
}

void TdenpyoReNo::FormClose() {
  if (ConvTB->Active()) {
    // Settles a row still being edited before the table is closed.
    ConvTB->CheckBrowseMode();
    ConvTB->Close();
  }
  FActivated = false;
  tools::BackToProgramDir();
}

// ---- the reassignment ----------------------------------------------------------------------------

void TdenpyoReNo::Button3Click() {
  if (!ui::ConfirmChange("科目コードの変更を行います。", ui::mtWarning, ui::mbYesNoCancel)) return;
  try {
    ReassignCodes();
  } catch (const rtl::EAbort&) {
    // Passed on without a box: an abort is a silent stop, not a failure to report.
    throw;
  } catch (const std::exception& e) {
    // Rolled back: every line is as it was.
    try {
      // The checking pass of ReassignCodes opens the journal outside its own cleanup, so a failure
      // there can leave it open. An error from this close is swallowed so that the message below
      // tells the first cause.
      denpyouTB->Close();
    } catch (const std::exception&) {
    }
    ui::MessageDlg("科目コードの付替えを中止しました。伝票は元のままです。\r" + ErrorText(e), ui::mtError,
                   ui::mbOKOnly);
  }
}

// Works in three stages: the mapping is copied to memory, then the mapping and every journal line
// are checked without writing, and only then are the lines changed. A refusal shows its own
// message and returns normally; only unexpected failures leave as exceptions.
void TdenpyoReNo::ReassignCodes() {
  TKOLVEXTable& conv = *ConvTB;
  if (!conv.Active()) conv.Open();
  // The user may start the command with the last row still in edit mode; without this, that
  // mapping would be missed.
  conv.CheckBrowseMode();
  std::map<std::string, std::string> mapping;
  conv.DisableControls();
  for (conv.First(); !conv.Eof(); conv.Next()) {
    const std::string old = conv.FieldByName("OldCode")->AsString();
    // A line without a code has nothing to replace.
    if (!old.empty()) mapping[old] = conv.FieldByName("NewCode")->AsString();
  }
  conv.First();
  conv.EnableControls();
  // No line is moved onto a code a voucher may not post to: it would leave the books
  // without its account.
  const TVoucherFacts facts;
  // Every mapping is checked, even one whose old code no line uses, and one refusal stops the
  // whole command. With 10100 to 10200 and 52100 to 99999, the first passes, the second is
  // refused, and neither is applied.
  for (const auto& [old, replacement] : mapping) {
    const std::string refusal = AccountCodeRefusal(facts, replacement);
    if (refusal.empty()) continue;
    ui::MessageDlg("【" + old + "】からの付替先の" + refusal + "\r伝票は変更していません。", ui::mtError,
                   ui::mbOKOnly);
    return;
  }

  TKOLVEXTable& journal = *denpyouTB;
  // A line moved onto an account kept by sub-accounts must carry one of that account's:
  // the voucher save would refuse the voucher, and the line would fall out of every
  // sub-account ledger. The first such line is named and nothing changes.
  std::string lineRefusal;
  journal.Open();
  for (journal.First(); !journal.Eof() && lineRefusal.empty(); journal.Next()) {
    // Each account code is paired with the sub-account field of its own side. The debit is looked
    // at first, so it is the one named when both sides would be refused.
    for (const auto& [side, codeField, subField] :
         {std::tuple{"借方", "Lcode", "LHcode"}, std::tuple{"貸方", "Rcode", "RHcode"}}) {
      const std::string code = journal.FieldByName(codeField)->AsString();
      const auto to = mapping.find(code);
      if (to == mapping.end()) continue;
      const std::string sub = journal.FieldByName(subField)->AsString();
      // The reassignment leaves the sub-account code as it is, so the line's present one must
      // exist under the new account. A line with 10200/002 cannot go to 10300 if that account
      // holds only 001.
      std::string why = AccountCodeRefusal(facts, to->second, sub);
      // The check above accepts a line with no sub-account, so an account flagged as having them
      // needs this test of its own.
      if (why.empty() && sub.empty() && facts.SubAccountFlag(to->second) == 1)
        why = "科目コード【" + to->second + "】は補助科目のある科目ですので、補助科目のない行は付替えられません。";
      if (why.empty()) continue;
      lineRefusal = "伝票番号【" + journal.FieldByName("SNo")->AsString() + "】の" +
                    journal.FieldByName("Sub_No")->AsString() + "行目の" + side + "【" + code + "】からの付替先の" + why;
      // Leaves only the loop over the two sides; the journal loop ends because lineRefusal is no
      // longer empty.
      break;
    }
  }
  journal.Close();
  if (!lineRefusal.empty()) {
    ui::MessageDlg(lineRefusal + "\r伝票は変更していません。", ui::mtError, ui::mbOKOnly);
    return;
  }

  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  try {
    database.StartTransaction(nullptr);
    journal.Open();
    for (journal.First(); !journal.Eof(); journal.Next()) {
      // Each side is looked up with the code the line had: no mapping chains.
      db::TField& debit = *journal.FieldByName("Lcode");
      db::TField& credit = *journal.FieldByName("Rcode");
      const auto newDebit = mapping.find(debit.AsString());
      const auto newCredit = mapping.find(credit.AsString());
      // Lines with no mapped code are never put into edit mode or posted.
      if (newDebit == mapping.end() && newCredit == mapping.end()) continue;
      journal.Edit();
      if (newDebit != mapping.end()) debit.SetAsString(newDebit->second);
      if (newCredit != mapping.end()) credit.SetAsString(newCredit->second);
      journal.Post();
    }
    journal.Close();
    database.Commit(true);
  } catch (...) {
    try {
      // A record caught halfway through its edit is dropped before the table is closed and the
      // transaction undone.
      if (journal.Active() && db::IsEditMode(journal.State())) journal.Cancel();
      journal.Close();
      // The start of the transaction lies inside the try, so it may be the very step that failed;
      // then there is nothing to roll back.
      if (database.InTransaction()) database.Rollback();
    } catch (const std::exception&) {
    }
    // Raises the error that stopped the pass, not one met while cleaning up; Button3Click turns it
    // into the message.
    throw;
  }
}

// ---- the mapping as CSV -------------------------------------------------------------------------

void TdenpyoReNo::Button1Click() {
  // Proposes the standard name each time, in place of the path chosen last.
  SaveDialog1->FileName = kMappingFile;
  if (!SaveDialog1->Execute()) return;
  // Settles the row being typed so that it is part of the file.
  ConvTB->CheckBrowseMode();
  try {
    TableToCsv(*ConvTB, SaveDialog1->FileName);
  } catch (...) {
    // Opened again after a failure just as after success, so the grid still shows the mapping.
    ConvTB->Open();
    throw;
  }
  ConvTB->Open();
  tools::BackToProgramDir();
}

void TdenpyoReNo::Button2Click() {
  OpenDialog1->FileName = kMappingFile;
  if (!OpenDialog1->Execute()) return;
  std::vector<CsvRecord> records;
  try {
    // Bytes that cannot be decoded and a file over the size limit both end in the handler below,
    // before the mapping table has been touched.
    records = ParseCsvText(rtl::DecodeImportText(ReadImportFile(OpenDialog1->FileName)));
  } catch (const rtl::EConvertError& e) {
    ui::MessageDlg(e.Message() + "\r対応表は変わっていません。", ui::mtError, ui::mbOKOnly);
    return;
  }
  // Every line is checked before the table changes.
  std::vector<std::pair<std::string, std::string>> pairs;
  // Starts at 1 because the first record is the heading row. A file with no records, or with the
  // heading alone, brings in nothing.
  for (size_t r = 1; r < records.size(); ++r) {
    std::vector<std::string> values = records[r].Values;
    // Done before the width check, so a quoted "21,000" counts as the five characters 21000 and is
    // accepted.
    for (std::string& v : values) std::erase(v, ',');
    // A short line is filled up with empty values so that the second column can be read; columns
    // past the second stay but are ignored.
    values.resize(std::max<size_t>(values.size(), 2));
    for (size_t k = 0; k < 2; ++k) {
      const std::string control = ControlCharacterIn(values[k]);
      if (!control.empty()) {
        ui::MessageDlg(FileLineRefusal(records[r].Line, "：" + std::to_string(k + 1) + "列目の科目コードの値に" + control +
                                                            "があります。制御文字を含む値は読み込めません。") +
                           "\r対応表は変わっていません。",
                       ui::mtError, ui::mbOKOnly);
        return;
      }
      // A six-digit 521000 is refused here, and the return drops the good lines collected before
      // it as well.
      if (rtl::DisplayWidth(values[k]) > kCodeWidth) {
        ui::MessageDlg(FileLineRefusal(records[r].Line, "：科目コード「" + values[k] + "」は5桁を超えています。") +
                           "\r対応表は変わっていません。",
                       ui::mtError, ui::mbOKOnly);
        return;
      }
    }
    // A line with no old code is skipped, though only after its values have passed the same
    // checks.
    if (!values[0].empty()) pairs.emplace_back(values[0], values[1]);
  }
  TKOLVEXTable& conv = *ConvTB;
  if (!conv.Active()) conv.Open();
  conv.CheckBrowseMode();
  for (const auto& [old, replacement] : pairs) {
    // The file is merged into the table: rows it does not name stay, and when it gives an old code
    // twice the later line wins, since the first one is found by then.
    if (conv.FindKey({db::Variant(old)})) {
      conv.Edit();
    } else {
      conv.Append();
      conv.FieldByName("OldCode")->SetAsString(old);
    }
    conv.FieldByName("NewCode")->SetAsString(replacement);
    conv.Post();
  }
  conv.First();
  tools::BackToProgramDir();
}

// ---- one code within one department ---------------------------------------------------------

void TdenpyoReNo::BitBtn1Click() {
  int32_t oldCode = 0, newCode = 0;
  // The range guarantees five digits, so the numbers turn back into codes without padding.
  if (!NumberIn(*Edit1, 10000, 90000, oldCode) || !NumberIn(*Edit2, 10000, 90000, newCode)) {
    ui::ShowMessage(kBadNumber);
    return;
  }
  const std::string refusal = AccountCodeRefusal(TVoucherFacts(), std::to_string(newCode));
  if (!refusal.empty()) {
    ui::MessageDlg("付替先の" + refusal, ui::mtError, ui::mbOKOnly);
    return;
  }
  if (!ui::ConfirmChange("実行してもよいですか。", ui::mtConfirmation)) return;
  // One statement for each side of the line. PM1 is the old code and PM2 the new one, in the order
  // of the list passed below.
  RunInTransaction({"Update denpyou1 Set Lcode=:PM2 Where FlgT=:PM9 and Lcode=:PM1",
                    "Update denpyou1 Set Rcode=:PM2 Where FlgT=:PM9 and Rcode=:PM1"},
                   {std::to_string(oldCode), std::to_string(newCode)}, ComboBox1->ItemIndex());
  ui::ShowMessage(kDone);
}

void TdenpyoReNo::BitBtn3Click() {
  int32_t account = 0, oldSub = 0, newSub = 0;
  if (!NumberIn(*Edit3, 10000, 90000, account) || !NumberIn(*Edit4, 1, 999, oldSub) ||
      !NumberIn(*Edit5, 1, 999, newSub)) {
    ui::ShowMessage(kBadNumber);
    return;
  }
  // The new sub-account must be one of the account's, as the voucher form asks of a line:
  // a code the account does not hold leaves the lines outside every sub-account ledger.
  const TVoucherFacts facts;
  const std::string code = std::to_string(account), subCode = ThreeDigits(newSub);
  std::string refusal = AccountCodeRefusal(facts, code, subCode);
  // The check above does not refuse a sub-account code given for an account that keeps none, such
  // as 002 for 10100, so that case is caught here.
  if (refusal.empty() && facts.SubAccountFlag(code) != 1)
    refusal = "補助科目コード【" + subCode + "】：科目【" + code + "】は補助科目を持たない科目ですので、登録できません。";
  if (!refusal.empty()) {
    ui::MessageDlg("付替先の" + refusal, ui::mtError, ui::mbOKOnly);
    return;
  }
  if (!ui::ConfirmChange("実行してもよいですか。", ui::mtConfirmation)) return;
  // The account is matched along with the old sub-account on the same side, because the same
  // sub-account number can occur under several accounts.
  RunInTransaction({"Update denpyou1 Set LHcode=:PM3 Where FlgT=:PM9 and Lcode=:PM1 and LHcode=:PM2",
                    "Update denpyou1 Set RHcode=:PM3 Where FlgT=:PM9 and Rcode=:PM1 and RHcode=:PM2"},
                   {std::to_string(account), ThreeDigits(oldSub), ThreeDigits(newSub)}, ComboBox1->ItemIndex());
  ui::ShowMessage(kDone);
}

void TdenpyoReNo::RunInTransaction(const std::vector<std::string>& Statements,
                                   const std::vector<std::string>& Params, int Bumon) {
  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  // Created without an owner, so the pointer frees it on every way out.
  auto query = std::unique_ptr<TKOLVEXQuery>(tools::NewQuery(nullptr, "", "AAA", ""));
  // Stands outside the try: if the start fails, there is no transaction to undo.
  database.StartTransaction(nullptr);
  try {
    for (const std::string& sql : Statements) {
      query->SetSQLText(sql);
      for (size_t k = 0; k < Params.size(); ++k) {
        const std::string name = "PM" + std::to_string(k + 1);
        // The same list serves all statements, so a parameter is set only where the text names it.
        // PM9 is taken by the department, which leaves room for eight texts.
        if (sql.find(":" + name) != std::string::npos) query->ParamByName(name)->SetAsString(Params[k]);
      }
      // Set without looking for the name, so each statement has to contain :PM9.
      query->ParamByName("PM9")->SetAsInteger(Bumon);
      ExecChangingSQL(*query);
      query->Close();
    }
    database.Commit(true);
  } catch (...) {
    // Undoes the statements that had already run, so a failure on the credit side also takes back
    // the debit side.
    if (database.InTransaction()) database.Rollback();
    throw;
  }
}

}  // namespace app
