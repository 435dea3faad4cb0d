// The test driver: while one exists, every modal step takes its answer from the driver's
// queue instead of waiting for a person. A message box takes a button (boxes with OK
// alone answer themselves), a modal form a callback that acts on its members, a file or
// folder dialog a path or a cancel. A modal step whose answer is missing or of the wrong
// kind fails the test at once (OnFailure, then rtl::EAbort). The driver also records the
// boxes shown and the beeps, calls a hook at each ProcessMessages and can pretend a
// screen size.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"

namespace ui {

struct BoxRecord {
  TMsgDlgType Kind;
  std::string Caption;
  std::string Text;
  TMsgDlgButtons Buttons;
  TMsgDlgBtn Default = mbOK;  // the button Return presses
};

class TestDriver {
 public:
  TestDriver();
  ~TestDriver();
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  // ---- answers, taken in order
  void AnswerBox(TModalResult button);
  // The next box is answered with Return: its default button.
  void AnswerBoxWithReturn();
  void AnswerModal(std::function<void(TForm&)> act);
  template <class T>
  void AnswerModal(std::function<void(T&)> act) {
    AnswerModal([this, act](TForm& form) {
      if (T* t = dynamic_cast<T*>(&form)) act(*t);
      else Fail("the modal form is a " + form.ClassName() + ", not the one the answer is for");
    });
  }
  void AnswerPath(const std::string& path);
  // A context menu: the item with this caption (without its accelerator mark) is chosen.
  void AnswerMenu(const std::string& caption);
  // A file or folder dialog, or a context menu, is cancelled.
  void AnswerCancel();
  int PendingAnswers() const { return static_cast<int>(answers_.size()); }
  // Drops the queued answers: the steps they were for did not come (a window whose
  // opening was refused never became modal).
  void DropAnswers() { answers_.clear(); }
  // True when the next queued answer acts on a modal form: a form that refused to close
  // (its OnCloseQuery said no) stays open for it, as it stays open for the user.
  bool NextAnswersAModal() const { return !answers_.empty() && answers_.front().kind == kModal; }

  std::function<void()> OnProcessMessages;
  // Called as each message box is shown, before its answer: what stands behind the box
  // can be looked at while it is up.
  std::function<void(const BoxRecord&)> OnBox;
  // Told of a modal step the driver cannot answer; the default prints and aborts.
  std::function<void(const std::string&)> OnFailure;

  const std::vector<BoxRecord>& Boxes() const { return boxes_; }
  int Beeps() const { return beeps_; }
  void SetScreenSize(int width, int height) { screenWidth_ = width; screenHeight_ = height; }

  // ---- used by the platform
  TModalResult BoxShown(const BoxRecord& box);
  void RunModal(TForm& form);
  // Suggested: the file name the dialog offered (kept for SuggestedPath).
  std::optional<std::string> PathDialog(const std::string& what, const std::string& suggested = {});
  // The file name the last file dialog offered before the user chose.
  const std::string& SuggestedPath() const { return suggested_; }
  // The caption chosen, or nullopt for a dismissed menu.
  std::optional<std::string> MenuShown(const std::string& what);
  void Beeped() { ++beeps_; }
  void ProcessMessages() {
    if (OnProcessMessages) OnProcessMessages();
  }
  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }
  // Reports the failure and raises rtl::EAbort.
  [[noreturn]] void Fail(const std::string& message);

 private:
  enum Kind { kBox, kModal, kPath };
  struct Answer {
    Kind kind;
    TModalResult result = mrNone;
    std::function<void(TForm&)> act;
    std::optional<std::string> path;
    bool withReturn = false;
  };
  Answer Take(Kind kind, const std::string& what);

  std::deque<Answer> answers_;
  std::vector<BoxRecord> boxes_;
  int beeps_ = 0;
  std::string suggested_;
  int screenWidth_ = 0, screenHeight_ = 0;
};

}  // namespace ui
