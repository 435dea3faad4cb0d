// The data module: its components, the unit's globals and the shared routines.
#include "app/core/U_DM.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "app/core/FormRegistry.h"
#include "app/core/LibMail.h"
#include "app/core/Mylib.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "app/core/YearWrites.h"
#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/dataset/fields.h"
#include "platform/report/report_dataset.h"
#include "platform/report/report_export.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/dialogs.h"

namespace app {

// ---- the unit's globals ---------------------------------------------------------------------
std::string EditionCode;
std::string ProgramDir, DataDir, WorkDir, Houjinmei, DocAddress, EnteredPassword;
int ReadOnlySession = 0, RightsCheck = 0, LastBumon = 0;
std::string ReadOnlyYear;
int BumonID = 0;
std::string BumonCode, BumonName;
int SelectedBumonID = 0, BumonKind = 0, BumonF1 = 0, BumonF4 = 0, BumonCount = 0;
std::vector<int> BumonF1List, BumonF2List;
int SNoPerBumon = 0, DateStyle = 0;
TDateTime FiscalStart = 0;
int SeiriOption = 0, MikessaiOption = 0, WorkJournalReset = 0, LedgerMode = 0;
int VoucherEntryFlag = 0, CurrentVoucherNo = 0, TemplateCopied = 0;
bool ShowFlgH999 = true;
Currency AnbunShareSum;
std::vector<Currency> AnbunShares;
int TaxMethod = 0, TaxShiftDone = 0, NaitoriMode = 0, VoucherLines = 0, KamokuCodeLength = 0;
int ZeinukiOption = 0, BpointMode = 0;
bool ShowNaitoriRows = false;
TDateTime ZeiSwitchDate = 0;
double ZeiFactor = 0, ZeiRate = 0, ZeiKokuzei = 0, ZeiChihouRatio = 0;
double ZeiFactorReduced = 0, ZeiRateReduced = 0, ZeiKokuzeiReduced = 0, ZeiChihouRatioReduced = 0;
std::array<std::array<double, 2>, 3> ZeiClassFactor{};
std::array<double, 7> ZeiRateByKubun{};
std::array<double, 13> MinashiRatio{};
std::array<std::string, 51> ZeiKubunCaption;
std::array<std::string, 25> StatementTitle;
std::array<std::string, 101> UtiwakeCaption;
int UtiwakeBumonCount = 0, UtiwakeColumnCount = 0;
std::array<int, 101> UtiwakeColumnMap{};
std::array<int, 101> UtiwakeLevel{};
std::array<std::string, 6> DesignatedCodes921;
std::array<std::string, 20> DesignatedCodes901;
std::array<std::string, 13> TukibetuMonthCaption;
std::array<std::string, 21> EntryExchange;
std::array<TDenpyou1, 31> DenpyouLines;
Tdenpyou DenpyouRecord;
std::function<void(const std::string&)> FailurePoint;
TDM* DM = nullptr;

bool IsD1Edition() { return EditionCode == "Morvix1"; }

void CheckFailurePoint(const std::string& Point) {
  if (FailurePoint) FailurePoint(Point);
}

namespace {

using kolvex::comp::TKOLVEXDatabase;

const char* const kNotInputBumon = "ここは入力部門ではないので、選択できません。";
const char* const kNoRights = "権限がないので、選択できません。";
const char* const kAnbunConvert =
    "按分割を100分率から1000分率に変更しましたので、現在の按分率に10をかける処理を行います。";

bool IsTextField(const db::TField& F) {
  const db::TFieldType t = F.DataType();
  return t == db::ftString || t == db::ftFixedChar || t == db::ftWideString;
}
bool IsIntegerType(db::TFieldType t) {
  return t == db::ftSmallint || t == db::ftInteger || t == db::ftWord || t == db::ftAutoInc ||
         t == db::ftLargeint;
}
bool IsFloatType(db::TFieldType t) {
  return t == db::ftFloat || t == db::ftCurrency || t == db::ftBCD;
}
bool IsDateType(db::TFieldType t) {
  return t == db::ftDate || t == db::ftTime || t == db::ftDateTime;
}
bool IsNumberType(db::TFieldType t) { return IsIntegerType(t) || IsFloatType(t); }

// The value of a field that may be empty (an empty field reads as 0).
int IntOf(TKOLVEXTable& T, const char* Name) { return T.FieldByName(Name)->AsInteger(); }

// Whole yen of Amount × Ratio / 1000, truncated towards zero; the product is formed in
// 128 bits so that no amount of a money column can overflow it.
Currency ShareOf(Currency Amount, int Ratio) {
  const __int128 product = static_cast<__int128>(Amount.Value) * Ratio;
  const __int128 yen = product / (1000 * static_cast<__int128>(Currency::Scale));
  return Currency{static_cast<int64_t>(yen * Currency::Scale)};
}

// Opens a table at its first row or empties it first; a table that is open is closed
// before EmptyTable, which needs no open cursor of its own.
void EmptyAndOpen(TKOLVEXTable& T) {
  T.Close();
  T.EmptyTable();
  T.Open();
}

// Edits the one row of a header table, or appends it when the table is empty.
void EditOrAppend(TKOLVEXTable& T) {
  if (T.IsEmpty()) T.Append();
  else T.Edit();
}

}  // namespace

std::string FitText(const std::string& Text, const db::TField& Target) {
  const int width = Target.Size() / 3;
  if (width <= 0) return Text;
  return CopyLeftBytes(Text, width);
}

bool PostSettingsRow(db::TDataSet& Row) {
  if (Row.State() == db::dsEdit) {
    bool same = true;
    for (int i = 0; i < Row.FieldCount() && same; ++i) {
      const db::TField& f = *Row.Fields().Fields(i);
      same = f.Value() == f.OldValue();
    }
    if (same) {
      Row.Cancel();
      return false;
    }
  }
  Row.Post();
  return true;
}

void CopyFieldValue(const db::TField& Source, db::TField& Target) {
  if (Source.IsNull()) {
    Target.Clear();
    return;
  }
  const db::TFieldType from = Source.DataType(), to = Target.DataType();
  if (Target.IsBlob() || Source.IsBlob()) {
    Target.SetAsString(Source.AsString());
  } else if (IsTextField(Target)) {
    Target.SetAsString(FitText(Source.AsString(), Target));
  } else if (IsIntegerType(to) && IsIntegerType(from)) {
    Target.SetAsLargeInt(Source.AsLargeInt());
  } else if (to == db::ftCurrency && IsNumberType(from)) {
    Target.SetAsCurrency(Source.AsCurrency());
  } else if (IsFloatType(to) && IsNumberType(from)) {
    Target.SetAsFloat(Source.AsFloat());
  } else if (IsDateType(to) && IsDateType(from)) {
    Target.SetAsDateTime(Source.AsDateTime());
  } else if (to == db::ftBoolean && from == db::ftBoolean) {
    Target.SetAsBoolean(Source.AsBoolean());
  } else {
    Target.SetAsString(Source.AsString());
  }
}

// ---- creation -------------------------------------------------------------------------------

TDM::TDM(db::TComponent* Owner) : db::TComponent(Owner) {
  SetName("DM");
  // A table opened while its files could not be written is opened again for writing by
  // the first write after its rights came back, whichever window or routine writes it.
  db::TDataSet::WritableAgain = DataSetWritableAgain;
  db::TDataSet::MayBeWritableAgain = DataSetMayBeWritableAgain;
  KOLVEXSession1 = new TKOLVEXSession(this);
  KOLVEXSession1->SetName("KOLVEXSession1");
  KOLVEXSession1->SetSessionName("BBB");
  WriteThrough(*KOLVEXSession1);
  auto database = [this](const char* Name, const char* DatabaseName) {
    auto* d = new TKOLVEXDatabase(KOLVEXSession1);
    d->SetName(Name);
    d->SetSessionName("BBB");
    d->SetDatabaseName(DatabaseName);
    return d;
  };
  KOLVEXDatabase1 = database("KOLVEXDatabase1", "AAA");
  KOLVEXDatabase2 = database("KOLVEXDatabase2", "WWW");
  KOLVEXDatabase3 = database("KOLVEXDatabase3", "HM");
  KOLVEXDatabase1B = database("KOLVEXDatabase1B", "BBB");

  head = NewTable("head", "WWW", "head");
  DispHead = NewTable("DispHead", "WWW", "head");
  DispHead->AfterOpen = [this](db::TDataSet&) { ApplyDispHeadFormats(); };
  MHead = NewTable("MHead", "AAA", "head");
  Bhead = NewTable("Bhead", "BBB", "head");
  HeadM = NewTable("HeadM", "HM", "headM");
  FileNameTB = NewTable("FileNameTB", "HM", "FileName");
  RegTB = NewTable("RegTB", "HM", "Regist");
  Regist2TB = NewTable("Regist2TB", "AAA", "Regist2");
  denpyou1TB = NewTable("denpyou1TB", "AAA", "denpyou1");
  denpyou1TB->SetIndexFieldNames("hizuke");
  den1TB = NewTable("den1TB", "AAA", "denpyou1");
  den1TB->SetIndexFieldNames("SNo;Sub_No");
  den1TB->SetFiltered(true);
  den1BTB = NewTable("den1BTB", "BBB", "denpyou1");
  den1BTB->SetIndexFieldNames("SNo;Sub_No");
  den1BTB->SetFiltered(true);
  Wden1TB = NewTable("Wden1TB", "WWW", "denpyou1");
  Wden1BTB = NewTable("Wden1BTB", "WWW", "denpyou1B");
  BumonTB = NewTable("BumonTB", "AAA", "BUMON");
  BumonTB->SetFilter("code>0");
  WBumonTB = NewTable("WBumonTB", "WWW", "BUMON");
  WBumonTB->SetFilter("code>0");
  ABumonTB = NewTable("ABumonTB", "AAA", "BUMON");
  kamokuTB = NewTable("kamokuTB", "AAA", "kamoku");
  kamoku2TB = NewTable("kamoku2TB", "AAA", "kamoku2");
  kamoku3TB = NewTable("kamoku3TB", "AAA", "kamoku3");
  hojokamokuTB = NewTable("hojokamokuTB", "AAA", "hojokamoku");
  MkamokuTB = NewTable("MkamokuTB", "AAA", "Mkamoku");
  Mkamoku2TB = NewTable("Mkamoku2TB", "AAA", "Mkamoku2");
  MhojokamokuTB = NewTable("MhojokamokuTB", "AAA", "Mhojokamoku");
  KOLVEXTable1 = NewTable("KOLVEXTable1", "AAA", "Mkamoku");
  KOLVEXTable2 = NewTable("KOLVEXTable2", "AAA", "Mkamoku2");
  WkamokuTB = NewTable("WkamokuTB", "WWW", "kamoku");
  Wkamoku2TB = NewTable("Wkamoku2TB", "WWW", "kamoku2");
  Wkamoku3TB = NewTable("Wkamoku3TB", "WWW", "kamoku3");
  WhojokamokuTB = NewTable("WhojokamokuTB", "WWW", "hojokamoku");
  WtukibetuTB = NewTable("WtukibetuTB", "WWW", "Mtukibetu");
  Wtukibetu2TB = NewTable("Wtukibetu2TB", "WWW", "Mtukibetu2");
  WbumonbetuTB = NewTable("WbumonbetuTB", "WWW", "Bumonbetu");
  Wbumonbetu2TB = NewTable("Wbumonbetu2TB", "WWW", "Bumonbetu2");
  kariireTB = NewTable("kariireTB", "AAA", "kariire");
  zaisanTB = NewTable("zaisanTB", "AAA", "zaisan");
  anbunwariTB = NewTable("anbunwariTB", "AAA", "anbunwari");
  syohizeiTB = NewTable("syohizeiTB", "AAA", "syohizei");
  yosancyukiTB = NewTable("yosancyukiTB", "AAA", "yosancyuki");
  convhojokamokuTB = NewTable("convhojokamokuTB", "AAA", "convhojokamoku");
  convkamokuTB = NewTable("convkamokuTB", "AAA", "convkamoku");
  convkamoku2TB = NewTable("convkamoku2TB", "AAA", "convkamoku2");
  convBUMONTB = NewTable("convBUMONTB", "AAA", "convBUMON");
  convdenpyou1TB = NewTable("convdenpyou1TB", "AAA", "convdenpyou1");
  for (TKOLVEXTable* t : {MkamokuTB, Mkamoku2TB, MhojokamokuTB, yosancyukiTB, convhojokamokuTB,
                          convkamokuTB, convkamoku2TB, convBUMONTB, convdenpyou1TB})
    t->SetFiltered(true);
  DMemTB = NewTable("DMemTB", "WWW", "DMem");
  DMemHTB = NewTable("DMemHTB", "WWW", "DMemH");
  haitaTB = NewTable("haitaTB", "", "haita");
  haitaTB->SetExclusive(true);
  WTable = NewTable("WTable", "WWW", "");

  Query1 = NewQuery("Query1", "AAA");
  AQuery = NewQuery("AQuery", "AAA");
  AQuery1 = NewQuery("AQuery1", "AAA");
  AQuery2 = NewQuery("AQuery2", "AAA");
  WQuery = NewQuery("WQuery", "WWW");
  wQuery1 = NewQuery("wQuery1", "WWW");
  wQuery2 = NewQuery("wQuery2", "WWW");
  WQuery3 = NewQuery("WQuery3", "WWW");
  KOLVEXQuery2 = NewQuery("KOLVEXQuery2", "WWW");

  auto source = [this](const char* Name, db::TDataSet* DataSet) {
    auto* s = new db::TDataSource(this);
    s->SetName(Name);
    s->SetDataSet(DataSet);
    return s;
  };
  DS_head = source("DS_head", head);
  denpyou1DS = source("denpyou1DS", denpyou1TB);
  DS_Bumon = source("DS_Bumon", BumonTB);
  DS_HeadM = source("DS_HeadM", HeadM);

  frxDBDatasetHead = std::make_unique<report::TReportDataSet>("frxDBDatasetHead", DispHead);
  frxPDFExport1 = new report::TPdfExport(this);
  frxPDFExport1->SetName("frxPDFExport1");
  // Saving a print over an existing file asks first: a silent replace loses the file.
  frxPDFExport1->OverwritePrompt = true;
  frxPDFExport1->OpenAfterExport = false;
  frxXLSExport1 = new report::TXlsxExport(this);
  frxXLSExport1->SetName("frxXLSExport1");
  frxXLSExport1->OpenAfterExport = true;
  LibMail1 = new TLibMail(this);
  LibMail1->SetName("LibMail1");

  DMCreate();
}

TDM::~TDM() {
  Destroying();
  db::TDataSet::WritableAgain = nullptr;
  db::TDataSet::MayBeWritableAgain = nullptr;
  // The datasets close before the session that carries their databases stops.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* dataSet = dynamic_cast<db::TDataSet*>(Components(i))) {
      try {
        dataSet->Close();
      } catch (const std::exception&) {
      }
    }
  }
  KOLVEXSession1->ForceStop();
  if (DM == this) DM = nullptr;
}

