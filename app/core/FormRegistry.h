// The forms of the later application libraries that the core opens by name. The core
// cannot link those libraries (they link the core), so the program, and a test, register
// a factory per form name before anything asks for it; a caller creates the form,
// shows it, reads the results it publishes and releases it.
#pragma once

#include <functional>
#include <string>

#include "platform/dataset/component.h"
#include "platform/ui/form.h"

namespace app {

// Makes the form (its OnCreate run) with the given owner.
using TFormFactory = std::function<ui::TForm*(db::TComponent* Owner)>;

// A form that hands values back to a caller that only knows its name: the public fields
// its own callers read (such as "HeigouC"), by name. An unknown name is a programming
// error (std::logic_error).
class TFormResults {
 public:
  virtual ~TFormResults() = default;
  virtual int IntResult(const std::string& Name) const = 0;
};

// A form that does its work without being shown (the repair): its caller creates it,
// runs Work and releases it.
class TFormWork {
 public:
  virtual ~TFormWork() = default;
  virtual void Work() = 0;
};

// A form that takes values from a caller that only knows its name: the public fields its
// callers set before showing it (such as "filekey"), by name. An unknown name is a
// programming error (std::logic_error).
class TFormSettings {
 public:
  virtual ~TFormSettings() = default;
  virtual void SetStringSetting(const std::string& Name, const std::string& Value) = 0;
};

// Registers (or replaces) the factory of a form name; an empty factory removes it.
void RegisterForm(const std::string& Name, TFormFactory Factory);
void UnregisterForm(const std::string& Name);
bool IsFormRegistered(const std::string& Name);

// Creates the registered form. No factory under that name is a programming error
// (std::logic_error naming the form): the program registers every form at start.
ui::TForm* CreateRegisteredForm(const std::string& Name, db::TComponent* Owner);

// The integer result Name of a form that publishes results; a form that publishes none
// is a programming error (std::logic_error).
int FormIntResult(const ui::TForm& Form, const std::string& Name);
// Sets the string Name of a form that takes settings; a form that takes none is a
// programming error (std::logic_error).
void SetFormString(ui::TForm& Form, const std::string& Name, const std::string& Value);

// Runs the work of a form that does its work unseen; any other form is a programming
// error (std::logic_error).
void RunFormWork(ui::TForm& Form);

// Registers a factory for the lifetime of the object and restores what was registered
// before: for tests that put their own form under a name.
class TScopedFormRegistration {
 public:
  TScopedFormRegistration(std::string Name, TFormFactory Factory);
  ~TScopedFormRegistration();
  TScopedFormRegistration(const TScopedFormRegistration&) = delete;
  TScopedFormRegistration& operator=(const TScopedFormRegistration&) = delete;

 private:
  std::string FName;
  TFormFactory FPrevious;
};

}  // namespace app
