// The administration operations of a running server (see server_admin.h).
#include "engine/server/server_admin.h"

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/text/locale.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_protocol.h"

namespace kolvex {

namespace {

// Copies the day flags into the array type that the store's AddEvent and ModifyEvent take.
// Elements are paired by index alone, and the loop runs to the size of the store's array, so Value
// must hold at least that many elements.
TKOLVEXConfigDays Days(const TKOLVEXAdminDays& Value) {
  TKOLVEXConfigDays days{};
  for (size_t i = 0; i < days.size(); ++i) days[i] = Value[i];
  return days;
}

// The counterpart of Days for the month flags. Both serve AddServerEvent and ModifyServerEvent;
// the copy in the other direction is written out in GetServerEvent, so a change in either array's
// size or order touches both places.
TKOLVEXConfigMonths Months(const TKOLVEXAdminMonths& Value) {
  TKOLVEXConfigMonths months{};
  for (size_t i = 0; i < months.size(); ++i) months[i] = Value[i];
  return months;
}

}  // namespace

// CompareNames gives 0 for a match and disregards letter case, so "MEMORY" is caught as well as
// "Memory"; a plain == would let it through. An empty name is not reserved and gives false, which
// is why AddServerDatabase tests for it separately.
bool TKOLVEXServerAdmin::ReservedDatabaseName(const std::string& DatabaseName) {
  return CompareNames(DatabaseName, "Memory") == 0 || CompareNames(DatabaseName, "Remote_Query") == 0;
}

// The single way out for a refused operation. The four names are plain strings told apart by
// position alone (user, database, procedure, event), so callers pass "" to skip a place; a name in
// the wrong place would still compile and would be reported as the wrong kind of object.
void TKOLVEXServerAdmin::Refuse(uint16_t Code, const std::string& UserName,
                                const std::string& DatabaseName, const std::string& ProcedureName,
                                const std::string& EventName) {
  ErrorContext context;
  // The remote name comes from the server itself, so a caller that talks to several servers can
  // tell which one refused.
  context.RemoteName = FServer.Name();
  context.UserName = UserName;
  context.DatabaseName = DatabaseName;
  context.ProcedureName = ProcedureName;
  context.EventName = EventName;
  // RaiseError has to leave by an exception: Refuse is declared [[noreturn]], and its callers go
  // straight on after it without a return of their own.
  FServer.Engine().RaiseError(Code, context);
}

// Makes sure the database exists before one of its user entries is touched. The store answers
// those user operations with a plain false, which the callers report as a problem with the user;
// with this test first, an unknown database is reported as KOLVEX_REMOTENODB instead.
void TKOLVEXServerAdmin::CheckDatabase(const std::string& DatabaseName) {
  // GetDatabase needs somewhere to put its answers. Only its true or false counts here, so both
  // strings are dropped.
  std::string description, path;
  if (!FServer.Configuration().GetDatabase(DatabaseName, description, path))
    Refuse(KOLVEX_REMOTENODB, "", DatabaseName);
}

// Does for procedures what CheckDatabase does for databases: it comes first in the operations on a
// procedure's users, so that a wrong procedure name is not reported as a missing or duplicate user
// entry.
void TKOLVEXServerAdmin::CheckProcedure(const std::string& ProcedureName) {
  std::string description;
  if (!FServer.Configuration().GetProcedure(ProcedureName, description))
    Refuse(KOLVEX_REMOTENOPROC, "", "", ProcedureName);
}

// --- users ------------------------------------------------------------------------------

void TKOLVEXServerAdmin::GetServerUserNames(std::vector<std::string>& List) {
  // The list is emptied first, so names the caller left in it from an earlier call cannot mix with
  // the current ones.
  List.clear();
  FServer.Configuration().GetUserList(List);
}

void TKOLVEXServerAdmin::GetServerUser(const std::string& UserName, std::string& UserPassword,
                                       std::string& UserDescription, bool& IsAdministrator,
                                       uint16_t& MaxConnections) {
  // The caller's own variables go straight to the store, so after a refusal their contents should
  // not be relied on. GetServerDatabaseUser and GetServerEvent work differently and fill locals
  // first.
  if (!FServer.Configuration().GetUser(UserName, UserPassword, UserDescription, IsAdministrator,
                                       MaxConnections))
    Refuse(KOLVEX_REMOTENOUSER, UserName);
}

void TKOLVEXServerAdmin::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                                       const std::string& UserDescription, bool IsAdministrator,
                                       uint16_t MaxConnections) {
  // A blank name is stopped here, before the store is asked, with a code of its own. Refuse does
  // not return, so AddUser is not reached; the context carries no user name because there is none
  // to give.
  if (UserName.empty()) Refuse(KOLVEX_REMOTEINVUSER);
  // A false from the store is reported as a duplicate name. Other trouble, such as a change that
  // could not be saved, comes as the store's own exception and passes through.
  if (!FServer.Configuration().AddUser(UserName, UserPassword, UserDescription, IsAdministrator,
                                       MaxConnections))
    Refuse(KOLVEX_REMOTEDUPUSER, UserName);
}

