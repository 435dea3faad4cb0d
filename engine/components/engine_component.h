// The engine component, the published face of the process's one engine instance, and
// the unit globals every component reaches it through: GlobalEngine() and the default
// session "Default". Both are made on first use and taken down at the end of the
// process, the default session with the instance's other sessions.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/admin_types.h"
#include "engine/components/engine_instance.h"
#include "engine/components/functions.h"
#include "platform/dataset/component.h"
#include "platform/rtl/currency.h"

namespace kolvex::comp {

// Gives applications an ordinary component through which to configure and run the engine shared by
// the whole process. Settings, sessions, full text and locale calls are inline and go to
// Instance(), while server administration goes through the private Target(), which demands an
// active engine. A setting made through one component is therefore seen through the others. The
// text conversions are static and need no component object. Creating and destroying components
// matters beyond the objects themselves, as the last one destroyed shuts the engine down.
class TKOLVEXSession;
class TKOLVEXStringList;

// The version every component reports.
inline constexpr const char* KOLVEX_ENGINE_VERSION = "4.45 Build 4";

// Every property and method forwards to the single engine instance; the component holds
// nothing but StoreActive. Any number may exist; they all show the same engine.
class TKOLVEXEngine : public db::TComponent {
 public:
  // Construction makes sure the engine instance exists and raises the count of components; it does
  // not activate the engine. Being explicit, it keeps a plain component pointer from turning into
  // an engine component unnoticed.
  explicit TKOLVEXEngine(db::TComponent* AOwner = nullptr);
  // Lowers the count of components and shuts the instance down when it reaches 0. A short-lived
  // component that happens to be the only one thus takes the running engine with it; calling
  // GlobalEngine() beforehand keeps one alive.
  ~TKOLVEXEngine() override;

  // Const here covers the component only: the reference is modifiable, which is why several const
  // methods below can still change the engine. GetEngineInstance() is dereferenced without a
  // check, so it has to return a valid pointer.
  TKOLVEXEngineInstance& Instance() const { return *GetEngineInstance(); }