TKOLVEXTable* TDM::NewTable(const std::string& Name, const std::string& DatabaseName,
                            const std::string& TableName) {
  auto* t = new TKOLVEXTable(this);
  t->SetName(Name);
  t->SetSessionName("BBB");
  if (!DatabaseName.empty()) t->SetDatabaseName(DatabaseName);
  if (!TableName.empty()) t->SetTableName(TableName);
  return t;
}

TKOLVEXQuery* TDM::NewQuery(const std::string& Name, const std::string& DatabaseName) {
  auto* q = new TKOLVEXQuery(this);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName(DatabaseName);
  return q;
}

// The engine's default keeps 64 KB of index pages per table, 16 pages: a fill of the work
// journal (a year's lines and more, under several keys) evicts each page as soon as the
// next key lands elsewhere and reads it back from disk a line later. Its records likewise:
// a year's journal read in key order (the voucher list, the work journal's fill) lies
// scattered over some tens of megabytes, and a small record cache reads each record from
// the file on its own. The budgets are upper bounds a table's cache grows to only as far
// as it is used, so the small tables stay small. The engine takes them only before it
// starts.
constexpr int32_t kIndexBufferBudget = 16 * 1024 * 1024;
constexpr int32_t kDataBufferBudget = 64 * 1024 * 1024;

