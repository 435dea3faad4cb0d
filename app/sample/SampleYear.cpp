// The sample year: its journal generator and the build through the application's forms
// and shared routines.
#include "app/sample/SampleYear.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/books/U_kurikoshi.h"
#include "app/books/U_yosan.h"
#include "app/core/FiscalPeriod.h"
#include "app/core/Mylib.h"
#include "app/core/U_BumonM.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_PathRec.h"
#include "app/core/U_head.h"
#include "app/core/U_kamoku.h"
#include "engine/components/engine_component.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// The build is made here and renamed to the sample's name once it is complete.
const char* const kPartialSuffix = ".partial";
// The template chart the sample starts from (the first one the department master offers).
const char* const kTemplateChart = "/KM/Data1/";

// ---- the journal --------------------------------------------------------------------------

// One line of a generated voucher: a debit and a credit side, either of them empty.
struct TSampleLine {
  const char* Lcode;
  int64_t Lyen;
  const char* Rcode;
  int64_t Ryen;
  std::string Text;
  std::string Text2 = {};  // the second description line
};

std::optional<rtl::Currency> Yen(int64_t Amount) {
  if (Amount == 0) return std::nullopt;
  return rtl::Currency{Amount * rtl::Currency::Scale};
}

TImportVoucher Voucher(int Bumon, rtl::TDateTime Date, const std::vector<TSampleLine>& Lines) {
  TImportVoucher v;
  v.Bumon = Bumon;
  int sub = 0;
  for (const TSampleLine& l : Lines) {
    TJournalRow r;
    r.Sub_No = ++sub;
    r.hizuke = Date;
    if (l.Lyen != 0) r.Lcode = l.Lcode, r.Lkingaku = Yen(l.Lyen);
    if (l.Ryen != 0) r.Rcode = l.Rcode, r.Rkingaku = Yen(l.Ryen);
    r.tekiyou1 = l.Text;
    r.tekiyou2 = l.Text2;
    r.FlgT = Bumon;
    v.Rows.push_back(std::move(r));
  }
  return v;
}

// A line that moves one amount from the credit account to the debit account.
TSampleLine Move(const char* Debit, const char* Credit, int64_t Yen, std::string Text, std::string Text2 = {}) {
  return {Debit, Yen, Credit, Yen, std::move(Text), std::move(Text2)};
}

// A few lines as a user types them when the voucher form's description is not enough:
// the first description full to its 20 characters and a second line under it, on the
// first day of April and of June (the first pages of the year's books and of June's
// vouchers show them).
bool LongDescriptionMonth(int Month) { return Month == 4 || Month == 6; }
const char* const kLongRepair = "本堂屋根の雨漏り修繕工事（東側軒下部分）";
const char* const kLongRepair2 = "工務店への前払金を含む";
const char* const kLongCharms = "お守り・御札・御朱印の授与（本堂受付分）";
const char* const kLongCharms2 = "御朱印帳の新調を含む";

// A fixed pseudo-random sequence: the sample is the same on every machine.
class TPick {
 public:
  explicit TPick(unsigned Seed) : FRandom(Seed) {}
  // A whole number of hundreds of yen between Low and High.
  int64_t Yen(int64_t Low, int64_t High) {
    std::uniform_int_distribution<int64_t> d(Low / 100, High / 100);
    return d(FRandom) * 100;
  }
  int Day(int Last = 28) { return std::uniform_int_distribution<int>(1, Last)(FRandom); }
  template <size_t N>
  const char* OneOf(const char* const (&Texts)[N]) {
    return Texts[std::uniform_int_distribution<size_t>(0, N - 1)(FRandom)];
  }

 private:
  std::minstd_rand FRandom;
};

// Account codes of the template chart.
namespace code {
const char* const Cash = "11100";
const char* const Bank = "11200";
const char* const Deposits = "21200";  // 預り金
const char* const Membership = "41110";
const char* const Donations = "41210";
const char* const Memorials = "41300";
const char* const Funerals = "41400";
const char* const Prayers = "41500";
const char* const GraveFees = "41600";
const char* const Charms = "41700";
const char* const Ceremonies = "51110";
const char* const Teaching = "51120";
const char* const Guests = "51130";
const char* const GraveUpkeep = "51140";
const char* const Office = "51320";
const char* const Travel = "51330";
const char* const Postage = "51340";
const char* const Utilities = "51350";
const char* const Repairs = "51360";
const char* const Sundries = "51400";
const char* const Salaries = "51510";
const char* const Welfare = "51520";
const char* const HeadTemple = "57100";
const char* const Parking = "42200";  // taxable: the neighbours' monthly parking
}  // namespace code

