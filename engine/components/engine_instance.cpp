// The process's engine instance and the engine exception.
#include "engine/components/engine_instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>

#include "engine/components/component_types.h"
#include "engine/components/engine_component.h"
#include "engine/components/functions.h"
#include "engine/components/params.h"
#include "engine/components/session.h"
#include "engine/core/data_types.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/custom_functions.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/value_convert.h"
#include "engine/core/text/char_set.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/core/text/locale.h"
#include "platform/dataset/bcd.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/strings.h"
#include "platform/rtl/date_time.h"

namespace kolvex {

namespace {

// The engine starts: the declarations become its function definitions. Nothing is
// handed over unless every declaration packs.
void GetCustomFunctionsHook(void* ClientData, uint16_t& Count,
                            TKOLVEXFunctionDefinition** Definitions, int32_t Capacity) {
  // ClientData is the instance pointer that the constructor registered together with this hook.
  auto* instance = static_cast<TKOLVEXEngineInstance*>(ClientData);
  // Packing into owning pointers first means that an exception midway frees the definitions
  // already built, and the caller's array is still untouched.
  std::vector<std::unique_ptr<TKOLVEXFunctionDefinition>> packed =
      instance->Functions().PackFunctions();
  Count = 0;
  for (auto& definition : packed) {
    // Definitions past Capacity are not released, so they are destroyed with the vector, and Count
    // covers only the entries really written.
    if (Count >= Capacity) break;
    // From here the definition belongs to the caller; the emptied pointer in the vector no longer
    // frees it.
    Definitions[Count++] = definition.release();
  }
}

// A value of the result's own type stored for conversion: its engine type and bytes.
bool StoreVariant(const db::Variant& Result, uint8_t* Buffer, uint8_t& Type, uint16_t& Size) {
  // Copies raw bytes without checking room: the caller's buffer must hold the largest value, which
  // is a text of 512 bytes plus its terminator.
  auto put = [&](const void* Value, uint16_t Bytes, uint8_t AsType) {
    std::memcpy(Buffer, Value, Bytes);
    Size = Bytes;
    Type = AsType;
  };
  switch (Result.Type()) {
    // An unsigned byte reaches 255 at most, so it fits the signed 16-bit type without loss.
    case db::varSmallint: case db::varByte: {
      const int16_t v = static_cast<int16_t>(Result.AsInteger());
      put(&v, 2, dtSmallInt);
      return true;
    }
    // A word can be as large as 65535, beyond a signed 16-bit integer, so it is widened to 32
    // bits.
    case db::varInteger: case db::varWord: {
      const int32_t v = Result.AsInteger();
      put(&v, 4, dtInteger);
      return true;
    }
    // An unsigned 32-bit value can reach 4294967295, which needs the 64-bit type to stay positive.
    case db::varLongWord: case db::varInt64: {
      const int64_t v = Result.AsInt64();
      put(&v, 8, dtLargeInt);
      return true;
    }
    case db::varSingle: case db::varDouble: {
      const double v = Result.AsFloat();
      put(&v, 8, dtFloat);
      return true;
    }
    case db::varCurrency: {
      // Four decimal places are kept here, and CustomFunctionHook passes the same 4 as the source
      // scale when it converts a dtBCD value. Both must change together.
      const db::TBcd bcd = db::CurrencyToBcd(Result.AsCurrency(), 4);
      Buffer[0] = bcd.Precision;
      Buffer[1] = bcd.SignSpecialPlaces;
      std::memcpy(Buffer + 2, bcd.Fraction.data(), bcd.Fraction.size());
      // The stored form is the precision byte, the sign and places byte and then the fraction: 2 +
      // 32 = 34 bytes.
      Size = 34;
      Type = dtBCD;
      return true;
    }
    case db::varDate: {
      const rtl::TimeStamp stamp = rtl::DateTimeToTimeStamp(Result.AsDateTime());
      // The time stamp is one count of milliseconds: day 2 at one second past midnight becomes 2 *
      // 86400000 + 1000 = 172801000.
      const double v = double(stamp.Date) * rtl::MSecsPerDay + stamp.Time;
      put(&v, 8, dtTimeStamp);
      return true;
    }
    case db::varBoolean: {
      const int16_t v = Result.AsBoolean() ? 1 : 0;
      put(&v, 2, dtBoolean);
      return true;
    }
    case db::varString: {
      const std::string& text = Result.AsBytes();
      // The size set by put leaves out the terminator, so it is replaced below: "abc" is stored as
      // 4 bytes. A text of 512 bytes puts its zero at index 512, the last byte of the caller's
      // buffer.
      put(text.data(), static_cast<uint16_t>(text.size()), dtString);
      Buffer[text.size()] = 0;
      Size = static_cast<uint16_t>(text.size() + 1);
      return true;
    }
    // Types without an engine counterpart write nothing to the buffer; the caller decides what
    // such a result means.
    default:
      Size = 0;
      return false;
  }
}

// Runs the program's handler for one call of a custom function and turns its variant into the
// declared result type. A null ResultBuffer on return means there is no value. Otherwise the
// buffer comes from malloc or calloc and passes to the caller, so it has to be released with free,
// not delete.
void CustomFunctionHook(void* ClientData, const std::string& FunctionName, int32_t ParamCount,
                        const TKOLVEXFieldDefinition* ParamDefinitions, const uint8_t* ParamValues,
                        uint8_t ResultType, uint8_t ResultSubType, int32_t& ResultSize,
                        uint8_t*& ResultBuffer) {
  auto* instance = static_cast<TKOLVEXEngineInstance*>(ClientData);
  ResultBuffer = nullptr;
  ResultSize = 0;
  const auto& handler = instance->GetOnCustomFunction();
  if (!handler) return;
  db::Variant result = db::Null();
  {
    // The parameters live only in this block: they are unpacked from the raw values, shown to the
    // handler and destroyed before its result is converted.
    comp::TKOLVEXParams params;
    params.UnpackParams(ParamCount, ParamDefinitions, ParamValues);
    handler(*instance, FunctionName, params, result);
  }
  if (result.IsClear()) return;
  constexpr size_t kTextLimit = 512;
  const bool text = result.Type() == db::varString;
  // Two routes start here. A BLOB result, or a text over 512 bytes for a string result, is copied
  // whole; the rest goes through the fixed conversion buffer. A text of 600 bytes for dtString
  // gives a buffer of 601, while one of 512 is converted below.
  if (ResultType == dtBlob || (ResultType == dtString && text && result.AsBytes().size() > kTextLimit)) {
    // Long texts and BLOBs are taken as they are, and only from a text.
    if (!text) return;
    const std::string& bytes = result.AsBytes();
    // Strings and memos carry a closing zero that is counted in the size; other BLOB subtypes get
    // their exact bytes. So "abc" takes 4 bytes as a memo and 3 as another BLOB.
    const bool terminated = ResultType == dtString || ResultSubType == sdtMemo;
    const size_t size = bytes.size() + (terminated ? 1 : 0);
    // An empty BLOB still gets one byte, because malloc(0) may return null and that would look
    // like a failed allocation.
    auto* buffer = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (buffer == nullptr) throw std::bad_alloc();
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (terminated) buffer[bytes.size()] = 0;
    ResultBuffer = buffer;
    ResultSize = static_cast<int32_t>(size);
    return;
  }
  // A text too long for a value of another type does not convert to it.
  if (text && result.AsBytes().size() > kTextLimit) return;
  // Room for the longest text allowed here, 512 bytes, and its terminator.
  constexpr size_t kValueBuffer = 513;
  // The buffer is zeroed, so the branch for a value of no engine type hands over defined bytes
  // although nothing was stored.
  auto* buffer = static_cast<uint8_t*>(std::calloc(kValueBuffer, 1));
  if (buffer == nullptr) throw std::bad_alloc();
  uint8_t type = dtUnknown;
  uint16_t size = 0;
  try {
    if (!StoreVariant(result, buffer, type, size)) {
      // A value of no engine type: an empty value, not NULL.
      ResultBuffer = buffer;
      ResultSize = 0;
      return;
    }
  } catch (...) {
    // The buffer is a raw pointer until it is handed over, so it has to be freed by hand before
    // the exception goes on.
    std::free(buffer);
    throw;
  }
  // The room for the converted value follows the declared result type; a string may use the whole
  // buffer.
  uint16_t target = GetDataTypeMaxSize(ResultType, ResultSubType);
  if (ResultType == dtString) target = static_cast<uint16_t>(kValueBuffer);
  // The conversion works in place, so a target that is zero or larger than the buffer is refused
  // before it starts. A refusal or a failed conversion leaves ResultBuffer null and ResultSize
  // zero, as they were set at the top.
  if (target == 0 || target > kValueBuffer ||
      !ConvertFieldValue(type, size, type == dtBCD ? 4 : 0, ResultType, target,
                         ResultType == dtBCD ? 4 : 0, buffer)) {
    std::free(buffer);
    return;
  }
  ResultBuffer = buffer;
  // A string reports its real length with the terminator, so "abc" gives 4; the bound on strnlen
  // keeps that at 513 or less. Other types report their full fixed size.
  ResultSize = ResultType == dtString
                   ? static_cast<int32_t>(strnlen(reinterpret_cast<char*>(buffer), kValueBuffer - 1) + 1)
                   : target;
}

}  // namespace

// The declarations are packed only when the engine calls GetCustomFunctionsHook, so an assignment
// made after that call waits for the next one.
void TKOLVEXEngineInstance::SetFunctions(const comp::TKOLVEXFunctions& Value) {
  FFunctions->Assign(Value);
}

// The engine holds the callback only while there is a handler; assigning an empty one takes the
// callback away again.
void TKOLVEXEngineInstance::SetOnCustomFunction(TCustomFunctionEvent Value) {
  FOnCustomFunction = std::move(Value);
  if (FOnCustomFunction) FHandle->SetCustomFunctionCallback(this, CustomFunctionHook);
  else FHandle->SetCustomFunctionCallback(nullptr, nullptr);
}

// Makes an instance with an engine manager of its own, separate from the one that
// GetEngineInstance takes for the process.
TKOLVEXEngineInstance::TKOLVEXEngineInstance() : TKOLVEXEngineInstance(CreateEngineManager()) {}

TKOLVEXEngineInstance::TKOLVEXEngineInstance(std::unique_ptr<TKOLVEXEngineManager> Manager)
    : FHandle(std::move(Manager)), FEngineSignature(KOLVEX_ENGINE_SIGNATURE) {
  // The process-wide parts the engine's stop still uses are built while the instance is,
  // so that they are destroyed only after it at the end of the process.
  GetFileRegistry();
  GetCryptoHooks();
  GetCompressionHooks();
  // The list has to exist before the callback below is registered, since the hook packs it through
  // the instance.
  FFunctions = std::make_unique<comp::TKOLVEXFunctions>();
  FHandle->SetGetCustomFunctionsCallback(this, GetCustomFunctionsHook);
  InstallHooks();
}

// Stopping here, in the destructor body, lets sessions that are closed or deleted still reach the
// lists and locks, which are destroyed only afterwards.
TKOLVEXEngineInstance::~TKOLVEXEngineInstance() { Shutdown(); }

TKOLVEXEngineInstance* GetEngineInstance() {
  // The process's instance owns the process's engine manager, which the engine's own
  // layers reach through GetEngineManager. The engine stops at exit where a static
  // instance would be destroyed, but the instance itself stays: session components a
  // program keeps in a static owner of its own may be destroyed after that, in any order,
  // and still leave its session list (a stopped engine is all they find).
  static TKOLVEXEngineInstance* const instance = [] {
    // Initialization of a local static runs once even when several threads arrive together, so a
    // single instance takes the process's manager.
    auto* made = new TKOLVEXEngineInstance(TakeEngineManager());
    // What the destructor and the engine manager's would do.
    std::atexit([] {
      // Exit handlers and static destructors run in reverse order of registration and
      // construction. Registering this after the constructor has built the process-wide parts
      // makes the stop run while they still exist.
      GetEngineInstance()->Shutdown();
      // Shutdown resets nothing when the engine was not active, because SetActive returns early,
      // so the manager is reset here in either case.
      GetEngineInstance()->FHandle->Reset();
    });
    return made;
  }();
  return instance;
}

bool TKOLVEXEngineInstance::GetActive() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSection);
  return FHandle->Initialized();
}

