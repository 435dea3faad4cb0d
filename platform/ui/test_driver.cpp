// The test driver's queue of answers and its record of boxes and beeps.
#include "platform/ui/test_driver.h"

#include <cstdio>
#include <cstdlib>

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"

namespace ui {

namespace {
const char* KindName(TMsgDlgType t) {
  switch (t) {
    case mtWarning: return "warning";
    case mtError: return "error";
    case mtInformation: return "information";
    case mtConfirmation: return "confirmation";
    default: return "message";
  }
}
}  // namespace

TestDriver::TestDriver() { TApplication::Instance()->SetDriver(this); }

TestDriver::~TestDriver() {
  // A driver created later has already taken the application's slot, so only the one still
  // installed clears it.
  if (TApplication::Instance()->Driver() == this) TApplication::Instance()->SetDriver(nullptr);
}

void TestDriver::AnswerBox(TModalResult button) { answers_.push_back(Answer{kBox, button, {}, {}}); }

// mrNone is a placeholder here: withReturn makes BoxShown answer with the result of the box's own
// default button.
void TestDriver::AnswerBoxWithReturn() { answers_.push_back(Answer{kBox, mrNone, {}, {}, true}); }

void TestDriver::AnswerModal(std::function<void(TForm&)> act) {
  answers_.push_back(Answer{kModal, mrNone, std::move(act), {}});
}

void TestDriver::AnswerPath(const std::string& path) { answers_.push_back(Answer{kPath, mrNone, {}, path}); }

// A menu choice is queued as kPath with the caption in the path field, so the kind check in Take
// does not tell a menu answer from a file dialog answer.
void TestDriver::AnswerMenu(const std::string& caption) { answers_.push_back(Answer{kPath, mrNone, {}, caption}); }

void TestDriver::AnswerCancel() { answers_.push_back(Answer{kPath, mrNone, {}, std::nullopt}); }

void TestDriver::Fail(const std::string& message) {
  if (OnFailure) {
    OnFailure(message);
  } else {
    std::fprintf(stderr, "test driver: %s\n", message.c_str());
    std::abort();
  }
  // Reached when OnFailure returns. The throw keeps Take from reading the front of an empty queue
  // and unwinds the modal step that had no answer.
  throw rtl::EAbort();
}

TestDriver::Answer TestDriver::Take(Kind kind, const std::string& what) {
  if (answers_.empty()) Fail(what + " was shown with no answer queued");
  // Fail throws before the pop, so an answer of the wrong kind stays queued and still counts in
  // PendingAnswers.
  if (answers_.front().kind != kind) Fail(what + " was shown but the next answer is for another step");
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

TModalResult TestDriver::BoxShown(const BoxRecord& box) {
  boxes_.push_back(box);
  if (OnBox) OnBox(box);
  // An OK-only box leaves before Take and so uses up no answer, though it has been recorded and
  // shown to OnBox.
  if (box.Buttons == mbOKOnly) return mrOk;
  std::string what = std::string("a ") + KindName(box.Kind) + " box \"" + box.Text + "\"";
  Answer a = Take(kBox, what);
  if (a.withReturn) return ButtonResult(box.Default);
  bool offered = false;
  // Answers are modal results while the box holds buttons, so each offered button is translated
  // before comparing. With OK and Cancel offered, a queued mrYes matches neither and fails.
  for (TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbClose})
    if (box.Buttons.Contains(b) && ButtonResult(b) == a.result) offered = true;
  if (!offered) Fail(what + " has no button for the queued answer " + std::to_string(a.result));
  return a.result;
}

void TestDriver::RunModal(TForm& form) {
  Answer a = Take(kModal, "the modal form " + form.Name() + " (" + form.ClassName() + ")");
  // The answer has already left the queue, so act may open further modal steps, which take the
  // answers behind it.
  a.act(form);
}

std::optional<std::string> TestDriver::PathDialog(const std::string& what, const std::string& suggested) {
  suggested_ = suggested;
  return Take(kPath, "a " + what).path;
}

std::optional<std::string> TestDriver::MenuShown(const std::string& what) {
  return Take(kPath, "a " + what).path;
}

}  // namespace ui