void TKOLVEXServerAdmin::ModifyServerUser(const std::string& UserName,
                                          const std::string& UserPassword,
                                          const std::string& UserDescription, bool IsAdministrator,
                                          uint16_t MaxConnections) {
  // The store has two reasons to answer false, and this flag tells them apart. It starts as false,
  // so a refusal that does not set it is reported as an unknown user.
  bool last = false;
  // The name selects the user and the other values are what he gets. For example, if the store
  // refuses to take the administrator right from the last administrator and sets last, the caller
  // sees KOLVEX_REMOTELASTADMIN; with last still false he sees KOLVEX_REMOTENOUSER.
  if (!FServer.Configuration().ModifyUser(UserName, UserPassword, UserDescription, IsAdministrator,
                                          MaxConnections, &last))
    Refuse(last ? KOLVEX_REMOTELASTADMIN : KOLVEX_REMOTENOUSER, UserName);
}

void TKOLVEXServerAdmin::ModifyServerUserPassword(const std::string& UserName,
                                                  const std::string& UserPassword) {
  // Needs no flag for the last administrator, unlike ModifyServerUser, because the administrator
  // right is not among the values passed. A false therefore has one reading, an unknown user.
  if (!FServer.Configuration().ModifyUserPassword(UserName, UserPassword))
    Refuse(KOLVEX_REMOTENOUSER, UserName);
}

// The order matters: the store deletes the user first and the sessions go afterwards. When the
// store refuses, Refuse leaves the method before RemoveUserSessions, so the last administrator
// keeps his open connections along with his entry.
void TKOLVEXServerAdmin::DeleteServerUser(const std::string& UserName) {
  bool last = false;
  if (!FServer.Configuration().DeleteUser(UserName, &last))
    Refuse(last ? KOLVEX_REMOTELASTADMIN : KOLVEX_REMOTENOUSER, UserName);
  // A deleted user is nobody: what his open connections hold (a transaction, record and
  // table locks) goes back now, not when his program is closed.
  FServer.RemoveUserSessions(UserName);
}

// --- databases -----------------------------------------------------------------------------

void TKOLVEXServerAdmin::GetServerDatabaseNames(std::vector<std::string>& List) {
  List.clear();
  // Asks for the names of all databases, with no user or rights passed along to narrow the list.
  FServer.Configuration().GetAllDatabaseList(List);
}

void TKOLVEXServerAdmin::GetServerDatabase(const std::string& DatabaseName,
                                           std::string& DatabaseDescription,
                                           std::string& ServerPath) {
  if (!FServer.Configuration().GetDatabase(DatabaseName, DatabaseDescription, ServerPath))
    Refuse(KOLVEX_REMOTENODB, "", DatabaseName);
}

