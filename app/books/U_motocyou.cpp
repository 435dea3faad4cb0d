// The general ledger screen.
#include "app/books/U_motocyou.h"

#include "app/aggregate/U_kikan1B.h"
#include "app/books/U_Index.h"
#include "app/books/U_motocyou_P.h"
#include "app/core/LibEdit.h"
#include "app/core/Mylib.h"
#include "app/core/LibXGrid.h"
#include "app/core/ProgramStart.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/U_Fanc.h"
#include "app/core/U_hojo_SEL2.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/YearAccess.h"
#include "app/journal/U_Input3.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/format.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

const char* const kHelpDocument = "manual/motocyou.pdf";
const char* const kTaxLegend = "空白 対象外　０非課税　１課税　２課税個別対応科目　３使途特定　４不特定";
const char* const kDateNote = "日付を変更した場合は「期間変更」ボタンを押して、再計算をしてください。";

// The top and height are fixed for the first button row, so a button meant for the second row has
// to be moved with SetTop(44) after this returns.
ui::TButton* NewButton(ui::TForm* Form, const char* Name, const char* Caption, int Left, int Width) {
  auto* b = new ui::TButton(Form);
  b->SetName(Name);
  b->SetParent(Form);
  b->SetCaption(Caption);
  b->SetBounds(Left, 8, Width, 32);
  return b;
}

ui::TEdit* NewBox(ui::TForm* Form, const char* Name, int Left, int Top, int Width) {
  auto* e = new ui::TEdit(Form);
  e->SetName(Name);
  e->SetParent(Form);
  e->SetReadOnly(true);
  e->SetBounds(Left, Top, Width, 26);
  return e;
}

ui::TLabel* NewLabel(ui::TForm* Form, const std::string& Caption, int Left, int Top, int Width) {
  auto* l = new ui::TLabel(Form);
  l->SetParent(Form);
  l->SetCaption(Caption);
  l->SetBounds(Left, Top, Width, 20);
  return l;
}

// A null date gives an empty text, so an unset period shows as a blank box rather than as a
// formatted zero date.
std::string DateText(kolvex::comp::TKOLVEXTable& Head, const char* Name) {
  db::TField* f = Head.FieldByName(Name);
  return f->IsNull() ? std::string() : rtl::FormatDateTime("yyyy/mm/dd", f->AsDateTime());
}

}  // namespace

