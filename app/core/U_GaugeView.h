// The progress window of long runs: a fixed-size dialog without border icons holding one
// gauge, and the run's side of it: TGaugeRun shows it over the form whose command runs,
// steps it and serves the window's events now and then, so that a run over a whole year
// neither hides its progress nor freezes the program's windows.
#pragma once

#include <memory>
#include <string>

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

// The longest time, in milliseconds, a long run goes on without serving the window's
// events (repaints, the clock, clicks held back until the run ends). Tests set 0 to see
// every step served.
extern int GaugeServeInterval;

// Serves the window's events when the last serving by a long run is GaugeServeInterval
// or more ago: cheap enough to call for every row of a loop.
void KeepResponsive();

// One long run's progress: GaugeView (or, before the program made it, a window of the
// run's own) shown inactive with the caption and Max steps when made, stepped by the
// run, hidden when the run ends or fails. A run inside another takes the window over and
// gives it back as it was.
class TGaugeRun {
 public:
  TGaugeRun(const std::string& Caption, int Max);
  ~TGaugeRun();
  TGaugeRun(const TGaugeRun&) = delete;
  TGaugeRun& operator=(const TGaugeRun&) = delete;

  // Advances by By steps; the events are served as KeepResponsive serves them, and
  // always at the last step, so that the full gauge is seen.
  void Step(int By = 1);
  // Moves to Position, served as Step serves.
  void SetProgress(int Position);
  void SetMax(int Max);
  ui::TGauge& Gauge() const;

 private:
  std::unique_ptr<TGaugeView> own_;
  TGaugeView* view_;
  // What the window showed before this run took it.
  bool wasVisible_;
  std::string caption_;
  int min_, max_, progress_;
};

}  // namespace app