static void SizeEngineBuffers() {
  kolvex::comp::TKOLVEXEngine& engine = *kolvex::comp::GlobalEngine();
  if (engine.GetActive()) return;
  if (engine.GetMaxTableIndexBufferSize() < kIndexBufferBudget) engine.SetMaxTableIndexBufferSize(kIndexBufferBudget);
  if (engine.GetMaxTableDataBufferSize() < kDataBufferBudget) engine.SetMaxTableDataBufferSize(kDataBufferBudget);
}

void TDM::DMCreate() {
  SizeEngineBuffers();
  ZeiSwitchDate = rtl::EncodeDate(2019, 10, 1);
  KOLVEXDatabase1->Close();
  KOLVEXDatabase2->Close();
  KOLVEXDatabase3->Close();
  ProgramDir = std::filesystem::current_path().string();
  KOLVEXSession1->SetActive(false);
  // The engine's private files go to this user's own folder; without one the session
  // keeps its default.
  try {
    const std::string& privateDir = shell::PrivateFolder();
    if (!privateDir.empty()) KOLVEXSession1->SetPrivateDir(privateDir);
  } catch (const std::exception&) {
  }
  KOLVEXDatabase3->SetDirectory(ProgramDir);
  ShowNaitoriRows = true;
  KamokuCodeLength = 5;
  DispHead->Close();
  WorkJournalReset = 0;
}

void TDM::DataPath() {
  KOLVEXSession1->SetActive(false);
  KOLVEXDatabase1->Close();
  KOLVEXSession1->SetSessionType(kolvex::comp::stLocal);
  KOLVEXDatabase1->SetDirectory(DataDir);
  KOLVEXDatabase2->Close();
  KOLVEXDatabase2->SetDirectory(WorkDir);
  SeiriOption = 0;
  MikessaiOption = 0;
}

// ---- the current department -----------------------------------------------------------------

bool TDM::BumonChk(bool Bchk) {
  BumonCount = BumonTB->RecordCount();
  const int f1 = IntOf(*BumonTB, "F1");
  if (Bchk && f1 != 1) {
    ui::ShowMessage(kNotInputBumon);
    return false;
  }
  if (RightsCheck == 1 && BumonTB->FieldByName("F2")->AsString() != EnteredPassword) {
    ui::ShowMessage(kNoRights);
    return false;
  }
  BumonF1 = f1;
  BumonF4 = IntOf(*BumonTB, "F4");
  BumonKind = f1 == 1 ? 1 : 0;
  BumonID = IntOf(*BumonTB, "code");
  BumonCode = std::to_string(BumonID);
  BumonName = NarrowSpacesTrim(BumonTB->FieldByName("Bumonmei")->AsString());
  SelectedBumonID = BumonID;
  if (JA == 1) {
    BumonName = "自動按分";
    BumonKind = 999;
  }
  FillWorkHeader();
  if (BumonKind != 0 || heigouShow == 1) return true;

  ui::TForm* heigou = CreateRegisteredForm("Theigou", this);
  int cancelled = 0;
  try {
    heigou->ShowModal();
    cancelled = FormIntResult(*heigou, "HeigouC");
  } catch (...) {
    heigou->Release();
    throw;
  }
  heigou->Release();
  return cancelled != 1;
}