// Starts or stops the engine, holding FSection for the whole change so that two threads cannot mix
// a start with a stop. Asking for the present state does nothing and fires no event.
void TKOLVEXEngineInstance::SetActive(bool Value) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSection);
  if (Value == FHandle->Initialized()) return;
  if (Value) {
    // The event comes before Initialize, so the handler can still change settings that are refused
    // once the engine is active; the call below reads the fields after it. An exception from the
    // handler prevents the start.
    if (OnStartup) OnStartup(*this);
    FHandle->Initialize(FLockFileName, FServerName, FServerDescription, FServerMainAddress,
                        FServerMainPort, FServerMainThreadCacheSize, FServerAdminAddress,
                        FServerAdminPort, FServerAdminThreadCacheSize, FServerEncryptedOnly,
                        FServerEncryptionPassword, FServerConfigFileName, FServerConfigPassword);
  } else {
    // The latest active session first, each stopped without the list's lock: stopping
    // closes its engine session, whose closing may destroy session components that leave
    // the list, and the engine takes its own lock before that. Holding the list's lock
    // meanwhile would take the two locks in the opposite order to the engine's.
    std::vector<comp::TKOLVEXSession*> stopped;
    // The list is searched again from its end on each pass, because stopping one session may have
    // removed others and made old positions invalid.
    for (;;) {
      comp::TKOLVEXSession* next = nullptr;
      {
        std::lock_guard<TKOLVEXCriticalSection> sessions(FSessionSection);
        // The index is unsigned, so it is tested before it is decremented: three sessions are
        // visited as 2, 1, 0 without wrapping below zero.
        for (size_t i = FSessions.size(); i-- > 0 && next == nullptr;) {
          comp::TKOLVEXSession* session = FSessions[i];
          // Sessions with an acquired handle are passed over. Those already tried are too, so one
          // that stays active after its stop cannot keep the loop going forever.
          if (session->GetActive() && !session->GetAcquiredHandle() &&
              std::find(stopped.begin(), stopped.end(), session) == stopped.end())
            next = session;
        }
      }
      if (next == nullptr) break;
      // Recorded before the stop, since the session may be gone afterwards; the pointers kept here
      // are compared but never dereferenced.
      stopped.push_back(next);
      next->SetActive(false);
    }
    // Reached only when every stop returned normally. An exception from a session leaves the
    // engine running and OnShutdown uncalled, and Shutdown catches exactly that case.
    FHandle->Reset();
    if (OnShutdown) OnShutdown(*this);
  }
}

