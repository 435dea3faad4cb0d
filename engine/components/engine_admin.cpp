// The administration of the server in this process through the engine component.
#include "engine/components/admin_types.h"
#include "engine/components/engine_component.h"
#include "engine/core/sessions/engine_manager.h"
#include "platform/dataset/strings.h"
#include "platform/rtl/exceptions.h"

namespace kolvex::comp {

// Carries the server administration calls of the engine component to the engine manager behind the
// one engine instance. They go through Target(), which raises while the engine is inactive, so
// that check comes ahead of any change to a caller's output or list. Many methods pass their
// arguments straight on; the others translate, moving names into or out of db::TStrings and
// turning rights and event codes into the engine's integers or back. Nothing is kept here between
// calls, so each one looks the manager up afresh. No method here catches an exception.
void AddNames(db::TStrings& List, const std::vector<std::string>& Names) {
  for (const std::string& name : Names) List.Add(name);
}

// Accepts null for an absent list and answers an empty vector for it, so whoever receives the
// vector cannot tell a null list from one without lines. Order and duplicates are kept: the lines
// a, b, a give the vector a, b, a.
std::vector<std::string> ListNames(const db::TStrings* List) {
  std::vector<std::string> names;
  if (List != nullptr)
    for (int i = 0; i < List->Count(); ++i) names.push_back(List->Get(i));
  return names;
}

// The engine manager once the engine runs; on an engine that is not a server its
// administration does nothing and answers empty.
TKOLVEXEngineManager& TKOLVEXEngine::Target() const {
  // This has to come before FHandle is dereferenced, so that an inactive engine gives the caller
  // an EDatabaseError and the handle is not touched.
  if (!Instance().GetActive())
    throw rtl::EDatabaseError("Cannot perform this operation when the engine is not active");
  // A const method can hand out a modifiable manager because the component itself does not change.
  // The reference is meant for the call at hand; keeping it across a stop of the engine would
  // bypass the check above.
  return *Instance().FHandle;
}

// Each of these four methods looks the manager up again, so the engine must be active for stopping
// a server just as for starting one. The admin server and the main server have separate requests,
// and no order between them is imposed here.
void TKOLVEXEngine::StartAdminServer() const { Target().StartAdminServer(); }
void TKOLVEXEngine::StopAdminServer() const { Target().StopAdminServer(); }
void TKOLVEXEngine::StartMainServer() const { Target().StartMainServer(); }
void TKOLVEXEngine::StopMainServer() const { Target().StopMainServer(); }

TLogRecord TKOLVEXEngine::GetServerLogRecord(int32_t Number) const {
  // The manager fills this local through a reference and it is then returned by value. Number is
  // passed on without a range check of its own.
  TLogRecord record;
  Target().GetServerLogRecord(Number, record);
  return record;
}

void TKOLVEXEngine::GetServerUserNames(db::TStrings& List) const {
  // Target() runs before ReadNames() is entered, so on an inactive engine the exception leaves
  // List as the caller had it. The other methods that read names keep the same order.
  TKOLVEXEngineManager& target = Target();
  // ReadNames() supplies the container and the generic lambda takes whatever type that is, so the
  // manager's call never sees db::TStrings.
  ReadNames(List, [&](auto& Names) { target.GetServerUserNames(Names); });
}

void TKOLVEXEngine::GetServerUser(const std::string& UserName, std::string& UserPassword,
                         std::string& UserDescription, bool& IsAdministrator,
                         uint16_t& MaxConnections) const {
  // The manager writes straight into the caller's four variables, with no local copies in between.
  // If it fails partway, some of them may already have changed.
  Target().GetServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

void TKOLVEXEngine::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                         const std::string& UserDescription, bool IsAdministrator,
                         uint16_t MaxConnections) const {
  Target().AddServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

void TKOLVEXEngine::ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                            const std::string& UserDescription, bool IsAdministrator,
                            uint16_t MaxConnections) const {
  // All fields are sent, not just the changed ones. To alter MaxConnections alone, a caller reads
  // the user with GetServerUser() and passes the other values back as they were.
  Target().ModifyServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

void TKOLVEXEngine::ModifyServerUserPassword(const std::string& UserName,
                                    const std::string& UserPassword) const {
  // Needs only the name and the password, so a caller can change it without knowing the
  // description, the administrator flag or the connection limit that ModifyServerUser() asks for.
  Target().ModifyServerUserPassword(UserName, UserPassword);
}

void TKOLVEXEngine::DeleteServerUser(const std::string& UserName) const { Target().DeleteServerUser(UserName); }

void TKOLVEXEngine::GetServerDatabaseNames(db::TStrings& List) const {
  TKOLVEXEngineManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetServerDatabaseNames(Names); });
}

