// The general ledger: the ledger state the screen and its prints share between builds,
// and the builder that turns the work journal of the period into the ledger table WTBL2
// of the work folder (an opening row, one row per journal line of the account, month
// rows, a running balance and a total row per ledger).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/currency.h"

namespace kolvex::comp {
class TKOLVEXQuery;
class TKOLVEXTable;
}  // namespace kolvex::comp

namespace app {

// What the ledger screen keeps between builds for as long as the program runs.
struct TLedgerState {
  std::string KamokuCode;   // the current account (5 characters)
  std::string HojoCode;     // the current sub-account (3 characters)
  std::string FlgC = "0";   // the current account's side: "0" debit, "1" credit
  int Mode = 0;             // 0 one account or sub-account, 1 all, 2 an account range
  std::string FromCode, ToCode;  // the account range of mode 2
  // The sub-account range of mode 1.
  std::string HojoFromKamoku, HojoFromHojo, HojoToKamoku, HojoToHojo;
  int Kind = 0;                  // the kind last built: 1 account, 2 sub-account
  std::string LevelCaption;      // the enclosing accounts' names of the current account
};
extern TLedgerState LedgerState;

// The figures of one ledger's total row and its number of line rows.
struct TLedgerTotals {
  rtl::Currency Debit, Credit, Balance;
  int Lines = 0;
};
// An amount as the screen's totals show it ("%.0n").
std::string LedgerAmountText(rtl::Currency Amount);

// Builds WTBL2. The builder owns its components; the screen gives it the period dialog's
// choices before each build and takes the totals of every ledger built.
class TLedgerBuilder {
 public:
  TLedgerBuilder();
  ~TLedgerBuilder();
  TLedgerBuilder(const TLedgerBuilder&) = delete;
  TLedgerBuilder& operator=(const TLedgerBuilder&) = delete;

  // The period dialog's choices: internal transactions left out ("除く"), and the
  // automatic apportionment lines shown at once ("一括表示", 1) or per department (0).
  bool naitoriF = false;
  int ZAhyoji = 1;
  // Called after each ledger with its totals; the last call is the last ledger built.
  std::function<void(const TLedgerTotals&)> OnTotals;

  // The account ledger(s) of LedgerState.Mode: 0 the current account, 1 every posting
  // account, 2 the posting accounts of the range. Afterwards Mode is 0 and Kind 1.
  void MakeLedgerTable();
  // The sub-account ledger(s): mode 1 every sub-account of the sub-account range, else
  // the current account and sub-account. WTBL2 is emptied, not re-created. Afterwards
  // Mode is 0 and Kind 2.
  void MakeSubLedgerTable();
  // The ledger of a group account (FlgG 12 or 13) of the edition Sovrav2 over the lines
  // of its member accounts (FlgG 2 or 3); MakeLedgerTable hands over to it.
  void MakeGroupLedgerTable();

  kolvex::comp::TKOLVEXTable& WTBL2() { return *FWTBL2; }

 private:
  struct Line;
  struct Ledger;
  void CreateLedgerTable(bool Group);
  void BuildLedger(const Ledger& L);
  void OpenLinesQuery(const Ledger& L);
  void FilterLinesQuery(bool Sub);
  void CloseAll();

  std::unique_ptr<kolvex::comp::TKOLVEXTable> FWTBL2;
  std::unique_ptr<kolvex::comp::TKOLVEXTable> FKamoku;
  std::unique_ptr<kolvex::comp::TKOLVEXQuery> FQuery;
  int FLastMode = 0;  // the build mode of the ledger being built
};

}  // namespace app
