// TWKTBL1: the credit accounts used with one debit account (WKTBL1), most recent first;
// see U_WKTBL0.h for how the voucher form uses it.
#pragma once

#include "app/journal/U_WKTBL0.h"

namespace app {

class TWKTBL1 : public TAccountLearnBox {
 public:
  explicit TWKTBL1(db::TComponent* Owner);

  // Restricts Table1 (opening it when closed) to the rows of the debit code.
  void SetDebitCode(const std::string& Debit);
  // Makes Credit rank 1 among the credit accounts of Debit; other debit codes' rows are
  // not touched. Leaves Table1 restricted to Debit.
  void LearnCode(const std::string& Debit, const std::string& Credit);

  std::string& TypedDigits() override;
  std::string ClassName() const override { return "TWKTBL1"; }

 protected:
  std::vector<std::string> KeyFields() const override { return {"code1", "renNo"}; }
};

}  // namespace app