// Lays out the screen, connects the builder's WTBL2 to the data source and the report, and hooks
// up the events. FBuilder is a member, so its table exists before this body runs.
Tmotocyou::Tmotocyou(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("motocyou");
  SetCaption("勘定元帳");
  SetBounds(0, 0, 1000, 700);

  Button1 = NewButton(this, "Button1", "科目選択", 8, 90);
  Button3 = NewButton(this, "Button3", "補助科目", 102, 90);
  Button2 = NewButton(this, "Button2", "期間変更", 196, 90);
  Button4 = NewButton(this, "Button4", "伝票の訂正", 290, 100);
  Label6 = NewLabel(this, kDateNote, 394, 14, 250);
  Button5 = NewButton(this, "Button5", "エクセル出力", 648, 100);
  Button10 = NewButton(this, "Button10", "全科目エクセル", 752, 110);
  Button6 = NewButton(this, "Button6", "インデックス", 866, 90);
  Button6->SetHint("インデックスのタックシール印刷");
  Button6->SetShowHint(true);
  Button7 = NewButton(this, "Button7", "印　　刷", 8, 80);
  Button7->SetTop(44);
  Button11 = NewButton(this, "Button11", "一括印刷", 92, 80);
  Button11->SetTop(44);
  Button11->SetHint("総勘定元帳を補助科目も含めて一括印刷します。");
  Button11->SetShowHint(true);
  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(this);
  Panel8->SetCaption("総勘定元帳について");
  Panel8->SetBounds(860, 44, 132, 32);

  Edit1 = NewBox(this, "Edit1", 180, 48, 100);
  Label1 = NewLabel(this, "～", 284, 52, 20);
  Edit2 = NewBox(this, "Edit2", 306, 48, 100);
  Edit3 = NewBox(this, "Edit3", 414, 48, 170);
  Edit4 = NewBox(this, "Edit4", 588, 48, 140);
  Label2 = NewLabel(this, "件数", 736, 52, 40);
  Edit5 = NewBox(this, "Edit5", 778, 48, 70);
  Label3 = NewLabel(this, "", 8, 80, 520);
  Label4 = NewLabel(this, kTaxLegend, 532, 80, 460);

  DataSource1 = new db::TDataSource(this);
  // The grid itself gets no data source here. BuildLedger attaches DataSource1 once there is a
  // finished table to show.
  DataSource1->SetDataSet(&FBuilder.WTBL2());
  DBGrid1 = new TLibXGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 104, 984, 540);
  DBGrid1->SetReadOnly(true);
  DBGrid1->SetOptions(DBGrid1->Options() + ui::TDBGridOptions{ui::dgRowSelect});
  struct Spec {
    const char* field;
    const char* title;
    int width;
  };
  // The list order is the order on screen, and each field name must match a column that
  // CreateLedgerTable defines. The group ledger's table has no FlgT or FlgU, so those two columns
  // then have no field behind them.
  for (const Spec& c :
       {Spec{"Denpyou_No", "伝票番号", 60}, Spec{"hizuke", "日付", 70}, Spec{"zei", "税区分", 44},
        Spec{"aitekamoku", "相手科目", 120}, Spec{"Bhojokamoku", "補助科目", 90}, Spec{"tekiyou1", "摘要名１", 180},
        Spec{"tekiyou2", "摘要名２", 80}, Spec{"Lkingaku", "借　　方", 96}, Spec{"Rkingaku", "貸　　方", 96},
        Spec{"zandaka", "残　　高", 100}, Spec{"FlgT", "部門コード", 60}, Spec{"FlgU", "決算整理", 56},
        Spec{"Ahojokamoku", "補助科目", 90}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = c.field;
    column->Title.Caption = c.title;
    column->Width = c.width;
  }
  // Every build deletes and recreates the field objects of WTBL2, which would lose their display
  // formats. They are therefore set again at each open, and a field that is missing or of another
  // type is passed over.
  FBuilder.WTBL2().AfterOpen = [](db::TDataSet& D) {
    for (const char* name : {"Lkingaku", "Rkingaku", "zandaka"})
      if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(name))) f->SetDisplayFormat("#,###");
    if (auto* f = dynamic_cast<db::TDateTimeField*>(D.FindField("hizuke"))) f->SetDisplayFormat("yy/mm/dd");
  };

  Label5 = NewLabel(this, "累計合計", 460, 656, 70);
  // Pointers to the three members let one loop create and assign them. Their left edges come out
  // at 540, 690 and 840.
  TLibEdit** totals[] = {&LibEdit1, &LibEdit2, &LibEdit3};
  for (int i = 0; i < 3; ++i) {
    auto* e = new TLibEdit(this);
    e->SetName("LibEdit" + std::to_string(i + 1));
    e->SetParent(this);
    e->SetReadOnly(true);
    e->SetBounds(540 + i * 150, 652, 140, 26);
    *totals[i] = e;
  }
  FReport = std::make_unique<report::TReport>();
  FReport->LoadFromResource("motocyou");
  // The data set wraps the same WTBL2 that the grid shows, and AddDataSet gets a plain pointer, so
  // FReportData has to be kept as a member for as long as the report uses it.
  FReportData = std::make_unique<report::TReportDataSet>("frxDBDataset1", &FBuilder.WTBL2());
  FReport->AddDataSet(FReportData.get());

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{DBGrid1, Button1, Button3, Button2, Button4, Button5,
                                                               Button10, Button6, Button7, Button11})
    c->SetTabOrder(tab++);

  // The builder calls this once per ledger, so after a build of several ledgers the footer holds
  // the figures of the last one.
  FBuilder.OnTotals = [this](const TLedgerTotals& T) { ShowTotals(T); };
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button4->OnClick = [this](db::TComponent*) { Button4Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  Button10->OnClick = [this](db::TComponent*) { Button10Click(); };
  Button6->OnClick = [this](db::TComponent*) { Button6Click(); };
  Button7->OnClick = [this](db::TComponent*) { Button7Click(); };
  Button11->OnClick = [this](db::TComponent*) { Button11Click(); };
  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };
  FormCreate();
}

