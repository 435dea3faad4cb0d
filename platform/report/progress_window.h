// The window a long report preparation or output shows: how many pages are laid out or
// written so far, and a Cancel button that stops the work at its next page. It shows without taking
// the focus from the form the user printed from.
#pragma once

#include <string>

#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace report {

class TProgressWindow : public ui::TForm {
 public:
  explicit TProgressWindow(db::TComponent* owner);
  // Shows "<n> ページ作成しました" (the counting pass of a report that prints its page
  // total: "ページ数を数えています… <n> ページ").
  void ShowPages(int pages, bool counting);
  // Shows "<done> / <total> ページ出力しました" while prepared pages go to a file or printer.
  void ShowOutput(int done, int total);
  // Shows the window (without taking the focus) or hides it.
  void Open();
  void Shut();
  std::string Message() const { return label_->Caption(); }
  ui::TCancelButton* CancelButton() const { return cancel_; }
  std::string ClassName() const override { return "TProgressWindow"; }

 private:
  ui::TLabel* label_;
  ui::TCancelButton* cancel_;
};

}  // namespace report
