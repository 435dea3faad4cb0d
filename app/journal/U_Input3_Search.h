// The voucher form's journal search: the condition of a search built from the typed
// fields, and what the form keeps beside its controls for the search page (the print of
// the result and the rows that were single entries when the search loaded them).
//
// Every typed value (codes, sub-account codes, description, amounts) reaches the
// statement as a parameter, never as text spliced into it: a quote in a description is
// searched for as a quote, and an amount such as "0 or 1=1" is refused as not a number.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/variant.h"

namespace report {
class TReport;
class TReportDataSet;
}  // namespace report

namespace app {

// What the search page's fields hold, as typed.
struct TSearchConditions {
  std::string L, R;    // debit and credit codes
  std::string LH, RH;  // debit and credit sub-account codes
  std::string T;       // part of a description
  std::string A, B;    // amounts from and to; B "0" is no upper bound
  std::string BumonCode;  // the department searched; empty for every department
  int Kind = 0;        // 0 every voucher, 1 closing adjustments, 2 unsettled, 3 internal
};

// The condition of a search and the values of its parameters (the period's PM1 and PM2
// are set by the caller); Error is the message for a value that cannot be searched for.
struct TSearchWhere {
  std::string Where;
  std::vector<std::pair<std::string, db::Variant>> Params;
  std::string Error;
};

TSearchWhere BuildSearchWhere(const TSearchConditions& C);

// The select part and the ordering of the search statement around its condition.
extern const char* const kSearchSelect;
extern const char* const kSearchOrder;

// The search page's parts that are not controls; owned by the form as a component.
class TSearchParts : public db::TComponent {
 public:
  explicit TSearchParts(db::TComponent* Owner);
  ~TSearchParts() override;

  std::unique_ptr<report::TReport> frxReport2;  // "検索仕訳の一覧表"
  std::unique_ptr<report::TReportDataSet> frxDBDataset2;
  // (SNo, Sub_No) of the rows whose debit and credit amounts were equal when loaded.
  std::set<std::pair<int, int>> SingleRows;
};

}  // namespace app
