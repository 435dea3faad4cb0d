// The administration of a server engine's own server, as the engine manager reaches it:
// users, databases and procedures with the users they admit, scheduled events, settings,
// clocks and sessions. The server subsystem implements it over its configuration store
// and server manager and hands it to the engine through TKOLVEXEngineParts, so that the
// engine core needs nothing of the server.
//
// Every operation raises the engine error of the refusal (11290 to 11307) with the
// server's name as the remote name; a configuration change that could not be saved
// raises 9218 after the change was made in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kolvex {

using TKOLVEXAdminDays = std::array<bool, 7>;     // Sunday first
using TKOLVEXAdminMonths = std::array<bool, 12>;  // January first

// Stateless interface: a caller lists the names of one kind of object, then hands a name back to
// read, change or delete that entry. Reads deliver through reference parameters and, outside the
// clock and session group, the methods return void, so a refusal reaches the caller only as an
// exception. Databases and procedures have a second level, keyed by the owner's name plus a user
// name, which holds a 32-bit rights value. Sessions are instead counted, looked up by number, and
// then acted on by the ID the lookup delivers.
class TKOLVEXServerAdministration {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to this interface;
  // without it such a delete would be undefined behaviour.
  virtual ~TKOLVEXServerAdministration() = default;

  // --- users ------------------------------------------------------------------------
  virtual void GetServerUserNames(std::vector<std::string>& List) = 0;
  // UserName selects the entry and the other four parameters are outputs. The password is among
  // them, so together they make up the full argument set of ModifyServerUser.
  virtual void GetServerUser(const std::string& UserName, std::string& UserPassword,
                             std::string& UserDescription, bool& IsAdministrator,
                             uint16_t& MaxConnections) = 0;
  // MaxConnections holds 0 to 65535. A wider integer converted to it is reduced modulo 65536
  // before the implementation sees it: 70000 arrives as 4464.
  virtual void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                             const std::string& UserDescription, bool IsAdministrator,
                             uint16_t MaxConnections) = 0;
  // The name is only the key, with no parameter for a new one, so this call cannot rename. Every
  // other value is passed each time: to raise MaxConnections from 5 to 10, read the entry with
  // GetServerUser first and pass the other three back as they were.
  virtual void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                                const std::string& UserDescription, bool IsAdministrator,
                                uint16_t MaxConnections) = 0;
  // Carries the password alone, so the caller need not read the other values first and cannot
  // overwrite them with older copies.
  virtual void ModifyServerUserPassword(const std::string& UserName,
                                        const std::string& UserPassword) = 0;
  virtual void DeleteServerUser(const std::string& UserName) = 0;

  // --- databases --------------------------------------------------------------------
  virtual void GetServerDatabaseNames(std::vector<std::string>& List) = 0;
  virtual void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                 std::string& ServerPath) = 0;
  // No users are passed here; they are admitted one at a time through AddServerDatabaseUser, which
  // needs this database's name.
  virtual void AddServerDatabase(const std::string& DatabaseName,
                                 const std::string& DatabaseDescription,
                                 const std::string& ServerPath) = 0;
  // Description and path are adjacent strings of the same type, so swapping them compiles without
  // a warning.
  virtual void ModifyServerDatabase(const std::string& DatabaseName,
                                    const std::string& DatabaseDescription,
                                    const std::string& ServerPath) = 0;
  virtual void DeleteServerDatabase(const std::string& DatabaseName) = 0;
  // Delivers names without rights. Showing a database with three users and their rights takes four
  // calls: this one, then GetServerDatabaseUser for each name.
  virtual void GetServerDatabaseUserNames(const std::string& DatabaseName,
                                          std::vector<std::string>& List) = 0;
  virtual void GetServerDatabaseUser(const std::string& DatabaseName,
                                     const std::string& AuthorizedUser, uint32_t& UserRights) = 0;
  virtual void AddServerDatabaseUser(const std::string& DatabaseName,
                                     const std::string& AuthorizedUser,
                                     uint32_t RightsToAssign) = 0;
  // There is no separate call to grant or revoke part of the rights. To alter part of the value,
  // start from what GetServerDatabaseUser delivers.
  virtual void ModifyServerDatabaseUser(const std::string& DatabaseName,
                                        const std::string& AuthorizedUser,
                                        uint32_t RightsToAssign) = 0;
  virtual void DeleteServerDatabaseUser(const std::string& DatabaseName,
                                        const std::string& AuthorizedUser) = 0;

  // --- procedures -------------------------------------------------------------------
  virtual void GetServerProcedureNames(std::vector<std::string>& List) = 0;
  virtual void GetServerProcedure(const std::string& ProcedureName,
                                  std::string& ProcedureDescription) = 0;
  virtual void AddServerProcedure(const std::string& ProcedureName,
                                  const std::string& ProcedureDescription) = 0;
  // The description is the only property that can change here; the users' rights have their own
  // calls below.
  virtual void ModifyServerProcedure(const std::string& ProcedureName,
                                     const std::string& ProcedureDescription) = 0;
  virtual void DeleteServerProcedure(const std::string& ProcedureName) = 0;
  virtual void GetServerProcedureUserNames(const std::string& ProcedureName,
                                           std::vector<std::string>& List) = 0;
  // Rights are read per pair of procedure and user, so the same user can hold different values on
  // two procedures.
  virtual void GetServerProcedureUser(const std::string& ProcedureName,
                                      const std::string& AuthorizedUser, uint32_t& UserRights) = 0;
  virtual void AddServerProcedureUser(const std::string& ProcedureName,
                                      const std::string& AuthorizedUser,
                                      uint32_t RightsToAssign) = 0;
  virtual void ModifyServerProcedureUser(const std::string& ProcedureName,
                                         const std::string& AuthorizedUser,
                                         uint32_t RightsToAssign) = 0;
  virtual void DeleteServerProcedureUser(const std::string& ProcedureName,
                                         const std::string& AuthorizedUser) = 0;

  // --- scheduled events (run type, day of month and day of week as their byte codes) ----
  virtual void GetServerEventNames(std::vector<std::string>& List) = 0;
  // EventLastRun is delivered only here; the add and modify calls have no parameter for it. The
  // flag arrays count from zero: Wednesday is EventDays[3] and June is EventMonths[5].
  virtual void GetServerEvent(const std::string& EventName, std::string& EventDescription,
                              uint8_t& EventRunType, double& EventStartDate, double& EventEndDate,
                              double& EventStartTime, double& EventEndTime,
                              uint16_t& EventInterval, TKOLVEXAdminDays& EventDays,
                              uint8_t& EventDayOfMonth, uint8_t& EventDayOfWeek,
                              TKOLVEXAdminMonths& EventMonths, double& EventLastRun) = 0;
  // The four doubles go in the order start date, end date, start time, end time. They share one
  // type, as do the byte codes, so the compiler does not catch a wrong order.
  virtual void AddServerEvent(const std::string& EventName, const std::string& EventDescription,
                              uint8_t EventRunType, double EventStartDate, double EventEndDate,
                              double EventStartTime, double EventEndTime, uint16_t EventInterval,
                              const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
                              uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths) = 0;
  // Takes the whole definition, both flag arrays included. Moving an event from Monday to Tuesday
  // means reading it, clearing EventDays[1], setting EventDays[2] and passing everything back.
  virtual void ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                                 uint8_t EventRunType, double EventStartDate, double EventEndDate,
                                 double EventStartTime, double EventEndTime,
                                 uint16_t EventInterval, const TKOLVEXAdminDays& EventDays,
                                 uint8_t EventDayOfMonth, uint8_t EventDayOfWeek,
                                 const TKOLVEXAdminMonths& EventMonths) = 0;
  virtual void DeleteServerEvent(const std::string& EventName) = 0;

  // --- settings ---------------------------------------------------------------------
  // The two lists are replaced.
  virtual void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections,
                               uint16_t& ConnectTimeout, uint16_t& DeadSessionInterval,
                               uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                               std::string& TempDirectory,
                               std::vector<std::string>& AuthorizedAddresses,
                               std::vector<std::string>& BlockedAddresses) = 0;
  // A time-out below 60 seconds is stored as 60; the dead-session sweep takes the new
  // interval at once.
  virtual void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections,
                                  uint16_t ConnectTimeout, uint16_t DeadSessionInterval,
                                  uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                                  const std::string& TempDirectory,
                                  const std::vector<std::string>& AuthorizedAddresses,
                                  const std::vector<std::string>& BlockedAddresses) = 0;

  // --- clocks and main-server sessions ------------------------------------------------
  virtual double GetServerUTCDateTime() = 0;
  virtual int64_t GetServerUpTime() = 0;
  virtual double GetServerMemoryUsage() = 0;
  virtual int32_t GetServerSessionCount() = 0;
  // A session can outlive its connection, since a client reconnects under the ID it already has,
  // so this count can be lower than GetServerSessionCount.
  virtual int32_t GetServerConnectedSessionCount() = 0;
  // SessionNum goes in and SessionID comes out. Sessions may come and go between the count and
  // this call, so check the result before using the outputs.
  virtual bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                    double& LastConnectedOn, std::string& UserName,
                                    std::string& UserAddress, bool& IsEncryptedSession,
                                    std::string& LastUserAddress) = 0;
  // Expects the SessionID from GetServerSessionInfo, not the number used to look it up: if number
  // 2 delivered ID 57, pass 57. Both are int32_t, so a mix-up compiles.
  virtual bool DisconnectServerSession(int32_t SessionID) = 0;
  virtual bool RemoveServerSession(int32_t SessionID) = 0;
};

}  // namespace kolvex
