// The administration of a remote server through a remote session.
#include "engine/components/admin_types.h"
#include "engine/components/params.h"
#include "engine/components/procedure_params.h"
#include "engine/components/session.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "platform/dataset/strings.h"

namespace kolvex::comp {

// Administers a remote server by forwarding calls to the session manager behind FHandle. Apart
// from RemoteParamByName and SendProcedureProgress, the methods reach it through Target, which
// runs CheckActive before it dereferences the handle. Around the forwarded call they translate
// between component types and engine types: name lists, rights sets, and the enumerations of
// scheduled events. FRemoteParams is shared state: a caller fills it through RemoteParamByName,
// CallRemoteProcedure sends it, and the reply is unpacked into the same object.
TKOLVEXSessionManager& TKOLVEXSession::Target() {
  CheckActive();
  return *FHandle;
}

// The simple forwards from here on resolve Target anew on every call, so the activity check is
// repeated and no reference to the manager is held between calls.
void TKOLVEXSession::StartRemoteServer() { Target().StartRemoteServer(); }
void TKOLVEXSession::StopRemoteServer() { Target().StopRemoteServer(); }
std::string TKOLVEXSession::GetRemoteEngineVersion() { return Target().GetRemoteEngineVersion(); }
double TKOLVEXSession::GetRemoteDateTime() { return Target().GetRemoteDateTime(); }
std::string TKOLVEXSession::GetRemoteServerName() { return Target().GetRemoteServerName(); }
std::string TKOLVEXSession::GetRemoteServerDescription() {
  return Target().GetRemoteServerDescription();
}
std::string TKOLVEXSession::GetRemoteMainAddress() { return Target().GetRemoteMainAddress(); }
int32_t TKOLVEXSession::GetRemoteMainPort() { return Target().GetRemoteMainPort(); }
int32_t TKOLVEXSession::GetRemoteMainThreadCacheSize() {
  return Target().GetRemoteMainThreadCacheSize();
}
std::string TKOLVEXSession::GetRemoteAdminAddress() { return Target().GetRemoteAdminAddress(); }
int32_t TKOLVEXSession::GetRemoteAdminPort() { return Target().GetRemoteAdminPort(); }
int32_t TKOLVEXSession::GetRemoteAdminThreadCacheSize() {
  return Target().GetRemoteAdminThreadCacheSize();
}
void TKOLVEXSession::RemoveAllRemoteMemoryTables() { Target().RemoveAllRemoteMemoryTables(); }

// Number is passed on unchanged, so its valid range is the manager's to decide; GetRemoteLogCount
// gives the number of records to go by.
TLogRecord TKOLVEXSession::GetRemoteLogRecord(int32_t Number) {
  return Target().GetRemoteLogRecord(Number);
}

// Does not go through Target, so the lookup itself needs no active session. Values set on the
// parameter are packed by the next CallRemoteProcedure, and results are looked up the same way
// after that call.
TKOLVEXParam* TKOLVEXSession::RemoteParamByName(const std::string& Value) {
  return FRemoteParams->ParamByName(Value);
}

// Set the inputs in FRemoteParams before calling. The reply is unpacked into the same parameters,
// so copy out any input that is still needed and set the inputs again before repeating the call.
void TKOLVEXSession::CallRemoteProcedure(const std::string& ProcedureName) {
  // Resolved first, so that the activity check comes before any parameter is packed.
  TKOLVEXSessionManager& target = Target();
  // Request and reply are separate local objects, so FRemoteParams is not touched by the reply
  // until the remote call has returned.
  TKOLVEXProcedureParams request, reply;
  PackProcedureParams(*FRemoteParams, request);
  target.CallRemoteProcedure(ProcedureName, request, reply);
  // The reply comes from the other end of a connection: checked before it is read.
  UnpackProcedureParams(reply, *FRemoteParams, KOLVEX_UNCOMPRESS);
}

// Meant to be called from inside a running server procedure. Unlike the administration methods it
// does not use Target: outside that setting it returns quietly. Abort is then left as it was, so
// the caller should set it to false beforehand.
void TKOLVEXSession::SendProcedureProgress(const std::string& Status, uint16_t PercentDone,
                                           bool& Abort) {
  // Only the session a server procedure handler receives has a caller to report to.
  if (FHandle == nullptr || !FAcquiredHandle) return;
  // The handle test alone is not enough: the same code may run in an engine that is not a server,
  // and then no progress is reported.
  if (GetEngineInstance()->GetEngineType() != etServer) return;
  // Abort travels by reference, so an answer can come back through it; the procedure has to test
  // it after the call and stop by itself.
  FHandle->DoProcedureProgress(Status, PercentDone, Abort);
}

// Target is resolved before ReadNames is given List, so the activity check comes first. The lambda
// takes auto&, which leaves the container type to ReadNames; the other name list methods follow
// the same pattern.
void TKOLVEXSession::GetRemoteUserNames(db::TStrings& List) {
  TKOLVEXSessionManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetRemoteUserNames(Names); });
}

