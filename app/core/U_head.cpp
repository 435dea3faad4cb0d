// The company settings form.
#include "app/core/U_head.h"

#include "app/core/FiscalPeriod.h"
#include "app/core/Mylib.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/U_PW.h"
#include "app/core/WritableAgain.h"
#include "app/core/YearWrites.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keys.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Edits two records side by side, the year header through DM->MHead and the corporation row
// through HeadM, and saves both when the window closes. The data-bound edits and pictures work on
// those records directly, while the radio groups are unbound: FormShow fills them and FormClose
// reads them back. FormShow has to come first, because it opens the tables and puts a record of
// each into an editable state. FormClose then posts the year, the corporation and the work header
// in that order, takes the program-wide settings from the posted fields, and recomputes what
// depends on them.
const char* const kDeleteSeal = "印影を削除します。";
const char* const kVoucherSizeChoice =
    "１頁の最大仕訳数を選択できますが、通常は２０仕訳を選択してください。\r"
    "１度９９仕訳を選択してしまうと２０仕訳に戻すことは出来ません。";
const char* const kVoucherSizeFixed =
    "現在１伝票９９仕訳を選択されていますので、２０仕訳に戻すことはできません。\r"
    "変更の必要がある場合は当社までご連絡ください。";
const char* const kThirdEliminationDusorx4 =
    "③　他会計振替や他会計への繰入繰出のみを自動で内部取引消去する【推奨】";
const char* const kThirdElimination = "③　○○区分間のみを自動で内部取引消去する【推奨】";
// A user password older versions stored, which stands for the default one.
constexpr int kOldDefaultPassword = 60918;

// Leaves the table with a record open for writing even when it has no rows yet, so callers can
// assign fields straight away. An empty table gets a new record; otherwise the current row is
// edited, which keeps a second header row from being added.
void EditOrAppend(TKOLVEXTable& T) {
  if (T.IsEmpty()) T.Append();
  else T.Edit();
}

}  // namespace