  // Answers the constant above without asking the instance, so the text does not depend on whether
  // the engine is active.
  std::string GetEngineVersion() const { return KOLVEX_ENGINE_VERSION; }
  bool GetActive() const { return Instance().GetActive(); }
  // Acts on the engine of the whole process. If one component switches it off, GetActive() on
  // every other component reports the same, and administration calls through any of them are
  // refused.
  void SetActive(bool Value) { Instance().SetActive(Value); }
  // Declarations of the application's own functions and the event their calls raise.
  TKOLVEXFunctions& Functions() const { return Instance().Functions(); }
  // Replaces nothing in the component itself; the declarations live in the instance and are shared
  // by its components.
  void SetFunctions(const TKOLVEXFunctions& Value) const { Instance().SetFunctions(Value); }
  // The event is taken by value and moved on, so a caller's temporary needs no further copy.
  // Setting it through one component sets it for the shared instance, not just for calls made
  // through that component.
  void SetOnCustomFunction(TKOLVEXEngineInstance::TCustomFunctionEvent Value) const {
    Instance().SetOnCustomFunction(std::move(Value));
  }
  bool GetStoreActive() const { return FStoreActive; }
  // The one setter that stays local: two components can hold different values, and changing it
  // neither starts nor stops the engine.
  void SetStoreActive(bool Value) { FStoreActive = Value; }
  int SessionCount() const { return Instance().SessionCount(); }

// Each use writes a getter and a setter. For bool and FilterRecordCounts these are
// GetFilterRecordCounts() const and SetFilterRecordCounts(bool), so the instance must have methods
// of exactly those names. The setter is not const, which leaves a const component read-only for
// these properties. A type with a bare comma, such as a map, would be split into two macro
// arguments and needs an alias first.
#define KOLVEX_ENGINE_PROPERTY(Type, Name)                              \
  Type Get##Name() const { return Instance().Get##Name(); }             \
  void Set##Name(Type Value) { Instance().Set##Name(Value); }
  // Values pass without a range check here, but the declared type already narrows them. A timeout
  // of 65536 given to a uint16_t property arrives as 0, and 256 given to a uint8_t one does too,
  // before the instance can object.
  KOLVEX_ENGINE_PROPERTY(TEngineType, EngineType)
  KOLVEX_ENGINE_PROPERTY(std::string, EngineSignature)
  KOLVEX_ENGINE_PROPERTY(bool, FilterRecordCounts)
  KOLVEX_ENGINE_PROPERTY(std::string, LockFileName)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableDataBufferSize)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableDataBufferCount)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableIndexBufferSize)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableIndexBufferCount)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableBlobBufferSize)
  KOLVEX_ENGINE_PROPERTY(int32_t, MaxTableBlobBufferCount)
  KOLVEX_ENGINE_PROPERTY(std::string, TableDataExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableIndexExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableBlobExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableDataBackupExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableIndexBackupExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableBlobBackupExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableDataUpgradeExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableIndexUpgradeExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableBlobUpgradeExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableDataTempExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableIndexTempExtension)
  KOLVEX_ENGINE_PROPERTY(std::string, TableBlobTempExtension)
  KOLVEX_ENGINE_PROPERTY(bool, CreateTempTablesInDatabase)
  KOLVEX_ENGINE_PROPERTY(uint8_t, TableFilterIndexThreshhold)
  KOLVEX_ENGINE_PROPERTY(uint16_t, TableReadLockTimeout)
  KOLVEX_ENGINE_PROPERTY(uint16_t, TableWriteLockTimeout)
  KOLVEX_ENGINE_PROPERTY(uint16_t, TableTransLockTimeout)
  KOLVEX_ENGINE_PROPERTY(uint16_t, TableMaxReadLockCount)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerName)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerDescription)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerMainAddress)
  KOLVEX_ENGINE_PROPERTY(int32_t, ServerMainPort)
  KOLVEX_ENGINE_PROPERTY(int32_t, ServerMainThreadCacheSize)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerAdminAddress)
  KOLVEX_ENGINE_PROPERTY(int32_t, ServerAdminPort)
  KOLVEX_ENGINE_PROPERTY(int32_t, ServerAdminThreadCacheSize)
  KOLVEX_ENGINE_PROPERTY(bool, ServerEncryptedOnly)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerEncryptionPassword)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerConfigFileName)
  KOLVEX_ENGINE_PROPERTY(std::string, ServerConfigPassword)