// The work header takes what it lacks from the year header by position, always the seal
// captions and pictures, and the corporation, department and fiscal-year start.
void TDM::FillWorkHeader() {
  constexpr int kSeals = 17, kSealsEnd = 21, kImages = 40, kImagesEnd = 44;
  MHead->Open();
  head->Open();
  try {
    EditOrAppend(*head);
    const int count = std::min(MHead->FieldCount(), head->FieldCount());
    for (int i = 0; i < count; ++i) {
      db::TField& work = *head->Fields()[i];
      const bool always = (i >= kSeals && i <= kSealsEnd) || (i >= kImages && i <= kImagesEnd);
      if (always || work.IsNull()) CopyFieldValue(*MHead->Fields()[i], work);
    }
    db::TField& houjin = *head->FieldByName("法人名");
    houjin.SetAsString(FitText(Houjinmei, houjin));
    db::TField& shisetsu = *head->FieldByName("施設名");
    shisetsu.SetAsString(FitText(NarrowSpacesTrim(BumonName), shisetsu));
    CopyFieldValue(*MHead->FieldByName("会計期首"), *head->FieldByName("会計期首"));
    head->Post();
    SNoPerBumon = IntOf(*MHead, "PM1");
    DateStyle = IntOf(*MHead, "PM2");
    FiscalStart = MHead->FieldByName("会計期首")->AsDateTime();
  } catch (...) {
    if (db::IsEditMode(head->State())) head->Cancel();
    MHead->Close();
    head->Close();
    throw;
  }
  MHead->Close();
  head->Close();
}

// ---- the work journal -------------------------------------------------------------------------

namespace {

// The split of one amount by an anbunwari row (the table on the row of the account):
// each department column k (at position k + 5) gets trunc(Amount × ratio / 1000) whole
// yen, and what the truncation leaves goes to the first column with the largest ratio.
// A row without any positive ratio does not apportion the account: false, and the amount
// stands.
bool SplitByRatioList(const std::vector<int>& Ratios, Currency Amount, int Column, Currency& Share) {
  const int columns = static_cast<int>(Ratios.size());
  AnbunShares.assign(columns + 1, Currency{});
  AnbunShareSum = Currency{};
  int largest = 0, largestRatio = 0;
  for (int k = 1; k <= columns; ++k) {
    const int ratio = Ratios[static_cast<size_t>(k - 1)];
    AnbunShares[k] = ShareOf(Amount, ratio);
    AnbunShareSum.Value += AnbunShares[k].Value;
    if (ratio > largestRatio) {
      largest = k;
      largestRatio = ratio;
    }
  }
  if (largest == 0) return false;
  AnbunShares[largest].Value += Amount.Value - AnbunShareSum.Value;
  Share = Column >= 1 && Column <= columns ? AnbunShares[Column] : Currency{};
  return true;
}

// The department columns' ratios of the anbunwari row under the cursor.
std::vector<int> RatiosOf(TKOLVEXTable& Anbun) {
  const int columns = std::max(0, Anbun.FieldCount() - 6);
  std::vector<int> ratios(static_cast<size_t>(columns));
  for (int k = 1; k <= columns; ++k) ratios[static_cast<size_t>(k - 1)] = Anbun.Fields()[k + 5]->AsInteger();
  return ratios;
}

bool SplitByRatios(TKOLVEXTable& Anbun, Currency Amount, int Column, Currency& Share) {
  return SplitByRatioList(RatiosOf(Anbun), Amount, Column, Share);
}

void CopyByPosition(db::TDataSet& Source, db::TDataSet& Target) {
  const int count = std::min(Source.FieldCount(), Target.FieldCount());
  for (int i = 0; i < count; ++i) CopyFieldValue(*Source.Fields()[i], *Target.Fields()[i]);
}

}  // namespace

// The work journal is this program's own scratch table, refilled by every run, and so
// are the books' work tables.
void OpenWorkTableForFill(TKOLVEXTable& Target) {
  Target.Close();
  Target.SetExclusive(true);
  try {
    Target.Open();
  } catch (const rtl::EDatabaseError&) {
    Target.SetExclusive(false);
    Target.Open();
    Target.LockTable();
    return;
  }
  Target.Handle()->SetDeferWriteFlush(true);
}

void CloseWorkTableAfterFill(TKOLVEXTable& Target) {
  if (Target.Active() && !Target.GetExclusive()) Target.UnlockTable();
  Target.Close();
  Target.SetExclusive(false);
}

// A fill of the work journal ends alike whether it ran through or failed: no row left half
// edited, and the year journal, the work journal and the ratio table closed.
static void EndJournalFill(TKOLVEXTable& Source, TKOLVEXTable& Target, TKOLVEXTable& Ratios) {
  if (db::IsEditMode(Target.State())) Target.Cancel();
  Source.Close();
  CloseWorkTableAfterFill(Target);
  Ratios.Close();
}

void TDM::WdenpyoMake() { MakeWorkJournal(*den1TB, *Wden1TB); }

void TDM::WdenpyoBMake() { MakeWorkJournal(*den1BTB, *Wden1BTB); }