void TKOLVEXServerAdmin::AddServerDatabase(const std::string& DatabaseName,
                                           const std::string& DatabaseDescription,
                                           const std::string& ServerPath) {
  // Both tests come before the store is asked and share one code. A request for "remote_query",
  // for example, ends here with KOLVEX_REMOTEINVDB and the name in the context, whether or not the
  // store has an entry of that name.
  if (DatabaseName.empty() || ReservedDatabaseName(DatabaseName))
    Refuse(KOLVEX_REMOTEINVDB, "", DatabaseName);
  // Separates the two reasons for a false: set, the path was the trouble and the error is
  // KOLVEX_REMOTEINVDB; left false, the name is taken and the error is KOLVEX_REMOTEDUPDB.
  bool directoryError = false;
  if (!FServer.Configuration().AddDatabase(DatabaseName, DatabaseDescription, ServerPath,
                                           directoryError))
    Refuse(directoryError ? KOLVEX_REMOTEINVDB : KOLVEX_REMOTEDUPDB, "", DatabaseName);
}

void TKOLVEXServerAdmin::ModifyServerDatabase(const std::string& DatabaseName,
                                              const std::string& DatabaseDescription,
                                              const std::string& ServerPath) {
  // The same flag as in AddServerDatabase, but here a false without it means that no database has
  // this name, so the second code is KOLVEX_REMOTENODB.
  bool directoryError = false;
  if (!FServer.Configuration().ModifyDatabase(DatabaseName, DatabaseDescription, ServerPath,
                                              directoryError))
    Refuse(directoryError ? KOLVEX_REMOTEINVDB : KOLVEX_REMOTENODB, "", DatabaseName);
}

void TKOLVEXServerAdmin::DeleteServerDatabase(const std::string& DatabaseName) {
  // Acts on the entry in the configuration. A second delete of the same name finds nothing and is
  // refused with KOLVEX_REMOTENODB rather than passed over in silence.
  if (!FServer.Configuration().DeleteDatabase(DatabaseName))
    Refuse(KOLVEX_REMOTENODB, "", DatabaseName);
}

void TKOLVEXServerAdmin::GetServerDatabaseUserNames(const std::string& DatabaseName,
                                                    std::vector<std::string>& List) {
  List.clear();
  // CheckDatabase is not needed first: no user is named, so a false from the store can only be put
  // down to the database itself. The list was emptied before this call, so a refusal does not
  // leave the names of another database in it.
  if (!FServer.Configuration().GetDatabaseUserList(DatabaseName, List))
    Refuse(KOLVEX_REMOTENODB, "", DatabaseName);
}

void TKOLVEXServerAdmin::GetServerDatabaseUser(const std::string& DatabaseName,
                                               const std::string& AuthorizedUser,
                                               uint32_t& UserRights) {
  // Has to come before the lookup of the user. With both names unknown the caller gets
  // KOLVEX_REMOTENODB; without this line he would get KOLVEX_REMOTENODBUSER and look for the
  // mistake in the wrong place.
  CheckDatabase(DatabaseName);
  // The store writes into its own rights type, while the caller holds a uint32_t. The local
  // bridges the two, and UserRights is assigned only after success, so a refusal leaves the
  // caller's value as it was.
  TDatabaseRights rights = 0;
  if (!FServer.Configuration().GetDatabaseUser(DatabaseName, AuthorizedUser, rights))
    Refuse(KOLVEX_REMOTENODBUSER, AuthorizedUser, DatabaseName);
  UserRights = rights;
}

void TKOLVEXServerAdmin::AddServerDatabaseUser(const std::string& DatabaseName,
                                               const std::string& AuthorizedUser,
                                               uint32_t RightsToAssign) {
  CheckDatabase(DatabaseName);
  // With the database already checked, a false is reported as a user who has an entry there
  // already. To change the rights of such a user, the caller goes through
  // ModifyServerDatabaseUser.
  if (!FServer.Configuration().AddDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign))
    Refuse(KOLVEX_REMOTEDUPDBUSER, AuthorizedUser, DatabaseName);
}

