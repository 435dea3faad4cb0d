// Plays the user at Qt's own widget file dialog, for tests that run with no test driver:
// types a name over the suggested one and presses Save; a question box that follows is
// answered with Return. What the dialog offered (the name, its folder, the filter labels)
// and the question asked are kept.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

namespace ui::testing {

class RealDialogUser {
 public:
  explicit RealDialogUser(QString Name) : name_(std::move(Name)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Act(); });
    timer_.start();
  }
  std::string suggested, question, folder;
  std::vector<std::string> filters;

 private:
  void Act() {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && !typed_) {
      typed_ = true;
      auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(edit, nullptr);
      suggested = edit->text().toStdString();
      folder = d->directory().absolutePath().toStdString();
      for (const QString& f : d->nameFilters()) filters.push_back(f.toStdString());
      edit->setFocus();
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      for (QChar ch : name_) {  // typed as an input method hands characters over
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &release);
      }
      auto* buttons = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
      ASSERT_NE(buttons, nullptr);
      for (QAbstractButton* b : buttons->buttons())
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) b->click();  // "保存"
    } else if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && !question.empty()) {
      d->reject();  // a dialog that asked within itself and stayed open
    } else if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && question.empty()) {
      question = box->text().toStdString();
      QTest::keyClick(box, Qt::Key_Return);
    }
  }
  QString name_;
  bool typed_ = false;
  QTimer timer_;
};

}  // namespace ui::testing
