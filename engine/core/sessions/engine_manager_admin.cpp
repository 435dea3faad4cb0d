// The engine manager's administration of its own server: each operation hands over to the
// server subsystem's administration when this engine is a server that has one, and does
// nothing otherwise (a client engine answers empty lists and zero values, raising nothing).
#include <string>
#include <vector>

#include "engine/core/sessions/engine_manager.h"

namespace kolvex {

namespace {

// The server's administration, or null on an engine that is not a server.
TKOLVEXServerAdministration* Administration(TKOLVEXEngineManager& Engine) {
  // The tests run in this order so that the part is called only with a non-null server: a client
  // engine stops at the first, an engine without a server object at the second, and one whose
  // parts have no ServerAdministration entry at the third. Null is an ordinary answer here, and
  // each caller below checks it before use.
  if (!Engine.IsServer() || Engine.Server() == nullptr ||
      Engine.Parts().ServerAdministration == nullptr)
    return nullptr;
  // The pointer is asked for again on each operation and not kept in the manager, so after a stop
  // and a new start the next call works with the server that is there then. The callers borrow it
  // and do not delete it.
  return Engine.Parts().ServerAdministration(Engine.Server());
}

}  // namespace

// Relays a scheduled event to the installed hook; the server's administration is not involved.
// Completed is written by the hook alone: on a client engine, or with no hook installed, it keeps
// the caller's value, so the caller must set it beforehand to the answer it wants in those cases.
void TKOLVEXEngineManager::ServerScheduledEvent(const std::string& EventName, bool& Completed) {
  if (!FIsServer) return;
  pKOLVEXServerScheduledEventCallback callback = nullptr;
  void* data = nullptr;
  {
    // Callback and client data are copied under one lock so that they stay a pair. A setter that
    // stores both under this same lock cannot slip in between the two reads, which could otherwise
    // run a new callback with the old data.
    std::lock_guard<std::mutex> guard(FServerEventSection);
    callback = FServerScheduledEventCallback;
    data = FServerScheduledEventClientData;
  }
  // The hook runs after the lock is released, because a std::mutex may not be locked twice by one
  // thread and a hook may lead back to code that takes it. In return, a hook copied just before a
  // change can still run just after it, so its client data must outlive such a late call.
  if (callback != nullptr) callback(data, EventName, Completed);
}

// Emptying the list comes before the lookup, so an engine without administration gives an empty
// list and not the caller's old entries. The other methods that return a list of names keep the
// same order, and a new one should too.
void TKOLVEXEngineManager::GetServerUserNames(std::vector<std::string>& List) {
  List.clear();
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerUserNames(List);
}

// The four outputs are filled by the server's administration only. Without one they are not
// touched, and there is no return value to show it, so a caller that may run on a client engine
// should initialise them first.
void TKOLVEXEngineManager::GetServerUser(const std::string& UserName, std::string& UserPassword,
                                         std::string& UserDescription, bool& IsAdministrator,
                                         uint16_t& MaxConnections) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->GetServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

// Name, password and description are three strings in a row, so the compiler accepts them in a
// wrong order; keep the order equal to that of the administration's method. Nothing is checked
// here, and an exception raised by the administration passes straight through to the caller.
void TKOLVEXEngineManager::AddServerUser(const std::string& UserName,
                                         const std::string& UserPassword,
                                         const std::string& UserDescription, bool IsAdministrator,
                                         uint16_t MaxConnections) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->AddServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

// Passes the full set of user attributes, not just the changed ones. A caller that wants to alter
// one of them can read the rest with GetServerUser first and hand them back unchanged.
void TKOLVEXEngineManager::ModifyServerUser(const std::string& UserName,
                                            const std::string& UserPassword,
                                            const std::string& UserDescription,
                                            bool IsAdministrator, uint16_t MaxConnections) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->ModifyServerUser(UserName, UserPassword, UserDescription, IsAdministrator,
                            MaxConnections);
}