// The bank account's sub-accounts: the temple's account and the cemetery's.
struct TSampleSubAccount {
  const char* Code;
  const char* Name;
  int Bumon;
};
const TSampleSubAccount kBankSubAccounts[] = {{"001", "あおば銀行", 1}, {"002", "みどり信用金庫", 2}};
std::string BankSubAccount(int Bumon) { return Bumon == 2 ? "002" : "001"; }

const char* const kFamilies[] = {"佐藤家", "鈴木家", "高橋家", "田中家", "伊藤家", "渡辺家",
                                 "山本家", "中村家", "小林家", "加藤家", "吉田家", "山田家"};
const char* const kMemorials[] = {"一周忌法要", "三回忌法要", "七回忌法要", "十三回忌法要", "四十九日法要"};

// The 26 transfer vouchers of one month.
void MonthTransfers(TPick& P, int Year, int Month, std::vector<TImportVoucher>& Out) {
  auto day = [&](int D) { return rtl::EncodeDate(Year, Month, D); };
  const std::string m = std::to_string(Month) + "月分";
  const size_t first = Out.size();
  const int64_t salary = 250000, withheld = 21000;
  Out.push_back(Voucher(1, day(25), {{code::Salaries, salary, code::Bank, salary - withheld, "給料　" + m},
                                     {"", 0, code::Deposits, withheld, "源泉所得税等　" + m}}));
  Out.push_back(Voucher(1, day(1), {Move(code::Cash, code::Bank, 30000, "小口現金の引出し")}));
  Out.push_back(Voucher(1, day(10), {Move(code::Utilities, code::Bank, P.Yen(18000, 42000), "電気料金　" + m)}));
  Out.push_back(Voucher(1, day(12), {Move(code::Utilities, code::Bank, P.Yen(4000, 9000), "水道料金　" + m)}));
  Out.push_back(Voucher(1, day(15), {Move(code::Postage, code::Bank, P.Yen(6000, 9000), "電話料金　" + m)}));
  Out.push_back(Voucher(1, day(5), {Move(code::Bank, code::Membership, P.Yen(80000, 120000), "護持会費　" + m)}));
  for (int i = 0; i < 8; ++i)
    Out.push_back(Voucher(1, day(P.Day()), {Move(code::Bank, code::Memorials, P.Yen(30000, 100000),
                                                 std::string(P.OneOf(kFamilies)) + "　" + P.OneOf(kMemorials))}));
  for (int i = 0; i < 2; ++i)
    Out.push_back(Voucher(1, day(P.Day()), {Move(code::Bank, code::Funerals, P.Yen(150000, 400000),
                                                 std::string(P.OneOf(kFamilies)) + "　葬儀")}));
  for (int i = 0; i < 2; ++i)
    Out.push_back(Voucher(1, day(P.Day()), {Move(code::Bank, code::Donations, P.Yen(10000, 50000),
                                                 std::string(P.OneOf(kFamilies)) + "　御寄付")}));
  {
    const int64_t yen = P.Yen(10000, 80000);
    const int date = P.Day();
    if (LongDescriptionMonth(Month))
      // The month's first voucher (the day drawn all the same: the picks after stay the same).
      Out.insert(Out.begin() + static_cast<std::ptrdiff_t>(first),
                 Voucher(1, day(1), {Move(code::Repairs, code::Bank, yen, kLongRepair, kLongRepair2)}));
    else
      Out.push_back(Voucher(1, day(date), {Move(code::Repairs, code::Bank, yen, "本堂の修繕")}));
  }
  if (Month % 3 == 0)
    Out.push_back(Voucher(1, day(20), {Move(code::HeadTemple, code::Bank, 60000, "本山納付金　四半期分")}));
  else
    Out.push_back(Voucher(1, day(P.Day()), {Move(code::Teaching, code::Bank, P.Yen(5000, 30000), "寺報の印刷")}));
  Out.push_back(Voucher(1, day(25), {Move(code::Welfare, code::Bank, 36000, "社会保険料　" + m)}));
  Out.push_back(Voucher(1, day(27), {Move(code::Bank, code::Parking, 33000, "駐車場使用料　" + m)}));
  for (int i = 0; i < 3; ++i)
    Out.push_back(Voucher(2, day(P.Day()), {Move(code::Bank, code::GraveFees, P.Yen(12000, 36000),
                                                 std::string(P.OneOf(kFamilies)) + "　墓地管理料")}));
  Out.push_back(Voucher(2, day(P.Day()), {Move(code::GraveUpkeep, code::Bank, P.Yen(20000, 60000), "墓地の清掃・植栽")}));
}