// FBuilder is destroyed before the ui::TForm base, so the grid has to let go of WTBL2 here, while
// the table still exists.
Tmotocyou::~Tmotocyou() {
  DBGrid1->SetDataSource(nullptr);
  FBuilder.WTBL2().Close();
}

// ---- events ------------------------------------------------------------------------------

void Tmotocyou::FormCreate() {
  FShown = 0;
  // LedgerState is global and outlives the screen, so a mode left by earlier work must not turn
  // the first build into one over many accounts.
  LedgerState.Mode = 0;
}

void Tmotocyou::FormShow() {
  // SetCommandsEnabled repeats this test, since otherwise the end of the first build would switch
  // the button on again.
  if (ReadOnlySession == 1) Button4->SetEnabled(false);
}

void Tmotocyou::FormActivate() {
  SetCaption("データパス名【" + DataDir + "】" + BumonName);
  ShowHeadPeriod();
  if (FShown == 0) {
    // The mark is set before the picker opens, so that an activation arriving while the picker is
    // up or closing does not open a second one.
    FShown = 1;
    Button1Click();
  }
  // The second description column takes up the room of a wide window: a width of 1049 gives 80,
  // 1050 gives 236. The initial width of 1000 gives 80.
  for (int i = 0; i < DBGrid1->Columns().Count(); ++i)
    if (DBGrid1->Columns()[i]->FieldName == "tekiyou2") DBGrid1->Columns()[i]->Width = Width() > 1049 ? 236 : 80;
}

void Tmotocyou::FormClose() {
  DBGrid1->SetDataSource(nullptr);
  FBuilder.WTBL2().Close();
  DM->head->Close();
}

// Lets the user pick an account and builds its ledger. It also serves the first activation and the
// period change, so both of these lead through the picker.
void Tmotocyou::Button1Click() {
  if (FBuilding) return;
  // Before any choice in this run the code is empty, and "00000" gives FindNearest a key to start
  // from.
  if (LedgerState.KamokuCode.empty()) LedgerState.KamokuCode = "00000";
  std::unique_ptr<Tkamoku_SEL> picker(ui::TForm::Create<Tkamoku_SEL>(this));
  picker->Table1->Open();
  picker->Table1->FindNearest({db::Variant(LedgerState.KamokuCode)});
  picker->ShowModal();
  // Whichever way the picker closed, the row under its cursor is the choice.
  if (!picker->Table1->IsEmpty()) {
    LedgerState.KamokuCode = picker->Table1->FieldByName("code")->AsString();
    LedgerState.FlgC = picker->Table1->FieldByName("FlgC")->AsString();
    Edit3->SetText(picker->Table1->FieldByName("科目名")->AsString());
  }
  Edit4->SetText("");
  // What the build needs is already copied into LedgerState, so the picker and its tables can go
  // before the build starts.
  picker.reset();
  BuildLedger(1);
  // The codes compare as text, which orders five-digit codes like numbers: "10001" gets a level
  // caption, "10000" does not.
  if (LedgerState.KamokuCode > "10000" && Fanc != nullptr) {
    LedgerState.LevelCaption = Fanc->kamokumeiB(LedgerState.KamokuCode);
    Label3->SetCaption(LedgerState.LevelCaption);
  }
}

// Picks an account and sub-account together and builds the sub-account ledger. The account's side
// is read from Table3, so this relies on Table3 standing at the account of the row chosen in
// Table1.
void Tmotocyou::Button3Click() {
  if (FBuilding) return;
  if (LedgerState.KamokuCode.empty()) LedgerState.KamokuCode = "00000";
  std::unique_ptr<Thojo_SEL2> picker(ui::TForm::Create<Thojo_SEL2>(this));
  picker->Table1->Open();
  picker->Table2->Open();
  picker->Table3->Open();
  picker->Table1->FindNearest({db::Variant(LedgerState.KamokuCode)});
  picker->ShowModal();
  if (!picker->Table1->IsEmpty()) {
    LedgerState.KamokuCode = picker->Table1->FieldByName("kamoku_CD")->AsString();
    LedgerState.HojoCode = picker->Table1->FieldByName("hojo_CD")->AsString();
    LedgerState.FlgC = picker->Table3->FieldByName("FlgC")->AsString();
    Edit4->SetText(picker->Table1->FieldByName("補助科目名")->AsString());
  }
  Edit3->SetText("");
  picker.reset();
  if (Fanc != nullptr) {
    LedgerState.LevelCaption = Fanc->kamokumeiB(LedgerState.KamokuCode);
    Label3->SetCaption(LedgerState.LevelCaption);
  }
  BuildLedger(2);
}

