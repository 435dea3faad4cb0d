// The engine component and the unit globals.
#include "engine/components/engine_component.h"

#include <atomic>
#include <cstdlib>

#include "engine/components/session.h"
#include "engine/core/text/ansi_literals.h"
#include "engine/core/text/names.h"

namespace kolvex::comp {

namespace {

// Builds the process-wide engine component and default session on first use, and counts the living
// engine components so that destroying the last one stops the engine. TheUnit() does the building
// and registers EndUnit() for process exit; GlobalEngine() and DefaultSession() both go through
// it. The global component is counted too, so once it exists other components can come and go
// without stopping the engine.
std::atomic<int> gEngineComponents{0};

struct Unit {
  TKOLVEXEngine* Engine = nullptr;
  TKOLVEXSession* Default = nullptr;
};
Unit gUnit;

// Destroying the last engine component stops the engine and frees the sessions the
// instance owns, the default session among them.
void EndUnit() {
  TKOLVEXEngine* engine = gUnit.Engine;
  // Cleared before the delete, so code reached from the destructor finds null here and not a
  // component being destroyed.
  gUnit.Engine = nullptr;
  delete engine;
  gUnit.Default = nullptr;
}

const Unit& TheUnit() {
  // A function static, so concurrent first callers build the unit once; it is not rebuilt after
  // EndUnit().
  static const bool started = [] {
    // The instance (and what its stop uses) is built before the tear-down is
    // registered, so that it is destroyed after it.
    GetEngineInstance();
    gUnit.Engine = new TKOLVEXEngine(nullptr);
    gUnit.Default = new TKOLVEXSession(nullptr);
    GetEngineInstance()->AdoptSession(gUnit.Default);
    gUnit.Default->SetSessionName("Default");
    std::atexit(EndUnit);
    return true;
  }();
  (void)started;
  return gUnit;
}

}  // namespace

TKOLVEXEngine* GlobalEngine() { return TheUnit().Engine; }
TKOLVEXSession* DefaultSession() { return TheUnit().Default; }

TKOLVEXEngine::TKOLVEXEngine(db::TComponent* AOwner) : db::TComponent(AOwner) {
  GetEngineInstance();
  ++gEngineComponents;
}

TKOLVEXEngine::~TKOLVEXEngine() {
  Destroying();
  // The atomic decrement lets one destructor see 0: with two components, the first leaves 1 and
  // the engine runs on.
  if (--gEngineComponents == 0) GetEngineInstance()->Shutdown();
}

std::string TKOLVEXEngine::QuotedSQLStr(const std::string& Value) { return QuotedSqlString(Value); }
// The kolvex:: prefix is needed, because the plain name would find this member and call itself.
std::string TKOLVEXEngine::DateToAnsiStr(double Value) { return kolvex::DateToAnsiStr(Value); }
std::string TKOLVEXEngine::TimeToAnsiStr(double Value, bool MilitaryTime) {
  return kolvex::TimeToAnsiStr(Value, MilitaryTime);
}
std::string TKOLVEXEngine::DateTimeToAnsiStr(double Value, bool MilitaryTime) {
  return kolvex::DateTimeToAnsiStr(Value, MilitaryTime);
}
double TKOLVEXEngine::AnsiStrToDate(const std::string& Value) { return kolvex::AnsiStrToDate(Value); }
double TKOLVEXEngine::AnsiStrToTime(const std::string& Value) { return kolvex::AnsiStrToTime(Value); }
double TKOLVEXEngine::AnsiStrToDateTime(const std::string& Value) {
  return kolvex::AnsiStrToDateTime(Value);
}
std::string TKOLVEXEngine::BooleanToAnsiStr(bool Value) { return kolvex::BooleanToAnsiStr(Value); }
bool TKOLVEXEngine::AnsiStrToBoolean(const std::string& Value) {
  return kolvex::AnsiStrToBoolean(Value);
}
std::string TKOLVEXEngine::FloatToAnsiStr(double Value) { return kolvex::FloatToAnsiStr(Value); }
double TKOLVEXEngine::AnsiStrToFloat(const std::string& Value) { return kolvex::AnsiStrToFloat(Value); }
std::string TKOLVEXEngine::CurrToAnsiStr(rtl::Currency Value) { return kolvex::CurrToAnsiStr(Value); }
rtl::Currency TKOLVEXEngine::AnsiStrToCurr(const std::string& Value) {
  return kolvex::AnsiStrToCurr(Value);
}

}  // namespace kolvex::comp
