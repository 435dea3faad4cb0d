// What every writer of the year journal must respect: the journal row as the voucher
// form writes it, the number a new voucher takes, and the checks a voucher must pass
// before its lines are stored. The voucher form, the search grid's corrections, the
// cash book, the CSV import and the load tools all go through these routines, so that
// no path stores a voucher the others would refuse or numbers one twice.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"

namespace db {
class TDataSet;
}

namespace app {

// The display columns the journal keeps of a description (a full-width character takes
// two): what every writer of a line, and every box that hands a line its text, holds to.
inline constexpr int JournalDescriptionWidth = 40;

// One line of denpyou1. An empty code or text is "no value"; an amount, a tax class or a
// department without value is nullopt (stored as NULL). FlgW is 0 when the line has no
// partner department.
struct TJournalRow {
  int SNo = 0;
  int Sub_No = 0;
  rtl::TDateTime hizuke = 0;
  std::string Lcode, Rcode, LHcode, RHcode;
  std::optional<rtl::Currency> Lkingaku, Rkingaku;
  std::string tekiyou1, tekiyou2;
  std::optional<int> LflgS, RflgS;
  std::optional<int> FlgT;  // the line's department; 0 = automatic apportionment
  std::optional<int> FlgU;  // 1 = closing-adjustment voucher
  std::optional<int> FlgV;  // 1 = unsettled voucher
  int FlgW = 0;

  // A line with no amount on either side and no description is not stored.
  bool IsEmpty() const {
    return !Lkingaku && !Rkingaku && tekiyou1.empty() && tekiyou2.empty();
  }
};

// The current record of a dataset with the journal's columns, read into a row.
TJournalRow ReadJournalRow(const db::TDataSet& DataSet);
// Writes the row into the current record of DataSet (in insert or edit state): texts cut
// to their columns' display width (descriptions to 40), values without value as NULL.
void WriteJournalRow(db::TDataSet& DataSet, const TJournalRow& Row);

// ---- voucher numbers --------------------------------------------------------------------

// The number the next new voucher takes, or the reason it can take none.
struct TVoucherNumber {
  int No = 0;            // 0 when refused
  std::string Refusal;   // the message to show when refused
  bool Refused() const { return No == 0; }
};

// One numbering sequence (PerBumon 0): the journal's highest SNo + 1, 1 for an empty
// journal. Numbering per department (PerBumon 1): the department's highest SNo + 1; a
// number below 10000 (vouchers numbered before the switch) is moved into the
// department's range Bumon × 10000 + 1 .. + 9999 (department 0: 990001 .. 999999); then
// numbers that lines of other departments hold are passed over. A range that is full, or
// a department above 98 (whose range would be another's), is refused: two departments
// never share a number. Reads denpyou1 of Database in the data module's session; run
// inside the save's transaction, the number is the database's, not the screen's.
TVoucherNumber NextVoucherNo(int PerBumon, int Bumon, const std::string& Database = "AAA");

// The numbers a bulk writer gives its new vouchers one after another, inside a
// transaction over the whole database, so that no other program writes the journal in
// between: the journal is asked once per department (and again only after a stored line
// was overwritten), and the rest follows from the lines the writer reports. Each Next is
// the number NextVoucherNo would answer at that moment, without a look at the whole
// journal per voucher.
class TVoucherNumbering {
 public:
  explicit TVoucherNumbering(int PerBumon, std::string Database = "AAA");
  TVoucherNumber Next(int Bumon);
  // A line appended with its voucher number and department.
  void Appended(int SNo, const std::optional<int>& FlgT);
  // A stored line was overwritten: what was read of the journal may no longer hold.
  void Forget();

 private:
  // A department's sequence: its highest number, and the numbers lines hold from Held
  // From to the end of its range.
  struct TSequence {
    int Highest = 0;
    int HeldFrom = 0;
    std::set<int> Held;
  };
  int FPerBumon;
  std::string FDatabase;
  std::optional<int> FHighest;          // one sequence: the journal's highest number
  std::map<int, TSequence> FSequences;  // numbering per department
};

// ---- the checks before a voucher is stored ----------------------------------------------

// What the checks need to know of the accounts: the year's chart (kamoku) with FlgD of
// each account and whether a voucher may post to it, the sub-accounts (hojokamoku), and
// the total ("合計") of each account's anbunwari row (1000 marks an apportioned one).
class TVoucherFacts {
 public:
  // Reads kamoku, hojokamoku and anbunwari of Database in the data module's session;
  // the chart's end row (FlgB 3) is no account.
  explicit TVoucherFacts(const std::string& Database = "AAA");
  // Built from given values (tests, callers that hold the tables already): the accounts
  // of SubAccountFlags, every one open to posting but those of Headings; sub-account
  // codes are checked only when SubAccounts is given.
  TVoucherFacts(std::map<std::string, int> SubAccountFlags, std::map<std::string, int> RatioTotals,
                std::set<std::string> Headings = {},
                std::optional<std::set<std::pair<std::string, std::string>>> SubAccounts = std::nullopt);

