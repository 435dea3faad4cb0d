// The sub-account totals window.
#include "app/books/U_shisanhyou2.h"

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_PrintOption.h"
#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/format.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Shows the sub-account rows of one account, or of all accounts, with grand totals, a printed list
// and a spreadsheet export. The opener names the account through SetAccount; FormShow then opens
// the account list, selects that code and runs DBLookupComboBox1Click. That handler also serves
// each later choice: it turns the key into a code range and reruns Query2 for the rows and Query3
// for the totals with the same limits, so both cover the same rows. Grid and report both read
// Query2, so the print follows the current choice.
const char* const kAccountsSQL =
    "Select '00000' as kamoku_CD ,'　　　（　す　べ　て　表　示　）　　　　' as kamoku.[科目名] from hojokamoku\n"
    " Left Join kamoku On hojokamoku.kamoku_CD=kamoku.code\n"
    " union Select kamoku_CD , kamoku.[科目名] From hojokamoku\n"
    " Left join kamoku On hojokamoku.kamoku_CD=kamoku.code\n"
    " Order By kamoku_CD";
// The left join keeps a sub-account row whose code has no match in kamoku; its account name is
// then null.
const char* const kRowsSQL =
    "Select * From hojokamoku\n"
    " Left Join kamoku On hojokamoku.kamoku_CD=kamoku.code\n"
    " Where kamoku_CD between :PM1 and :PM2\n"
    " Order By kamoku_CD , hojo_CD";
const char* const kTotalsSQL =
    "Select Sum(前残高),Sum(借方),Sum(貸方),sum(残高),Sum(残高合計) From hojokamoku\n"
    " Where kamoku_CD between :PM1 and :PM2";
// Result column names of the unaliased sums, in the order of LibEdit1 to LibEdit4. A name that
// matches no column makes its total show as 0.
const char* const kTotalFields[] = {"Sum Of 前残高", "Sum Of 借方", "Sum Of 貸方", "Sum Of 残高合計"};

}  // namespace

Tshisanhyou2::Tshisanhyou2(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("shisanhyou2");
  SetCaption("補助科目集計");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 900, 560);

  Query1 = NewWorkQuery(this, "Query1", kAccountsSQL);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Query1);
  Query2 = NewWorkQuery(this, "Query2", kRowsSQL);
  // Set as an event because each new choice closes and reopens Query2.
  Query2->AfterOpen = [](db::TDataSet& D) { SetDisplayFormats(D, {"前残高", "借方", "貸方", "残高合計"}, "#,#"); };
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetDataSet(Query2);
  Query3 = NewWorkQuery(this, "Query3", kTotalsSQL);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("勘定科目");
  Label1->SetBounds(8, 14, 70, 20);
  DBLookupComboBox1 = new ui::TDBLookupComboBox(this);
  DBLookupComboBox1->SetName("DBLookupComboBox1");
  DBLookupComboBox1->SetParent(this);
  DBLookupComboBox1->SetListSource(DataSource1);
  // The union drops duplicates, so an account with several sub-accounts is listed once, and
  // '00000' sorts ahead of the real codes.
  DBLookupComboBox1->SetKeyField("kamoku_CD");
  DBLookupComboBox1->SetListField("科目名");
  DBLookupComboBox1->SetDropDownRows(15);
  DBLookupComboBox1->SetBounds(80, 10, 360, 26);
  Button2 = NewButton(this, this, "Button2", "印      刷", 480, 110);
  Button3 = NewButton(this, this, "Button3", "エクセル出力", 600, 110);
  Button1 = NewButton(this, this, "Button1", "閉じる", 780, 110);
  Button1->SetCancel(true);
  Button1->SetModalResult(ui::mrCancel);

  DBGrid1 = NewGrid(this, this, "DBGrid1", DataSource2, true,
                    {{"kamoku_CD", "科目No", 60}, {"科目名", "科目名", 180}, {"hojo_CD", "補助科目No", 80},
                     {"補助科目名", "補助科目名", 160}, {"前残高", "前残高", 95}, {"借方", "借方", 95},
                     {"貸方", "貸方", 95}, {"残高合計", "残高合計", 95}});
  DBGrid1->SetBounds(8, 48, 884, 420);

  Label2 = NewTotalsRow(this, {&LibEdit1, &LibEdit2, &LibEdit3, &LibEdit4}, 480);

  FRowsData = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query2);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("shisanhyou2");
  frxReport1->AddDataSet(DM->frxDBDatasetHead.get());
  frxReport1->AddDataSet(FRowsData.get());

  DBLookupComboBox1->SetTabOrder(0);
  DBGrid1->SetTabOrder(1);
  Button2->SetTabOrder(2);
  Button3->SetTabOrder(3);
  Button1->SetTabOrder(4);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  // The user's choice, from the list or by keys.
  DBLookupComboBox1->OnCloseUp = [this](db::TComponent*) { DBLookupComboBox1Click(); };
  // One choice may arrive through both events; the handler rebuilds everything from the current
  // key, so a repeat gives the same result.
  DBLookupComboBox1->OnChange = [this](db::TComponent*) { DBLookupComboBox1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
}

Tshisanhyou2::~Tshisanhyou2() = default;

// Only stores the code. FormShow applies it, so it has to be set before the window is shown.
void Tshisanhyou2::SetAccount(const std::string& Code) { FAccount = Code; }

void Tshisanhyou2::FormShow() {
  Query1->Open();
  DBLookupComboBox1->SetKeyValue(db::Variant(FAccount));
  DBLookupComboBox1Click();
}

void Tshisanhyou2::DBLookupComboBox1Click() {
  Query2->Close();
  Query3->Close();
  const db::Variant key = DBLookupComboBox1->KeyValue();
  // With nothing selected the key is null, which is taken as every account.
  const std::string code = key.IsNull() ? std::string(kAllAccounts) : key.AsString();
  const bool all = code == kAllAccounts;
  for (kolvex::comp::TKOLVEXQuery* q : {Query2, Query3}) {
    // Both cases use the same BETWEEN: account 10100 gives 10100 to 10100, the entry for every
    // account gives 00000 to 99999.
    q->ParamByName("PM1")->SetAsString(all ? kAllAccounts : code);
    q->ParamByName("PM2")->SetAsString(all ? "99999" : code);
  }
  Query2->Open();
  Query3->Open();
  TLibEdit* totals[] = {LibEdit1, LibEdit2, LibEdit3, LibEdit4};
  for (int i = 0; i < 4; ++i) {
    const db::TField* f = Query3->FindField(kTotalFields[i]);
    // A sum over no rows is null and is shown as zero.
    const double value = f != nullptr && !f->IsNull() ? f->AsFloat() : 0;
    totals[i]->SetText(rtl::FormatFloat(kYenTotalFormat, value));
  }
}

void Tshisanhyou2::Button2Click() {
  SetListReportTitle(*frxReport1, "補助科目による金額集計");
  // The heading data is open only while the report runs; the catch closes it on failure too, then
  // passes the error on.
  DM->DispHead->Open();
  try {
    frxReport1->ShowReport();
  } catch (...) {
    DM->DispHead->Close();
    throw;
  }
  DM->DispHead->Close();
}

void Tshisanhyou2::Button3Click() { DBGrid1->CopyExcel(); }

void Tshisanhyou2::FormClose() {
  Query2->Close();
  Query3->Close();
  Query1->Close();
}

}  // namespace app