// Everything after UserName is an output that the manager writes directly, with no local copies in
// between. After a failed call these variables should not be relied on.
void TKOLVEXSession::GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                         std::string& UserDescription, bool& IsAdministrator,
                         uint16_t& MaxConnections) {
  Target().GetRemoteUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

void TKOLVEXSession::AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                         const std::string& UserDescription, bool IsAdministrator,
                         uint16_t MaxConnections) {
  Target().AddRemoteUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

// UserName selects the account, and there is no parameter for a new name. The other attributes are
// all sent with no way to mark one as unchanged, so to alter one, read the rest with GetRemoteUser
// and pass them back.
void TKOLVEXSession::ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                            const std::string& UserDescription, bool IsAdministrator,
                            uint16_t MaxConnections) {
  Target().ModifyRemoteUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

// Needs only the name and the new password, so the description, administrator flag and connection
// limit need not be known to change a password.
void TKOLVEXSession::ModifyRemoteUserPassword(const std::string& UserName,
                                    const std::string& UserPassword) {
  Target().ModifyRemoteUserPassword(UserName, UserPassword);
}

void TKOLVEXSession::DeleteRemoteUser(const std::string& UserName) { Target().DeleteRemoteUser(UserName); }

void TKOLVEXSession::GetRemoteDatabaseNames(db::TStrings& List) {
  TKOLVEXSessionManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetRemoteDatabaseNames(Names); });
}

void TKOLVEXSession::GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                             std::string& ServerPath) {
  Target().GetRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXSession::AddRemoteDatabase(const std::string& DatabaseName,
                             const std::string& DatabaseDescription,
                             const std::string& ServerPath) {
  Target().AddRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

// DatabaseName identifies the entry and cannot be changed here. Description and path are both
// sent, so pass the current value for whichever should stay the same.
void TKOLVEXSession::ModifyRemoteDatabase(const std::string& DatabaseName,
                                const std::string& DatabaseDescription,
                                const std::string& ServerPath) {
  Target().ModifyRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXSession::DeleteRemoteDatabase(const std::string& DatabaseName) {
  Target().DeleteRemoteDatabase(DatabaseName);
}

void TKOLVEXSession::GetRemoteDatabaseUserNames(const std::string& DatabaseName, db::TStrings& List) {
  TKOLVEXSessionManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetRemoteDatabaseUserNames(DatabaseName, Names); });
}

// The rights arrive as an engine bit word and are turned into a TDatabaseRights set only after the
// call has returned, so UserRights keeps its old value if the call throws.
void TKOLVEXSession::GetRemoteDatabaseUser(const std::string& DatabaseName,
                                 const std::string& AuthorizedUser,
                                 TDatabaseRights& UserRights) {
  // Starts at zero so that the conversion below reads a defined value even if the manager leaves
  // the word alone.
  uint32_t word = 0;
  Target().GetRemoteDatabaseUser(DatabaseName, AuthorizedUser, word);
  // Only the low 16 bits take part in the conversion: a word of 0x00010003 would be converted as
  // 0x0003.
  UserRights = EngineRightsToDatabaseRights(static_cast<uint16_t>(word));
}

// The set is turned into the engine's form before sending, the reverse of what
// GetRemoteDatabaseUser does. The two conversions must agree, or rights read and written back
// would change.
void TKOLVEXSession::AddRemoteDatabaseUser(const std::string& DatabaseName,
                                 const std::string& AuthorizedUser,
                                 TDatabaseRights RightsToAssign) {
  Target().AddRemoteDatabaseUser(DatabaseName, AuthorizedUser,
                              DatabaseRightsToEngineRights(RightsToAssign));
}

void TKOLVEXSession::ModifyRemoteDatabaseUser(const std::string& DatabaseName,
                                    const std::string& AuthorizedUser,
                                    TDatabaseRights RightsToAssign) {
  Target().ModifyRemoteDatabaseUser(DatabaseName, AuthorizedUser,
                                 DatabaseRightsToEngineRights(RightsToAssign));
}

void TKOLVEXSession::DeleteRemoteDatabaseUser(const std::string& DatabaseName,
                                    const std::string& AuthorizedUser) {
  Target().DeleteRemoteDatabaseUser(DatabaseName, AuthorizedUser);
}

void TKOLVEXSession::GetRemoteProcedureNames(db::TStrings& List) {
  TKOLVEXSessionManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetRemoteProcedureNames(Names); });
}