// Sends only the name and the new password, so a caller need not know the description, the
// administrator flag or the connection limit, as it must for ModifyServerUser.
void TKOLVEXEngineManager::ModifyServerUserPassword(const std::string& UserName,
                                                    const std::string& UserPassword) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->ModifyServerUserPassword(UserName, UserPassword);
}

// Without administration this returns as quietly as a successful call. A caller that must know
// whether the request went anywhere has to look at IsServer and Server itself.
void TKOLVEXEngineManager::DeleteServerUser(const std::string& UserName) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->DeleteServerUser(UserName);
}

void TKOLVEXEngineManager::GetServerDatabaseNames(std::vector<std::string>& List) {
  List.clear();
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerDatabaseNames(List);
}

// Description and path are written only when there is an administration to ask; otherwise both
// strings keep their earlier contents. Reusing the same strings for several lookups therefore
// calls for clearing them in between.
void TKOLVEXEngineManager::GetServerDatabase(const std::string& DatabaseName,
                                             std::string& DatabaseDescription,
                                             std::string& ServerPath) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

// ServerPath goes on as given: it is neither normalised nor tested for existence at this level.
// Description and path have the same type, so swapping them would compile without a warning.
void TKOLVEXEngineManager::AddServerDatabase(const std::string& DatabaseName,
                                             const std::string& DatabaseDescription,
                                             const std::string& ServerPath) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->AddServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXEngineManager::ModifyServerDatabase(const std::string& DatabaseName,
                                                const std::string& DatabaseDescription,
                                                const std::string& ServerPath) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->ModifyServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXEngineManager::DeleteServerDatabase(const std::string& DatabaseName) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->DeleteServerDatabase(DatabaseName);
}

// The database name narrows the list to one database. It has no effect on the clearing, which
// happens even when there is no administration to receive the name.
void TKOLVEXEngineManager::GetServerDatabaseUserNames(const std::string& DatabaseName,
                                                      std::vector<std::string>& List) {
  List.clear();
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerDatabaseUserNames(DatabaseName, List);
}

// UserRights is not zeroed here. On an engine without administration it keeps the caller's value,
// so start it at 0 if that case should read as no rights.
void TKOLVEXEngineManager::GetServerDatabaseUser(const std::string& DatabaseName,
                                                 const std::string& AuthorizedUser,
                                                 uint32_t& UserRights) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerDatabaseUser(DatabaseName, AuthorizedUser, UserRights);
}

// RightsToAssign travels as one 32-bit value and is not masked or interpreted here, so what a bit
// means is decided behind the administration's interface alone.
void TKOLVEXEngineManager::AddServerDatabaseUser(const std::string& DatabaseName,
                                                 const std::string& AuthorizedUser,
                                                 uint32_t RightsToAssign) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->AddServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
}

void TKOLVEXEngineManager::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                                    const std::string& AuthorizedUser,
                                                    uint32_t RightsToAssign) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->ModifyServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
}

// Both names are needed to pick the entry: the first says which database, the second which user.
// They are both strings, so a swapped call compiles and asks for the wrong pair.
void TKOLVEXEngineManager::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                                    const std::string& AuthorizedUser) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->DeleteServerDatabaseUser(DatabaseName, AuthorizedUser);
}

void TKOLVEXEngineManager::GetServerProcedureNames(std::vector<std::string>& List) {
  List.clear();
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerProcedureNames(List);
}

// The description is the only output, and it stays as the caller left it when there is no
// administration.
void TKOLVEXEngineManager::GetServerProcedure(const std::string& ProcedureName,
                                              std::string& ProcedureDescription) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXEngineManager::AddServerProcedure(const std::string& ProcedureName,
                                              const std::string& ProcedureDescription) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->AddServerProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXEngineManager::ModifyServerProcedure(const std::string& ProcedureName,
                                                 const std::string& ProcedureDescription) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->ModifyServerProcedure(ProcedureName, ProcedureDescription);
}