void TKOLVEXEngineInstance::Shutdown() {
  // At the end nothing may stop the engine from going: a session whose databases refuse
  // to disconnect is taken down by force.
  try {
    SetActive(false);
  } catch (...) {
    std::lock_guard<TKOLVEXCriticalSection> sessions(FSessionSection);
    // ForceStop goes to every listed session, including those with an acquired handle that
    // SetActive passes over.
    for (comp::TKOLVEXSession* session : FSessions) session->ForceStop();
    FHandle->Reset();
  }
  std::vector<comp::TKOLVEXSession*> owned;
  {
    std::lock_guard<TKOLVEXCriticalSection> sessions(FSessionSection);
    // The list is emptied under the lock but its sessions are deleted without it. RemoveSession
    // takes the same lock and erases from FOwnedSessions, which would upset a loop running over
    // the member itself. A second Shutdown finds nothing left to delete.
    owned.swap(FOwnedSessions);
  }
  // Sessions go in the reverse order of their adoption.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) delete *it;
}

// --- session components ------------------------------------------------------------------

comp::TKOLVEXSession* TKOLVEXEngineInstance::FindSession(const std::string& SessionName) {
  // An empty name stands for the default session and does not search the list.
  if (SessionName.empty()) return comp::DefaultSession();
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionSection);
  // Names are compared without regard to case, so "Main" finds "MAIN"; the first match in list
  // order wins.
  for (comp::TKOLVEXSession* session : FSessions)
    if (db::SameText(session->GetSessionName(), SessionName)) return session;
  return nullptr;
}