void TKOLVEXServerAdmin::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser,
                                                  uint32_t RightsToAssign) {
  CheckDatabase(DatabaseName);
  // The reverse of adding: here the entry must exist already, and a false is reported as a user
  // without one. The rights given are passed on as a whole value, not merged here with the ones
  // held before.
  if (!FServer.Configuration().ModifyDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign))
    Refuse(KOLVEX_REMOTENODBUSER, AuthorizedUser, DatabaseName);
}

void TKOLVEXServerAdmin::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser) {
  CheckDatabase(DatabaseName);
  // Both names go into the context, since an entry is identified by the pair: the same user can be
  // listed under one database and not under another.
  if (!FServer.Configuration().DeleteDatabaseUser(DatabaseName, AuthorizedUser))
    Refuse(KOLVEX_REMOTENODBUSER, AuthorizedUser, DatabaseName);
}

// --- procedures ------------------------------------------------------------------------------

void TKOLVEXServerAdmin::GetServerProcedureNames(std::vector<std::string>& List) {
  List.clear();
  FServer.Configuration().GetAllProcedureList(List);
}

void TKOLVEXServerAdmin::GetServerProcedure(const std::string& ProcedureName,
                                            std::string& ProcedureDescription) {
  // The empty third argument in the refusal below keeps the procedure name out of the database's
  // place in the context.
  if (!FServer.Configuration().GetProcedure(ProcedureName, ProcedureDescription))
    Refuse(KOLVEX_REMOTENOPROC, "", "", ProcedureName);
}

void TKOLVEXServerAdmin::AddServerProcedure(const std::string& ProcedureName,
                                            const std::string& ProcedureDescription) {
  // A blank procedure name gets its own code and an empty context, as a blank user name does in
  // AddServerUser. No reserved names are tested for here, unlike for databases.
  if (ProcedureName.empty()) Refuse(KOLVEX_REMOTEINVPROC);
  if (!FServer.Configuration().AddProcedure(ProcedureName, ProcedureDescription))
    Refuse(KOLVEX_REMOTEDUPPROC, "", "", ProcedureName);
}

void TKOLVEXServerAdmin::ModifyServerProcedure(const std::string& ProcedureName,
                                               const std::string& ProcedureDescription) {
  // The name only selects the entry and the description is what changes, so a procedure cannot be
  // renamed through this call.
  if (!FServer.Configuration().ModifyProcedure(ProcedureName, ProcedureDescription))
    Refuse(KOLVEX_REMOTENOPROC, "", "", ProcedureName);
}

void TKOLVEXServerAdmin::DeleteServerProcedure(const std::string& ProcedureName) {
  if (!FServer.Configuration().DeleteProcedure(ProcedureName))
    Refuse(KOLVEX_REMOTENOPROC, "", "", ProcedureName);
}

void TKOLVEXServerAdmin::GetServerProcedureUserNames(const std::string& ProcedureName,
                                                     std::vector<std::string>& List) {
  List.clear();
  // As with the user list of a database, the store's false already means an unknown procedure, so
  // CheckProcedure would only repeat the lookup.
  if (!FServer.Configuration().GetProcedureUserList(ProcedureName, List))
    Refuse(KOLVEX_REMOTENOPROC, "", "", ProcedureName);
}

void TKOLVEXServerAdmin::GetServerProcedureUser(const std::string& ProcedureName,
                                                const std::string& AuthorizedUser,
                                                uint32_t& UserRights) {
  // Checked first so that a false from GetProcedureUser can be read as a missing user entry and
  // nothing else.
  CheckProcedure(ProcedureName);
  // A local of the store's procedure rights type, copied out only once the lookup has succeeded;
  // after a refusal UserRights still holds what the caller put there.
  TProcedureRights rights = 0;
  if (!FServer.Configuration().GetProcedureUser(ProcedureName, AuthorizedUser, rights))
    Refuse(KOLVEX_REMOTENOPROCUSER, AuthorizedUser, "", ProcedureName);
  UserRights = rights;
}

