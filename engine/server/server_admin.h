// The administration of a running server over its configuration store and server
// manager: what the admin connections (admin_thread.cpp) and the host program through
// the engine manager both call. Each operation checks what the store cannot (a blank
// name, a reserved database name, an owner that must exist), runs the store's operation
// and turns its refusal into the engine error of the refusal, with the server's name as
// the remote name and the names involved as the context. The store's own 9218 (a change
// made but not saved) passes to the caller.
#pragma once

#include "engine/core/remote/server_administration.h"

namespace kolvex {

// A forward declaration is enough because the class holds only a reference; the full type is
// needed in the .cpp file, where its methods are called.
class TKOLVEXServerManager;

// Holds no settings or results of its own, so two objects over the same server manager see and
// change the same configuration. Operations on users, databases, procedures, events and settings
// go to the store and fail with an engine error; those on clocks and sessions go to the manager
// and hand back its result. It takes no lock of its own.
class TKOLVEXServerAdmin final : public TKOLVEXServerAdministration {
 public:
  // Keeps a reference, not a copy, so the server manager must outlive this object. The constructor
  // is explicit, so a manager is not turned into an administration object by accident.
  explicit TKOLVEXServerAdmin(TKOLVEXServerManager& Server) : FServer(Server) {}

  // "Memory" and "Remote_Query" (in any letter case) name the engine's own databases.
  static bool ReservedDatabaseName(const std::string& DatabaseName);