// Like FindSession, but an unknown name raises a database error instead of giving null.
comp::TKOLVEXSession* TKOLVEXEngineInstance::GetSession(const std::string& SessionName) {
  comp::TKOLVEXSession* session = FindSession(SessionName);
  if (session == nullptr) db::DatabaseErrorFmt("Session name '%s' is not valid", {SessionName});
  return session;
}

comp::TKOLVEXSession* TKOLVEXEngineInstance::OpenSession(const std::string& SessionName) {
  comp::TKOLVEXSession* session = FindSession(SessionName);
  if (session == nullptr) {
    // The owning pointer frees the new session if setting its name throws; it lets go just before
    // the instance adopts the session.
    auto made = std::make_unique<comp::TKOLVEXSession>(nullptr);
    made->SetSessionName(SessionName);
    session = made.release();
    AdoptSession(session);
  }
  // A session that already existed is activated too, so the caller gets an open one in both cases.
  session->SetActive(true);
  return session;
}

void TKOLVEXEngineInstance::GetSessionNames(db::TStrings& List) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionSection);
  List.BeginUpdate();
  try {
    List.Clear();
    for (comp::TKOLVEXSession* session : FSessions) List.Add(session->GetSessionName());
  } catch (...) {
    // The update is closed on the error path as well, because an unmatched BeginUpdate would leave
    // the list in its updating state.
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

void TKOLVEXEngineInstance::AddSession(comp::TKOLVEXSession* Session) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionSection);
  FSessions.push_back(Session);
}

