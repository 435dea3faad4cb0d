// The data module: the one session, the four databases ("AAA" the fiscal-year data
// folder, "WWW" the work folder, "HM" the program folder, "BBB" a comparison year), the
// table and query components many forms share, and the shared routines (department
// selection, the work journal with the apportionment split, the work account copies,
// report date captions, consumption-tax constants). The unit's globals are how the
// subsystems of the application hand state to each other.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/data_source.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"

namespace db {
class TField;
}
namespace kolvex::comp {
class TKOLVEXSession;
class TKOLVEXDatabase;
class TKOLVEXTable;
class TKOLVEXQuery;
}  // namespace kolvex::comp
namespace report {
class TReportDataSet;
class TPdfExport;
class TXlsxExport;
}  // namespace report

namespace app {

class TLibMail;
using kolvex::comp::TKOLVEXDatabase;
using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXSession;
using kolvex::comp::TKOLVEXTable;
using rtl::Currency;
using rtl::TDateTime;

// ---- identity and folders ----------------------------------------------------------------
// The running edition's code ("Morvix1"), set by the start-up sequence. A test may set
// another edition's code to reach that edition's branches.
extern std::string EditionCode;
// The editions whose account plan has no fund statement of its own (this one).
bool IsD1Edition();
extern std::string ProgramDir;   // the program folder, no trailing "/"
extern std::string DataDir;      // the fiscal-year data folder, with trailing "/"
extern std::string WorkDir;      // ProgramDir + "/WKData/"
extern std::string Houjinmei;    // the corporation name (headM.法人名)
extern std::string DocAddress;   // the help document a form is about to open
extern std::string EnteredPassword;  // typed at the login
extern int ReadOnlySession;      // 1: logged in with the view-only password
// Why the open year may only be read by this user (empty when he may write it): set as the
// year opens; the year is then read and printed, and nothing that writes it runs.
extern std::string ReadOnlyYear;
extern int RightsCheck;          // headM.PM8: 1 = department rights passwords are compared
extern int LastBumon;            // headM.PM12: the department to show first

// ---- current department and period (BumonChk) ----------------------------------------------
extern int BumonID;              // BUMON.code of the current department
extern std::string BumonCode;    // the same as text
extern std::string BumonName;    // its name, or "自動按分"
extern int SelectedBumonID;      // BumonID as BumonChk chose it, while runs step BumonID
extern int BumonKind;            // 1 input, 0 summary, 999 automatic apportionment
extern int BumonF1, BumonF4;     // F1 and F4 (level) of the department
extern int BumonCount;           // rows of DM->BumonTB
// F1 and F2 of the BUMON rows in key order (position = code), one entry per row.
extern std::vector<int> BumonF1List, BumonF2List;
extern int SNoPerBumon;          // year PM1: 1 = a voucher-number sequence per department
extern int DateStyle;            // year PM2: 0 era dates, 1 western dates
extern TDateTime FiscalStart;    // year 会計期首
extern int SeiriOption;          // adjustment vouchers: 0 include, 1 exclude, 2 only
extern int MikessaiOption;       // unsettled vouchers: 0 include, 1 exclude
extern int WorkJournalReset;     // 1 while the new-year run carries the departments over
extern int LedgerMode;           // 1 while the general ledger runs
extern int VoucherEntryFlag;     // 1 new voucher, 0 correction
extern int CurrentVoucherNo;     // the voucher number the voucher form holds
extern int TemplateCopied;       // 1 after the template form copied or registered
extern bool ShowFlgH999;         // the breakdown shows its FlgH 999 rows; true at start
extern Currency AnbunShareSum;   // scratch of the apportionment split
// One share per department column of the anbunwari row being split (index = column
// number = department code; entry 0 unused), sized to the table's columns.
extern std::vector<Currency> AnbunShares;

// ---- options and tax constants (ConstInitil, ConstInitil2) ----------------------------------
extern int TaxMethod;            // year PM3: 0 general, 1 simplified, 2 none
extern int TaxShiftDone;         // year PM9: 1 once the tax classes were shifted
extern int NaitoriMode;          // year PM4: internal-transaction elimination 0-2
extern int VoucherLines;         // 99 when year PM5 is not 0, else 20
extern int KamokuCodeLength;     // 5
extern int ZeinukiOption;        // year PM7 (edition Ezpenz1 only)
extern int BpointMode;           // 1
extern bool ShowNaitoriRows;     // the breakdown keeps its elimination rows
extern TDateTime ZeiSwitchDate;  // 2019-10-01
extern double ZeiFactor, ZeiRate, ZeiKokuzei, ZeiChihouRatio;
extern double ZeiFactorReduced, ZeiRateReduced, ZeiKokuzeiReduced, ZeiChihouRatioReduced;
// Per tax class 0-2: (always 0, tax-inclusive factor).
extern std::array<std::array<double, 2>, 3> ZeiClassFactor;
extern std::array<double, 7> ZeiRateByKubun;
extern std::array<double, 13> MinashiRatio;   // 1 - deemed purchase ratio by class
extern std::array<std::string, 51> ZeiKubunCaption;
extern std::array<std::string, 25> StatementTitle;

// ---- handed between forms -------------------------------------------------------------------
extern std::array<std::string, 101> UtiwakeCaption;
// The department breakdown's layout, set by each breakdown run: N selected departments,
// N + 2 amount columns, the column of each department code (selection row; 0 for none),
// the columns' levels, and the accounts the sub-account codes 921-926 and 901-920 name.
extern int UtiwakeBumonCount;
extern int UtiwakeColumnCount;
extern std::array<int, 101> UtiwakeColumnMap;
extern std::array<int, 101> UtiwakeLevel;
extern std::array<std::string, 6> DesignatedCodes921;
extern std::array<std::string, 20> DesignatedCodes901;
// The monthly table's month captions ("　4月"), entry 1 the first month; 0 unused.
extern std::array<std::string, 13> TukibetuMonthCaption;
// 0/1 debit/credit account code, 2/3 sub-account codes, 4/5 account names, 6/7
// sub-account names, 8 description, 9/12/14 debit FlgA/FlgD/FlgF, 15/18/20 credit's.
extern std::array<std::string, 21> EntryExchange;

// One journal line as the voucher forms hold it.
struct TDenpyou1 {
  int SNo = 0, Sub_No = 0;
  TDateTime hizuke = 0;
  std::string Lcode, Rcode, LHcode, RHcode;
  Currency Lkingaku, Rkingaku;
  std::string Lkamoku, Rkamoku, LHkamoku, RHkamoku, tekiyou1, tekiyou2;
  int LflgS = 0, RflgS = 0, flgT = 0, flgU = 0, LflgD = 0, RflgD = 0;
};
// One voucher line of the cash book.
struct Tdenpyou {
  int SNo = 0;
  TDateTime date = 0;
  std::string Lcode, Rcode, LHcode, RHcode;
  Currency kingaku;
  int FlgS = 0, FlgT = 0, FlgU = 0;
  std::string meisai1, meisai2, meisai3;
};
extern std::array<TDenpyou1, 31> DenpyouLines;
extern Tdenpyou DenpyouRecord;

// Called at named points inside the long updates (a row of a table rebuild, a row of
// the ratio conversion) so that a test can make one fail half-way. Empty in the program.
extern std::function<void(const std::string& Point)> FailurePoint;
void CheckFailurePoint(const std::string& Point);

// Copies one field's value into another by type: NULL stays NULL, BLOBs byte for byte,
// texts cut to the target's display width (a third of its bytes), numbers, dates and
// booleans as values; values of another kind through their text.
void CopyFieldValue(const db::TField& Source, db::TField& Target);
// Posts a settings row (Regist, Regist2) being edited or appended, or cancels the edit
// when every field holds what it held before it: a dialog stores its settings on each
// close, and a row written again unchanged costs a journal and a wait for the disk. True
// when the row was written.
bool PostSettingsRow(db::TDataSet& Row);
// A work table of this program refilled by a long run: opened exclusive, its writes stay
// in the engine's buffers until the close instead of each row being written through
// under the shared table's lock and change check. Where another cursor of this program
// has the table open, the fill takes the shared open and the table lock instead.
// OpenWorkTableForFill keeps the table's fields; CloseWorkTableAfterFill closes it and
// leaves it for shared opens again.
void OpenWorkTableForFill(TKOLVEXTable& Target);
void CloseWorkTableAfterFill(TKOLVEXTable& Target);

// A text cut to fit a text field of the application (its display width, a third of its
// bytes).
std::string FitText(const std::string& Text, const db::TField& Target);

// The amounts a fill writes to a work journal, every line of both sides counted by its
// size (a correction does not net out a line of the other sign), in currency units. A fill
// asked for them (TDM::KeepSides) adds them up as it writes: while all of them together
// stay within what a book can hold, so does every account's, and the check of the year's
// totals need neither read the work journal again nor sum by account. 128 bits: no year
// of 64-bit amounts overflows them.
class TJournalSides {
 public:
  using Sum = unsigned __int128;
  // A line written with these amounts.
  void Add(Currency L, Currency R) { FTotal += Size(L) + Size(R); }
  // A line written before with Old amounts rewritten with New ones.
  void Replace(Currency OldL, Currency NewL, Currency OldR, Currency NewR) {
    FTotal = FTotal - Size(OldL) - Size(OldR) + Size(NewL) + Size(NewR);
  }
  Sum Total() const { return FTotal; }
  static Sum Size(Currency Amount) {
    return Amount.Value < 0 ? Sum{0} - static_cast<Sum>(Amount.Value) : static_cast<Sum>(Amount.Value);
  }