void TKOLVEXEngineManager::DeleteServerProcedure(const std::string& ProcedureName) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->DeleteServerProcedure(ProcedureName);
}

// Works for one procedure as GetServerDatabaseUserNames does for one database, including the
// clearing before the lookup.
void TKOLVEXEngineManager::GetServerProcedureUserNames(const std::string& ProcedureName,
                                                       std::vector<std::string>& List) {
  List.clear();
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerProcedureUserNames(ProcedureName, List);
}

void TKOLVEXEngineManager::GetServerProcedureUser(const std::string& ProcedureName,
                                                  const std::string& AuthorizedUser,
                                                  uint32_t& UserRights) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerProcedureUser(ProcedureName, AuthorizedUser, UserRights);
}

// Takes the same arguments as AddServerDatabaseUser, with a procedure name in first place. Since
// the types match, calling the wrong one of the two compiles; only the method name keeps database
// and procedure rights apart.
void TKOLVEXEngineManager::AddServerProcedureUser(const std::string& ProcedureName,
                                                  const std::string& AuthorizedUser,
                                                  uint32_t RightsToAssign) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->AddServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
}

void TKOLVEXEngineManager::ModifyServerProcedureUser(const std::string& ProcedureName,
                                                     const std::string& AuthorizedUser,
                                                     uint32_t RightsToAssign) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->ModifyServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
}

void TKOLVEXEngineManager::DeleteServerProcedureUser(const std::string& ProcedureName,
                                                     const std::string& AuthorizedUser) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->DeleteServerProcedureUser(ProcedureName, AuthorizedUser);
}

void TKOLVEXEngineManager::GetServerEventNames(std::vector<std::string>& List) {
  List.clear();
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->GetServerEventNames(List);
}

// Start and end date come before start and end time, all four as double, so a mix-up among them is
// not caught by the compiler. EventLastRun is an output here and is missing from AddServerEvent
// and ModifyServerEvent, so callers cannot set it through those. Without administration no output
// is written.
void TKOLVEXEngineManager::GetServerEvent(const std::string& EventName,
                                          std::string& EventDescription, uint8_t& EventRunType,
                                          double& EventStartDate, double& EventEndDate,
                                          double& EventStartTime, double& EventEndTime,
                                          uint16_t& EventInterval, TKOLVEXAdminDays& EventDays,
                                          uint8_t& EventDayOfMonth, uint8_t& EventDayOfWeek,
                                          TKOLVEXAdminMonths& EventMonths, double& EventLastRun) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->GetServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                          EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                          EventDayOfWeek, EventMonths, EventLastRun);
}

// Takes the whole schedule in one call, whatever the run type; this level does not check which of
// the day, week and month arguments belong to EventRunType. The two sets are passed by const
// reference and so cannot be changed through this interface.
void TKOLVEXEngineManager::AddServerEvent(const std::string& EventName,
                                          const std::string& EventDescription, uint8_t EventRunType,
                                          double EventStartDate, double EventEndDate,
                                          double EventStartTime, double EventEndTime,
                                          uint16_t EventInterval, const TKOLVEXAdminDays& EventDays,
                                          uint8_t EventDayOfMonth, uint8_t EventDayOfWeek,
                                          const TKOLVEXAdminMonths& EventMonths) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->AddServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                          EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                          EventDayOfWeek, EventMonths);
}

// Has the same argument list as AddServerEvent. A new schedule field has to be added to both, and
// to GetServerEvent, or a read followed by a modify would lose it.
void TKOLVEXEngineManager::ModifyServerEvent(
    const std::string& EventName, const std::string& EventDescription, uint8_t EventRunType,
    double EventStartDate, double EventEndDate, double EventStartTime, double EventEndTime,
    uint16_t EventInterval, const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
    uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->ModifyServerEvent(EventName, EventDescription, EventRunType, EventStartDate,
                             EventEndDate, EventStartTime, EventEndTime, EventInterval, EventDays,
                             EventDayOfMonth, EventDayOfWeek, EventMonths);
}

