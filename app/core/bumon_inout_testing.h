// The department exchange window opened as a user opens it, for the tests of every window
// that goes through it (the exchange itself, the voucher import's department check, the
// year held while the import runs).
#pragma once

#include <functional>
#include <string>

#include "app/core/U_BumonInOut.h"
#include "platform/ui/edits.h"
#include "platform/ui/test_driver.h"

namespace app::testing {

// Shows the window modally with Other typed as the other year's folder; Act drives it,
// and a window Act leaves open is cancelled.
inline void ShowBumonInOut(ui::TestDriver& Driver, const std::string& Other,
                           const std::function<void(TBumonInOut&)>& Act) {
  auto* f = ui::TForm::Create<TBumonInOut>(nullptr);
  Driver.AnswerModal<TBumonInOut>([&](TBumonInOut& m) {
    m.Edit1->SetText(Other);
    Act(m);
    if (m.ModalResult() == ui::mrNone) m.SetModalResult(ui::mrCancel);
  });
  f->ShowModal();
  f->Release();
}

}  // namespace app::testing