void Tmotocyou::Button2Click() {
  if (FBuilding) return;
  // WTBL2 is released before the period dialog runs, so the dialog meets neither a grid nor an
  // open cursor on it.
  DBGrid1->SetDataSource(nullptr);
  FBuilder.WTBL2().Close();
  if (ui::TForm* period = StartForm("Tkikan1B")) period->ShowModal();
  ShowHeadPeriod();
  Button1Click();
  DBGrid1->SetDataSource(DataSource1);
}

// The department a voucher correction leaves and comes back to.
struct Tmotocyou::Department {
  // The voucher correction fills this by position, so the field order must match that initializer.
  // A further department global to be preserved needs a field here, a value there and a line in
  // RestoreDepartment.
  int ID, Selected, Kind, F1, F4;
  std::string Code, Name;
};

void Tmotocyou::Button4Click() {
  if (FBuilding || ToldYearReadOnly()) return;
  kolvex::comp::TKOLVEXTable& w = FBuilder.WTBL2();
  // The builder writes Denpyou_No on line rows alone. Opening, month and total rows leave it null
  // and are turned away here.
  if (!w.Active() || w.IsEmpty() || w.FieldByName("Denpyou_No")->IsNull()) {
    ui::ShowMessage("選択行には伝票が存在しません。");
    return;
  }
  const Department remembered{BumonID, SelectedBumonID, BumonKind, BumonF1, BumonF4, BumonCode, BumonName};
  // SNo is the row's running number within the ledger, while Denpyou_No carries the voucher's
  // number. Both are read now because the rebuild below replaces the rows.
  const int row = w.FieldByName("SNo")->AsInteger();
  DenpyoNoToOpen = w.FieldByName("Denpyou_No")->AsString();
  // The voucher opens in its line's own department.
  BumonID = w.FieldByName("FlgT")->AsInteger();
  BumonCode = std::to_string(BumonID);
  Hide();
  // Whatever the voucher form does or raises, the ledger's department, the work header
  // and the window come back; only then may an error reach the user.
  try {
    TInput3* voucher = ui::TForm::Create<TInput3>(this);
    try {
      VoucherEntryFlag = 0;
      voucher->ShowModal();
    } catch (...) {
      voucher->Release();
      throw;
    }
    voucher->Release();
  } catch (...) {
    RestoreDepartment(remembered);
    throw;
  }
  RestoreDepartment(remembered);
  // This has to follow the restore, because RefreshWorkData chooses its path by BumonKind, which
  // must be the ledger's own again.
  RefreshWorkData();
  if (!BuildLedger(LedgerState.Kind == 2 ? 2 : 1)) return;
  // The row is found by position, so if the correction added or removed earlier lines, the cursor
  // lands on a neighbouring row.
  w.Locate("SNo", db::Variant(int32_t(row)), {});
}

void Tmotocyou::RestoreDepartment(const Department& D) {
  BumonID = D.ID;
  SelectedBumonID = D.Selected;
  BumonKind = D.Kind;
  BumonF1 = D.F1;
  BumonF4 = D.F4;
  BumonCode = D.Code;
  BumonName = D.Name;
  // A department change inside the voucher form renamed the work header.
  DM->head->Open();
  db::TField& name = *DM->head->FieldByName("施設名");
  // The name is trimmed and fitted before the comparison. A name too long for the field would
  // otherwise differ from the stored one each time and be posted again.
  const std::string own = FitText(NarrowSpacesTrim(BumonName), name);
  if (name.AsString() != own) {
    DM->head->Edit();
    name.SetAsString(own);
    DM->head->Post();
  }
  Show();
}

void Tmotocyou::RefreshWorkData() {
  if (BumonKind > 0) {
    // The work journal is emptied before WdenpyoMake runs, so that no line from before the
    // correction stays beside the new ones.
    DM->Wden1TB->Close();
    DM->Wden1TB->EmptyTable();
    DM->WdenpyoMake();
  } else if (kikan1B != nullptr) {
    // A summary department's work tables come from the whole aggregation, run again
    // with the period dialog's last settings.
    kikan1B->Button1Click();
  }
  ShowHeadPeriod();
}