void TKOLVEXEngineInstance::RemoveSession(comp::TKOLVEXSession* Session) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionSection);
  // A pointer that is not in a list is simply ignored. Erasing from the owned list too keeps
  // Shutdown from deleting an adopted session a second time after it was destroyed elsewhere.
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), Session), FSessions.end());
  FOwnedSessions.erase(std::remove(FOwnedSessions.begin(), FOwnedSessions.end(), Session),
                       FOwnedSessions.end());
}

// Records ownership only, which makes Shutdown delete the session; the list that FindSession
// searches is filled by AddSession.
void TKOLVEXEngineInstance::AdoptSession(comp::TKOLVEXSession* Session) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionSection);
  FOwnedSessions.push_back(Session);
}

int TKOLVEXEngineInstance::SessionCount() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionSection);
  return static_cast<int>(FSessions.size());
}

// Hands out the lowest free number, starting at 0. With the flags {used, free, used} the result is
// 1; with {used, used} the vector grows and the result is 2.
int TKOLVEXEngineInstance::AllocSessionNumber() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionSection);
  size_t number = 0;
  while (number < FSessionNumbers.size() && FSessionNumbers[number]) ++number;
  if (number == FSessionNumbers.size()) FSessionNumbers.push_back(false);
  FSessionNumbers[number] = true;
  return static_cast<int>(number);
}

// Clears the flag so that the number can be given out again. Negative numbers and ones never
// allocated are ignored, and the vector does not shrink.
void TKOLVEXEngineInstance::FreeSessionNumber(int Number) {
  if (Number < 0) return;
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionSection);
  if (static_cast<size_t>(Number) < FSessionNumbers.size()) FSessionNumbers[Number] = false;
}

// --- full text ---------------------------------------------------------------------------

namespace {

TKOLVEXCharSet TextToCharSet(const std::string& Text) {
  TKOLVEXCharSet set;
  // The cast keeps bytes above 127 in the range 128 to 255 where char is signed.
  for (char c : Text) set.Include(static_cast<uint8_t>(c));
  return set;
}

std::string CharSetToText(const TKOLVEXCharSet& Set) {
  std::string text;
  // Character 0 is left out of the text. The result is in ascending order without repeats, so
  // "bab" turned into a set and back gives "ab".
  for (unsigned c = 1; c <= 255; ++c)
    if (Set.Contains(static_cast<uint8_t>(c))) text += static_cast<char>(c);
  return text;
}

}  // namespace

// Passes the text by pointer and length and the two character lists as sets, so their order and
// repeats do not matter. No active engine is demanded here, unlike in the locale methods.
void TKOLVEXEngineInstance::BuildWordList(const std::string& TableName,
                                          const std::string& FieldName,
                                          const std::string& WordBuffer,
                                          comp::TKOLVEXStringList& WordList,
                                          const std::string& SpaceChars,
                                          const std::string& IncludeChars, bool Occurrences,
                                          bool PartialWords) {
  kolvex::BuildWordList(FHandle->TextIndexHooks(), TableName, FieldName, WordBuffer.data(),
                        static_cast<uint32_t>(WordBuffer.size()), WordList,
                        TextToCharSet(SpaceChars), TextToCharSet(IncludeChars), Occurrences,
                        PartialWords);
}