 private:
  Sum FTotal = 0;
};

class TDM : public db::TComponent {
 public:
  explicit TDM(db::TComponent* Owner = nullptr);
  ~TDM() override;

  // ---- session and databases
  TKOLVEXSession* KOLVEXSession1;
  TKOLVEXDatabase* KOLVEXDatabase1;   // "AAA": DataDir
  TKOLVEXDatabase* KOLVEXDatabase2;   // "WWW": WorkDir
  TKOLVEXDatabase* KOLVEXDatabase3;   // "HM": ProgramDir
  TKOLVEXDatabase* KOLVEXDatabase1B;  // "BBB": a comparison year's data folder

  // ---- headers and settings
  TKOLVEXTable* head;       // WWW head: the work header
  TKOLVEXTable* DispHead;   // WWW head with the report date formats (reki)
  TKOLVEXTable* MHead;      // AAA head: the year header
  TKOLVEXTable* Bhead;      // BBB head
  TKOLVEXTable* HeadM;      // HM headM
  TKOLVEXTable* FileNameTB; // HM FileName
  TKOLVEXTable* RegTB;      // HM Regist
  TKOLVEXTable* Regist2TB;  // AAA Regist2
  // ---- journals
  TKOLVEXTable* denpyou1TB; // AAA denpyou1, index hizuke
  TKOLVEXTable* den1TB;     // AAA denpyou1, SNo;Sub_No, filtered
  TKOLVEXTable* den1BTB;    // BBB denpyou1, SNo;Sub_No, filtered
  TKOLVEXTable* Wden1TB;    // WWW denpyou1: the work journal
  TKOLVEXTable* Wden1BTB;   // WWW denpyou1B
  // ---- departments
  TKOLVEXTable* BumonTB;    // AAA BUMON, filter "code>0" (inactive)
  TKOLVEXTable* WBumonTB;   // WWW BUMON, filter "code>0"
  TKOLVEXTable* ABumonTB;   // AAA BUMON
  // ---- accounts of the year
  TKOLVEXTable* kamokuTB;
  TKOLVEXTable* kamoku2TB;
  TKOLVEXTable* kamoku3TB;
  TKOLVEXTable* hojokamokuTB;
  TKOLVEXTable* MkamokuTB;      // filtered
  TKOLVEXTable* Mkamoku2TB;     // filtered
  TKOLVEXTable* MhojokamokuTB;  // filtered
  TKOLVEXTable* KOLVEXTable1;   // AAA Mkamoku
  TKOLVEXTable* KOLVEXTable2;   // AAA Mkamoku2
  // ---- work account tables
  TKOLVEXTable* WkamokuTB;
  TKOLVEXTable* Wkamoku2TB;
  TKOLVEXTable* Wkamoku3TB;
  TKOLVEXTable* WhojokamokuTB;
  TKOLVEXTable* WtukibetuTB;    // WWW Mtukibetu
  TKOLVEXTable* Wtukibetu2TB;   // WWW Mtukibetu2
  TKOLVEXTable* WbumonbetuTB;   // WWW Bumonbetu
  TKOLVEXTable* Wbumonbetu2TB;  // WWW Bumonbetu2
  // ---- other year tables
  TKOLVEXTable* kariireTB;
  TKOLVEXTable* zaisanTB;
  TKOLVEXTable* anbunwariTB;
  TKOLVEXTable* syohizeiTB;
  TKOLVEXTable* yosancyukiTB;        // filtered
  TKOLVEXTable* convhojokamokuTB;    // filtered
  TKOLVEXTable* convkamokuTB;        // filtered
  TKOLVEXTable* convkamoku2TB;       // filtered
  TKOLVEXTable* convBUMONTB;         // filtered
  TKOLVEXTable* convdenpyou1TB;      // filtered
  // ---- work memorised entries, the lock table, a free work table
  TKOLVEXTable* DMemTB;
  TKOLVEXTable* DMemHTB;
  TKOLVEXTable* haitaTB;  // "haita", exclusive
  TKOLVEXTable* WTable;   // WWW, no table name
  // ---- queries whose SQL the callers replace
  TKOLVEXQuery* Query1;
  TKOLVEXQuery* AQuery;
  TKOLVEXQuery* AQuery1;
  TKOLVEXQuery* AQuery2;
  TKOLVEXQuery* WQuery;
  TKOLVEXQuery* wQuery1;
  TKOLVEXQuery* wQuery2;
  TKOLVEXQuery* WQuery3;
  TKOLVEXQuery* KOLVEXQuery2;
  // ---- data sources
  db::TDataSource* DS_head;
  db::TDataSource* denpyou1DS;
  db::TDataSource* DS_Bumon;
  db::TDataSource* DS_HeadM;
  // ---- report data set and exports
  std::unique_ptr<report::TReportDataSet> frxDBDatasetHead;  // DispHead for report headers
  report::TPdfExport* frxPDFExport1;
  report::TXlsxExport* frxXLSExport1;
  // Opens the maker's web pages.
  TLibMail* LibMail1;

