// The progress window and the serving of events during long runs.
#include "app/core/U_GaugeView.h"

#include <algorithm>
#include <chrono>

#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"

namespace app {

// A TGaugeRun borrows the shared GaugeView, or makes a window of its own when there is none, and
// puts back caption, range, progress and visibility when destroyed. Runs can therefore nest on one
// window as long as the inner one ends first. Moving the bar also serves waiting events, at
// intervals of at least GaugeServeInterval milliseconds until the bar is full.
TGaugeView* GaugeView = nullptr;
int GaugeServeInterval = 100;

namespace {

std::chrono::steady_clock::time_point lastServed;

void Serve() {
  ui::Application->ProcessMessages();
  // Taken after the events are handled, so a slow handler does not use up the next interval.
  lastServed = std::chrono::steady_clock::now();
}

}  // namespace

void KeepResponsive() {
  if (std::chrono::steady_clock::now() - lastServed >= std::chrono::milliseconds(GaugeServeInterval)) Serve();
}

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
  // A run's private window must not clear the pointer to the shared one.
  if (GaugeView == this) GaugeView = nullptr;
}

TGaugeRun::TGaugeRun(const std::string& Caption, int Max) {
  if (GaugeView == nullptr) own_.reset(ui::TForm::Create<TGaugeView>(nullptr));
  view_ = GaugeView != nullptr ? GaugeView : own_.get();
  ui::TGauge& g = *view_->Gauge1;
  wasVisible_ = view_->Visible();
  caption_ = view_->Caption();
  min_ = g.MinValue(), max_ = g.MaxValue(), progress_ = g.Progress();
  view_->SetCaption(Caption);
  g.SetMinValue(0);
  g.SetProgress(0);
  // At least 1, so a run over nothing (Max 0) still has a range.
  g.SetMaxValue(std::max(1, Max));
  if (!wasVisible_) view_->ShowInactive();
  Serve();
}

TGaugeRun::~TGaugeRun() {
  ui::TGauge& g = *view_->Gauge1;
  // The range goes back before the progress, which belongs to it.
  g.SetMinValue(min_);
  g.SetMaxValue(max_);
  g.SetProgress(progress_);
  view_->SetCaption(caption_);
  if (!wasVisible_) view_->Hide();
}

void TGaugeRun::Step(int By) { SetProgress(view_->Gauge1->Progress() + By); }

void TGaugeRun::SetProgress(int Position) {
  ui::TGauge& g = *view_->Gauge1;
  g.SetProgress(Position);
  // A full bar is served at once, or a run ending within the interval might never show it.
  if (g.Progress() >= g.MaxValue()) Serve();
  else KeepResponsive();
}

void TGaugeRun::SetMax(int Max) { view_->Gauge1->SetMaxValue(std::max(1, Max)); }

ui::TGauge& TGaugeRun::Gauge() const { return *view_->Gauge1; }

}  // namespace app