void TDM::MakeWorkJournal(TKOLVEXTable& Source, TKOLVEXTable& Target) {
  TScratchRun scratch;
  if (BumonKind > 0 || WorkJournalReset == 1) {
    Target.Close();
    Target.EmptyTable();
  }
  OpenWorkTableForFill(Target);
  anbunwariTB->Open();
  Source.Close();
  Source.SetFilter("FlgT=0 or FlgT=" + BumonCode);
  Source.SetFiltered(BumonID != 0);
  Source.Open();

  db::TField& lcode = *Source.FieldByName("Lcode");
  db::TField& rcode = *Source.FieldByName("Rcode");
  db::TField& sourceL = *Source.FieldByName("Lkingaku");
  db::TField& sourceR = *Source.FieldByName("Rkingaku");
  db::TField& sourceT = *Source.FieldByName("FlgT");
  db::TField& workL = *Target.FieldByName("Lkingaku");
  db::TField& workR = *Target.FieldByName("Rkingaku");
  db::TField& workT = *Target.FieldByName("FlgT");
  db::TField& workW = *Target.FieldByName("FlgW");
  TJournalSides* const sides = KeepSides;

  // A side whose account has a ratio row takes the current department's share on both
  // amounts; the credit side splits what the debit side left standing.
  auto split = [&](const std::string& code, Currency& L, Currency& R, Currency amount) {
    Currency share;
    if (!anbunwariTB->FindKey({db::Variant(code)})) return;
    if (!SplitByRatios(*anbunwariTB, amount, BumonID, share)) return;
    workL.SetAsCurrency(share);
    workR.SetAsCurrency(share);
    workW.SetAsInteger(0);
    L = R = share;
  };

  try {
    for (Source.First(); !Source.Eof(); Source.Next()) {
      KeepResponsive();
      Target.Append();
      CopyByPosition(Source, Target);
      Currency L = sourceL.AsCurrency(), R = sourceR.AsCurrency();
      const int T = sourceT.AsInteger();
      if (BumonID != 0 && T == 0) {
        split(lcode.AsString(), L, R, L);
        split(rcode.AsString(), L, R, R);
      }
      workT.SetAsInteger(BumonID);
      const bool hasAmount = L.Value != 0 || R.Value != 0;
      if (T != 0 || hasAmount) {
        Target.Post();
        if (sides != nullptr) sides->Add(L, R);
      } else {
        Target.Cancel();
      }

      // A summary department sums its members' shares of a common line in the line's
      // FlgT 0 row. Department 0 itself writes every line as FlgT 0 already.
      if (hasAmount && BumonKind == 0 && T == 0 && BumonID != 0) {
        const db::Variant sno = Source.FieldByName("SNo")->AsVariant();
        const db::Variant sub = Source.FieldByName("Sub_No")->AsVariant();
        Currency keptL, keptR;
        const bool kept = Target.FindKey({sno, sub, db::Variant(int32_t{0})});
        if (kept) {
          keptL = workL.AsCurrency();
          keptR = workR.AsCurrency();
          Target.Edit();
        } else {
          Target.Append();
        }
        CopyByPosition(Source, Target);
        workT.SetAsInteger(0);
        const Currency sumL{keptL.Value + L.Value}, sumR{keptR.Value + R.Value};
        workL.SetAsCurrency(sumL);
        workR.SetAsCurrency(sumR);
        Target.Post();
        if (sides != nullptr) sides->Replace(keptL, sumL, keptR, sumR);
      }
    }
  } catch (...) {
    EndJournalFill(Source, Target, *anbunwariTB);
    throw;
  }
  EndJournalFill(Source, Target, *anbunwariTB);
}

// The work journal of a summary department in one pass over the journal: each line of
// a member department as that member's run of MakeWorkJournal writes it, and each common
// line (FlgT 0) once per member with the member's share, where it has an amount, and once
// as the FlgT 0 row summing those shares. The rows are written in key order, so that the
// work journal grows at its end.
bool TDM::MakeMembersWorkJournal(TKOLVEXTable& Source, TKOLVEXTable& Target, const std::vector<int>& Members) {
  TScratchRun scratch;
  // Members in code order, each once and none the summary department itself: otherwise
  // the runs of the members depend on one another, and each makes its own run.
  for (size_t i = 0; i < Members.size(); ++i)
    if (Members[i] <= 0 || (i > 0 && Members[i] <= Members[i - 1])) return false;
  if (Members.empty()) return true;

  OpenWorkTableForFill(Target);
  anbunwariTB->Open();
  Source.Close();
  Source.SetFiltered(false);
  Source.Open();

  db::TField& lcode = *Source.FieldByName("Lcode");
  db::TField& rcode = *Source.FieldByName("Rcode");
  db::TField& sourceL = *Source.FieldByName("Lkingaku");
  db::TField& sourceR = *Source.FieldByName("Rkingaku");
  db::TField& sourceT = *Source.FieldByName("FlgT");
  db::TField& workL = *Target.FieldByName("Lkingaku");
  db::TField& workR = *Target.FieldByName("Rkingaku");
  db::TField& workT = *Target.FieldByName("FlgT");
  db::TField& workW = *Target.FieldByName("FlgW");
  const int fieldCount = std::min(Source.FieldCount(), Target.FieldCount());
  std::vector<db::TField*> from(static_cast<size_t>(fieldCount)), to(static_cast<size_t>(fieldCount));
  for (int i = 0; i < fieldCount; ++i) {
    from[static_cast<size_t>(i)] = Source.Fields()[i];
    to[static_cast<size_t>(i)] = Target.Fields()[i];
  }
  // Where the two journals store their lines alike, a line is copied whole; only a text
  // wider than the work column shows is then cut, as CopyFieldValue cuts it. A text of no
  // more bytes than the column's width is never wider than it.
  const bool wholeLines = Target.SameRecordLayout(Source);
  std::vector<size_t> texts;
  for (size_t i = 0; i < to.size(); ++i)
    if (IsTextField(*to[i]) && !from[i]->IsBlob() && to[i]->Size() / 3 > 0) texts.push_back(i);
  auto copyLine = [&] {
    if (!wholeLines) {
      for (size_t i = 0; i < from.size(); ++i) CopyFieldValue(*from[i], *to[i]);
      return;
    }
    Target.CopyRecordFrom(Source);
    // A null text reads as an empty one, which is never cut.
    for (const size_t i : texts) {
      const std::string text = from[i]->AsString();
      if (static_cast<int>(text.size()) > to[i]->Size() / 3) to[i]->SetAsString(FitText(text, *to[i]));
    }
  };

  // The ratio rows, read once per account.
  std::map<std::string, std::optional<std::vector<int>>> ratios;
  auto ratiosOf = [&](const std::string& Code) -> const std::optional<std::vector<int>>& {
    auto found = ratios.find(Code);
    if (found != ratios.end()) return found->second;
    std::optional<std::vector<int>> row;
    if (anbunwariTB->FindKey({db::Variant(Code)})) row = RatiosOf(*anbunwariTB);
    return ratios.emplace(Code, std::move(row)).first->second;
  };

  struct Share {
    int Member;
    Currency L, R;
    bool Split;
  };
  std::vector<Share> shares;
  shares.reserve(Members.size());
  TJournalSides* const sides = KeepSides;

  try {
    // The rows come in the work journal's key order and go to the engine as a batch.
    Target.BeginBatchAppend();
    for (Source.First(); !Source.Eof(); Source.Next()) {
      KeepResponsive();
      if (sourceT.IsNull()) continue;
      const int T = sourceT.AsInteger();
      if (T != 0) {
        if (!std::binary_search(Members.begin(), Members.end(), T)) continue;
        copyLine();
        workT.SetAsInteger(T);
        Target.AddBatchRow();
        if (sides != nullptr) sides->Add(sourceL.AsCurrency(), sourceR.AsCurrency());
        continue;
      }
      // A common line: each member's share, the debit side's split first; the credit side
      // splits what the debit side left standing.
      shares.clear();
      const std::string left = lcode.AsString(), right = rcode.AsString();
      const std::optional<std::vector<int>>& leftRatios = ratiosOf(left);
      const std::optional<std::vector<int>>& rightRatios = ratiosOf(right);
      Currency sumL, sumR;
      for (const int member : Members) {
        Currency L = sourceL.AsCurrency(), R = sourceR.AsCurrency();
        bool split = false;
        auto splitSide = [&](const std::optional<std::vector<int>>& Ratios, Currency Amount) {
          Currency share;
          if (!Ratios || !SplitByRatioList(*Ratios, Amount, member, share)) return;
          L = R = share;
          split = true;
        };
        splitSide(leftRatios, L);
        splitSide(rightRatios, R);
        if (L.Value == 0 && R.Value == 0) continue;
        shares.push_back(Share{member, L, R, split});
        sumL.Value += L.Value;
        sumR.Value += R.Value;
      }
      if (shares.empty()) continue;
      copyLine();
      workT.SetAsInteger(0);
      workL.SetAsCurrency(sumL);
      workR.SetAsCurrency(sumR);
      Target.AddBatchRow();
      if (sides != nullptr) sides->Add(sumL, sumR);
      for (const Share& s : shares) {
        copyLine();
        if (s.Split) {
          workL.SetAsCurrency(s.L);
          workR.SetAsCurrency(s.R);
          workW.SetAsInteger(0);
        }
        workT.SetAsInteger(s.Member);
        Target.AddBatchRow();
        if (sides != nullptr) sides->Add(s.L, s.R);
      }
    }
    Target.EndBatchAppend();
  } catch (...) {
    Target.CancelBatchAppend();
    EndJournalFill(Source, Target, *anbunwariTB);
    throw;
  }
  EndJournalFill(Source, Target, *anbunwariTB);
  return true;
}