  // 1: BumonChk shows no consolidation dialog.
  int heigouShow = 0;
  // 1: BumonChk makes the selection the automatic-apportionment pseudo-department.
  int JA = 0;

  // ---- the shared routines
  void DMCreate();
  // Re-points "AAA" at DataDir and "WWW" at WorkDir.
  void DataPath();
  // Makes the BUMON row under BumonTB's cursor the current department; false when it is
  // refused or the consolidation dialog is cancelled.
  bool BumonChk(bool Bchk);
  // Appends the current department's lines of the year journal to the work journal,
  // splitting common lines by the apportionment ratios.
  void WdenpyoMake();
  // The same from the comparison year ("BBB") into denpyou1B.
  void WdenpyoBMake();
  // What WdenpyoMake (WdenpyoBMake) run once per member department appends, made in one
  // pass over the journal. Members: the member departments in code order; false (and
  // nothing done) when one of them is not above 0 or they are not in rising order, where
  // the runs must be made one by one.
  bool WdenpyoMakeMembers(const std::vector<int>& Members);
  bool WdenpyoBMakeMembers(const std::vector<int>& Members);
  // Where set, the fills of the work journal (WdenpyoMake, WdenpyoMakeMembers and their B
  // forms) add the lines they write to it.
  TJournalSides* KeepSides = nullptr;
  void WkamokuCopy();
  void WkhojoCopy();
  void CopyWdataToMdata();
  void WtukibetuCopy();
  // Report display formats of DispHead's dates; P is what the books pass (not used).
  void reki(int P = 0);
  // A date as report text: Kubun 0 plain, 1 period start, 2 period end.
  std::string dspDate(TDateTime Adate, int Kubun);
  void ConstInitil();
  void ConstInitil2(TDateTime Ddate);
  // Converts per-cent apportionment ratios to per mille, once, all or nothing.
  void anbunrituhenkou();

  std::string ClassName() const override { return "TDM"; }

 private:
  TKOLVEXTable* NewTable(const std::string& Name, const std::string& DatabaseName,
                         const std::string& TableName);
  TKOLVEXQuery* NewQuery(const std::string& Name, const std::string& DatabaseName);
  void MakeWorkJournal(TKOLVEXTable& Source, TKOLVEXTable& Target);
  bool MakeMembersWorkJournal(TKOLVEXTable& Source, TKOLVEXTable& Target, const std::vector<int>& Members);
  // Applies the formats reki computed to DispHead's open fields.
  void ApplyDispHeadFormats();
  void FillWorkHeader();

  std::string FKishuFormat, FFromFormat, FToFormat;
};

// The one data module, created second at program start.
extern TDM* DM;

}  // namespace app
