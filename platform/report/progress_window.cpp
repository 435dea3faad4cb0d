// The progress window of report preparation.
#include "platform/report/progress_window.h"

#include <QApplication>
#include <QWidget>

#include "platform/ui/application.h"

namespace report {

TProgressWindow::TProgressWindow(db::TComponent* owner) : ui::TForm(owner) {
  SetCaption("レポート作成中");
  SetBorderStyle(ui::bsDialog);
  SetBorderIcons({});
  SetBounds(0, 0, 300, 100);
  SetPosition(ui::poScreenCenter);
  label_ = new ui::TLabel(this);
  label_->SetParent(this);
  label_->SetBounds(20, 16, 260, 20);
  cancel_ = new ui::TCancelButton(this);
  cancel_->SetParent(this);
  cancel_->SetBounds(110, 56, 80, 26);
}

void TProgressWindow::ShowPages(int pages, bool counting) {
  label_->SetCaption(counting ? "ページ数を数えています… " + std::to_string(pages) + " ページ"
                              : std::to_string(pages) + " ページ作成しました");
  Widget()->repaint();
}

void TProgressWindow::ShowOutput(int done, int total) {
  label_->SetCaption(std::to_string(done) + " / " + std::to_string(total) + " ページ出力しました");
  Widget()->repaint();
}

void TProgressWindow::Open() {
  QWidget* w = Widget();
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  // Over a modal form (the preview, a print dialog) Qt takes input only in the topmost
  // modal window: the progress window is made modal itself while it shows.
  if (QApplication::activeModalWidget() && w->windowModality() == Qt::NonModal)
    w->setWindowModality(Qt::ApplicationModal);
  w->move((ui::Application->Screen().Width() - Width()) / 2, (ui::Application->Screen().Height() - Height()) / 2);
  w->show();
}

void TProgressWindow::Shut() {
  Widget()->hide();
  Widget()->setWindowModality(Qt::NonModal);
}

}  // namespace report