bool TDM::WdenpyoMakeMembers(const std::vector<int>& Members) { return MakeMembersWorkJournal(*den1TB, *Wden1TB, Members); }

bool TDM::WdenpyoBMakeMembers(const std::vector<int>& Members) {
  return MakeMembersWorkJournal(*den1BTB, *Wden1BTB, Members);
}

// ---- work account tables ------------------------------------------------------------------

void TDM::WkamokuCopy() {
  // The period columns 前残高 .. 比 of an account row start empty in the work folder.
  constexpr int kPeriodFirst = 26, kPeriodLast = 32;
  struct Pair {
    TKOLVEXTable* Source;
    TKOLVEXTable* Work;
    bool Accounts;
  };
  const Pair pairs[] = {{MkamokuTB, WkamokuTB, true},
                        {Mkamoku2TB, Wkamoku2TB, true},
                        {MhojokamokuTB, WhojokamokuTB, false}};
  for (const Pair& p : pairs) EmptyAndOpen(*p.Work);
  Wkamoku3TB->Open();
  for (const Pair& p : pairs) {
    p.Source->Close();
    p.Source->SetFilter("B_ID=" + BumonCode);
    p.Source->SetFiltered(true);
    p.Source->Open();
    for (p.Source->First(); !p.Source->Eof(); p.Source->Next()) {
      p.Work->Append();
      for (int n = 1; n < p.Source->FieldCount() && n - 1 < p.Work->FieldCount(); ++n) {
        if (p.Accounts && n >= kPeriodFirst && n <= kPeriodLast) continue;
        CopyFieldValue(*p.Source->Fields()[n], *p.Work->Fields()[n - 1]);
      }
      p.Work->Post();
    }
    p.Source->Close();
    p.Work->Close();
  }
  Wkamoku3TB->Close();
}

void TDM::WkhojoCopy() {
  MhojokamokuTB->Close();
  MhojokamokuTB->SetFilter("B_ID=" + BumonCode);
  MhojokamokuTB->SetFiltered(true);
  MhojokamokuTB->Open();
  WhojokamokuTB->Open();
  for (MhojokamokuTB->First(); !MhojokamokuTB->Eof(); MhojokamokuTB->Next()) {
    const std::vector<db::Variant> key = {MhojokamokuTB->FieldByName("kamoku_CD")->AsVariant(),
                                          MhojokamokuTB->FieldByName("hojo_CD")->AsVariant()};
    if (!WhojokamokuTB->FindKey(key)) continue;
    WhojokamokuTB->Edit();
    CopyFieldValue(*MhojokamokuTB->FieldByName("補助科目名"),
                   *WhojokamokuTB->FieldByName("補助科目名"));
    WhojokamokuTB->Post();
  }
  MhojokamokuTB->Close();
  WhojokamokuTB->Close();
}

void TDM::CopyWdataToMdata() {
  struct Pair {
    TKOLVEXTable* Work;
    TKOLVEXTable* Dept;
    std::vector<std::string> Key;  // the work row's key fields after B_ID
  };
  const Pair pairs[] = {{WkamokuTB, MkamokuTB, {"code"}},
                        {Wkamoku2TB, Mkamoku2TB, {"SNo"}},
                        {WhojokamokuTB, MhojokamokuTB, {"kamoku_CD", "hojo_CD"}}};
  for (const Pair& p : pairs) {
    p.Dept->Close();
    p.Dept->SetFilter("B_ID=" + BumonCode);
    p.Dept->SetFiltered(true);
    p.Dept->Open();
    p.Work->Open();
    for (p.Work->First(); !p.Work->Eof(); p.Work->Next()) {
      std::vector<db::Variant> key = {db::Variant(int32_t(BumonID))};
      for (const std::string& k : p.Key) key.push_back(p.Work->FieldByName(k)->AsVariant());
      if (!p.Dept->FindKey(key)) continue;
      p.Dept->Edit();
      for (int n = 0; n < p.Work->FieldCount() && n + 1 < p.Dept->FieldCount(); ++n)
        CopyFieldValue(*p.Work->Fields()[n], *p.Dept->Fields()[n + 1]);
      p.Dept->Post();
    }
    p.Work->Close();
    p.Dept->Close();
  }
}

void TDM::WtukibetuCopy() {
  struct Pair {
    TKOLVEXTable* Source;
    TKOLVEXTable* Work;
    bool WithCode;
  };
  const Pair pairs[] = {{MkamokuTB, WtukibetuTB, false}, {Mkamoku2TB, Wtukibetu2TB, true}};
  for (const Pair& p : pairs) {
    EmptyAndOpen(*p.Work);
    p.Source->Close();
    p.Source->SetFilter("B_ID=" + BumonCode);
    p.Source->SetFiltered(true);
    p.Source->Open();
    for (p.Source->First(); !p.Source->Eof(); p.Source->Next()) {
      p.Work->Append();
      for (int n = 1; n <= 14 && n < p.Source->FieldCount() && n - 1 < p.Work->FieldCount(); ++n)
        CopyFieldValue(*p.Source->Fields()[n], *p.Work->Fields()[n - 1]);
      if (p.WithCode)
        CopyFieldValue(*p.Source->FieldByName("code"), *p.Work->FieldByName("Code"));
      p.Work->Post();
    }
    p.Source->Close();
    p.Work->Close();
  }
}