// The cash-book lines of one month: receipts and small payments of department 1.
void MonthCash(TPick& P, int Year, int Month, int Lines, std::vector<TImportVoucher>& Out) {
  struct Kind {
    const char* Debit;
    const char* Credit;
    int64_t Low, High;
    const char* Text;
  };
  static const Kind kinds[] = {
      {code::Cash, code::Charms, 1000, 8000, "お守り・御札の授与"},
      {code::Cash, code::Prayers, 5000, 20000, "御祈祷"},
      {code::Office, code::Cash, 500, 5000, "文房具"},
      {code::Postage, code::Cash, 300, 3000, "切手・はがき"},
      {code::Guests, code::Cash, 1000, 6000, "お茶・菓子"},
      {code::Travel, code::Cash, 400, 4000, "電車・バス代"},
      {code::Ceremonies, code::Cash, 2000, 10000, "供花・供物"},
      {code::Sundries, code::Cash, 300, 3000, "雑費"},
  };
  for (int i = 0; i < Lines; ++i) {
    const Kind& k = kinds[(Month * 3 + i) % std::size(kinds)];
    const int64_t yen = P.Yen(k.Low, k.High);
    const bool longer = LongDescriptionMonth(Month) && k.Credit == code::Charms;
    int date = P.Day();
    if (longer) date = 1;
    Out.push_back(Voucher(1, rtl::EncodeDate(Year, Month, date),
                          {longer ? Move(k.Debit, k.Credit, yen, kLongCharms, kLongCharms2)
                                  : Move(k.Debit, k.Credit, yen, k.Text)}));
  }
}

void SortByDate(std::vector<TImportVoucher>& V) {
  std::stable_sort(V.begin(), V.end(), [](const TImportVoucher& A, const TImportVoucher& B) {
    return A.Rows.front().hizuke < B.Rows.front().hizuke;
  });
}

// ---- the build ----------------------------------------------------------------------------

