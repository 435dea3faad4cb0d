// Without a test driver the modal steps run real event loops: a form waits for its
// modal result, a box for a button press.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace ui {
namespace {

TEST(RealLoopTest, ModalFormWaitsForItsResultAndBoxesForTheirButton) {
  ASSERT_EQ(Application->Driver(), nullptr);
  std::unique_ptr<TForm> form(TForm::Create<TForm>(nullptr));
  auto* ok = new TButton(form.get());
  ok->SetParent(form.get());
  ok->SetModalResult(mrOk);
  QTimer::singleShot(0, [ok] { ok->Click(); });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_FALSE(form->Widget()->isVisible());

  std::string seenText;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seenText = box->text().toStdString();
    for (QAbstractButton* b : box->buttons())
      if (b->text().startsWith(QStringLiteral("いいえ"))) b->click();
  });
  EXPECT_EQ(MessageDlg("一行目\r\n二行目\r三行目", mtWarning, mbYesNo), mrNo);
  EXPECT_EQ(seenText, "一行目\n二行目\n三行目") << "CR LF and CR break lines";

  // Last, as it ends the application: Run shows the main form and returns when it closes.
  TForm* main = nullptr;
  Application->CreateForm(main);
  ASSERT_EQ(Application->MainForm(), main);
  int shown = 0;
  main->OnShow = [&](db::TComponent*) { ++shown; };
  QTimer::singleShot(0, [main] { main->Close(); });
  Application->Run();
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(main->Visible());
  EXPECT_TRUE(Application->Terminated());

  // A program run again in the same process (a test of the start-up) frees its main form;
  // the next form made becomes the main form and Run shows it.
  main->Release();
  EXPECT_EQ(Application->MainForm(), nullptr);
  TForm* second = nullptr;
  Application->CreateForm(second);
  ASSERT_EQ(Application->MainForm(), second);
  QTimer::singleShot(0, [second] { second->Close(); });
  Application->Run();
  EXPECT_FALSE(second->Visible());
  second->Release();
}

}  // namespace
}  // namespace ui