  // FlgD of an account in kamoku; nullopt when the code is not there.
  std::optional<int> SubAccountFlag(const std::string& Code) const;
  // Whether the account is one the voucher form refuses to post to: a heading (FlgA not
  // 0), a computed row of the activity statement (FlgB 2 with FlgH 21-79) or the
  // depreciation of fixed assets (FlgG 31).
  bool IsHeading(const std::string& Code) const;
  // Whether the sub-account Sub of account Code is in hojokamoku (always true when the
  // facts were built without sub-accounts).
  bool HasSubAccount(const std::string& Code, const std::string& Sub) const;
  // 合計 of the account's anbunwari row; 0 when the account is not listed.
  int RatioTotal(const std::string& Code) const;

 private:
  std::map<std::string, int> FSubAccountFlags;
  std::map<std::string, int> FRatioTotals;
  std::set<std::string> FHeadings;
  std::optional<std::set<std::pair<std::string, std::string>>> FSubAccounts;
};

// Check 7 for one code: why a voucher may not post to account Code (with sub-account
// HCode, when given), as "科目コード【...】は..." or "補助科目コード【...】は...", or empty.
// For the writers that change codes of stored lines (the code reassignment).
std::string AccountCodeRefusal(const TVoucherFacts& Facts, const std::string& Code, const std::string& HCode = "");

// The first check a voucher fails: its number (0 = none) and the message; the pairing
// and balance checks (3 and 6) are told in an error box, the others in a plain one.
// SubNo is the line the refusal is about (0 when it is about the whole voucher), and
// Detail the message without the line's name ("番号【n】の" + Detail = Message), for
// callers that name the line their own way (the file's line in an import).
struct TVoucherRefusal {
  int Check = 0;
  std::string Message;
  bool ErrorBox = false;
  int SubNo = 0;
  std::string Detail;
  explicit operator bool() const { return Check != 0; }
};

// The checks over the rows of one voucher, in this order, the first failing one
// answered:
//   1 a date before FiscalStart or after the last day of the year it starts;
//   7 a code that is not in kamoku, or one the voucher form does not post to (headings,
//     computed rows, depreciation), or a sub-account code that the account does not have;
//  10 an amount past app::MaxAmount (AmountLimitRefusal), whoever wrote it;
//   9 with WholeDescriptions, a description (tekiyou1, tekiyou2) wider than the journal
//     keeps (40 columns): the writers whose texts come from outside (the imports, the
//     cash book) pass true; the voucher form's save cuts its descriptions to that width,
//     and its fields take no more;
//   2 an account kept by sub-accounts (FlgD 1) without one (the last such code is
//     named); on the way, the sub-account code of an account that is not kept by
//     sub-accounts is emptied in Rows;
//   3 a code without amount or an amount without code on either side, or a line with a
//     code but no department;
//   4 a line of department 0 with both codes whose accounts are both or neither
//     apportioned;
//   5 a line of department 0 whose debit and credit amounts differ;
//   8 a debit or credit total past the range of an amount;
//   6 debit total different from credit total.
// Lines are named in the messages by their Sub_No.
TVoucherRefusal CheckVoucherRows(std::vector<TJournalRow>& Rows, const TVoucherFacts& Facts,
                                 rtl::TDateTime FiscalStart, bool WholeDescriptions = false);

// An amount past app::MaxAmount (999,999,999,999 yen, 12 digits) refused: the sentence
// naming it after What (「借方金額」), empty for an amount within the limit or none.
// Every writer of the journal refuses such an amount. The widest figure the books print
// is a year's total of such lines: taken as 15 digits (999,999,999,999,999, a thousand
// lines at the limit) and a sign, 20 characters with the commas; every amount and total
// column prints that whole on one line, its font shrunk where the column is narrower
// (report::FigureFont), never cut over two lines.
std::string AmountLimitRefusal(const std::string& What, const std::optional<rtl::Currency>& Amount);
// The same for the text typed into an amount box (with or without commas and sign),
// told where it is typed: empty when within the limit, empty or no number (a text that
// is no number is the field's own to refuse).
std::string TypedAmountRefusal(const std::string& Typed);

}  // namespace app