void Tmotocyou::Button5Click() { DBGrid1->CopyExcel(); }

void Tmotocyou::Button6Click() {
  TIndex* labels = ui::TForm::Create<TIndex>(this);
  try {
    labels->ShowModal();
  } catch (...) {
    labels->Release();
    throw;
  }
  labels->Release();
}

void Tmotocyou::Button10Click() {
  if (FBuilding) return;
  // The builder overwrites KamokuCode and FlgC with every ledger it builds. After a run over all
  // accounts they name the last one, so the user's account is kept in copies.
  const std::string code = LedgerState.KamokuCode, side = LedgerState.FlgC;
  auto restore = [&] {
    // A finished build has already reset the mode, but one that fails early may not have, and the
    // next build would then cover every account.
    LedgerState.Mode = 0;
    LedgerState.KamokuCode = code;
    LedgerState.FlgC = side;
    Edit4->SetText("");
  };
  try {
    LedgerState.Mode = 1;
    if (BuildLedger(1)) DBGrid1->CopyExcel();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  BuildLedger(1);
}

void Tmotocyou::Panel8Click() {
  DocAddress = SiteAddress(kHelpDocument);
  shell::OpenDocument(DocAddress);
}

// ---- the build ----------------------------------------------------------------------------

bool Tmotocyou::BuildLedger(int Kind) {
  if (FBuilding) return false;
  FBuilding = true;
  // Without a period dialog the builder keeps its present settings, which start as internal
  // transactions included and apportionment lines shown at once.
  if (kikan1B != nullptr) {
    FBuilder.naitoriF = kikan1B->naitoriF;
    FBuilder.ZAhyoji = kikan1B->ZAhyoji ? 1 : 0;
  }
  // The build deletes the field objects of WTBL2 and may delete the table itself, so the grid must
  // not be attached meanwhile.
  DBGrid1->SetDataSource(nullptr);
  SetCommandsEnabled(false);
  try {
    if (Kind == 2) FBuilder.MakeSubLedgerTable();
    else FBuilder.MakeLedgerTable();
  } catch (...) {
    // The flag and the buttons are reset before the table is touched, so the screen stays usable
    // even if reopening it raises an error. The table may be gone altogether, hence the Exists
    // test.
    FBuilding = false;
    SetCommandsEnabled(true);
    if (FBuilder.WTBL2().Exists()) {
      if (!FBuilder.WTBL2().Active()) FBuilder.WTBL2().Open();
      DBGrid1->SetDataSource(DataSource1);
    }
    throw;
  }
  FBuilding = false;
  SetCommandsEnabled(true);
  if (!FBuilder.WTBL2().Active()) FBuilder.WTBL2().Open();
  // The cursor goes to the opening row before the grid is attached, so the ledger appears from its
  // top.
  FBuilder.WTBL2().First();
  DBGrid1->SetDataSource(DataSource1);
  return true;
}

void Tmotocyou::SetCommandsEnabled(bool Enabled) {
  for (ui::TButton* b : {Button1, Button3, Button2, Button5, Button10, Button6, Button7, Button11})
    b->SetEnabled(Enabled);
  // A view-only login never corrects a voucher.
  Button4->SetEnabled(Enabled && ReadOnlySession != 1);
}

void Tmotocyou::ShowHeadPeriod() {
  // The builder closes the work header at the end of each build, so it is opened here before each
  // reading.
  DM->head->Open();
  Edit1->SetText(DateText(*DM->head, "自期日"));
  Edit2->SetText(DateText(*DM->head, "至期日"));
}

// The balance includes the opening balance: 1,000 brought forward with debits of 500 and credits
// of 200 gives 1,300 on the debit side and 700 on the credit side. Lines counts journal lines, not
// the opening, month and total rows.
void Tmotocyou::ShowTotals(const TLedgerTotals& T) {
  LibEdit1->SetText(LedgerAmountText(T.Debit));
  LibEdit2->SetText(LedgerAmountText(T.Credit));
  LibEdit3->SetText(LedgerAmountText(T.Balance));
  Edit5->SetText(rtl::Format("%d", {T.Lines}));
}

}  // namespace app