void TKOLVEXEngineManager::DeleteServerEvent(const std::string& EventName) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr) admin->DeleteServerEvent(EventName);
}

// The two address lists are not emptied before the lookup, so without administration they and the
// other outputs keep the caller's values. Five of the outputs are uint16_t in a row, which makes
// their order the thing to check when this list is edited.
void TKOLVEXEngineManager::GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections,
                                           uint16_t& ConnectTimeout, uint16_t& DeadSessionInterval,
                                           uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                                           std::string& TempDirectory,
                                           std::vector<std::string>& AuthorizedAddresses,
                                           std::vector<std::string>& BlockedAddresses) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->GetServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                           DeadSessionExpires, MaxDeadSessions, TempDirectory, AuthorizedAddresses,
                           BlockedAddresses);
}

// Replaces the settings as one group: each value is passed every time. To change one setting, read
// the group with GetServerConfig, alter that value and send them all back in the same order.
void TKOLVEXEngineManager::ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections,
                                              uint16_t ConnectTimeout, uint16_t DeadSessionInterval,
                                              uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                                              const std::string& TempDirectory,
                                              const std::vector<std::string>& AuthorizedAddresses,
                                              const std::vector<std::string>& BlockedAddresses) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  if (admin != nullptr)
    admin->ModifyServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                              DeadSessionExpires, MaxDeadSessions, TempDirectory,
                              AuthorizedAddresses, BlockedAddresses);
}

// Returns 0 when there is no administration, and the four figures that follow do the same. To tell
// that 0 from a real answer, a caller has to check for a server first.
double TKOLVEXEngineManager::GetServerUTCDateTime() {
  TKOLVEXServerAdministration* admin = Administration(*this);
  return admin != nullptr ? admin->GetServerUTCDateTime() : 0;
}

int64_t TKOLVEXEngineManager::GetServerUpTime() {
  TKOLVEXServerAdministration* admin = Administration(*this);
  return admin != nullptr ? admin->GetServerUpTime() : 0;
}

double TKOLVEXEngineManager::GetServerMemoryUsage() {
  TKOLVEXServerAdministration* admin = Administration(*this);
  return admin != nullptr ? admin->GetServerMemoryUsage() : 0;
}

int32_t TKOLVEXEngineManager::GetServerSessionCount() {
  TKOLVEXServerAdministration* admin = Administration(*this);
  return admin != nullptr ? admin->GetServerSessionCount() : 0;
}

int32_t TKOLVEXEngineManager::GetServerConnectedSessionCount() {
  TKOLVEXServerAdministration* admin = Administration(*this);
  return admin != nullptr ? admin->GetServerConnectedSessionCount() : 0;
}

// The result tells whether the outputs can be used. Without administration it is false and none of
// them has been written, so they must not be read after a false result.
bool TKOLVEXEngineManager::GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID,
                                                double& CreatedOn, double& LastConnectedOn,
                                                std::string& UserName, std::string& UserAddress,
                                                bool& IsEncryptedSession,
                                                std::string& LastUserAddress) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  return admin != nullptr ? admin->GetServerSessionInfo(SessionNum, SessionID, CreatedOn,
                                                        LastConnectedOn, UserName, UserAddress,
                                                        IsEncryptedSession, LastUserAddress)
                          : false;
}

// Takes a session ID, whereas GetServerSessionInfo is called with a SessionNum and hands the ID
// back in its second argument; passing the number here would address another session. False also
// covers the engine without administration.
bool TKOLVEXEngineManager::DisconnectServerSession(int32_t SessionID) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  return admin != nullptr ? admin->DisconnectServerSession(SessionID) : false;
}

bool TKOLVEXEngineManager::RemoveServerSession(int32_t SessionID) {
  TKOLVEXServerAdministration* admin = Administration(*this);
  return admin != nullptr ? admin->RemoveServerSession(SessionID) : false;
}

}  // namespace kolvex
