// The voucher form's documents command: the voucher shown, saved first, is the range the
// documents window starts with.
#include "app/journal/U_Input3.h"
#include "app/journal/U_cyosyosettei.h"
#include "platform/ui/edits.h"

namespace app {

void TInput3::Button9Click() {
  if (!SaveFirst()) return;
  auto* documents = ui::TForm::Create<Tcyosyosettei>(this);
  documents->SNoFrom->SetText(EditEx1->Text());
  documents->SNoTo->SetText(EditEx1->Text());
  documents->ShowModal();
  documents->Release();
}

}  // namespace app