void TKOLVEXServerAdmin::AddServerProcedureUser(const std::string& ProcedureName,
                                                const std::string& AuthorizedUser,
                                                uint32_t RightsToAssign) {
  CheckProcedure(ProcedureName);
  // A false here is reported as KOLVEX_REMOTEDUPPROCUSER, while the same answer in the modify and
  // delete operations is reported as KOLVEX_REMOTENOPROCUSER: the meaning of the store's false
  // depends on the operation.
  if (!FServer.Configuration().AddProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign))
    Refuse(KOLVEX_REMOTEDUPPROCUSER, AuthorizedUser, "", ProcedureName);
}

void TKOLVEXServerAdmin::ModifyServerProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   uint32_t RightsToAssign) {
  CheckProcedure(ProcedureName);
  if (!FServer.Configuration().ModifyProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign))
    Refuse(KOLVEX_REMOTENOPROCUSER, AuthorizedUser, "", ProcedureName);
}

void TKOLVEXServerAdmin::DeleteServerProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser) {
  // Without this test, deleting a user of an unknown procedure would be reported as a missing user
  // entry.
  CheckProcedure(ProcedureName);
  if (!FServer.Configuration().DeleteProcedureUser(ProcedureName, AuthorizedUser))
    Refuse(KOLVEX_REMOTENOPROCUSER, AuthorizedUser, "", ProcedureName);
}

// --- scheduled events ------------------------------------------------------------------------

void TKOLVEXServerAdmin::GetServerEventNames(std::vector<std::string>& List) {
  List.clear();
  FServer.Configuration().GetEventList(List);
}

// Fetches the event into locals of the store's types and copies them out only after success. A
// refusal therefore leaves all of the caller's variables untouched, and no caller sees a
// half-filled event.
void TKOLVEXServerAdmin::GetServerEvent(const std::string& EventName, std::string& EventDescription,
                                        uint8_t& EventRunType, double& EventStartDate,
                                        double& EventEndDate, double& EventStartTime,
                                        double& EventEndTime, uint16_t& EventInterval,
                                        TKOLVEXAdminDays& EventDays, uint8_t& EventDayOfMonth,
                                        uint8_t& EventDayOfWeek, TKOLVEXAdminMonths& EventMonths,
                                        double& EventLastRun) {
  std::string description;
  // The store fills references to its own enum types, and a uint8_t reference cannot stand in for
  // one. The starting values of these locals only keep them defined; a successful GetEvent
  // replaces them before they are used.
  TEventRunType runType = rtOnce;
  double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = 0;
  uint16_t interval = 0;
  TKOLVEXConfigDays days{};
  TEventDayOfMonth dayOfMonth = md1st;
  TEventDayOfWeek dayOfWeek = wdSunday;
  TKOLVEXConfigMonths months{};
  bool inProgress = false;  // the server's own business, not handed out
  if (!FServer.Configuration().GetEvent(EventName, description, runType, startDate, endDate,
                                        startTime, endTime, interval, days, dayOfMonth, dayOfWeek,
                                        months, lastRun, inProgress))
    Refuse(KOLVEX_REMOTENOEVENT, "", "", "", EventName);
  EventDescription = description;
  // The enum value becomes its number here. AddServerEvent and ModifyServerEvent turn the number
  // back with a cast, so the values of the store's enums are part of what callers exchange and
  // cannot be renumbered freely.
  EventRunType = runType;
  EventStartDate = startDate;
  EventEndDate = endDate;
  EventStartTime = startTime;
  EventEndTime = endTime;
  EventInterval = interval;
  // Runs to the size of the store's array, so the administration array must be at least as long;
  // the same holds for the months below.
  for (size_t i = 0; i < days.size(); ++i) EventDays[i] = days[i];
  EventDayOfMonth = dayOfMonth;
  EventDayOfWeek = dayOfWeek;
  for (size_t i = 0; i < months.size(); ++i) EventMonths[i] = months[i];
  EventLastRun = lastRun;
}

