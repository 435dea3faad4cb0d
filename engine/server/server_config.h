// The database server's configuration store: client addresses, limits, users and their
// passwords, named databases and procedures with who may use them, scheduled events.
// It answers the access questions of the servers and saves every change at once in one
// enciphered file (layout in server_config_file.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/os/sync.h"
#include "engine/server/server_config_records.h"

namespace kolvex {

// Categories and event types of server log lines.
enum TLogCategory : uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };
enum TLogEventType : uint8_t {
  leNone, leServerStart, leServerStop, leConnect, leReconnect, leDisconnect, leLogin, leLogout,
  leDeadSession, leNoSession, leAddressBlock, leMaxConnect, leInvalidLogin, leLoginDenied,
  leConfiguration, leScheduledEvent, leEncryptionMismatch, leVersionMismatch
};

// Where the store's own failures are logged (the server manager's log).
using TConfigLogFunction =
    std::function<void(TLogCategory Category, TLogEventType EventType, const std::string& Text)>;

inline constexpr const char* KOLVEXDefaultConfigPassword = "quorbintask";
inline constexpr const char* KOLVEXDefaultConfigFileName = "dbsrvr.scf";
// What a client is told when the configuration file cannot be read.
inline constexpr const char* KOLVEXDamagedConfigText = "the server's configuration file is damaged";
// The file version written, times 10,000.
inline constexpr int64_t KOLVEXConfigFileVersion = 44500;
// How long a connection may take from its first byte to its login, in milliseconds, and
// the bounds a setting is kept within: a client logs in right after its handshake, so a
// few seconds are plenty, and a connection that does not log in only holds a place; but
// under a second a busy server's own users would miss it.
inline constexpr uint32_t KOLVEXDefaultLoginTimeout = 5000;
inline constexpr uint32_t KOLVEXMinLoginTimeout = 1000;
inline constexpr uint32_t KOLVEXMaxLoginTimeout = 600000;
// The fewest seconds a connection may stay silent before it is dropped, however the
// setting comes (the configuration file, an administrator's request, the store's own
// callers): a time-out of 0 would let nobody in.
inline constexpr uint16_t KOLVEXMinConnectTimeout = 60;
// The other bounds of the server's settings. Each holds whatever the source (the file, an
// administrator's request, the store's own callers): no value may lock every user out
// (no connection allowed) or stop the sweep of dead sessions (an interval of 0).
inline constexpr uint16_t KOLVEXMaxConnectTimeout = 28800;
inline constexpr uint16_t KOLVEXMinMaxConnections = 1;
inline constexpr uint16_t KOLVEXMaxMaxConnections = 10000;
inline constexpr uint16_t KOLVEXMinDeadSessionInterval = 1;
inline constexpr uint16_t KOLVEXMaxDeadSessionInterval = 3600;
inline constexpr uint16_t KOLVEXMinMaxDeadSessions = 1;
inline constexpr uint16_t KOLVEXMaxMaxDeadSessions = 10000;

// The one rule of every numeric setting of the server, from any source: Value kept within
// Floor and Ceiling; one outside is clamped to the nearer bound and Log (when given) gets
// a warning naming the setting, the value given and the value used.
int64_t ClampSetting(const TConfigLogFunction& Log, const std::string& Name, int64_t Value,
                     int64_t Floor, int64_t Ceiling);

class TKOLVEXServerConfiguration {
 public:
  // Empty lists, default settings and password; the file is not touched.
  explicit TKOLVEXServerConfiguration(TConfigLogFunction LogEvent = {});
  ~TKOLVEXServerConfiguration();
  TKOLVEXServerConfiguration(const TKOLVEXServerConfiguration&) = delete;
  TKOLVEXServerConfiguration& operator=(const TKOLVEXServerConfiguration&) = delete;