// ---- report dates -------------------------------------------------------------------------

namespace {

bool IsBrimex2() { return EditionCode == "Brimex2"; }

// The period wording as a date pattern: the year, then month and day each two columns
// wide (a blank before a single digit), then the ending.
std::string PeriodPattern(bool Era, TDateTime Value, bool Start) {
  int y = 0, m = 0, d = 0;
  if (Value != 0) rtl::DecodeDate(Value, y, m, d);
  std::string p;
  if (IsBrimex2()) p += Start ? "'(自)'" : "'(至)'";
  p += Era ? "ggee'年'" : "yyyy'年'";
  p += m < 10 ? "' 'm'月'" : "m'月'";
  p += d < 10 ? "' 'd" : "d";
  if (IsBrimex2()) p += "'日'";
  else p += Start ? "'日から'" : "'日まで'";
  return p;
}

}  // namespace

void TDM::reki(int /*P*/) {
  const bool era = DateStyle == 0;
  const bool wasOpen = DispHead->Active();
  if (!wasOpen) DispHead->Open();
  FKishuFormat = era ? "ggee' 年度'" : "yyyy' 年度'";
  FFromFormat = PeriodPattern(era, DispHead->FieldByName("自期日")->AsDateTime(), true);
  FToFormat = PeriodPattern(era, DispHead->FieldByName("至期日")->AsDateTime(), false);
  ApplyDispHeadFormats();
  if (!wasOpen) DispHead->Close();
}

void TDM::ApplyDispHeadFormats() {
  const std::pair<const char*, const std::string*> formats[] = {
      {"会計期首", &FKishuFormat}, {"自期日", &FFromFormat}, {"至期日", &FToFormat}};
  for (const auto& [name, format] : formats) {
    if (auto* f = dynamic_cast<db::TDateTimeField*>(DispHead->FindField(name)))
      f->SetDisplayFormat(*format);
  }
}

std::string TDM::dspDate(TDateTime Adate, int Kubun) {
  if ((DateStyle != 0 && DateStyle != 1) || Kubun < 0 || Kubun > 2) return "";
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(Adate, y, m, d);
  if (DateStyle == 0) {
    const std::string year = rtl::FormatDateTime("ggee", Adate);
    if (Kubun == 0) return year + "年" + std::to_string(m) + "月" + std::to_string(d) + "日";
    const char* pattern = IsBrimex2() ? (Kubun == 1 ? "(自)%s年%2d月%2d日" : "(至)%s年%2d月%2d日")
                                      : (Kubun == 1 ? "%s年%2d月%2d日から" : "%s年%2d月%2d日まで");
    return rtl::Format(pattern, {year, m, d});
  }
  if (Kubun == 0) return rtl::Format("%d年%d月%d日", {y, m, d});
  const char* pattern = IsBrimex2() ? (Kubun == 1 ? "(自)%4d年%2d月%2d日" : "(至)%4d年%2d月%2d日")
                                    : (Kubun == 1 ? "%4d年%2d月%2d日から" : "%4d年%2d月%2d日まで");
  return rtl::Format(pattern, {y, m, d});
}

// ---- options and tax constants ----------------------------------------------------------

namespace {

void SetStatementTitles() {
  StatementTitle.fill("");
  auto set = [](std::initializer_list<std::pair<int, const char*>> entries) {
    for (const auto& [i, title] : entries) StatementTitle[i] = title;
  };
  const std::string& e = EditionCode;
  if (e == "Brimex2" || e == "Brimey2d") {
    set({{0, "貸借対照表"},
         {1, e == "Brimey2d" ? "事業活動収支計算書" : "事業活動計算書"},
         {2, "資金収支計算書"},
         {7, "貸借対照表内訳表"},
         {8, "事業活動内訳表"},
         {9, "資金収支内訳表"},
         {12, "当年度予算内訳表"},
         {15, "次年度予算内訳表"},
         {17, "事業活動明細書"},
         {18, "資金収支明細書"}});
  } else if (e == "Morvix2") {
    set({{0, "貸借対照表"}, {1, "正味財産増減計算書"}, {2, "収支計算書"},
         {7, "貸借対照表内訳表"}, {8, "収益費用内訳表"}, {9, "収支内訳表"},
         {12, "当年度予算内訳表"}, {15, "次年度予算内訳表"}});
  } else if (e == "Lunetx2") {
    set({{0, "貸借対照表"},
         {1, "事業活動収支計算書"},
         {2, "資金収支計算書"},
         {3, "人件費内訳表"},
         {7, "貸借対照表内訳表"},
         {8, "事業活動収支内訳表"},
         {9, "資金収支内訳表"},
         {11, "事業活動収支予算内訳表"},
         {12, "資金収支予算内訳表"},
         {14, "次年度事業活動収支予算内訳表"},
         {15, "次年度資金収支予算内訳表"},
         {18, "人件費支出予算内訳表"},
         {20, "事業活動収支予算書"},
         {21, "資金収支予算書"}});
  } else if (e == "Dusorx4") {
    set({{0, "貸借対照表"},
         {1, "正味財産増減計算書"},
         {2, "資金収支計算書"},
         {4, "貸借対照表"},
         {5, "正味財産増減"},
         {6, "資金収支"},
         {7, "貸借対照表内訳表"},
         {8, "正味財産増減計算書内訳表"},
         {9, "資金収支内訳表"},
         {11, "予算内訳表(正味財産増減)"},
         {14, "予算内訳表(正味財産増減)"},
         {12, "予算内訳表(資金収支)"},
         {15, "予算内訳表(資金収支)"},
         {20, "予算書(正味財産増減)"},
         {23, "予算書(正味財産増減)"},
         {21, "資金収支予算書"},
         {24, "資金収支予算書"}});
  } else if (e == "Pelnax1" || e == "Pelnax4") {
    set({{0, "貸借対照表"}, {1, "活動計算書"}, {2, "収支計算書"}, {4, "貸借対照表"},
         {5, "活動"}, {6, "収支"}, {7, "貸借対照表内訳表"}, {8, "活動計算書内訳表"},
         {9, "収支内訳表"}, {11, "予算内訳表"}, {12, "予算内訳表"}, {14, "予算内訳表"},
         {15, "予算内訳表"}, {20, "予算書"}, {23, "予算書"}, {21, "収支予算書"},
         {24, "収支予算書"}});
  } else if (e == "Ezpenz1") {
    set({{0, "貸借対照表"}, {1, "損益計算書"}, {4, "貸借対照表"}, {5, "損益"},
         {7, "貸借対照表内訳表"}, {8, "損益計算書内訳表"}, {11, "予算内訳表"},
         {12, "予算内訳表"}, {14, "予算内訳表"}, {15, "予算内訳表"}, {20, "予算書"},
         {23, "予算書"}});
  } else {
    // This edition and the ones that share its statements.
    set({{0, "貸借対照表"}, {1, "収支計算書"}, {7, "貸借対照表内訳表"}, {8, "収支内訳表"},
         {11, "当年度予算内訳表"}, {14, "次年度予算内訳表"}});
  }
}

void SetCaptions(int First, std::initializer_list<const char*> Captions) {
  int i = First;
  for (const char* c : Captions) ZeiKubunCaption[i++] = c;
}

}  // namespace