void TKOLVEXServerAdmin::AddServerEvent(const std::string& EventName,
                                        const std::string& EventDescription, uint8_t EventRunType,
                                        double EventStartDate, double EventEndDate,
                                        double EventStartTime, double EventEndTime,
                                        uint16_t EventInterval, const TKOLVEXAdminDays& EventDays,
                                        uint8_t EventDayOfMonth, uint8_t EventDayOfWeek,
                                        const TKOLVEXAdminMonths& EventMonths) {
  // A blank event name is stopped before any conversion is made or the store is asked.
  if (EventName.empty()) Refuse(KOLVEX_REMOTEINVEVENT);
  // The numbers are cast to the store's enum types and the flags converted by Days and Months. The
  // last run time and the in-progress mark that GetEvent reports are not among the arguments, so a
  // caller cannot set them through this call.
  if (!FServer.Configuration().AddEvent(
          EventName, EventDescription, TEventRunType(EventRunType), EventStartDate, EventEndDate,
          EventStartTime, EventEndTime, EventInterval, Days(EventDays),
          TEventDayOfMonth(EventDayOfMonth), TEventDayOfWeek(EventDayOfWeek), Months(EventMonths)))
    Refuse(KOLVEX_REMOTEDUPEVENT, "", "", "", EventName);
}

void TKOLVEXServerAdmin::ModifyServerEvent(const std::string& EventName,
                                           const std::string& EventDescription,
                                           uint8_t EventRunType, double EventStartDate,
                                           double EventEndDate, double EventStartTime,
                                           double EventEndTime, uint16_t EventInterval,
                                           const TKOLVEXAdminDays& EventDays,
                                           uint8_t EventDayOfMonth, uint8_t EventDayOfWeek,
                                           const TKOLVEXAdminMonths& EventMonths) {
  // The full schedule is passed, not only what changed; a caller who wants to move just the start
  // time can read the rest with GetServerEvent first. A blank name has no test of its own here and
  // goes to the store like any other.
  if (!FServer.Configuration().ModifyEvent(
          EventName, EventDescription, TEventRunType(EventRunType), EventStartDate, EventEndDate,
          EventStartTime, EventEndTime, EventInterval, Days(EventDays),
          TEventDayOfMonth(EventDayOfMonth), TEventDayOfWeek(EventDayOfWeek), Months(EventMonths)))
    Refuse(KOLVEX_REMOTENOEVENT, "", "", "", EventName);
}

void TKOLVEXServerAdmin::DeleteServerEvent(const std::string& EventName) {
  // The event name is the fourth name of Refuse, so the three places before it are filled with "".
  if (!FServer.Configuration().DeleteEvent(EventName))
    Refuse(KOLVEX_REMOTENOEVENT, "", "", "", EventName);
}

// --- settings ------------------------------------------------------------------------------

void TKOLVEXServerAdmin::GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections,
                                         uint16_t& ConnectTimeout, uint16_t& DeadSessionInterval,
                                         uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                                         std::string& TempDirectory,
                                         std::vector<std::string>& AuthorizedAddresses,
                                         std::vector<std::string>& BlockedAddresses) {
  // There is no refusal here: the settings exist once per server, so no name can be wrong.
  FServer.Configuration().GetServer(DenyLogins, MaxConnections, ConnectTimeout,
                                    DeadSessionInterval, DeadSessionExpires, MaxDeadSessions,
                                    TempDirectory, AuthorizedAddresses, BlockedAddresses);
}