Thead::Thead(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("head");
  SetCaption("初期設定１");
  SetBorderStyle(ui::bsSingle);
  SetBorderIcons({ui::biSystemMenu});
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 826, 587);

  DataSource1 = new db::TDataSource(this);
  DataSource1->SetName("DataSource1");
  // This source shares the data module's table, so opening, editing or closing it here affects
  // other users of DM->MHead. HeadM, by contrast, is created and owned by this form.
  DataSource1->SetDataSet(DM->MHead);
  HeadM = new TKOLVEXTable(this);
  HeadM->SetName("HeadM");
  HeadM->SetSessionName("BBB");
  HeadM->SetDatabaseName("HM");
  HeadM->SetTableName("headM");
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetName("DataSource2");
  DataSource2->SetDataSet(HeadM);

  auto label = [this](const char* Name, const std::string& Caption, int Left, int Top) {
    auto* l = new ui::TLabel(this);
    l->SetName(Name);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetLeft(Left);
    l->SetTop(Top);
    return l;
  };
  auto edit = [this](const std::string& Name, db::TDataSource* Source, const char* Field,
                     int Left, int Top, int Width) {
    auto* e = new ui::TDBEdit(this);
    e->SetName(Name);
    e->SetParent(this);
    e->SetBounds(Left, Top, Width, 24);
    e->SetDataSource(Source);
    e->SetDataField(Field);
    e->SetTabStop(true);
    return e;
  };

  // The fiscal-year start.
  Label1 = label("Label1", "", 4, 4);
  // An auto-sized label without a caption would leave next to nothing to double-click, so the size
  // is fixed at 16 by 16.
  Label1->SetAutoSize(false);
  Label1->SetBounds(4, 4, 16, 16);
  Label1->OnDblClick = [this](db::TComponent*) { Label1DblClick(); };
  Label2 = label("Label2", "会計期首", 24, 18);
  Label2->OnDblClick = [this](db::TComponent*) { Label2DblClick(); };
  DBEdit2 = edit("DBEdit2", DataSource1, "会計期首", 120, 14, 120);
  DBEdit2->SetImeMode(ui::imClose);
  Label3 = label("Label3", "例）　1999/04/01", 252, 18);

  // The corporation.
  label("LabelHoujinmei", "法人名", 24, 52);
  HoujinmeiEdit = edit("HoujinmeiEdit", DataSource2, "法人名", 120, 48, 420);
  HoujinmeiEdit->SetImeMode(ui::imHira);
  label("LabelYubin", "郵便番号", 24, 82);
  YubinEdit = edit("YubinEdit", DataSource2, "郵便番号", 120, 78, 110);
  YubinEdit->SetImeMode(ui::imClose);
  label("LabelDenwa", "電話", 250, 82);
  DenwaEdit = edit("DenwaEdit", DataSource2, "電話", 300, 78, 160);
  DenwaEdit->SetImeMode(ui::imClose);
  label("LabelJusyo", "住所", 24, 112);
  JusyoEdit = edit("JusyoEdit", DataSource2, "住所", 120, 108, 560);
  JusyoEdit->SetImeMode(ui::imHira);

  // The seals, side by side.
  OpenDialog1 = new ui::TOpenDialog(this);
  OpenDialog1->SetName("OpenDialog1");
  OpenDialog1->DefaultExt = "bmp";
  OpenDialog1->Filter = "|*.bmp";
  // These three arrays run in parallel: one index picks the caption, the text field and the
  // picture field of the same seal.
  static const char* const kSealCaptions[] = {"職印１(5文字)", "職印２", "職印３", "職印４", "職印５"};
  static const char* const kSealFields[] = {"職印１", "職印２", "職印３", "職印４", "職印５"};
  static const char* const kImageFields[] = {"image1", "image2", "image3", "image4", "image5"};
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    // Each seal takes a column of 140 with a gap of 16. The third (i = 2) starts at 24 + 312 =
    // 336, and the fifth ends at 648 + 140 = 788, inside the form's width of 826.
    const int left = 24 + i * 156;
    label(("LabelSeal" + n).c_str(), kSealCaptions[i], left, 148);
    RDBEdit[i] = edit("RDBEdit" + n, DataSource1, kSealFields[i], left, 168, 140);
    RDBEdit[i]->SetImeMode(ui::imHira);
    DBImage[i] = new ui::TDBImage(this);
    DBImage[i]->SetName("DBImage" + n);
    DBImage[i]->SetParent(this);
    DBImage[i]->SetBounds(left, 198, 140, 90);
    DBImage[i]->SetStretch(true);
    DBImage[i]->SetDataSource(DataSource1);
    DBImage[i]->SetDataField(kImageFields[i]);
    LoadButton[i] = new ui::TButton(this);
    LoadButton[i]->SetName("LoadButton" + n);
    LoadButton[i]->SetParent(this);
    LoadButton[i]->SetCaption("読込");
    LoadButton[i]->SetBounds(left, 294, 68, 24);
    LoadButton[i]->SetTabStop(true);
    // The index is captured by value because the loop variable is gone by the time of a click. The
    // handlers count seals from 1, hence i + 1.
    LoadButton[i]->OnClick = [this, i](db::TComponent*) { LoadClick(i + 1); };
    DeleteButton[i] = new ui::TButton(this);
    DeleteButton[i]->SetName("DeleteButton" + n);
    DeleteButton[i]->SetParent(this);
    DeleteButton[i]->SetCaption("削除");
    DeleteButton[i]->SetBounds(left + 72, 294, 68, 24);
    DeleteButton[i]->SetTabStop(true);
    DeleteButton[i]->OnClick = [this, i](db::TComponent*) { DeleteClick(i + 1); };
  }

  // Options.
  auto group = [this](const char* Name, const char* Caption,
                      std::initializer_list<const char*> Items, int Left, int Top, int Width,
                      int Height) {
    auto* g = new ui::TRadioGroup(this);
    g->SetName(Name);
    g->SetParent(this);
    g->SetCaption(Caption);
    for (const char* item : Items) g->Items().Add(item);
    g->SetBounds(Left, Top, Width, Height);
    g->SetTabStop(true);
    return g;
  };
  // The position of an item is the value stored in the year header, so 0 is 和暦表示 and 1 is 西暦表示.
  // Reordering the items of this or the other groups would change the meaning of settings already
  // saved.
  RadioGroup2 = group("RadioGroup2", "印刷時の表示選択", {"和暦表示", "西暦表示"}, 24, 334, 170, 76);
  RadioGroup3 = group("RadioGroup3", "消費税計算の選択", {"本則計算", "簡易計算", "しない"}, 208,
                      334, 170, 96);
  RadioGroup5 = group("RadioGroup5", "1頁の最大仕訳数", {"20仕訳", "99仕訳"}, 392, 334, 150, 76);
  RadioGroup4 = group("RadioGroup4", "内部取引消去",
                      {"①　仕訳時にチェックのみで相手部門を特定しない",
                       "②　仕訳時に相手部門を特定(画面の解像度1280以上)", kThirdElimination},
                      24, 440, 560, 96);

  // The passwords.
  label("Label7", "ユーザーパスワード（4桁の数値）", 560, 338);
  RDBEdit7 = edit("RDBEdit7", DataSource2, "PM5", 560, 358, 100);
  RDBEdit7->SetMaxLength(4);
  RDBEdit7->SetPasswordChar(U'*');
  RDBEdit7->SetImeMode(ui::imClose);
  label("Label8", "見るだけパスワード（5桁の数値）", 560, 392);
  RDBEdit8 = edit("RDBEdit8", DataSource2, "PM4", 560, 412, 100);
  RDBEdit8->SetMaxLength(5);
  RDBEdit8->SetPasswordChar(U'*');
  RDBEdit8->SetImeMode(ui::imClose);

  // The help documents.
  auto help = [this](const char* Name, const char* Caption, const char* Document, int Left,
                     int Top) {
    auto* p = new ui::TPanel(this);
    p->SetName(Name);
    p->SetParent(this);
    p->SetCaption(Caption);
    p->SetBounds(Left, Top, 170, 28);
    p->SetCursor(ui::crHandPoint);
    // The closure keeps its own copy of the path and so does not depend on the pointer passed in.
    const std::string document = Document;
    p->OnClick = [this, document](db::TComponent*) { HelpClick(document); };
    return p;
  };
  Panel1 = help("Panel1", "会計期首について", kHelpFiscalStart, 600, 452);
  Panel2 = help("Panel2", "消費税計算について", kHelpTax, 600, 486);
  Panel3 = help("Panel3", "内部取引消去について", kHelpInternal, 600, 520);

  OnShow = [this](db::TComponent*) { FormShow(); };
  EnterMovesOnEscCloses(*this);
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction& Action) { FormClose(Action); };
}

