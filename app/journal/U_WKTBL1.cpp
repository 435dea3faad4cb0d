// The credit account learning box.
#include "app/journal/U_WKTBL1.h"

#include "app/journal/LearnRanks.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"

namespace app {

// Keeps the credit accounts used with one debit account, ranked by last use, on top of the shared
// box. Table1 is indexed by debit code and rank, so SetDebitCode can narrow it to one debit code,
// and LearnCode then searches and renumbers within that range.
TWKTBL1::TWKTBL1(db::TComponent* Owner)
    : TAccountLearnBox(Owner, TLayout{"WKTBL1", "貸方科目の自動学習テーブル", "WKTBL1", {"code1", "renNo", "code2"}, "code2", "科目コード",
                                      "貸方科目名", 1, 5}) {
  Table1->SetIndexFieldNames("code1;renNo");
}

std::string& TWKTBL1::TypedDigits() {
  static std::string digits;
  return digits;
}

void TWKTBL1::SetDebitCode(const std::string& Debit) {
  if (!Table1->Active()) Table1->Open();
  Table1->SetRange({db::Variant(Debit)}, {db::Variant(Debit)});
}

void TWKTBL1::LearnCode(const std::string& Debit, const std::string& Credit) {
  SetDebitCode(Debit);
  bool found = false;
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    if (Table1->FieldByName("code2")->AsString() == Credit) {
      found = true;
      break;
    }
  }
  if (found) Table1->Edit();
  else Table1->Append();
  Table1->FieldByName("code1")->SetAsString(Debit);
  // Rank 0 sorts first within the debit code until the renumbering makes it 1.
  Table1->FieldByName("renNo")->SetAsInteger(0);
  Table1->FieldByName("code2")->SetAsString(Credit);
  Table1->Post();
  RenumberRanksFromLast(*Table1, KeyFields(), "renNo");
}

}  // namespace app