void TKOLVEXEngine::GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                             std::string& ServerPath) const {
  Target().GetServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXEngine::AddServerDatabase(const std::string& DatabaseName,
                             const std::string& DatabaseDescription,
                             const std::string& ServerPath) const {
  Target().AddServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXEngine::ModifyServerDatabase(const std::string& DatabaseName,
                                const std::string& DatabaseDescription,
                                const std::string& ServerPath) const {
  // DatabaseName is the only name passed, so this call has no way to express a renaming;
  // description and path are both sent each time.
  Target().ModifyServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXEngine::DeleteServerDatabase(const std::string& DatabaseName) const {
  Target().DeleteServerDatabase(DatabaseName);
}

void TKOLVEXEngine::GetServerDatabaseUserNames(const std::string& DatabaseName, db::TStrings& List) const {
  TKOLVEXEngineManager& target = Target();
  // The lambda brings DatabaseName along, because ReadNames() itself is given only the list and
  // the reader.
  ReadNames(List, [&](auto& Names) { target.GetServerDatabaseUserNames(DatabaseName, Names); });
}

void TKOLVEXEngine::GetServerDatabaseUser(const std::string& DatabaseName,
                                 const std::string& AuthorizedUser,
                                 TDatabaseRights& UserRights) const {
  // The manager writes a 32-bit word, while the conversion below takes 16 bits. Starting at 0
  // means that 0 is converted, not an undefined value, when the manager writes nothing.
  uint32_t word = 0;
  Target().GetServerDatabaseUser(DatabaseName, AuthorizedUser, word);
  // Only the low 16 bits count: a word of 0x10003 would be converted as 0x0003. The assignment
  // follows the manager's call, so an exception there leaves the caller's UserRights alone.
  UserRights = EngineRightsToDatabaseRights(static_cast<uint16_t>(word));
}

void TKOLVEXEngine::AddServerDatabaseUser(const std::string& DatabaseName,
                                 const std::string& AuthorizedUser,
                                 TDatabaseRights RightsToAssign) const {
  // This conversion is the counterpart of the one in GetServerDatabaseUser(). A new right has to
  // be known to both, or it would be lost between writing and reading.
  Target().AddServerDatabaseUser(DatabaseName, AuthorizedUser,
                              DatabaseRightsToEngineRights(RightsToAssign));
}

void TKOLVEXEngine::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                    const std::string& AuthorizedUser,
                                    TDatabaseRights RightsToAssign) const {
  // RightsToAssign is sent as one complete value, with no parameter for adding or removing a
  // single right. To add one, read the present rights, extend them and send the result.
  Target().ModifyServerDatabaseUser(DatabaseName, AuthorizedUser,
                                 DatabaseRightsToEngineRights(RightsToAssign));
}

void TKOLVEXEngine::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                    const std::string& AuthorizedUser) const {
  Target().DeleteServerDatabaseUser(DatabaseName, AuthorizedUser);
}

void TKOLVEXEngine::GetServerProcedureNames(db::TStrings& List) const {
  TKOLVEXEngineManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetServerProcedureNames(Names); });
}