#undef KOLVEX_ENGINE_PROPERTY

  // Sessions, full text and locales: see the engine instance.
  TKOLVEXSession* FindSession(const std::string& SessionName) const {
    // The instance's answer is returned as it is. A null pointer would come through unchanged, so
    // whether a caller must test for it depends on the instance's method, here and in the next
    // two.
    return Instance().FindSession(SessionName);
  }
  TKOLVEXSession* GetSession(const std::string& SessionName) const {
    return Instance().GetSession(SessionName);
  }
  TKOLVEXSession* OpenSession(const std::string& SessionName) const {
    return Instance().OpenSession(SessionName);
  }
  void GetSessionNames(db::TStrings& List) const { Instance().GetSessionNames(List); }
  // Numbers come from the instance and not from the component, so one taken through one component
  // can be given back through another. Pair each with FreeSessionNumber().
  int AllocSessionNumber() const { return Instance().AllocSessionNumber(); }
  void FreeSessionNumber(int Number) const { Instance().FreeSessionNumber(Number); }
  void BuildWordList(const std::string& TableName, const std::string& FieldName,
                     const std::string& WordBuffer, TKOLVEXStringList& WordList,
                     const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords) const {
    // The order of the arguments matters more than usual: SpaceChars and IncludeChars are both
    // strings, Occurrences and PartialWords both bool, so a swapped pair still compiles.
    Instance().BuildWordList(TableName, FieldName, WordBuffer, WordList, SpaceChars,
                             IncludeChars, Occurrences, PartialWords);
  }
  void GetDefaultTextIndexParams(db::TStrings& StopWordsList, std::string& TextSpaceChars,
                                 std::string& TextIncludeChars) const {
    // All three parameters are results. The two texts are written through references, so pass
    // variables whose old contents are no longer needed.
    Instance().GetDefaultTextIndexParams(StopWordsList, TextSpaceChars, TextIncludeChars);
  }
  bool IsValidLocale(int32_t LocaleID) const { return Instance().IsValidLocale(LocaleID); }
  bool IsValidLocaleConstant(const std::string& C) const { return Instance().IsValidLocaleConstant(C); }
  // Does not call IsValidLocaleConstant() first. A caller with text from outside can ask that
  // method before converting.
  int32_t ConvertLocaleConstantToID(const std::string& C) const {
    return Instance().ConvertLocaleConstantToID(C);
  }
  std::string ConvertIDToLocaleConstant(int32_t LocaleID) const {
    return Instance().ConvertIDToLocaleConstant(LocaleID);
  }
  void GetLocaleNames(db::TStrings& List) const { Instance().GetLocaleNames(List); }

  // Texts for SQL and filters in the engine's neutral forms, whatever the user's
  // settings are. The readers raise rtl::EConvertError on text they cannot read.
  static std::string QuotedSQLStr(const std::string& Value);
  // Dates and times travel as double throughout these helpers and the event methods below, so the
  // compiler cannot tell a date from a time or from an ordinary number. Choosing the matching
  // helper is up to the caller.
  static std::string DateToAnsiStr(double Value);
  // hh:mm, then :ss when the seconds are not 0, then .z.. when the milliseconds are not;
  // without MilitaryTime on a 12-hour clock followed by " AM" or " PM".
  static std::string TimeToAnsiStr(double Value, bool MilitaryTime);
  // MilitaryTime has the same effect on the time part as in TimeToAnsiStr(), so without it the
  // text ends in AM or PM.
  static std::string DateTimeToAnsiStr(double Value, bool MilitaryTime);
  static double AnsiStrToDate(const std::string& Value);
  static double AnsiStrToTime(const std::string& Value);
  static double AnsiStrToDateTime(const std::string& Value);
  static std::string BooleanToAnsiStr(bool Value);
  static bool AnsiStrToBoolean(const std::string& Value);
  static std::string FloatToAnsiStr(double Value);
  static double AnsiStrToFloat(const std::string& Value);
  // Money has its own pair of helpers taking rtl::Currency, separate from the double pair above,
  // so an amount need not be converted to floating point on its way to or from text.
  static std::string CurrToAnsiStr(rtl::Currency Value);
  static rtl::Currency AnsiStrToCurr(const std::string& Value);

  // --- administration of the server in this process --------------------------------------
  // Each refuses while the engine is inactive; on an engine that is not a server lists
  // come back empty and functions answer 0, false or an empty value. The server's
  // refusals arrive as engine errors.
  void StartAdminServer() const;
  // The administration methods are const because they change the server and not the component; do
  // not read const here as free of effects.
  void StopAdminServer() const;
  void StartMainServer() const;
  void StopMainServer() const;
  void GetServerUserNames(db::TStrings& List) const;
  // Everything after UserName is a result, written directly by the manager.
  void GetServerUser(const std::string& UserName, std::string& UserPassword,
                  std::string& UserDescription, bool& IsAdministrator, uint16_t& MaxConnections) const;
  // AddServerUser() and ModifyServerUser() take the same parameters in the same order. Name,
  // password and description are all strings, so a swapped pair is not caught by the compiler.
  void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                  const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections) const;
  void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator,
                     uint16_t MaxConnections) const;
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword) const;
  void DeleteServerUser(const std::string& UserName) const;
  void GetServerDatabaseNames(db::TStrings& List) const;
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                      std::string& ServerPath) const;
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                      const std::string& ServerPath) const;
  void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath) const;
  void DeleteServerDatabase(const std::string& DatabaseName) const;
  void GetServerDatabaseUserNames(const std::string& DatabaseName, db::TStrings& List) const;
  // UserRights is set only once the manager has answered without an exception; before that the
  // caller's value stays.
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                          TDatabaseRights& UserRights) const;
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                          TDatabaseRights RightsToAssign) const;
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights RightsToAssign) const;
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) const;
  void GetServerProcedureNames(db::TStrings& List) const;
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) const;
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) const;
  void ModifyServerProcedure(const std::string& ProcedureName,
                          const std::string& ProcedureDescription) const;
  void DeleteServerProcedure(const std::string& ProcedureName) const;
  void GetServerProcedureUserNames(const std::string& ProcedureName, db::TStrings& List) const;
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                           TProcedureRights& UserRights) const;
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                           TProcedureRights RightsToAssign) const;
  void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights RightsToAssign) const;
  void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) const;
  void GetServerEventNames(db::TStrings& List) const;
  // The parameter order matches AddServerEvent() and ModifyServerEvent(), except that EventLastRun
  // comes last and exists only here: it can be read but not set through those two.
  void GetServerEvent(const std::string& EventName, std::string& EventDescription,
                   TEventRunType& EventRunType, double& EventStartDate, double& EventEndDate,
                   double& EventStartTime, double& EventEndTime, uint16_t& EventInterval,
                   TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                   TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                   double& EventLastRun) const;
  // Four doubles follow one another: start date, end date, start time, end time. Both dates come
  // first, so passing a start date together with its start time would compile and be misread.
  void AddServerEvent(const std::string& EventName, const std::string& EventDescription,
                   TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                   double EventStartTime, double EventEndTime, uint16_t EventInterval,
                   const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                   TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) const;
  void ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                      TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                      double EventStartTime, double EventEndTime, uint16_t EventInterval,
                      const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                      TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) const;
  void DeleteServerEvent(const std::string& EventName) const;
  // The two address lists are pointers so that null can mean not wanted. Lists that are given lose
  // their old lines before the new ones are added, so do not pass one list for both unless a
  // single joined list is intended.
  void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                    uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                    uint16_t& MaxDeadSessions, std::string& TempDirectory,
                    db::TStrings* AuthorizedAddresses, db::TStrings* BlockedAddresses) const;
  // Every setting is sent on each call, so changing one means reading all of them with
  // GetServerConfig() first. Include both lists in that reading, since leaving one null here sends
  // an empty list.
  void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                       uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                       uint16_t MaxDeadSessions, const std::string& TempDirectory,
                       const db::TStrings* AuthorizedAddresses,
                       const db::TStrings* BlockedAddresses) const;
  int32_t GetServerLogCount() const;
  // Number is not compared with GetServerLogCount() here, and the two are separate requests, so
  // the log may have changed in between.
  TLogRecord GetServerLogRecord(int32_t Number) const;
  double GetServerUTCDateTime() const;
  int64_t GetServerUpTime() const;
  double GetServerMemoryUsage() const;
  int32_t GetServerSessionCount() const;
  int32_t GetServerConnectedSessionCount() const;
  // The three texts change only when the session was found.
  bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                         double& LastConnectedOn, std::string& UserName, std::string& UserAddress,
                         bool& Encrypted, std::string& LastUserAddress) const;
  // Answers the manager's bool, so a false result is the caller's to check; an inactive engine
  // raises instead.
  bool DisconnectServerSession(int32_t SessionID) const;
  bool RemoveServerSession(int32_t SessionID) const;

  std::string ClassName() const override { return "TKOLVEXEngine"; }

 private:
  // The single way from the administration methods to the manager. New ones should use it too and
  // not read the instance's handle themselves, or they would lose the check that the engine is
  // active.
  TKOLVEXEngineManager& Target() const;
  // Starts as true in each new component and is not copied from the instance.
  bool FStoreActive = true;
};

// The process's engine component and default session, made together on first use.
TKOLVEXEngine* GlobalEngine();
// The session belongs to the engine instance, which frees it, so callers must not delete the
// pointer. Asking for it also builds the global engine component, and after the tear-down at
// process exit both functions answer null.
TKOLVEXSession* DefaultSession();

}  // namespace kolvex::comp
