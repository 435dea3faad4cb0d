// The entries of the server configuration: users, databases with the users they admit,
// procedures with theirs, and scheduled events. Each entry reads and writes its own part
// of the configuration body (the layout is drawn in server_config_file.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/core/sessions/database_rights.h"
#include "engine/core/text/locale.h"

namespace kolvex {

// A folder named in the configuration with every "\\" written as "/" (files made on the
// design's home platform name folders that way): kept so from the moment it is read, as
// from the moment it is set.
inline std::string ConfigFolder(std::string Path) {
  for (char& ch : Path)
    if (ch == '\\') ch = '/';
  return Path;
}

class TKOLVEXServerConfiguration;

// --- rights --------------------------------------------------------------------------

using TDatabaseRights = uint32_t;
// Every database right: what an administrator holds everywhere.
inline constexpr TDatabaseRights KOLVEXAllDatabaseRights = 2047;

enum TProcedureRight : uint8_t { prExecute };
using TProcedureRights = uint32_t;

// --- scheduled events (byte codes as stored in the file and on the wire) ---------------

enum TEventRunType : uint8_t { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };

enum TEventDayOfWeek : uint8_t {
  wdSunday = 1, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday
};

// 1-31: that day of the month; 32-36: the first .. fourth or last DayOfWeek of the month.
enum TEventDayOfMonth : uint8_t {
  md1st = 1, md31st = 31,
  mdFirstDayOfWeek = 32, mdSecondDayOfWeek, mdThirdDayOfWeek, mdFourthDayOfWeek, mdLastDayOfWeek
};

using TKOLVEXConfigDays = std::array<bool, 7>;     // Sunday first
using TKOLVEXConfigMonths = std::array<bool, 12>;  // January first

// --- name lists ------------------------------------------------------------------------

// Names sort and compare ignoring letter case.
struct TConfigNameLess {
  bool operator()(const std::string& A, const std::string& B) const {
    return CompareNames(A, B) < 0;
  }
};

// A sorted name list owning one entry per name; a second entry of a name is refused.
template <class T>
using TConfigNameList = std::map<std::string, std::unique_ptr<T>, TConfigNameLess>;

// --- entries ---------------------------------------------------------------------------

class TKOLVEXConfigUser {
 public:
  explicit TKOLVEXConfigUser(TKOLVEXServerConfiguration* Owner) : Configuration(Owner) {}
  // The parts after the name; Version is the file version times 10,000.
  void ReadFromBuffer(int64_t Version);
  void WriteToBuffer(int64_t Version) const;
  // Files before 4.00: scrambled short texts, no connection limit.
  void ReadFromFile();

  TKOLVEXServerConfiguration* Configuration;
  std::string FullName;
  std::string Password;
  std::string Description;
  bool Administrator = false;
  uint16_t MaxConnections = 100;
  uint16_t CurConnections = 0;  // not stored
};

class TKOLVEXConfigDatabase;
class TKOLVEXConfigProcedure;

struct TKOLVEXConfigDatabaseUser {
  explicit TKOLVEXConfigDatabaseUser(TKOLVEXConfigDatabase* Owner) : Database(Owner) {}
  void ReadFromBuffer(int64_t Version);
  void WriteToBuffer(int64_t Version) const;
  void ReadFromFile();  // the rights as one byte

  TKOLVEXConfigDatabase* Database;
  TDatabaseRights Rights = 0;
};

struct TKOLVEXConfigProcedureUser {
  explicit TKOLVEXConfigProcedureUser(TKOLVEXConfigProcedure* Owner) : AProcedure(Owner) {}
  void ReadFromBuffer(int64_t Version);
  void WriteToBuffer(int64_t Version) const;

  TKOLVEXConfigProcedure* AProcedure;
  TProcedureRights Rights = 0;
};

// The user-name patterns admitted to a database or procedure, each with its rights.
// Authorize tries them in the list's order (ignoring case), so "*" decides before names.
template <class TUser, class TOwner>
class TKOLVEXConfigAuthorizedUsers {
 public:
  explicit TKOLVEXConfigAuthorizedUsers(TOwner* Owner) : owner_(Owner) {}
  uint32_t Authorize(const std::string& UserName) const;
  bool AddUser(const std::string& AuthorizedUser, uint32_t RightsToAssign);
  bool ModifyUser(const std::string& AuthorizedUser, uint32_t RightsToAssign);
  bool DeleteUser(const std::string& AuthorizedUser);
  bool GetUser(const std::string& AuthorizedUser, uint32_t& UserRights) const;

  TConfigNameList<TUser> Entries;

 private:
  TOwner* owner_;
};

class TKOLVEXConfigDatabase {
 public:
  explicit TKOLVEXConfigDatabase(TKOLVEXServerConfiguration* Owner)
      : Configuration(Owner), AuthorizedUsers(this) {}
  void ReadFromBuffer(int64_t Version);
  void WriteToBuffer(int64_t Version) const;
  void ReadFromFile();

  TDatabaseRights Authorize(const std::string& UserName) const {
    return AuthorizedUsers.Authorize(UserName);
  }

  TKOLVEXServerConfiguration* Configuration;
  std::string Description;
  std::string Path;  // as the caller wrote it, "\" made "/"; may be empty
  TKOLVEXConfigAuthorizedUsers<TKOLVEXConfigDatabaseUser, TKOLVEXConfigDatabase> AuthorizedUsers;
};

class TKOLVEXConfigProcedure {
 public:
  explicit TKOLVEXConfigProcedure(TKOLVEXServerConfiguration* Owner)
      : Configuration(Owner), AuthorizedUsers(this) {}
  void ReadFromBuffer(int64_t Version);
  void WriteToBuffer(int64_t Version) const;

  TProcedureRights Authorize(const std::string& UserName) const {
    return AuthorizedUsers.Authorize(UserName);
  }

  TKOLVEXServerConfiguration* Configuration;
  std::string Description;
  TKOLVEXConfigAuthorizedUsers<TKOLVEXConfigProcedureUser, TKOLVEXConfigProcedure> AuthorizedUsers;
};

class TKOLVEXConfigEvent {
 public:
  explicit TKOLVEXConfigEvent(TKOLVEXServerConfiguration* Owner) : Configuration(Owner) {}
  void ReadFromBuffer(int64_t Version);
  void WriteToBuffer(int64_t Version) const;

  TKOLVEXServerConfiguration* Configuration;
  std::string Description;
  TEventRunType RunType = rtOnce;
  double StartDate = 0, EndDate = 0;  // the date part counts
  double StartTime = 0, EndTime = 0;  // the time part counts
  uint16_t Interval = 0;
  TKOLVEXConfigDays FDays{};
  TEventDayOfWeek DayOfWeek = wdSunday;
  TEventDayOfMonth DayOfMonth = md1st;
  TKOLVEXConfigMonths FMonths{};
  double LastRun = 0;      // when the last completed run began
  bool InProgress = false;  // not stored
  double StartRun = 0;      // not stored
};

}  // namespace kolvex