void TKOLVEXEngine::GetServerProcedure(const std::string& ProcedureName,
                              std::string& ProcedureDescription) const {
  Target().GetServerProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXEngine::AddServerProcedure(const std::string& ProcedureName,
                              const std::string& ProcedureDescription) const {
  Target().AddServerProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXEngine::ModifyServerProcedure(const std::string& ProcedureName,
                                 const std::string& ProcedureDescription) const {
  Target().ModifyServerProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXEngine::DeleteServerProcedure(const std::string& ProcedureName) const {
  Target().DeleteServerProcedure(ProcedureName);
}

void TKOLVEXEngine::GetServerProcedureUserNames(const std::string& ProcedureName, db::TStrings& List) const {
  TKOLVEXEngineManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetServerProcedureUserNames(ProcedureName, Names); });
}

void TKOLVEXEngine::GetServerProcedureUser(const std::string& ProcedureName,
                                  const std::string& AuthorizedUser,
                                  TProcedureRights& UserRights) const {
  // The same steps as for database rights, but a procedure's rights fit in a byte, so the word is
  // cut further below.
  uint32_t word = 0;
  Target().GetServerProcedureUser(ProcedureName, AuthorizedUser, word);
  // Keeps the low 8 bits: a word of 0x0102 would be converted as 0x02.
  UserRights = EngineRightsToProcedureRights(static_cast<uint8_t>(word));
}

void TKOLVEXEngine::AddServerProcedureUser(const std::string& ProcedureName,
                                  const std::string& AuthorizedUser,
                                  TProcedureRights RightsToAssign) const {
  // Procedure rights have a type and a conversion of their own; the one for database rights yields
  // numbers meant for a different set.
  Target().AddServerProcedureUser(ProcedureName, AuthorizedUser,
                               ProcedureRightsToEngineRights(RightsToAssign));
}

void TKOLVEXEngine::ModifyServerProcedureUser(const std::string& ProcedureName,
                                     const std::string& AuthorizedUser,
                                     TProcedureRights RightsToAssign) const {
  Target().ModifyServerProcedureUser(ProcedureName, AuthorizedUser,
                                  ProcedureRightsToEngineRights(RightsToAssign));
}

void TKOLVEXEngine::DeleteServerProcedureUser(const std::string& ProcedureName,
                                     const std::string& AuthorizedUser) const {
  Target().DeleteServerProcedureUser(ProcedureName, AuthorizedUser);
}

void TKOLVEXEngine::GetServerEventNames(db::TStrings& List) const {
  TKOLVEXEngineManager& target = Target();
  ReadNames(List, [&](auto& Names) { target.GetServerEventNames(Names); });
}

void TKOLVEXEngine::GetServerEvent(const std::string& EventName, std::string& EventDescription,
                          TEventRunType& EventRunType, double& EventStartDate,
                          double& EventEndDate, double& EventStartTime, double& EventEndTime,
                          uint16_t& EventInterval, TEventDays& EventDays,
                          TEventDayOfMonth& EventDayOfMonth, TEventDayOfWeek& EventDayOfWeek,
                          TEventMonths& EventMonths, double& EventLastRun) const {
  // The manager deals in byte codes for these three, so they land in locals before becoming
  // enumeration values. The 0 they start with is what gets converted when the manager writes
  // nothing.
  uint8_t runType = 0, dayOfMonth = 0, dayOfWeek = 0;
  Target().GetServerEvent(EventName, EventDescription, runType, EventStartDate, EventEndDate,
                       EventStartTime, EventEndTime, EventInterval, EventDays, dayOfMonth,
                       dayOfWeek, EventMonths, EventLastRun);
  // Converted after the call, so when the manager raises, these three keep the caller's values,
  // while the parameters passed straight through may already have been written.
  EventRunType = EngineToRunType(runType);
  EventDayOfMonth = EngineToDayOfMonth(dayOfMonth);
  EventDayOfWeek = EngineToDayOfWeek(dayOfWeek);
}

void TKOLVEXEngine::AddServerEvent(const std::string& EventName, const std::string& EventDescription,
                          TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                          double EventStartTime, double EventEndTime, uint16_t EventInterval,
                          const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                          TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) const {
  // The run type is cast, so the numeric values of TEventRunType are what the engine receives, and
  // renumbering its members would change the meaning of the call. The two day values go through
  // EventDayToEngine() instead, matching the conversions in GetServerEvent().
  Target().AddServerEvent(EventName, EventDescription, static_cast<uint8_t>(EventRunType),
                       EventStartDate, EventEndDate, EventStartTime, EventEndTime, EventInterval,
                       EventDays, EventDayToEngine(EventDayOfMonth),
                       EventDayToEngine(EventDayOfWeek), EventMonths);
}

void TKOLVEXEngine::ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                             TEventRunType EventRunType, double EventStartDate,
                             double EventEndDate, double EventStartTime, double EventEndTime,
                             uint16_t EventInterval, const TEventDays& EventDays,
                             TEventDayOfMonth EventDayOfMonth, TEventDayOfWeek EventDayOfWeek,
                             const TEventMonths& EventMonths) const {
  // Uses the same conversions as AddServerEvent(), so values read with GetServerEvent() can be
  // sent back with one of them changed. Keep the two calls in step when a field is added.
  Target().ModifyServerEvent(EventName, EventDescription, static_cast<uint8_t>(EventRunType),
                          EventStartDate, EventEndDate, EventStartTime, EventEndTime,
                          EventInterval, EventDays, EventDayToEngine(EventDayOfMonth),
                          EventDayToEngine(EventDayOfWeek), EventMonths);
}

