// The sub-account totals window.
#include "app/books/U_shisanhyou2.h"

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

const char* const kAccountsSQL =
    "Select '00000' as kamoku_CD ,'　　　（　す　べ　て　表　示　）　　　　' as kamoku.[科目名] from hojokamoku\n"
    " Left Join kamoku On hojokamoku.kamoku_CD=kamoku.code\n"
    " union Select kamoku_CD , kamoku.[科目名] From hojokamoku\n"
    " Left join kamoku On hojokamoku.kamoku_CD=kamoku.code\n"
    " Order By kamoku_CD";
const char* const kRowsSQL =
    "Select * From hojokamoku\n"
    " Left Join kamoku On hojokamoku.kamoku_CD=kamoku.code\n"
    " Where kamoku_CD between :PM1 and :PM2\n"
    " Order By kamoku_CD , hojo_CD";
const char* const kTotalsSQL =
    "Select Sum(前残高),Sum(借方),Sum(貸方),sum(残高),Sum(残高合計) From hojokamoku\n"
    " Where kamoku_CD between :PM1 and :PM2";
const char* const kTotalFields[] = {"Sum Of 前残高", "Sum Of 借方", "Sum Of 貸方", "Sum Of 残高合計"};
const char* const kTotalFormat = "###,###,###,###,##0";

kolvex::comp::TKOLVEXQuery* NewQuery(ui::TForm* Form, const char* Name, const char* SQL) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Form);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("WWW");
  q->SetSQLText(SQL);
  return q;
}

}  // namespace

Tshisanhyou2::Tshisanhyou2(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("shisanhyou2");
  SetCaption("補助科目集計");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 900, 560);

  Query1 = NewQuery(this, "Query1", kAccountsSQL);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Query1);
  Query2 = NewQuery(this, "Query2", kRowsSQL);
  Query2->AfterOpen = [](db::TDataSet& D) {
    for (const char* name : {"前残高", "借方", "貸方", "残高合計"})
      if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(name))) f->SetDisplayFormat("#,#");
  };
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetDataSet(Query2);
  Query3 = NewQuery(this, "Query3", kTotalsSQL);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("勘定科目");
  Label1->SetBounds(8, 14, 70, 20);
  DBLookupComboBox1 = new ui::TDBLookupComboBox(this);
  DBLookupComboBox1->SetName("DBLookupComboBox1");
  DBLookupComboBox1->SetParent(this);
  DBLookupComboBox1->SetListSource(DataSource1);
  DBLookupComboBox1->SetKeyField("kamoku_CD");
  DBLookupComboBox1->SetListField("科目名");
  DBLookupComboBox1->SetDropDownRows(15);
  DBLookupComboBox1->SetBounds(80, 10, 360, 26);
  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetCaption("印      刷");
  Button2->SetBounds(480, 8, 110, 32);
  Button3 = new ui::TButton(this);
  Button3->SetName("Button3");
  Button3->SetParent(this);
  Button3->SetCaption("エクセル出力");
  Button3->SetBounds(600, 8, 110, 32);
  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("閉じる");
  Button1->SetCancel(true);
  Button1->SetModalResult(ui::mrCancel);
  Button1->SetBounds(780, 8, 110, 32);

  DBGrid1 = new TLibXGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 48, 884, 420);
  DBGrid1->SetReadOnly(true);
  DBGrid1->SetOptions(DBGrid1->Options() + ui::TDBGridOptions{ui::dgRowSelect});
  struct Spec {
    const char* field;
    const char* title;
    int width;
  };
  for (const Spec& c : {Spec{"kamoku_CD", "科目No", 60}, Spec{"科目名", "科目名", 180}, Spec{"hojo_CD", "補助科目No", 80},
                        Spec{"補助科目名", "補助科目名", 160}, Spec{"前残高", "前残高", 95}, Spec{"借方", "借方", 95},
                        Spec{"貸方", "貸方", 95}, Spec{"残高合計", "残高合計", 95}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = c.field;
    column->Title.Caption = c.title;
    column->Width = c.width;
  }
  DBGrid1->SetDataSource(DataSource2);

  Label2 = new ui::TLabel(this);
  Label2->SetParent(this);
  Label2->SetCaption("合　計");
  Label2->SetBounds(8, 484, 60, 20);
  TLibEdit** totals[] = {&LibEdit1, &LibEdit2, &LibEdit3, &LibEdit4};
  for (int i = 0; i < 4; ++i) {
    TLibEdit* e = new TLibEdit(this);
    e->SetName("LibEdit" + std::to_string(i + 1));
    e->SetParent(this);
    e->SetReadOnly(true);
    e->SetBounds(80 + i * 150, 480, 140, 26);
    *totals[i] = e;
  }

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
  DBLookupComboBox1->OnChange = [this](db::TComponent*) { DBLookupComboBox1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
}

Tshisanhyou2::~Tshisanhyou2() = default;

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
  const std::string code = key.IsNull() ? std::string(kAllAccounts) : key.AsString();
  const bool all = code == kAllAccounts;
  for (kolvex::comp::TKOLVEXQuery* q : {Query2, Query3}) {
    q->ParamByName("PM1")->SetAsString(all ? kAllAccounts : code);
    q->ParamByName("PM2")->SetAsString(all ? "99999" : code);
  }
  Query2->Open();
  Query3->Open();
  TLibEdit* totals[] = {LibEdit1, LibEdit2, LibEdit3, LibEdit4};
  for (int i = 0; i < 4; ++i) {
    const db::TField* f = Query3->FindField(kTotalFields[i]);
    const double value = f != nullptr && !f->IsNull() ? f->AsFloat() : 0;
    totals[i]->SetText(rtl::FormatFloat(kTotalFormat, value));
  }
}

void Tshisanhyou2::Button2Click() {
  SetListReportTitle(*frxReport1, "補助科目による金額集計");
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