  // --- set up before any thread uses the store ---------------------------------------
  // The same text in other letter case keeps the password and its cipher state.
  void SetPassword(const std::string& Value);
  std::string Password() const;
  // "\" becomes "/". The backup is the name with ".scf" made ".scb" (or ".scb" added).
  void SetConfigFileName(const std::string& FileName);
  std::string ConfigFileName() const;
  std::string BackupFileName() const;

  // --- the file --------------------------------------------------------------------------
  // A missing file gives the defaults (nothing written). An unreadable one (damaged, cut,
  // another password) leaves the store empty with logins denied, is logged and stays on
  // disk untouched until an explicit change writes a new file. IsDirty is false after.
  void ReadFromFile();
  // When dirty: writes a new file beside the old one and renames it into place, the old
  // one kept as the backup. A failure leaves the old file as it was, keeps IsDirty, is
  // logged and raises engine error 9218 naming the file.
  void WriteToFile();
  // The default contents: "*" authorized, the default limits, the user "Admin".
  void SetDefault();
  // Creates the temporary directory when missing; an empty one becomes the system's.
  void CheckTemporaryDirectory();
  bool IsDirty() const;

  // --- access checks ---------------------------------------------------------------------
  bool CheckIPAddress(const std::string& RemoteIPAddress);
  bool LoginUser(const std::string& UserToLogin, const std::string& PasswordToUse);
  bool CheckForAdministrator(const std::string& UserName);
  TDatabaseRights GetAdminRights();
  bool CheckUserMaxConnections(const std::string& UserName);
  // The connections the user may have at once; 0 for no such user.
  uint16_t UserMaxConnections(const std::string& UserName);
  void DisconnectUser(const std::string& UserName);
  // DataPath receives the database's path made absolute.
  bool CheckForDatabase(const std::string& UserName, const std::string& DatabaseName,
                        std::string& DataPath);
  TDatabaseRights GetDatabaseRights(const std::string& UserName, const std::string& DatabaseName);
  // The user's rights on the database of that name while it still lies in Directory (as
  // opened); none once it was moved, or deleted and another one added under its name.
  TDatabaseRights GetDatabaseRightsAt(const std::string& UserName, const std::string& DatabaseName,
                                      const std::string& Directory);
  // The user is in the configuration (not deleted since his login).
  bool UserExists(const std::string& UserName);
  // DatabaseName names a database of the configuration.
  bool DatabaseExists(const std::string& DatabaseName);
  bool CheckForProcedure(const std::string& UserName, const std::string& ProcedureName);

  // --- lists (names appended in sorted order) ------------------------------------------
  void GetUserList(std::vector<std::string>& List);
  void GetAllDatabaseList(std::vector<std::string>& List);
  void GetAllProcedureList(std::vector<std::string>& List);
  void GetEventList(std::vector<std::string>& List);
  void GetDatabaseList(const std::string& UserName, bool CheckForAdmin,
                       std::vector<std::string>& List);
  void GetProcedureList(const std::string& UserName, bool CheckForAdmin,
                        std::vector<std::string>& List);
  bool GetDatabaseUserList(const std::string& DatabaseName, std::vector<std::string>& List);
  bool GetProcedureUserList(const std::string& ProcedureName, std::vector<std::string>& List);

  // --- changes: false for a missing or duplicate entry; raise 9218 when not saved -------
  bool AddUser(const std::string& UserName, const std::string& UserPassword,
               const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnect);
  // False, with LastAdministrator set, when the change would leave the server without an
  // administrator (delete him, or take his administrator right).
  bool ModifyUser(const std::string& UserName, const std::string& UserPassword,
                  const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnect,
                  bool* LastAdministrator = nullptr);
  bool ModifyUserPassword(const std::string& UserName, const std::string& UserPassword);
  bool DeleteUser(const std::string& UserName, bool* LastAdministrator = nullptr);
  bool GetUser(const std::string& UserName, std::string& UserPassword,
               std::string& UserDescription, bool& IsAdministrator, uint16_t& MaxConnect);

