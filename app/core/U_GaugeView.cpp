// The progress window.
#include "app/core/U_GaugeView.h"

#include "platform/ui/std_controls.h"

namespace app {

TGaugeView* GaugeView = nullptr;

TGaugeView::TGaugeView(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("GaugeView");
  SetCaption("");
  SetBorderStyle(ui::bsDialog);
  SetBorderIcons({});
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 420, 90);

  Gauge1 = new ui::TGauge(this);
  Gauge1->SetName("Gauge1");
  Gauge1->SetParent(this);
  Gauge1->SetBounds(16, 24, 388, 28);
}

TGaugeView::~TGaugeView() {
  if (GaugeView == this) GaugeView = nullptr;
}

}  // namespace app