void TDM::ConstInitil() {
  MHead->Open();
  try {
    TaxMethod = IntOf(*MHead, "PM3");
    TaxShiftDone = IntOf(*MHead, "PM9");
    NaitoriMode = IntOf(*MHead, "PM4");
    VoucherLines = IntOf(*MHead, "PM5") != 0 ? 99 : 20;

    // The shift of the journal's tax classes and the mark that it ran are one change, so
    // that no failure between them can shift the classes a second time.
    if (TaxMethod == 1 && TaxShiftDone == 0) {
      if (MakeTable == nullptr) throw std::logic_error("the schema form does not exist");
      KOLVEXDatabase1->StartTransaction(nullptr);
      try {
        MakeTable->conv_kanizei();
        EditOrAppend(*MHead);
        MHead->FieldByName("PM9")->SetAsInteger(1);
        MHead->Post();
        KOLVEXDatabase1->Commit(true);
      } catch (...) {
        if (db::IsEditMode(MHead->State())) MHead->Cancel();
        KOLVEXDatabase1->Rollback();
        throw;
      }
      MHead->Refresh();
    }

    ZeiRateByKubun = {0, 0.05, 0.08, 0.1, 0, 0, 0};
    MinashiRatio.fill(0);
    for (int i = 0; i < 6; ++i) {
      MinashiRatio[1 + i] = 0.1 * (i + 1);
      MinashiRatio[7 + i] = 0.1 * (i + 1);
    }

    if (TaxMethod != 0) {
      SetCaptions(0, {"非課税   ", "率90(8%)", "率80(8%)", "率70(8%)", "率60(8%)", "率50(8%)",
                      "率40(8%)", "率90(10%)", "率80(10%)", "率70(10%)", "率60(10%)",
                      "率50(10%)", "率40(10%)"});
      if (IntOf(*MHead, "PM9") != 1)
        WriteWhole(*MHead, [this] {
          EditOrAppend(*MHead);
          MHead->FieldByName("PM9")->SetAsInteger(1);
          MHead->Post();
        });
      TaxShiftDone = 1;
    } else {
      SetCaptions(0, {"非課税", "課　税", "個別対応", "使途特定", "使途不特定", "その他特定",
                      "その他２"});
      ZeiKubunCaption[7] = "";
      ZeiKubunCaption[10] = "";
      SetCaptions(11, {"軽減8%", "個別軽減8%", "特定軽減8%"});
    }

    if (EditionCode == "Ezpenz1") {
      const int pm6 = IntOf(*MHead, "PM6");
      ZeinukiOption = IntOf(*MHead, "PM7");
      if (pm6 != 0)
        SetCaptions(0, {"非課税   ", "仕入率90%", "仕入率80%", "仕入率70%", "仕入率60%",
                        "仕入率50%", "仕入率40%", "その他   "});
      else
        SetCaptions(0, {"非課税", "内税5%", "内税8%", "内税10%", "", "", "", ""});
    }
  } catch (...) {
    if (db::IsEditMode(MHead->State())) MHead->Cancel();
    MHead->Close();
    throw;
  }
  MHead->Close();
  SetStatementTitles();
  BpointMode = 1;
}

void TDM::ConstInitil2(TDateTime Ddate) {
  if (Ddate >= ZeiSwitchDate) {
    ZeiFactor = 1.1;
    ZeiRate = 0.1;
    ZeiKokuzei = 0.078;
    ZeiChihouRatio = 22.0 / 78.0;
    ZeiFactorReduced = 1.08;
    ZeiRateReduced = 0.08;
    ZeiKokuzeiReduced = 0.0624;
    ZeiChihouRatioReduced = 22.0 / 78.0;
  } else {
    ZeiFactor = 1.08;
    ZeiRate = 0.08;
    ZeiKokuzei = 0.063;
    ZeiChihouRatio = 17.0 / 63.0;
    ZeiFactorReduced = 0;
  }
  ZeiClassFactor = {{{0, 0}, {0, ZeiFactor}, {0, ZeiFactor}}};
}

// ---- the one-time ratio conversion --------------------------------------------------------

void TDM::anbunrituhenkou() {
  constexpr int kTotal = 5;  // 合計, followed by the department columns
  TKOLVEXTable& t = *anbunwariTB;
  t.Close();
  t.SetFilter("FlgA=0");
  t.SetFiltered(true);
  t.Open();
  bool perCent = false;
  for (t.First(); !t.Eof(); t.Next()) {
    const int total = t.Fields()[kTotal]->AsInteger();
    if (total == 1000) break;
    if (total == 100) {
      perCent = true;
      break;
    }
  }
  if (perCent) {
    ui::ShowMessage(kAnbunConvert);
    // All rows or none: a conversion stopped half-way would leave ratios of two scales,
    // and the next opening would find a per-mille row and never finish it.
    KOLVEXDatabase1->StartTransaction(nullptr);
    try {
      for (t.First(); !t.Eof(); t.Next()) {
        t.Edit();
        for (int i = kTotal; i < t.FieldCount(); ++i) {
          db::TField& f = *t.Fields()[i];
          if (IsIntegerType(f.DataType()) && !f.IsNull()) f.SetAsLargeInt(f.AsLargeInt() * 10);
        }
        t.Post();
        CheckFailurePoint("anbunrituhenkou");
      }
      KOLVEXDatabase1->Commit(true);
    } catch (...) {
      if (db::IsEditMode(t.State())) t.Cancel();
      KOLVEXDatabase1->Rollback();
      t.SetFiltered(false);
      t.Close();
      throw;
    }
  }
  t.SetFiltered(false);
  t.Close();
}

}  // namespace app