void TKOLVEXEngine::DeleteServerEvent(const std::string& EventName) const { Target().DeleteServerEvent(EventName); }

void TKOLVEXEngine::GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                           uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                           uint16_t& MaxDeadSessions, std::string& TempDirectory,
                           db::TStrings* AuthorizedAddresses,
                           db::TStrings* BlockedAddresses) const {
  // Looked up first, so an inactive engine raises before either list is cleared.
  TKOLVEXEngineManager& target = Target();
  // Either list may be null when the caller does not want it. Both are cleared before the manager
  // is asked, so if that call fails, a list passed in ends up empty and does not show old
  // addresses.
  if (AuthorizedAddresses != nullptr) AuthorizedAddresses->Clear();
  if (BlockedAddresses != nullptr) BlockedAddresses->Clear();
  std::vector<std::string> authorized, blocked;
  target.GetServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                      DeadSessionExpires, MaxDeadSessions, TempDirectory, authorized, blocked);
  // AddNames() only appends, so the clearing above is what keeps a second call from doubling the
  // entries: two addresses stay two, not four.
  if (AuthorizedAddresses != nullptr) AddNames(*AuthorizedAddresses, authorized);
  if (BlockedAddresses != nullptr) AddNames(*BlockedAddresses, blocked);
}

void TKOLVEXEngine::ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                              uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                              uint16_t MaxDeadSessions, const std::string& TempDirectory,
                              const db::TStrings* AuthorizedAddresses,
                              const db::TStrings* BlockedAddresses) const {
  // A null list and an empty one both reach the manager as an empty vector, so null cannot be used
  // to say that the present addresses should stay.
  Target().ModifyServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                           DeadSessionExpires, MaxDeadSessions, TempDirectory,
                           ListNames(AuthorizedAddresses), ListNames(BlockedAddresses));
}

int32_t TKOLVEXEngine::GetServerLogCount() const { return Target().GetServerLogCount(); }

double TKOLVEXEngine::GetServerUTCDateTime() const { return Target().GetServerUTCDateTime(); }
int64_t TKOLVEXEngine::GetServerUpTime() const { return Target().GetServerUpTime(); }
double TKOLVEXEngine::GetServerMemoryUsage() const { return Target().GetServerMemoryUsage(); }
int32_t TKOLVEXEngine::GetServerSessionCount() const { return Target().GetServerSessionCount(); }
int32_t TKOLVEXEngine::GetServerConnectedSessionCount() const {
  return Target().GetServerConnectedSessionCount();
}

bool TKOLVEXEngine::GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                double& LastConnectedOn, std::string& UserName,
                                std::string& UserAddress, bool& Encrypted,
                                std::string& LastUserAddress) const {
  // The texts are received in locals and copied out only after success. SessionID, both dates and
  // Encrypted are passed by reference without that step, so do not rely on them after a false
  // result.
  std::string user, address, last;
  if (!Target().GetServerSessionInfo(SessionNum, SessionID, CreatedOn, LastConnectedOn, user,
                                  address, Encrypted, last))
    return false;
  UserName = user;
  UserAddress = address;
  LastUserAddress = last;
  return true;
}

// Expects the SessionID that GetServerSessionInfo() hands out, not the SessionNum it is asked
// with. Both are int32_t, so the compiler does not notice a mix-up.
bool TKOLVEXEngine::DisconnectServerSession(int32_t SessionID) const {
  return Target().DisconnectServerSession(SessionID);
}
// Also goes by SessionID. It is a request of its own and does not call DisconnectServerSession()
// first.
bool TKOLVEXEngine::RemoveServerSession(int32_t SessionID) const { return Target().RemoveServerSession(SessionID); }

}  // namespace kolvex::comp