void TKOLVEXSession::GetRemoteProcedure(const std::string& ProcedureName,
                              std::string& ProcedureDescription) {
  Target().GetRemoteProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXSession::AddRemoteProcedure(const std::string& ProcedureName,
                              const std::string& ProcedureDescription) {
  Target().AddRemoteProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXSession::ModifyRemoteProcedure(const std::string& ProcedureName,
                                 const std::string& ProcedureDescription) {
  Target().ModifyRemoteProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXSession::DeleteRemoteProcedure(const std::string& ProcedureName) {
  Target().DeleteRemoteProcedure(ProcedureName);
}

void TKOLVEXSession::GetRemoteProcedureUserNames(const std::string& ProcedureName, db::TStrings& List) {
  TKOLVEXSessionManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetRemoteProcedureUserNames(ProcedureName, Names); });
}

// Same scheme as for database users, but with the procedure conversion functions. The two kinds of
// rights have separate types and widths, so their converters are not interchangeable.
void TKOLVEXSession::GetRemoteProcedureUser(const std::string& ProcedureName,
                                  const std::string& AuthorizedUser,
                                  TProcedureRights& UserRights) {
  uint32_t word = 0;
  Target().GetRemoteProcedureUser(ProcedureName, AuthorizedUser, word);
  // Procedure rights use just the low 8 bits, against 16 for databases: a word of 0x0103 would be
  // converted as 0x03.
  UserRights = EngineRightsToProcedureRights(static_cast<uint8_t>(word));
}

void TKOLVEXSession::AddRemoteProcedureUser(const std::string& ProcedureName,
                                  const std::string& AuthorizedUser,
                                  TProcedureRights RightsToAssign) {
  Target().AddRemoteProcedureUser(ProcedureName, AuthorizedUser,
                               ProcedureRightsToEngineRights(RightsToAssign));
}

void TKOLVEXSession::ModifyRemoteProcedureUser(const std::string& ProcedureName,
                                     const std::string& AuthorizedUser,
                                     TProcedureRights RightsToAssign) {
  Target().ModifyRemoteProcedureUser(ProcedureName, AuthorizedUser,
                                  ProcedureRightsToEngineRights(RightsToAssign));
}

void TKOLVEXSession::DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                     const std::string& AuthorizedUser) {
  Target().DeleteRemoteProcedureUser(ProcedureName, AuthorizedUser);
}

void TKOLVEXSession::GetRemoteEventNames(db::TStrings& List) {
  TKOLVEXSessionManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetRemoteEventNames(Names); });
}

// The run type and the two day selectors pass through local bytes because the engine has its own
// codes for them. The other outputs are written directly by the manager, so an exception during
// the call can leave those changed while the three enumerations still hold their old values.
void TKOLVEXSession::GetRemoteEvent(const std::string& EventName, std::string& EventDescription,
                          TEventRunType& EventRunType, double& EventStartDate,
                          double& EventEndDate, double& EventStartTime, double& EventEndTime,
                          uint16_t& EventInterval, TEventDays& EventDays,
                          TEventDayOfMonth& EventDayOfMonth, TEventDayOfWeek& EventDayOfWeek,
                          TEventMonths& EventMonths, double& EventLastRun) {
  // Zeroed so that the conversions after the call never read an uninitialised byte.
  uint8_t runType = 0, dayOfMonth = 0, dayOfWeek = 0;
  Target().GetRemoteEvent(EventName, EventDescription, runType, EventStartDate, EventEndDate,
                       EventStartTime, EventEndTime, EventInterval, EventDays, dayOfMonth,
                       dayOfWeek, EventMonths, EventLastRun);
  EventRunType = EngineToRunType(runType);
  EventDayOfMonth = EngineToDayOfMonth(dayOfMonth);
  EventDayOfWeek = EngineToDayOfWeek(dayOfWeek);
}

// There is no parameter for the last run time; that value is only reported, by GetRemoteEvent.
void TKOLVEXSession::AddRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                          TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                          double EventStartTime, double EventEndTime, uint16_t EventInterval,
                          const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                          TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) {
  // The run type is cast straight to a byte, so the numeric values of TEventRunType are what gets
  // sent. Reordering its enumerators would change the meaning of the call and must be matched in
  // EngineToRunType. The day selectors go through EventDayToEngine instead.
  Target().AddRemoteEvent(EventName, EventDescription, static_cast<uint8_t>(EventRunType),
                       EventStartDate, EventEndDate, EventStartTime, EventEndTime, EventInterval,
                       EventDays, EventDayToEngine(EventDayOfMonth),
                       EventDayToEngine(EventDayOfWeek), EventMonths);
}