// Runs Body with the form T made (never shown) and frees it afterwards.
template <class T, class F>
void WithForm(F&& Body) {
  T* form = ui::TForm::Create<T>(nullptr);
  try {
    Body(*form);
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

// The corporation and the fiscal year, as the settings form writes them.
void WriteSettings(rtl::TDateTime Start) {
  WithForm<Thead>([&](Thead& Form) {
    Form.FormShow();
    TKOLVEXTable& year = *DM->MHead;
    year.FieldByName("法人名")->SetAsString(kSampleCorporation);
    year.FieldByName("会計期首")->SetAsDateTime(Start);
    year.FieldByName("自期日")->SetAsDateTime(Start);
    year.FieldByName("至期日")->SetAsDateTime(FiscalYearEnd(Start));
    year.FieldByName("PM1")->SetAsInteger(1);  // voucher numbers per department
    // The program folder's corporation is the user's own once they set one.
    db::TField& name = *Form.HeadM->FieldByName("法人名");
    if (name.AsString().empty()) name.SetAsString(kSampleCorporation);
    ui::TCloseAction action = ui::caHide;
    Form.FormClose(action);
    if (action == ui::caNone) throw std::runtime_error("the sample's settings could not be saved");
  });
  FiscalStart = Start;
  SNoPerBumon = 1;
}

// The departments and the template chart, as the department master makes them for a new
// folder, then every department's copy of the chart, as the account form leaves them.
void WriteDepartmentsAndChart() {
  WithForm<TBumonM>([](TBumonM& Form) {
    // The first activation makes the summary row and the first department's row.
    Form.FormActivate();
    TKOLVEXTable& bumon = *Form.BumonTB;
    for (size_t i = 0; i < std::size(kSampleDepartments); ++i) {
      if (i > 0) Form.Button7Click();
      if (!db::IsEditMode(bumon.State())) bumon.Edit();
      bumon.FieldByName("Bumonmei")->SetAsString(kSampleDepartments[i].Name);
      bumon.FieldByName("F1")->SetAsInteger(1);
      bumon.FieldByName("F4")->SetAsInteger(1);
      bumon.Post();
    }
    bumon.Close();
    TemplateDir = ProgramDir + kTemplateChart;
    try {
      Form.ApplyTemplateChart();
    } catch (...) {
      TemplateDir.clear();
      throw;
    }
    TemplateDir.clear();
    ExecSQLOn("AAA", "Update Bumon Set F12=1, F3=NULL");
  });
  WithForm<Tkamoku>([](Tkamoku& Form) {
    Form.FormShow();
    Form.FormClose();
  });
}

// Makes department Code current, as the menu does before a department's form opens.
void SelectDepartment(int Code) {
  TKOLVEXTable& bumon = *DM->BumonTB;
  if (!bumon.Active()) bumon.Open();
  if (!bumon.FindKey({db::Variant(int32_t(Code))}))
    throw std::runtime_error("the sample has no department " + std::to_string(Code));
  DM->heigouShow = 1;
  const bool chosen = DM->BumonChk(false);
  DM->heigouShow = 0;
  if (!chosen) throw std::runtime_error("the sample's department " + std::to_string(Code) + " was refused");
}

void SetAccountAmount(int Bumon, const std::string& Code, const char* Column, int64_t Yen) {
  ExecSQLOn("AAA", "Update Mkamoku Set \"" + std::string(Column) + "\"=" + std::to_string(Yen) +
                     " Where B_ID=" + std::to_string(Bumon) + " and code='" + Code + "'");
}

// The opening balances of the input departments, recalculated by the carry-forward form.
void WriteOpeningBalances() {
  struct Opening {
    int Bumon;
    const char* Code;
    int64_t Yen;
  };
  static const Opening openings[] = {
      {1, code::Cash, 80000},      {1, code::Bank, 4500000}, {1, "11400", 10000000},
      {1, "30100", 14580000},      {2, code::Bank, 1200000}, {2, "30100", 1200000},
  };
  for (const Opening& o : openings) SetAccountAmount(o.Bumon, o.Code, "期首繰越", o.Yen);
  // The bank's opening lies in its department's sub-account; the balance-sheet accounts'
  // closing of last year is this year's opening.
  for (const Opening& o : openings) {
    if (std::string(o.Code) == code::Bank)
      ExecSQLOn("AAA", "Update Mhojokamoku Set \"期首繰越\"=" + std::to_string(o.Yen) + " Where B_ID=" +
                           std::to_string(o.Bumon) + " and kamoku_CD='" + o.Code + "' and hojo_CD='" +
                           BankSubAccount(o.Bumon) + "'");
    SetAccountAmount(o.Bumon, o.Code, "前年実績", o.Yen);
  }
  for (const TSampleDepartment& d : kSampleDepartments) {
    SelectDepartment(d.Code);
    WithForm<Tkurikoshi>([](Tkurikoshi& Form) {
      Form.FormShow();
      Form.FormClose();
    });
  }
}

// The budget of each input department: each income and expenditure account's year, rounded
// up to ten thousand yen, then rolled up by the budget form.
void WriteBudget(const TSampleJournal& Journal) {
  std::map<std::pair<int, std::string>, int64_t> year;
  auto add = [&](const std::vector<TImportVoucher>& Vouchers) {
    for (const TImportVoucher& v : Vouchers)
      for (const TJournalRow& r : v.Rows) {
        for (const auto& [account, amount] : {std::pair{&r.Lcode, &r.Lkingaku}, std::pair{&r.Rcode, &r.Rkingaku}})
          if (amount->has_value() && !account->empty() && (account->front() == '4' || account->front() == '5'))
            year[{v.Bumon, *account}] += (*amount)->Value / rtl::Currency::Scale;
      }
  };
  add(Journal.Transfers);
  add(Journal.CashLines);
  for (const auto& [key, yen] : year) {
    const int64_t budget = (yen + 9999) / 10000 * 10000;
    SetAccountAmount(key.first, key.second, "当初予算", budget);
    // Next year a little more (3 %, to ten thousand yen); last year a little less (a budget
    // of 97 %, to ten thousand yen, and figures of 94 %, to a hundred yen): every comparison
    // column of the books has figures.
    SetAccountAmount(key.first, key.second, "次年度予算", (budget * 103 / 100 + 9999) / 10000 * 10000);
    SetAccountAmount(key.first, key.second, "前年度予算", (budget * 97 / 100 + 9999) / 10000 * 10000);
    SetAccountAmount(key.first, key.second, "前年実績", yen * 94 / 100 / 100 * 100);
  }
  for (const TSampleDepartment& d : kSampleDepartments) {
    SelectDepartment(d.Code);
    WithForm<Tyosan>([](Tyosan& Form) {
      Form.FormShow();
      Form.FormClose();
    });
  }
}

// The bank account keeps one sub-account per department, as a user who opens the second
// account for the cemetery sets it up in the account form: both names in the chart, each
// department's opening on its own.
void WriteSubAccounts() {
  ExecSQLOn("AAA", std::string("Update kamoku Set FlgD=1 Where code='") + code::Bank + "'");
  ExecSQLOn("AAA", std::string("Update Mkamoku Set FlgD=1 Where code='") + code::Bank + "'");
  for (const TSampleSubAccount& a : kBankSubAccounts) {
    ExecSQLOn("AAA", std::string("Insert Into hojokamoku (kamoku_CD, hojo_CD, \"補助科目名\") Values ('") + code::Bank +
                         "', '" + a.Code + "', '" + a.Name + "')");
    for (const TSampleDepartment& d : kSampleDepartments)
      ExecSQLOn("AAA", std::string("Insert Into Mhojokamoku (B_ID, kamoku_CD, hojo_CD, \"補助科目名\") Values (") +
                           std::to_string(d.Code) + ", '" + code::Bank + "', '" + a.Code + "', '" + a.Name + "')");
  }
}

// What the voucher form fills in as the user enters an account: the bank line's
// sub-account of its department and the account's own tax class (FlgF) on either side.
void CompleteLines(std::vector<TImportVoucher>& Vouchers) {
  std::map<std::string, int> classes;
  TKOLVEXTable chart;
  chart.SetSessionName("BBB");
  chart.SetDatabaseName("AAA");
  chart.SetTableName("kamoku");
  chart.Open();
  for (chart.First(); !chart.Eof(); chart.Next())
    if (!chart.FieldByName("FlgF")->IsNull())
      classes[chart.FieldByName("code")->AsString()] = chart.FieldByName("FlgF")->AsInteger();
  chart.Close();
  for (TImportVoucher& v : Vouchers)
    for (TJournalRow& r : v.Rows) {
      if (r.Lcode == code::Bank) r.LHcode = BankSubAccount(v.Bumon);
      if (r.Rcode == code::Bank) r.RHcode = BankSubAccount(v.Bumon);
      if (auto c = classes.find(r.Lcode); c != classes.end() && !r.Lcode.empty()) r.LflgS = c->second;
      if (auto c = classes.find(r.Rcode); c != classes.end() && !r.Rcode.empty()) r.RflgS = c->second;
    }
}

void WriteJournal(TSampleJournal& Journal) {
  CompleteLines(Journal.Transfers);
  CompleteLines(Journal.CashLines);
  const TVoucherFacts facts("AAA");
  std::vector<TImportVoucher> all;
  for (std::vector<TImportVoucher>* list : {&Journal.Transfers, &Journal.CashLines})
    for (TImportVoucher& v : *list) {
      const std::string refusal = CheckImportRows(v.Rows, v.FirstLine, facts, FiscalStart);
      if (!refusal.empty()) throw std::runtime_error("a sample voucher was refused: " + refusal);
      all.push_back(v);
    }
  // Numbered in date order, as a user who keeps the books day by day numbers them.
  SortByDate(all);
  TKOLVEXTable journal;
  journal.SetSessionName("BBB");
  journal.SetDatabaseName("AAA");
  journal.SetTableName("denpyou1");
  const TImportResult result = WriteImportVouchers(journal, all, SNoPerBumon, "");
  if (!result.Refusal.empty()) throw std::runtime_error("the sample's vouchers were refused: " + result.Refusal);
}

// The program folder's data path names the sample, and the folder list holds it (and the
// folder the user had before, so that they find their way back).
void PointAtSample(const std::string& Folder) {
  const std::string before = StoreDataPath(Folder);

  TKOLVEXTable list;
  list.SetSessionName("BBB");
  list.SetDatabaseName("HM");
  list.SetTableName("PathRec");
  list.Open();
  auto listed = [&](const std::string& Path) {
    for (list.First(); !list.Eof(); list.Next())
      if (DataFolderText(list.FieldByName("データパス名")->AsString()) == DataFolderText(Path)) return true;
    return false;
  };
  auto add = [&](const std::string& Year, const std::string& Path) {
    if (Path.empty() || listed(Path)) return;
    list.Last();
    const int last = list.IsEmpty() ? 0 : list.FieldByName("No")->AsInteger();
    list.Append();
    list.FieldByName("No")->SetAsInteger(last + 1);
    list.FieldByName("会計年度")->SetAsString(Year);
    list.FieldByName("データパス名")->SetAsString(Path);
    list.Post();
  };
  try {
    if (DataFolderPath(before) != Folder) add("", before);
    add(kSampleFolderName, Folder);
  } catch (...) {
    if (db::IsEditMode(list.State())) list.Cancel();
    list.Close();
    throw;
  }
  list.Close();
}

void OpenDataFolderAt(const std::string& Folder) {
  DataDir = Folder;
  DM->DataPath();
}

}  // namespace

TSampleJournal SampleJournal(rtl::TDateTime FiscalStart) {
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(FiscalStart, year, month, day);
  TSampleJournal j;
  TPick pick(20240401);
  for (int i = 0; i < 12; ++i) {
    const int y = year + (month + i - 1) / 12;
    const int m = (month + i - 1) % 12 + 1;
    MonthTransfers(pick, y, m, j.Transfers);
    // 100 lines over twelve months: nine in the first four, eight after.
    MonthCash(pick, y, m, i < 4 ? 9 : 8, j.CashLines);
  }
  SortByDate(j.Transfers);
  SortByDate(j.CashLines);
  return j;
}

std::string SampleFolder() { return ProgramDir + "/" + kSampleFolderName + "/"; }

bool MakeSampleYear() { return MakeSampleYear(SampleFolder()); }

bool MakeSampleYear(const std::string& Folder) {
  const std::string& folder = Folder;
  // The program folder remembers the sample's path whole or not at all: one too long for
  // its columns is refused before anything is made.
  if (const std::string refusal = StoredPathRefusal(folder); !refusal.empty()) throw std::runtime_error(refusal);
  std::error_code ec;
  bool built = false;
  if (!fs::is_directory(folder, ec)) {
    const std::string partial = fs::path(folder).parent_path().string() + kPartialSuffix + "/";
    fs::remove_all(partial, ec);
    if (ec) throw std::runtime_error("cannot remove " + partial + ": " + ec.message());
    fs::create_directories(partial);
    OpenDataFolderAt(partial);
    MakeTable->MkTableA();
    MakeTable->MkTableW();
    const rtl::TDateTime start = rtl::EncodeDate(DefaultFiscalYear(rtl::Date()), 4, 1);
    WriteSettings(start);
    WriteDepartmentsAndChart();
    WriteSubAccounts();
    TSampleJournal journal = SampleJournal(start);
    WriteJournal(journal);
    WriteOpeningBalances();
    WriteBudget(journal);
    if (!OwnerRefusal(partial).empty()) throw std::logic_error("the sample was made for another edition");
    // Every table of the folder is closed before it moves.
    DM->BumonTB->Close();
    OpenDataFolderAt(ProgramDir + "/");
    fs::rename(fs::path(partial).parent_path(), fs::path(folder).parent_path());
    built = true;
  }
  OpenDataFolderAt(folder);
  PointAtSample(folder);
  return built;
}

void PrepareSampleYear(const std::string& ProgramFolder) {
  const fs::path kept = fs::current_path();
  fs::current_path(ProgramFolder);
  ProgramDir = fs::current_path().string();
  WorkDir = ProgramDir + "/WKData/";
  fs::create_directories(WorkDir);
  if (EditionCode.empty()) EditionCode = "Morvix1";
  DM = new TDM(nullptr);
  try {
    MakeTable = ui::TForm::Create<TMakeTable>(nullptr);
    MakeTable->MkheadM();
    MakeSampleYear();
  } catch (...) {
    if (MakeTable != nullptr) MakeTable->Release();
    MakeTable = nullptr;
    delete DM;
    DM = nullptr;
    fs::current_path(kept);
    throw;
  }
  MakeTable->Release();
  MakeTable = nullptr;
  delete DM;
  DM = nullptr;
  fs::current_path(kept);
}

}  // namespace app
