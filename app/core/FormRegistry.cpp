// The table of form factories by name.
#include "app/core/FormRegistry.h"

#include <map>
#include <stdexcept>

#include "platform/rtl/strings.h"

namespace app {
namespace {

// Names compare without regard to ASCII case, as form names do everywhere else.
struct NameLess {
  bool operator()(const std::string& A, const std::string& B) const {
    return rtl::CompareText(A, B) < 0;
  }
};

// The map is built on the first call, so a registration made while other static objects are being
// initialised still finds it ready.
std::map<std::string, TFormFactory, NameLess>& Factories() {
  static std::map<std::string, TFormFactory, NameLess> factories;
  return factories;
}

}  // namespace

// An empty factory is erased rather than stored, so IsFormRegistered is true only for names that
// CreateRegisteredForm can call.
void RegisterForm(const std::string& Name, TFormFactory Factory) {
  if (!Factory) {
    Factories().erase(Name);
    return;
  }
  Factories()[Name] = std::move(Factory);
}

void UnregisterForm(const std::string& Name) { Factories().erase(Name); }

bool IsFormRegistered(const std::string& Name) { return Factories().count(Name) != 0; }

ui::TForm* CreateRegisteredForm(const std::string& Name, db::TComponent* Owner) {
  auto it = Factories().find(Name);
  if (it == Factories().end())
    throw std::logic_error("no form is registered under the name " + Name);
  return it->second(Owner);
}

int FormIntResult(const ui::TForm& Form, const std::string& Name) {
  // The cast goes sideways from TForm to an interface it does not know, so it succeeds only when
  // the form's own class also derives from TFormResults.
  const auto* results = dynamic_cast<const TFormResults*>(&Form);
  if (results == nullptr)
    throw std::logic_error("the form " + Form.ClassName() + " publishes no results");
  return results->IntResult(Name);
}

void RunFormWork(ui::TForm& Form) {
  auto* work = dynamic_cast<TFormWork*>(&Form);
  if (work == nullptr)
    throw std::logic_error("the form " + Form.ClassName() + " does no work of its own");
  work->Work();
}

void SetFormString(ui::TForm& Form, const std::string& Name, const std::string& Value) {
  auto* settings = dynamic_cast<TFormSettings*>(&Form);
  if (settings == nullptr)
    throw std::logic_error("the form " + Form.ClassName() + " takes no settings");
  settings->SetStringSetting(Name, Value);
}

TScopedFormRegistration::TScopedFormRegistration(std::string Name, TFormFactory Factory)
    : FName(std::move(Name)) {
  auto it = Factories().find(FName);
  // The earlier factory must be copied before RegisterForm overwrites it. With none registered
  // FPrevious stays empty, and the destructor's RegisterForm then removes the name.
  if (it != Factories().end()) FPrevious = it->second;
  RegisterForm(FName, std::move(Factory));
}

// Scopes that share a name must end in reverse order of creation, or an older factory is put back
// over a newer one.
TScopedFormRegistration::~TScopedFormRegistration() { RegisterForm(FName, FPrevious); }

}  // namespace app