// EventName selects the event and the whole schedule is sent with it. To move only the start time,
// for example, read the event with GetRemoteEvent first and pass its other values back unchanged.
void TKOLVEXSession::ModifyRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                             TEventRunType EventRunType, double EventStartDate,
                             double EventEndDate, double EventStartTime, double EventEndTime,
                             uint16_t EventInterval, const TEventDays& EventDays,
                             TEventDayOfMonth EventDayOfMonth, TEventDayOfWeek EventDayOfWeek,
                             const TEventMonths& EventMonths) {
  Target().ModifyRemoteEvent(EventName, EventDescription, static_cast<uint8_t>(EventRunType),
                          EventStartDate, EventEndDate, EventStartTime, EventEndTime,
                          EventInterval, EventDays, EventDayToEngine(EventDayOfMonth),
                          EventDayToEngine(EventDayOfWeek), EventMonths);
}

void TKOLVEXSession::DeleteRemoteEvent(const std::string& EventName) { Target().DeleteRemoteEvent(EventName); }

// Both address lists are optional: pass null for one that is not wanted, and the remaining
// settings are still returned.
void TKOLVEXSession::GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                           uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                           uint16_t& MaxDeadSessions, std::string& TempDirectory,
                           db::TStrings* AuthorizedAddresses,
                           db::TStrings* BlockedAddresses) {
  TKOLVEXSessionManager& target = Target();
  // Cleared before the request, so if it fails the caller is left with empty lists and not with
  // addresses from an earlier call.
  if (AuthorizedAddresses != nullptr) AuthorizedAddresses->Clear();
  if (BlockedAddresses != nullptr) BlockedAddresses->Clear();
  // The manager fills both vectors whether or not the caller asked for the lists; the contents for
  // a null list are simply dropped.
  std::vector<std::string> authorized, blocked;
  target.GetRemoteConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                      DeadSessionExpires, MaxDeadSessions, TempDirectory, authorized, blocked);
  if (AuthorizedAddresses != nullptr) AddNames(*AuthorizedAddresses, authorized);
  if (BlockedAddresses != nullptr) AddNames(*BlockedAddresses, blocked);
}

// Sends the complete configuration in one call. Nothing marks a setting as unchanged, so start
// from the values of GetRemoteConfig, both address lists included, and alter only what should
// differ.
void TKOLVEXSession::ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                              uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                              uint16_t MaxDeadSessions, const std::string& TempDirectory,
                              const db::TStrings* AuthorizedAddresses,
                              const db::TStrings* BlockedAddresses) {
  Target().ModifyRemoteConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                           DeadSessionExpires, MaxDeadSessions, TempDirectory,
                           ListNames(AuthorizedAddresses), ListNames(BlockedAddresses));
}

int32_t TKOLVEXSession::GetRemoteLogCount() { return Target().GetRemoteLogCount(); }

double TKOLVEXSession::GetRemoteUTCDateTime() { return Target().GetRemoteUTCDateTime(); }
int64_t TKOLVEXSession::GetRemoteUpTime() { return Target().GetRemoteUpTime(); }
double TKOLVEXSession::GetRemoteMemoryUsage() { return Target().GetRemoteMemoryUsage(); }
int32_t TKOLVEXSession::GetRemoteSessionCount() { return Target().GetRemoteSessionCount(); }
int32_t TKOLVEXSession::GetRemoteConnectedSessionCount() {
  return Target().GetRemoteConnectedSessionCount();
}

// SessionNum picks an entry, while the returned SessionID identifies the session to the disconnect
// and remove calls. Sessions can come and go between two requests, so a caller stepping through
// numbers must be ready for false.
bool TKOLVEXSession::GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                double& LastConnectedOn, std::string& UserName,
                                std::string& UserAddress, bool& Encrypted,
                                std::string& LastUserAddress) {
  // The strings go through locals, so the caller's three strings stay as they were when the result
  // is false. SessionID, the two times and Encrypted are passed directly and may have been written
  // by then, so use them only after true.
  std::string user, address, last;
  if (!Target().GetRemoteSessionInfo(SessionNum, SessionID, CreatedOn, LastConnectedOn, user,
                                  address, Encrypted, last))
    return false;
  UserName = user;
  UserAddress = address;
  LastUserAddress = last;
  return true;
}

// Expects the SessionID from GetRemoteSessionInfo, not the number used to look it up: if entry 2
// reports ID 57, pass 57.
bool TKOLVEXSession::DisconnectRemoteSession(int32_t SessionID) {
  return Target().DisconnectRemoteSession(SessionID);
}
// Takes the same kind of ID as DisconnectRemoteSession, and the manager's bool is returned as it
// is, so the caller has to check it.
bool TKOLVEXSession::RemoveRemoteSession(int32_t SessionID) { return Target().RemoveRemoteSession(SessionID); }

}  // namespace kolvex::comp
