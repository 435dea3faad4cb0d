// The application object: title, forms created at start and the main form, the message
// loop, the one guard every event handler runs through (an exception becomes an error
// box titled with the application title; rtl::EAbort is silent), beeps, and the screen.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/ui/control.h"

class QApplication;

namespace ui {

class TForm;
class TestDriver;
class EventDispatcher;

// The widget property that marks a long work's Cancel button: input reaches it while
// ProcessMessages holds everything else back.
inline constexpr const char* kWorkCancelProperty = "morvixWorkCancel";

class TScreen {
 public:
  // The screen's size in pixels (a test driver may override it).
  int Width() const;
  int Height() const;
  // The cursor shown over every window while it is not crDefault.
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor value);
  TForm* ActiveForm() const { return activeForm_; }
  TControl* ActiveControl() const;

 private:
  friend class TForm;
  friend class TApplication;
  friend class EventDispatcher;
  TCursor cursor_ = crDefault;
  TForm* activeForm_ = nullptr;
};

class TApplication : public db::TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Starts the platform with the program's arguments; without it the first use starts
  // it with none.
  static void Initialize(int& argc, char** argv);
  static TApplication* Instance();

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& value) { title_ = value; }
  // Makes a form owned by the application and runs its OnCreate; the first one made is
  // the main form (until it is freed: then the next one made is).
  template <class T>
  void CreateForm(T*& reference) {
    T* form = new T(this);
    reference = form;
    FormCreated(form);
  }
  TForm* MainForm() const { return mainForm_; }
  // Shows the main form and runs the message loop until the main form closes.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles the pending window events (and calls a test driver's hook). Long work calls
  // it between its steps: windows repaint and timers run, but the user's keys, clicks and
  // close requests reach only windows opened during the work and the work's Cancel
  // buttons (TCancelButton), so that a second run cannot start inside the first.
  void ProcessMessages();
  // Whether long work is inside ProcessMessages now.
  bool InLongWork() const { return workDepth_ > 0; }
  void Beep();
  // The handler of an exception no event handler caught.
  void HandleException(std::exception_ptr error);
  // Shows the error box for an exception no event handler caught, in the words
  // OnExceptionText gives.
  void ShowException(const std::exception& error);
  // The text of that box: the program sets it to tell the cause in its own words. Unset,
  // or when it fails itself, the exception's own text is shown.
  std::function<std::string(const std::exception&)> OnExceptionText;
  TScreen& Screen() { return screen_; }

  TestDriver* Driver() const { return driver_; }

  std::string ClassName() const override { return "TApplication"; }

 protected:
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  friend class TestDriver;
  friend class TForm;
  void FormCreated(TForm* form);
  void SetDriver(TestDriver* driver) { driver_ = driver; }

  std::string title_ = "Morvix1";
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  TScreen screen_;
  TestDriver* driver_ = nullptr;
  int workDepth_ = 0;
};

// Application->Title(), Application->Run() ... as the design writes them.
struct ApplicationRef {
  TApplication* operator->() const { return TApplication::Instance(); }
  TApplication& operator*() const { return *TApplication::Instance(); }
};
inline constexpr ApplicationRef Application{};
struct ScreenRef {
  TScreen* operator->() const { return &TApplication::Instance()->Screen(); }
};
inline constexpr ScreenRef Screen{};

// Runs F; an exception it raises goes to the application's handler instead of on.
template <class F>
void Guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    TApplication::Instance()->HandleException(std::current_exception());
  }
}

// A short sound.
void Beep();

}  // namespace ui
