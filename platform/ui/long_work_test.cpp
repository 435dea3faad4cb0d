// Long work on the user-interface thread: clicks queued while it runs do not start it a
// second time, and the gauge's Cancel button stops it at its next step.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <memory>

#include "platform/rtl/exceptions.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

class LongWorkTest : public testing::UiTest {
 protected:
  // A click the user makes while the work runs: queued, delivered by ProcessMessages.
  static void QueueClick(TControl* c) {
    QWidget* w = c->Widget();
    QPointF at(w->width() / 2.0, w->height() / 2.0);
    QPointF global = w->mapToGlobal(at);
    QCoreApplication::postEvent(
        w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  }
};

TEST_F(LongWorkTest, QueuedClicksCannotRestartTheWorkAndCancelStopsItAtTheNextStep) {
  std::unique_ptr<TForm> main(TForm::Create<TForm>(nullptr));
  auto* run = new TButton(main.get());
  run->SetParent(main.get());
  run->SetCaption("実行");
  std::unique_ptr<TForm> gaugeView(TForm::Create<TForm>(nullptr));
  gaugeView->SetBounds(100, 100, 300, 80);
  auto* gauge = new TGauge(gaugeView.get());
  gauge->SetParent(gaugeView.get());
  gauge->SetMaxValue(10);
  auto* cancel = new TCancelButton(gaugeView.get());
  cancel->SetParent(gaugeView.get());
  cancel->SetTop(40);

  int runs = 0, steps = 0;
  bool stopped = false;
  run->OnClick = [&](db::TComponent*) {
    ++runs;
    gaugeView->Show();
    cancel->Reset();
    try {
      for (int i = 1; i <= 10; ++i) {
        ++steps;
        gauge->SetProgress(i);
        if (i == 1) QueueClick(run);     // the user clicks 実行 again
        if (i == 3) QueueClick(cancel);  // and then キャンセル
        Application->ProcessMessages();
        if (cancel->Pressed()) throw rtl::EAbort();
      }
    } catch (const rtl::EAbort&) {
      stopped = true;
    }
    gaugeView->Hide();
  };
  main->Show();
  QTest::mouseClick(run->Widget(), Qt::LeftButton);
  EXPECT_EQ(runs, 1) << "the click queued during the work did not start it again";
  EXPECT_TRUE(stopped);
  EXPECT_EQ(steps, 3) << "the work stopped at the step after Cancel was pressed";
  EXPECT_EQ(driver.Beeps(), 1) << "the refused click is heard";

  steps = 0;
  stopped = false;
  QTest::mouseClick(run->Widget(), Qt::LeftButton);
  EXPECT_EQ(runs, 2) << "the click queued during the second run was refused too";
  EXPECT_EQ(steps, 3);
}

}  // namespace
}  // namespace ui