  bool AddDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                   const std::string& DataPath, bool& DirectoryError);
  bool ModifyDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                      const std::string& DataPath, bool& DirectoryError);
  bool DeleteDatabase(const std::string& DatabaseName);
  bool GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                   std::string& DataPath);
  bool AddDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                       TDatabaseRights RightsToAssign);
  bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                          TDatabaseRights RightsToAssign);
  bool DeleteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  bool GetDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                       TDatabaseRights& UserRights);

  bool AddProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  bool ModifyProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  bool DeleteProcedure(const std::string& ProcedureName);
  bool GetProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  bool AddProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                        TProcedureRights RightsToAssign);
  bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                           TProcedureRights RightsToAssign);
  bool DeleteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  bool GetProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                        TProcedureRights& UserRights);

  bool AddEvent(const std::string& EventName, const std::string& EventDescription,
                TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                double EventStartTime, double EventEndTime, uint16_t EventInterval,
                const TKOLVEXConfigDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                TEventDayOfWeek EventDayOfWeek, const TKOLVEXConfigMonths& EventMonths);
  bool ModifyEvent(const std::string& EventName, const std::string& EventDescription,
                   TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                   double EventStartTime, double EventEndTime, uint16_t EventInterval,
                   const TKOLVEXConfigDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                   TEventDayOfWeek EventDayOfWeek, const TKOLVEXConfigMonths& EventMonths);
  bool DeleteEvent(const std::string& EventName);
  bool GetEvent(const std::string& EventName, std::string& EventDescription,
                TEventRunType& EventRunType, double& EventStartDate, double& EventEndDate,
                double& EventStartTime, double& EventEndTime, uint16_t& EventInterval,
                TKOLVEXConfigDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                TEventDayOfWeek& EventDayOfWeek, TKOLVEXConfigMonths& EventMonths,
                double& EventLastRun, bool& EventInProgress);
  // Sets InProgress (StartRun := now when it becomes true); writes nothing.
  bool ModifyEventInProgress(const std::string& EventName, bool EventInProgress);
  // LastRun := StartRun, saved.
  bool ModifyEventLastRun(const std::string& EventName);

  void GetServer(bool& DenyNewLogins, uint16_t& MaxConnect, uint16_t& ConnectTimeout,
                 uint16_t& DeadInterval, uint16_t& DeadExpires, uint16_t& MaxDead,
                 std::string& TempDirectory, std::vector<std::string>& AuthAddresses,
                 std::vector<std::string>& BlockAddresses);
  // Replaces every setting and both address lists; checks no value.
  void ModifyServer(bool DenyNewLogins, uint16_t MaxConnect, uint16_t ConnectTimeout,
                    uint16_t DeadInterval, uint16_t DeadExpires, uint16_t MaxDead,
                    const std::string& TempDirectory,
                    const std::vector<std::string>& AuthAddresses,
                    const std::vector<std::string>& BlockAddresses);

  // The login time-out in milliseconds (kept within its bounds), saved at once; raises
  // 9218 when not saved (the setting holds all the same).
  void ModifyLoginTimeout(uint32_t Milliseconds);

  // --- settings the server threads read on every request, without the lock ----------
  bool DenyLogins() const { return FDenyLogins.load(); }
  // The file could not be read (damaged, or under another password): nobody gets in until
  // it is repaired, and the refusals say so.
  bool Damaged() const { return FDamaged.load(); }
  uint16_t MaxConnections() const { return FMaxConnections.load(); }
  uint16_t Timeout() const { return FTimeout.load(); }
  uint32_t LoginTimeout() const { return FLoginTimeout.load(); }
  uint16_t DeadSessionInterval() const { return FDeadSessionInterval.load(); }
  uint16_t DeadSessionExpires() const { return FDeadSessionExpires.load(); }
  uint16_t MaxDeadSessions() const { return FMaxDeadSessions.load(); }
  std::string TemporaryDirectory();

  // --- the entries, for whoever holds the lock (the records' own I/O, tests) ------------
  TKOLVEXCriticalSection& Section() { return FSection; }
  const TConfigNameList<TKOLVEXConfigUser>& Users() const { return FUsers; }
  const TConfigNameList<TKOLVEXConfigDatabase>& Databases() const { return FDatabases; }
  const TConfigNameList<TKOLVEXConfigProcedure>& Procedures() const { return FProcedures; }
  const TConfigNameList<TKOLVEXConfigEvent>& Events() const { return FEvents; }

  // --- body primitives for the records: a read past the end of the body raises --------
  void Read(void* Buffer, int32_t NumBytes);
  std::string ReadString();
  // An Int32 count of entries of at least MinEntryBytes each; a count the rest of the
  // body cannot hold raises.
  int32_t ReadCount(int32_t MinEntryBytes);
  // Files before 4.00: a length byte and that many scrambled bytes.
  std::string ReadOldText();
  void Write(const void* Buffer, int32_t NumBytes);
  void WriteString(const std::string& Buffer);

 private:
  void Clear();
  void SetDefaultSettings();
  bool Changed();  // marks the store dirty and saves it; true
  void Log(TLogCategory Category, const std::string& Text);
  // The server settings brought within their bounds (ClampSetting), under the lock.
  void BoundSettings();
  void RebuildCipher();
  void ReadBody(int64_t Version);
  void ReadOldBody();
  void ReadSettings();
  void WriteBody();
  void WriteNewFile(const std::vector<uint8_t>& Contents);
  TKOLVEXConfigUser* FindUser(const std::string& Name);
  TKOLVEXConfigDatabase* FindDatabase(const std::string& Name);
  // User is the only administrator (the caller holds FSection).
  bool IsLastAdministrator(const TKOLVEXConfigUser& User) const;
  TKOLVEXConfigProcedure* FindProcedure(const std::string& Name);
  TKOLVEXConfigEvent* FindEvent(const std::string& Name);
  // The authorized users of databases and procedures are kept alike: Change acts on the
  // user list of the item Find gives for Name, under the lock. False when there is no such
  // item or Change refuses; a change is saved (Save), a reading is not.
  template <typename TItem, typename TChange>
  bool ChangeAuthorizedUsers(TItem* (TKOLVEXServerConfiguration::*Find)(const std::string&),
                             const std::string& Name, bool Save, TChange Change);

  mutable TKOLVEXCriticalSection FSection;
  TConfigLogFunction FLogEvent;

  std::string FPassword = KOLVEXDefaultConfigPassword;
  TMD5Digest FDigest;
  void* FData = nullptr;  // cipher state from the digest, std::malloc'ed
  int32_t FDataSize = 0;
  std::string FConfigFileName = KOLVEXDefaultConfigFileName;

  std::vector<uint8_t> FConfigBuffer;
  size_t FConfigBufferPos = 0;

  std::vector<std::string> FAuthorizedAddresses;
  std::vector<std::string> FBlockedAddresses;
  std::atomic<bool> FDenyLogins{false};
  std::atomic<bool> FDamaged{false};
  std::atomic<uint16_t> FMaxConnections{5};
  std::atomic<uint16_t> FTimeout{300};
  std::atomic<uint32_t> FLoginTimeout{KOLVEXDefaultLoginTimeout};
  std::atomic<uint16_t> FDeadSessionInterval{30};
  std::atomic<uint16_t> FDeadSessionExpires{43200};
  std::atomic<uint16_t> FMaxDeadSessions{64};
  std::string FTemporaryDirectory;

  TConfigNameList<TKOLVEXConfigUser> FUsers;
  TConfigNameList<TKOLVEXConfigDatabase> FDatabases;
  TConfigNameList<TKOLVEXConfigProcedure> FProcedures;
  TConfigNameList<TKOLVEXConfigEvent> FEvents;

  bool FIsDirty = false;
};

}  // namespace kolvex