  void GetServerUserNames(std::vector<std::string>& List) override;
  // The values arrive through the reference parameters and count only if the call returns; an
  // unknown user ends in an error.
  void GetServerUser(const std::string& UserName, std::string& UserPassword,
                     std::string& UserDescription, bool& IsAdministrator,
                     uint16_t& MaxConnections) override;
  // Refuses a blank name and a name already in use, with a different code for each.
  void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator,
                     uint16_t MaxConnections) override;
  // Passes on all values of the user, the password included. A caller who wants to change only
  // that password has ModifyServerUserPassword. Taking the right from the last administrator has
  // its own refusal.
  void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator,
                        uint16_t MaxConnections) override;
  void ModifyServerUserPassword(const std::string& UserName,
                                const std::string& UserPassword) override;
  // Reaches beyond the configuration: after the deletion the user's open sessions are removed as
  // well. A refused deletion leaves them alone.
  void DeleteServerUser(const std::string& UserName) override;

  void GetServerDatabaseNames(std::vector<std::string>& List) override;
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath) override;
  // The only operation here that applies ReservedDatabaseName, since it is the one that brings a
  // new database name in.
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath) override;
  // The name selects the database; description and path are replaced. An unusable path and an
  // unknown name are told apart by the error code.
  void ModifyServerDatabase(const std::string& DatabaseName,
                            const std::string& DatabaseDescription,
                            const std::string& ServerPath) override;
  void DeleteServerDatabase(const std::string& DatabaseName) override;
  void GetServerDatabaseUserNames(const std::string& DatabaseName,
                                  std::vector<std::string>& List) override;
  // The database is checked before the user, so with both unknown the error names the database as
  // the cause. UserRights is written only on success.
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             uint32_t& UserRights) override;
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             uint32_t RightsToAssign) override;
  // Needs an existing entry for the user, while AddServerDatabaseUser needs there to be none.
  // Neither falls back on the other, so the caller must know which case he has.
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                uint32_t RightsToAssign) override;
  void DeleteServerDatabaseUser(const std::string& DatabaseName,
                                const std::string& AuthorizedUser) override;

  void GetServerProcedureNames(std::vector<std::string>& List) override;
  void GetServerProcedure(const std::string& ProcedureName,
                          std::string& ProcedureDescription) override;
  // A blank name and a duplicate are refused with separate codes.
  void AddServerProcedure(const std::string& ProcedureName,
                          const std::string& ProcedureDescription) override;
  void ModifyServerProcedure(const std::string& ProcedureName,
                             const std::string& ProcedureDescription) override;
  void DeleteServerProcedure(const std::string& ProcedureName) override;
  void GetServerProcedureUserNames(const std::string& ProcedureName,
                                   std::vector<std::string>& List) override;
  // Follows the same pattern as the database users: the procedure first, then the user, and
  // UserRights only on success.
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              uint32_t& UserRights) override;
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              uint32_t RightsToAssign) override;
  void ModifyServerProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser,
                                 uint32_t RightsToAssign) override;
  void DeleteServerProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser) override;

  void GetServerEventNames(std::vector<std::string>& List) override;
  // Days, months and the enum values are handed over in plain administration types, so callers do
  // not depend on the store's types. All outputs keep their old values if the event is unknown.
  void GetServerEvent(const std::string& EventName, std::string& EventDescription,
                      uint8_t& EventRunType, double& EventStartDate, double& EventEndDate,
                      double& EventStartTime, double& EventEndTime, uint16_t& EventInterval,
                      TKOLVEXAdminDays& EventDays, uint8_t& EventDayOfMonth,
                      uint8_t& EventDayOfWeek, TKOLVEXAdminMonths& EventMonths,
                      double& EventLastRun) override;
  // Takes the same values as GetServerEvent gives, except the last run time, which can be read but
  // not set.
  void AddServerEvent(const std::string& EventName, const std::string& EventDescription,
                      uint8_t EventRunType, double EventStartDate, double EventEndDate,
                      double EventStartTime, double EventEndTime, uint16_t EventInterval,
                      const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
                      uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths) override;
  // Replaces the whole schedule of an existing event, so values read with GetServerEvent can be
  // altered and passed back. An unknown name is an error, not a new event.
  void ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                         uint8_t EventRunType, double EventStartDate, double EventEndDate,
                         double EventStartTime, double EventEndTime, uint16_t EventInterval,
                         const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
                         uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths) override;
  void DeleteServerEvent(const std::string& EventName) override;

  void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                       uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                       uint16_t& MaxDeadSessions, std::string& TempDirectory,
                       std::vector<std::string>& AuthorizedAddresses,
                       std::vector<std::string>& BlockedAddresses) override;
  // Also sets the timer of the dead session sweep, even when the store throws because it could not
  // save. An error from this call therefore does not prove that the old settings are still in
  // force.
  void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                          uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                          uint16_t MaxDeadSessions, const std::string& TempDirectory,
                          const std::vector<std::string>& AuthorizedAddresses,
                          const std::vector<std::string>& BlockedAddresses) override;
  // The login time-out in milliseconds (server_config.h), kept within its bounds.
  uint32_t GetServerLoginTimeout();
  // Neither this nor its getter is an override, so they cannot be called through a
  // TKOLVEXServerAdministration reference; the caller needs this class itself.
  void ModifyServerLoginTimeout(uint32_t Milliseconds);

  double GetServerUTCDateTime() override;
  int64_t GetServerUpTime() override;
  double GetServerMemoryUsage() override;
  int32_t GetServerSessionCount() override;
  int32_t GetServerConnectedSessionCount() override;
  // Looks a session up by SessionNum and reports its SessionID, which is what the two operations
  // below take. A false is an ordinary result and raises nothing.
  bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                            double& LastConnectedOn, std::string& UserName,
                            std::string& UserAddress, bool& IsEncryptedSession,
                            std::string& LastUserAddress) override;
  // The returned bool is the only sign of failure, so a caller that ignores it does not learn that
  // nothing was done.
  bool DisconnectServerSession(int32_t SessionID) override;
  bool RemoveServerSession(int32_t SessionID) override;

 private:
  // Raises Code with the server's name and the names given (empty ones do not apply).
  [[noreturn]] void Refuse(uint16_t Code, const std::string& UserName = "",
                           const std::string& DatabaseName = "",
                           const std::string& ProcedureName = "",
                           const std::string& EventName = "");
  // Returns quietly if the database exists and otherwise does not return, so code after the call
  // can take its existence as given.
  void CheckDatabase(const std::string& DatabaseName);
  // The same contract as CheckDatabase, for the procedure name.
  void CheckProcedure(const std::string& ProcedureName);

  // Not owned. It leads to the configuration store, the engine that raises errors, and the
  // sessions.
  TKOLVEXServerManager& FServer;
};

}  // namespace kolvex