void TKOLVEXEngineInstance::GetDefaultTextIndexParams(db::TStrings& StopWordsList,
                                                      std::string& TextSpaceChars,
                                                      std::string& TextIncludeChars) {
  TKOLVEXLocaleStringList words;
  // The two texts are both input and output: their present characters go into the sets given to
  // the defaults function, and the sets it leaves replace them.
  TKOLVEXCharSet space = TextToCharSet(TextSpaceChars);
  TKOLVEXCharSet include = TextToCharSet(TextIncludeChars);
  kolvex::GetDefaultTextIndexParams(words, space, include);
  // The stop words are appended; entries already in the caller's list stay.
  for (int i = 0; i < words.Count(); ++i) StopWordsList.Add(words.Strings(i));
  TextSpaceChars = CharSetToText(space);
  TextIncludeChars = CharSetToText(include);
}

// --- locales -------------------------------------------------------------------------------

void TKOLVEXEngineInstance::CheckActive() {
  if (!GetActive())
    throw rtl::EDatabaseError("Cannot perform this operation when the engine is not active");
}

bool TKOLVEXEngineInstance::IsValidLocale(int32_t LocaleID) {
  CheckActive();
  // The namespace qualifier is needed: without it the name would mean this method, which would
  // call itself without end.
  return kolvex::IsValidLocale(LocaleID);
}

bool TKOLVEXEngineInstance::IsValidLocaleConstant(const std::string& LocaleConstant) {
  CheckActive();
  return kolvex::IsValidLocaleConstant(FHandle->Locales(), LocaleConstant);
}

int32_t TKOLVEXEngineInstance::ConvertLocaleConstantToID(const std::string& LocaleConstant) {
  CheckActive();
  return kolvex::ConvertLocaleConstantToID(FHandle->Locales(), LocaleConstant);
}

std::string TKOLVEXEngineInstance::ConvertIDToLocaleConstant(int32_t LocaleID) {
  CheckActive();
  return kolvex::ConvertIDToLocaleConstant(FHandle->Locales(), LocaleID);
}

