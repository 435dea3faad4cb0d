// TFanc: the level names above an account, for the headings of the voucher prints and
// the ledgers ("宗教活動収入/会費収入/護持会費/"). It lives for the whole run as Fanc.
#pragma once

#include <string>

#include "platform/dataset/component.h"

namespace kolvex::comp {
class TKOLVEXTable;
}

namespace app {

using kolvex::comp::TKOLVEXTable;

class TFanc : public db::TComponent {
 public:
  explicit TFanc(db::TComponent* Owner = nullptr);
  ~TFanc() override;

  // The year chart ("AAA").
  TKOLVEXTable* kamokuTB;   // kamoku
  TKOLVEXTable* kamoku2TB;  // kamoku2

  // The names of the levels above and at the account Key, each without blanks and
  // without the text up to its first "／", each followed by "/": for a balance-sheet
  // account level 2, level 1 and the small-account heading; for the other statements
  // level 3 in front of those. Empty when Key is not an account.
  std::string kamokumeiB(const std::string& Key);

  std::string ClassName() const override { return "TFanc"; }
};

// The one instance, made at program start.
extern TFanc* Fanc;

}  // namespace app