// Reads the global edition code on each call, so FormShow follows a change of edition at the next
// showing. It governs visibility only: a hidden group still has its index saved on closing.
bool Thead::ShowsInternalTransactions() {
  return EditionCode == "Brimex2" || EditionCode == "Dusorx4";
}

void Thead::FormShow() {
  // Showing comes before activation, so clearing the flag here lets FormActivate do its one-time
  // setup again for each showing.
  FActivated = false;
  TKOLVEXTable& year = *DM->MHead;
  year.Open();
  year.First();
  EditOrAppend(year);
  // The groups have no data source, so each index is copied from its field by hand; FormClose does
  // the reverse with the same four fields.
  RadioGroup2->SetItemIndex(year.FieldByName("PM2")->AsInteger());
  RadioGroup3->SetItemIndex(year.FieldByName("PM3")->AsInteger());
  RadioGroup4->SetItemIndex(year.FieldByName("PM4")->AsInteger());
  RadioGroup5->SetItemIndex(year.FieldByName("PM5")->AsInteger());

  HeadM->Close();
  // Closing first makes this a fresh open even if the table was still active.
  HeadM->Open();
  EditOrAppend(*HeadM);
  db::TField& password = *HeadM->FieldByName("PM5");
  // This changes only the record being edited; the new value reaches the file when FormClose posts
  // HeadM.
  if (password.AsInteger() == kOldDefaultPassword) password.SetAsInteger(kDefaultUserPassword);
  SetActiveControl(DBEdit2);

  const bool internal = ShowsInternalTransactions();
  RadioGroup4->SetVisible(internal);
  Panel3->SetVisible(internal);
  // Keeps the window where it is and restores only its designed size.
  SetBounds(Left(), Top(), 826, 587);
}

void Thead::FormActivate() {
  SetCaption("データパス名【" + DataDir + "】");
  // The boxes shown over the form activate it again when they close; the voucher size
  // the user uncovered stays in view.
  if (FActivated) return;
  FActivated = true;
  RadioGroup5->SetVisible(false);
  // Index 2 is the third option. Only its wording depends on the edition; the stored value stays 2
  // either way.
  RadioGroup4->Items().Put(2, EditionCode == "Dusorx4" ? kThirdEliminationDusorx4
                                                       : kThirdElimination);
}

