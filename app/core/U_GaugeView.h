// The progress window of long runs: a fixed-size dialog without border icons holding one
// gauge, which the runs set and show themselves.
#pragma once

#include "platform/ui/form.h"

namespace ui {
class TGauge;
}

namespace app {

class TGaugeView : public ui::TForm {
 public:
  explicit TGaugeView(db::TComponent* Owner);
  ~TGaugeView() override;

  ui::TGauge* Gauge1;

  std::string ClassName() const override { return "TGaugeView"; }
};

// The window, created at program start.
extern TGaugeView* GaugeView;

}  // namespace app