void TKOLVEXServerAdmin::ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections,
                                            uint16_t ConnectTimeout, uint16_t DeadSessionInterval,
                                            uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                                            const std::string& TempDirectory,
                                            const std::vector<std::string>& AuthorizedAddresses,
                                            const std::vector<std::string>& BlockedAddresses) {
  // The store keeps each setting within its bounds, as it does for the file.
  // The store keeps the new settings even when it cannot save them (9218): the sweep
  // follows what the server now runs with, and the store's error passes on.
  auto timerFollows = [this] {
    // Reads the interval back from the store instead of using the DeadSessionInterval argument,
    // because the store may have brought that value within its bounds. Widening to uint32_t comes
    // before the multiplication: 30 gives 30000, and even the largest uint16_t, 65535, gives
    // 65535000, which fits.
    FServer.SetDeadSessionTimerInterval(uint32_t(FServer.Configuration().DeadSessionInterval()) *
                                        1000);
  };
  try {
    // May throw after the new settings are already in force, which is why the call is wrapped. The
    // timer is set only afterwards, since before this call the store would still give the old
    // interval.
    FServer.Configuration().ModifyServer(DenyLogins, MaxConnections, ConnectTimeout,
                                         DeadSessionInterval, DeadSessionExpires, MaxDeadSessions,
                                         TempDirectory, AuthorizedAddresses, BlockedAddresses);
  } catch (...) {
    // Comes before the error is passed on. Without it the sweep would keep its old interval while
    // the store already reports the new one. If the store changed nothing before it threw, this
    // sets the interval the store still has.
    timerFollows();
    // A bare throw passes on the same exception, so the caller sees the store's own error code and
    // context.
    throw;
  }
  // The path without an error. The step is written twice because C++ has no finally; both paths
  // must end with the timer and the store in agreement.
  timerFollows();
}

uint32_t TKOLVEXServerAdmin::GetServerLoginTimeout() {
  // Kept apart from GetServerConfig, which does not include this value.
  return FServer.Configuration().LoginTimeout();
}

void TKOLVEXServerAdmin::ModifyServerLoginTimeout(uint32_t Milliseconds) {
  // The value given may be adjusted to the store's bounds, so a caller who needs the one in force
  // reads it back with GetServerLoginTimeout. No timer has to be set again here, unlike after
  // ModifyServerConfig.
  FServer.Configuration().ModifyLoginTimeout(Milliseconds);
}

// --- clocks and sessions ---------------------------------------------------------------------

double TKOLVEXServerAdmin::GetServerUTCDateTime() { return FServer.GetUTCDateTime(); }
// This and its neighbours ask the running server, not its configuration, so the answer can differ
// from one call to the next without any administration change.
int64_t TKOLVEXServerAdmin::GetServerUpTime() { return FServer.GetUpTime(); }
double TKOLVEXServerAdmin::GetServerMemoryUsage() { return FServer.GetMemoryUsage(); }
int32_t TKOLVEXServerAdmin::GetServerSessionCount() { return FServer.GetServerSessionCount(); }
// Counts connected sessions only, while GetServerSessionCount asks for the count without that
// condition: a session can outlast its connection.
int32_t TKOLVEXServerAdmin::GetServerConnectedSessionCount() {
  return FServer.GetConnectedServerSessionCount();
}

bool TKOLVEXServerAdmin::GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID,
                                              double& CreatedOn, double& LastConnectedOn,
                                              std::string& UserName, std::string& UserAddress,
                                              bool& IsEncryptedSession,
                                              std::string& LastUserAddress) {
  // SessionNum goes in and SessionID comes out. The manager's answer is handed back as it is: a
  // false does not become an engine error here, so the caller must test it before using the other
  // values.
  return FServer.GetServerSessionInfo(SessionNum, SessionID, CreatedOn, LastConnectedOn, UserName,
                                      UserAddress, IsEncryptedSession, LastUserAddress);
}

bool TKOLVEXServerAdmin::DisconnectServerSession(int32_t SessionID) {
  // Takes the SessionID that GetServerSessionInfo gave, not the SessionNum used to ask for it.
  // Both are int32_t, so the compiler does not catch a mix-up.
  return FServer.DisconnectServerSession(SessionID);
}

bool TKOLVEXServerAdmin::RemoveServerSession(int32_t SessionID) {
  // Separate from disconnecting: this asks the manager to remove the session itself. As there, the
  // outcome is the returned bool and not a raised error.
  return FServer.RemoveServerSession(SessionID);
}

}  // namespace kolvex