// Seal runs from 1 to 5, so seal 2 uses DBImage[1]. A cancelled dialog leaves the present picture
// alone, and a loaded one is saved with the year header on closing.
void Thead::LoadClick(int Seal) {
  if (!OpenDialog1->Execute()) return;
  DBImage[Seal - 1]->LoadFromFile(OpenDialog1->FileName);
}

// The picture is cleared only after the user confirms, and the file keeps it until the year header
// is posted on closing.
void Thead::DeleteClick(int Seal) {
  if (!ui::ConfirmChange(kDeleteSeal)) return;
  DBImage[Seal - 1]->ClearPicture();
}

void Thead::Label1DblClick() {
  RadioGroup5->SetVisible(true);
  // Tests the stored value, not the group's present choice. A user who has just clicked 99 and
  // double-clicks again before closing still gets the first message, since PM5 is written only by
  // FormClose.
  if (DM->MHead->FieldByName("PM5")->AsInteger() == 0) {
    ui::ShowMessage(kVoucherSizeChoice);
  } else {
    ui::ShowMessage(kVoucherSizeFixed);
    RadioGroup5->SetEnabled(false);
  }
}

// Works only once Label1 has brought the group into view; while it is hidden, a double click here
// does nothing.
void Thead::Label2DblClick() {
  if (RadioGroup5->Visible()) RadioGroup5->SetEnabled(true);
}

void Thead::HelpClick(const std::string& Document) { shell::OpenDocument(SiteAddress(Document)); }

void Thead::FormClose(ui::TCloseAction& Action) {
  TKOLVEXTable& year = *DM->MHead;
  TKOLVEXTable& work = *DM->head;
  // The close saves in several steps, into three folders: a right taken away while the
  // window was open refuses them all before the first, or the header would be saved
  // through its open file and the tax step after it refused. The window stays open with
  // what was typed, to be saved once the rights are back.
  std::vector<TSavedTable> saved = {{"AAA", "Head"}, {"HM", "headM"}, {"WWW", "head"}};
  // The journal needs checking only when the simplified method (index 1) is chosen and PM9 is
  // still 0; otherwise the three headers are enough.
  if (RadioGroup3->ItemIndex() == 1 && year.FieldByName("PM9")->AsInteger() == 0)
    saved.push_back({"AAA", "denpyou1"});  // the journal's tax classes are shifted
  if (ToldSaveRefused(saved)) {
    Action = ui::caNone;
    return;
  }
  // 1, 2. The options of the year (a table this program may hold for itself alone).
  WriteWhole(year, [&] {
    // Fields can be assigned only in an editing state, so the record is reopened for editing if it
    // has left it since FormShow.
    if (!db::IsEditMode(year.State())) year.Edit();
    year.FieldByName("PM2")->SetAsInteger(RadioGroup2->ItemIndex());
    year.FieldByName("PM3")->SetAsInteger(RadioGroup3->ItemIndex());
    year.FieldByName("PM4")->SetAsInteger(RadioGroup4->ItemIndex());
    year.FieldByName("PM5")->SetAsInteger(RadioGroup5->ItemIndex());
    year.Post();
  });
  // Taken from the posted fields, so the globals match what was saved. PM1 has no control on this
  // form and passes through unchanged.
  SNoPerBumon = year.FieldByName("PM1")->AsInteger();
  DateStyle = year.FieldByName("PM2")->AsInteger();
  TaxMethod = year.FieldByName("PM3")->AsInteger();
  NaitoriMode = year.FieldByName("PM4")->AsInteger();

  // 3, 4. The corporation and the passwords; the work header takes the start and address.
  if (db::IsEditMode(HeadM->State())) HeadM->Post();
  Houjinmei = HeadM->FieldByName("法人名")->AsString();
  work.Open();
  try {
    EditOrAppend(work);
    // The start comes from the year header and the address from HeadM, so both must stay open
    // until the work header is posted.
    CopyFieldValue(*year.FieldByName("会計期首"), *work.FieldByName("会計期首"));
    for (const char* field : {"郵便番号", "住所", "電話"})
      CopyFieldValue(*HeadM->FieldByName(field), *work.FieldByName(field));
    work.Post();
  } catch (...) {
    // Drops the unfinished record and closes the work header before passing the error on. The year
    // and the corporation have already been posted by then.
    if (db::IsEditMode(work.State())) work.Cancel();
    work.Close();
    throw;
  }
  year.Close();
  work.Close();
  HeadM->Close();

  // 5, 6.
  DM->ConstInitil();
  ResetWorkPeriod();
}

}  // namespace app