void TKOLVEXEngineInstance::GetLocaleNames(db::TStrings& List) {
  CheckActive();
  std::vector<std::pair<std::string, int32_t>> names;
  // The names are collected before the caller's list is touched, so a failure here leaves that
  // list as it was.
  kolvex::GetLocaleNames(FHandle->Locales(), names);
  List.BeginUpdate();
  List.Clear();
  // The locale ID travels in the object slot as a number cast to a pointer. Readers must cast it
  // back through intptr_t and never dereference or free it.
  for (const auto& [name, id] : names)
    List.AddObject(name, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
  List.EndUpdate();
}

void TKOLVEXEngineInstance::CheckInactive() {
  if (FHandle->Initialized())
    throw rtl::EDatabaseError("Cannot perform this operation when the engine is active");
}

// Common path of the setters. Setting the value a field already has is accepted even while the
// engine is active; a different one then throws and the field keeps its value. True means the
// field was changed, which tells the setter to pass the value on to the manager.
template <typename T>
bool TKOLVEXEngineInstance::Change(T& Field, const T& Value) {
  if (Field == Value) return false;
  CheckInactive();
  Field = Value;
  return true;
}

void TKOLVEXEngineInstance::SetEngineType(TEngineType Value) {
  if (Change(FEngineType, Value)) FHandle->SetIsServer(Value == etServer);
}

void TKOLVEXEngineInstance::SetEngineSignature(const std::string& Value) {
  if (Change(FEngineSignature, Value)) FHandle->SetSignature(Value);
}

// Kept in the field alone, since SetActive gives it to Initialize at the next start.
void TKOLVEXEngineInstance::SetLockFileName(const std::string& Value) { Change(FLockFileName, Value); }

namespace {
int32_t AtLeast(int32_t value, int32_t minimum) { return value < minimum ? minimum : value; }
}  // namespace

// The minimum is applied before the comparison, so asking for 100 when 8192 is stored counts as no
// change. The manager receives the field, which holds the raised value, rather than the argument.
void TKOLVEXEngineInstance::SetMaxTableDataBufferSize(int32_t Value) {
  if (Change(FMaxTableDataBufferSize, AtLeast(Value, 8192)))
    FHandle->Settings().MaxDataBufferSize = FMaxTableDataBufferSize;
}

void TKOLVEXEngineInstance::SetMaxTableDataBufferCount(int32_t Value) {
  if (Change(FMaxTableDataBufferCount, AtLeast(Value, 16)))
    FHandle->Settings().MaxDataBufferCount = FMaxTableDataBufferCount;
}

void TKOLVEXEngineInstance::SetMaxTableIndexBufferSize(int32_t Value) {
  if (Change(FMaxTableIndexBufferSize, AtLeast(Value, 32768)))
    FHandle->Settings().MaxIndexBufferSize = FMaxTableIndexBufferSize;
}

void TKOLVEXEngineInstance::SetMaxTableIndexBufferCount(int32_t Value) {
  if (Change(FMaxTableIndexBufferCount, AtLeast(Value, 8)))
    FHandle->Settings().MaxIndexBufferCount = FMaxTableIndexBufferCount;
}

void TKOLVEXEngineInstance::SetMaxTableBlobBufferSize(int32_t Value) {
  if (Change(FMaxTableBlobBufferSize, AtLeast(Value, 8192)))
    FHandle->Settings().MaxBlobBufferSize = FMaxTableBlobBufferSize;
}

// A request for 10 is stored as 32. As in the other buffer setters there is a lower limit but no
// upper one.
void TKOLVEXEngineInstance::SetMaxTableBlobBufferCount(int32_t Value) {
  if (Change(FMaxTableBlobBufferCount, AtLeast(Value, 32)))
    FHandle->Settings().MaxBlobBufferCount = FMaxTableBlobBufferCount;
}

// An extension is refused while the engine is active like every other setting: storing
// it silently nowhere would let the caller believe the new extension was in use.
void TKOLVEXEngineInstance::SetExtension(std::string& Field, std::string& ManagerField,
                                         const std::string& Value) {
  if (Value.empty() || Value == ".")
    throw rtl::EDatabaseError("A table file extension cannot be empty");
  // The leading dot is added before the comparison, so "abc" and ".abc" are the same setting and
  // switching between them is no change.
  const std::string extension = (!Value.empty() && Value[0] == '.') ? Value : "." + Value;
  // ManagerField refers straight into the manager's settings, so it is written only after the
  // change was accepted and the two copies stay equal.
  if (Change(Field, extension)) ManagerField = Field;
}

// The twelve extension setters differ only in the pair they join: a field here and its counterpart
// in the manager's settings. A mismatched pair would compile without complaint, as all are
// strings.
void TKOLVEXEngineInstance::SetTableDataExtension(const std::string& Value) {
  SetExtension(FTableDataExtension, FHandle->Settings().DataExtension, Value);
}
void TKOLVEXEngineInstance::SetTableIndexExtension(const std::string& Value) {
  SetExtension(FTableIndexExtension, FHandle->Settings().IndexExtension, Value);
}
void TKOLVEXEngineInstance::SetTableBlobExtension(const std::string& Value) {
  SetExtension(FTableBlobExtension, FHandle->Settings().BlobExtension, Value);
}
void TKOLVEXEngineInstance::SetTableDataBackupExtension(const std::string& Value) {
  SetExtension(FTableDataBackupExtension, FHandle->Settings().DataBackupExtension, Value);
}
void TKOLVEXEngineInstance::SetTableIndexBackupExtension(const std::string& Value) {
  SetExtension(FTableIndexBackupExtension, FHandle->Settings().IndexBackupExtension, Value);
}
void TKOLVEXEngineInstance::SetTableBlobBackupExtension(const std::string& Value) {
  SetExtension(FTableBlobBackupExtension, FHandle->Settings().BlobBackupExtension, Value);
}
void TKOLVEXEngineInstance::SetTableDataUpgradeExtension(const std::string& Value) {
  SetExtension(FTableDataUpgradeExtension, FHandle->Settings().DataUpgradeExtension, Value);
}
void TKOLVEXEngineInstance::SetTableIndexUpgradeExtension(const std::string& Value) {
  SetExtension(FTableIndexUpgradeExtension, FHandle->Settings().IndexUpgradeExtension, Value);
}
void TKOLVEXEngineInstance::SetTableBlobUpgradeExtension(const std::string& Value) {
  SetExtension(FTableBlobUpgradeExtension, FHandle->Settings().BlobUpgradeExtension, Value);
}
void TKOLVEXEngineInstance::SetTableDataTempExtension(const std::string& Value) {
  SetExtension(FTableDataTempExtension, FHandle->Settings().DataTempExtension, Value);
}
void TKOLVEXEngineInstance::SetTableIndexTempExtension(const std::string& Value) {
  SetExtension(FTableIndexTempExtension, FHandle->Settings().IndexTempExtension, Value);
}
void TKOLVEXEngineInstance::SetTableBlobTempExtension(const std::string& Value) {
  SetExtension(FTableBlobTempExtension, FHandle->Settings().BlobTempExtension, Value);
}

void TKOLVEXEngineInstance::SetCreateTempTablesInDatabase(bool Value) {
  if (Change(FCreateTempTablesInDatabase, Value)) FHandle->Settings().TempTablesInDatabase = Value;
}

void TKOLVEXEngineInstance::SetTableFilterIndexThreshhold(uint8_t Value) {
  // A value above 100 is replaced by the current one, so Change sees no difference: 101 is ignored
  // without an error, even while the engine is active.
  if (Value > 100) Value = FTableFilterIndexThreshhold;
  if (Change(FTableFilterIndexThreshhold, Value)) FHandle->Settings().FilterIndexThreshhold = Value;
}

void TKOLVEXEngineInstance::SetTableReadLockTimeout(uint16_t Value) {
  if (Change(FTableReadLockTimeout, Value)) FHandle->Settings().ReadLockTimeout = Value;
}

void TKOLVEXEngineInstance::SetTableWriteLockTimeout(uint16_t Value) {
  if (Change(FTableWriteLockTimeout, Value)) FHandle->Settings().WriteLockTimeout = Value;
}

void TKOLVEXEngineInstance::SetTableTransLockTimeout(uint16_t Value) {
  if (Change(FTableTransLockTimeout, Value)) FHandle->Settings().TransLockTimeout = Value;
}

void TKOLVEXEngineInstance::SetTableMaxReadLockCount(uint16_t Value) {
  // Zero is ignored in the same silent way, keeping the present count.
  if (Value == 0) Value = FTableMaxReadLockCount;
  if (Change(FTableMaxReadLockCount, Value)) FHandle->Settings().MaxReadLockCount = Value;
}

// The server settings from here on are stored only in the fields, without a call to the manager.
// SetActive reads them all when it starts the engine, and because Change refuses them while it is
// active, the fields match what the running engine was started with.
void TKOLVEXEngineInstance::SetServerName(const std::string& Value) { Change(FServerName, Value); }
void TKOLVEXEngineInstance::SetServerDescription(const std::string& Value) {
  Change(FServerDescription, Value);
}
void TKOLVEXEngineInstance::SetServerMainAddress(const std::string& Value) {
  Change(FServerMainAddress, Value);
}
void TKOLVEXEngineInstance::SetServerMainPort(int32_t Value) { Change(FServerMainPort, Value); }
void TKOLVEXEngineInstance::SetServerMainThreadCacheSize(int32_t Value) {
  Change(FServerMainThreadCacheSize, Value);
}
void TKOLVEXEngineInstance::SetServerAdminAddress(const std::string& Value) {
  Change(FServerAdminAddress, Value);
}
void TKOLVEXEngineInstance::SetServerAdminPort(int32_t Value) { Change(FServerAdminPort, Value); }
void TKOLVEXEngineInstance::SetServerAdminThreadCacheSize(int32_t Value) {
  Change(FServerAdminThreadCacheSize, Value);
}
void TKOLVEXEngineInstance::SetServerEncryptedOnly(bool Value) { Change(FServerEncryptedOnly, Value); }
void TKOLVEXEngineInstance::SetServerEncryptionPassword(const std::string& Value) {
  Change(FServerEncryptionPassword, Value);
}
void TKOLVEXEngineInstance::SetServerConfigFileName(const std::string& Value) {
  Change(FServerConfigFileName, Value);
}
void TKOLVEXEngineInstance::SetServerConfigPassword(const std::string& Value) {
  Change(FServerConfigPassword, Value);
}

}  // namespace kolvex
