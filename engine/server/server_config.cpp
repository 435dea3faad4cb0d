// The configuration store's operations: access checks, lists and changes. Every one
// runs under the store's re-entrant lock; every change is saved before it returns.
#include "engine/server/server_config.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/core/crypto/encryption.h"
#include "engine/core/os/os_system.h"
#include "engine/core/text/names.h"

namespace kolvex {
namespace {

using Lock = std::lock_guard<TKOLVEXCriticalSection>;

// Paths that callers hand in pass through here before they are stored: the configuration file's
// name, the database folders and the temporary directory. Code that compares or saves stored paths
// can therefore count on the form ConfigFolder gives them.
std::string ForwardSlashes(std::string Path) { return ConfigFolder(std::move(Path)); }

// A relative path is resolved against the process's current directory, and "." and ".." are then
// folded as text, without a look at the disk, so symbolic links stay as written. With /srv as the
// current directory, "data/../db" gives "/srv/db". If the path cannot be made absolute, the input
// comes back unchanged.
std::string AbsolutePath(const std::string& Path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(Path), ec);
  return ec ? Path : abs.lexically_normal().string();
}

// Makes the directory and every missing parent; true when it exists afterwards.
bool ForceDirectory(const std::string& Path) {
  std::error_code ec;
  // The return value is no use here: create_directories also gives false when the directory was
  // there already. The is_directory test below decides instead, and it also catches a plain file
  // that sits at that path.
  std::filesystem::create_directories(Path, ec);
  return std::filesystem::is_directory(Path, ec);
}

// Appends the keys in map order and does not clear the list first, so names already in the
// caller's list stay in front. The values are not touched, which lets one template serve users,
// databases, procedures, events and the lists of authorized users.
template <class T>
void AppendNames(const TConfigNameList<T>& From, std::vector<std::string>& List) {
  for (const auto& entry : From) List.push_back(entry.first);
}

}  // namespace

// The cipher state is built at once for the initial password, because SetPassword rebuilds it only
// when the password changes. RebuildCipher frees the previous FData, so that field must be null
// before this body runs.
TKOLVEXServerConfiguration::TKOLVEXServerConfiguration(TConfigLogFunction LogEvent)
    : FLogEvent(std::move(LogEvent)) {
  FTemporaryDirectory = OSTempDirectory();
  RebuildCipher();
}

// FData comes from the crypto hook's CryptoInit but is released with std::free, so a hook must
// allocate it with malloc or a relative of it.
TKOLVEXServerConfiguration::~TKOLVEXServerConfiguration() { std::free(FData); }

// Derives the cipher state from FPassword in three steps: the password's MD5 digest as text, that
// digest as 16 raw bytes (MD5 yields 128 bits), and the hook's state made from these bytes.
// FDigest, FData and FDataSize belong to one password and must change together, so callers outside
// the constructor hold FSection.
void TKOLVEXServerConfiguration::RebuildCipher() {
  FDigest = MD5String(FPassword);
  uint8_t key[16];
  MD5DigestToBytes(FDigest, key);
  void* data = nullptr;
  int32_t size = 0;
  GetCryptoHooks()->CryptoInit(key, sizeof key, data, size);
  // The old state goes only after CryptoInit has returned, so an exception in the hook leaves
  // FData pointing at a live block.
  std::free(FData);
  FData = data;
  FDataSize = size;
}

// The password and the cipher state made from it change under one lock, so no other thread holding
// the lock sees a new password beside the old state. Nothing is written here; the file is next
// written when some other change calls Changed.
void TKOLVEXServerConfiguration::SetPassword(const std::string& Value) {
  Lock lock(FSection);
  if (CompareNames(Value, FPassword) == 0) return;
  FPassword = Value;
  RebuildCipher();
}

// Returns a copy, since a reference would be read after the lock is gone, while SetPassword may be
// replacing the string.
std::string TKOLVEXServerConfiguration::Password() const {
  Lock lock(FSection);
  return FPassword;
}

void TKOLVEXServerConfiguration::SetConfigFileName(const std::string& FileName) {
  Lock lock(FSection);
  FConfigFileName = ForwardSlashes(FileName);
}

std::string TKOLVEXServerConfiguration::ConfigFileName() const {
  Lock lock(FSection);
  return FConfigFileName;
}

bool TKOLVEXServerConfiguration::IsDirty() const {
  Lock lock(FSection);
  return FIsDirty;
}

// Without a log function the message is dropped. The function runs on the calling thread, inside
// whatever locks the caller holds.
void TKOLVEXServerConfiguration::Log(TLogCategory Category, const std::string& Text) {
  if (FLogEvent) FLogEvent(Category, leConfiguration, Text);
}

// Limits a setting to Floor .. Ceiling and warns when that changed it: with a range of 1 to 100, a
// value of 500 gives 100 and a warning, while 100 passes silently. It works in int64_t so that
// 16-bit and 32-bit settings both fit without wrapping. Floor must not be above Ceiling, as
// std::clamp requires. Log may be empty.
int64_t ClampSetting(const TConfigLogFunction& Log, const std::string& Name, int64_t Value,
                     int64_t Floor, int64_t Ceiling) {
  const int64_t used = std::clamp(Value, Floor, Ceiling);
  if (used != Value && Log)
    Log(lcWarning, leConfiguration,
        "Setting " + Name + " " + std::to_string(Value) + " is outside " + std::to_string(Floor) +
            " .. " + std::to_string(Ceiling) + ", " + std::to_string(used) + " used");
  return used;
}

// Brings four settings into their ranges after they were assigned from outside, logging each one
// it had to alter. FDeadSessionExpires is taken as it is, and FLoginTimeout is limited in
// ModifyLoginTimeout. A new bounded 16-bit setting needs a line here.
void TKOLVEXServerConfiguration::BoundSettings() {
  auto bound = [&](std::atomic<uint16_t>& Setting, const char* Name, uint16_t Floor, uint16_t Ceiling) {
    // The cast back to 16 bits loses nothing, because the result lies between two bounds that are
    // uint16_t themselves.
    Setting = uint16_t(ClampSetting(FLogEvent, Name, Setting.load(), Floor, Ceiling));
  };
  bound(FMaxConnections, "MaxConnections", KOLVEXMinMaxConnections, KOLVEXMaxMaxConnections);
  bound(FTimeout, "ConnectTimeout", KOLVEXMinConnectTimeout, KOLVEXMaxConnectTimeout);
  bound(FDeadSessionInterval, "DeadSessionInterval", KOLVEXMinDeadSessionInterval,
        KOLVEXMaxDeadSessionInterval);
  bound(FMaxDeadSessions, "MaxDeadSessions", KOLVEXMinMaxDeadSessions, KOLVEXMaxMaxDeadSessions);
}

// The common end of the operations that change the store. Callers hold FSection, so the file is
// written from a state no other thread is altering. The constant true lets them finish with
// "return Changed()"; it tells that the change was made in memory and carries no result of the
// write.
bool TKOLVEXServerConfiguration::Changed() {
  FIsDirty = true;
  WriteToFile();
  return true;
}

// Destroys all the entries, so pointers from the Find methods are dead afterwards. The caller
// holds the lock. With no authorized address left, CheckIPAddress refuses everybody until a
// pattern is added. The store's password and the configuration file name are kept.
void TKOLVEXServerConfiguration::Clear() {
  FAuthorizedAddresses.clear();
  FBlockedAddresses.clear();
  FUsers.clear();
  FDatabases.clear();
  FProcedures.clear();
  FEvents.clear();
  SetDefaultSettings();
}

// Assigns the defaults straight to the fields, without BoundSettings and without saving. Callers
// that want them on disk have to go through Changed.
void TKOLVEXServerConfiguration::SetDefaultSettings() {
  FDenyLogins = false;
  FMaxConnections = 5;
  FTimeout = 300;
  FLoginTimeout = KOLVEXDefaultLoginTimeout;
  FDeadSessionInterval = 30;
  FDeadSessionExpires = 43200;
  FMaxDeadSessions = 64;
  FTemporaryDirectory = OSTempDirectory();
}

// Replaces the whole content with a first-start state that can be reached and administered. It
// does not call Changed, so the defaults exist in memory only until some later change is saved.
void TKOLVEXServerConfiguration::SetDefault() {
  Lock lock(FSection);
  Clear();
  // CheckIPAddress refuses an address that no authorized pattern matches, so an empty list would
  // shut out every client. This pattern lets all of them through to the login.
  FAuthorizedAddresses.push_back("*");
  auto admin = std::make_unique<TKOLVEXConfigUser>(this);
  admin->FullName = "Server Administrator";
  admin->Password = "ZKHoney";
  admin->Description =
      "Default Administrator - For security reasons please remove after establishing existing "
      "users and administrators";
  // As the sole administrator, this account can be neither deleted nor demoted until another one
  // exists; DeleteUser and ModifyUser both ask IsLastAdministrator first.
  admin->Administrator = true;
  admin->MaxConnections = 100;
  FUsers.emplace("Admin", std::move(admin));
}

// Makes sure a temporary directory is set and tries to create it when it is missing. An empty
// setting falls back to the system's own directory, which is taken as existing. A failed creation
// is not reported, so a caller that depends on the directory has to find out by using it.
void TKOLVEXServerConfiguration::CheckTemporaryDirectory() {
  Lock lock(FSection);
  if (FTemporaryDirectory.empty()) {
    FTemporaryDirectory = OSTempDirectory();
    return;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(FTemporaryDirectory, ec)) ForceDirectory(FTemporaryDirectory);
}

std::string TKOLVEXServerConfiguration::TemporaryDirectory() {
  Lock lock(FSection);
  return FTemporaryDirectory;
}

// --- look-ups ----------------------------------------------------------------------

TKOLVEXConfigUser* TKOLVEXServerConfiguration::FindUser(const std::string& Name) {
  // The map owns the user, so the pointer is good only while the caller holds FSection: DeleteUser
  // or Clear on another thread would destroy the object. An unknown name gives nullptr, which
  // callers must test. The same holds for the other Find methods.
  auto it = FUsers.find(Name);
  return it == FUsers.end() ? nullptr : it->second.get();
}

TKOLVEXConfigDatabase* TKOLVEXServerConfiguration::FindDatabase(const std::string& Name) {
  auto it = FDatabases.find(Name);
  return it == FDatabases.end() ? nullptr : it->second.get();
}

TKOLVEXConfigProcedure* TKOLVEXServerConfiguration::FindProcedure(const std::string& Name) {
  auto it = FProcedures.find(Name);
  return it == FProcedures.end() ? nullptr : it->second.get();
}

// The shared body of the operations on the authorized users of a database or a procedure. Find
// picks the map to search, and Change receives the found item's AuthorizedUsers and returns
// whether it succeeded. The lock spans search, change and save, so the item cannot vanish in
// between. Read operations use it too, with Save false.
template <typename TItem, typename TChange>
bool TKOLVEXServerConfiguration::ChangeAuthorizedUsers(
    TItem* (TKOLVEXServerConfiguration::*Find)(const std::string&), const std::string& Name,
    bool Save, TChange Change) {
  Lock lock(FSection);
  TItem* item = (this->*Find)(Name);
  // An unknown item and a change that was turned down give the same false, and neither reaches the
  // file. The null test must come first, because Change is given a member of the item.
  if (item == nullptr || !Change(item->AuthorizedUsers)) return false;
  // Reads pass Save as false, so looking up a user's rights neither marks the store dirty nor
  // rewrites the file.
  return Save ? Changed() : true;
}

TKOLVEXConfigEvent* TKOLVEXServerConfiguration::FindEvent(const std::string& Name) {
  auto it = FEvents.find(Name);
  return it == FEvents.end() ? nullptr : it->second.get();
}

// --- access checks -------------------------------------------------------------------

bool TKOLVEXServerConfiguration::CheckIPAddress(const std::string& RemoteIPAddress) {
  Lock lock(FSection);
  bool authorized = false;
  for (const auto& pattern : FAuthorizedAddresses)
    if (WildcardMatch(RemoteIPAddress, pattern)) {
      authorized = true;
      break;
    }
  // An address has to be authorized before the blocked list counts, and a block then wins over any
  // authorization. With "*" authorized and one address blocked, that address is refused and the
  // rest pass. An empty authorized list refuses everybody.
  if (!authorized) return false;
  for (const auto& pattern : FBlockedAddresses)
    if (WildcardMatch(RemoteIPAddress, pattern)) return false;
  return true;
}

// An unknown user and a wrong password give the same false, so the caller cannot tell them apart
// by the result. It only compares; a connection is counted separately, by CheckUserMaxConnections.
bool TKOLVEXServerConfiguration::LoginUser(const std::string& UserToLogin,
                                           const std::string& PasswordToUse) {
  Lock lock(FSection);
  const auto* user = FindUser(UserToLogin);
  return user != nullptr && user->Password == PasswordToUse;
}

// Takes the lock itself although several methods call it with the lock already held, which works
// only because the critical section is re-entrant. An unknown user counts as no administrator.
bool TKOLVEXServerConfiguration::CheckForAdministrator(const std::string& UserName) {
  Lock lock(FSection);
  const auto* user = FindUser(UserName);
  return user != nullptr && user->Administrator;
}

TDatabaseRights TKOLVEXServerConfiguration::GetAdminRights() {
  Lock lock(FSection);
  return KOLVEXAllDatabaseRights;
}

// Despite its name this also takes a connection: on true the user's count has gone up, and the
// caller owes one DisconnectUser. With a maximum of 2 and one connection open, 1 + 1 is not above
// 2 and the count becomes 2; the next call finds 3 and is refused. A maximum of 0 admits nobody.
// Test and increment share one lock, so two logins cannot both take the last place.
bool TKOLVEXServerConfiguration::CheckUserMaxConnections(const std::string& UserName) {
  Lock lock(FSection);
  auto* user = FindUser(UserName);
  if (user == nullptr || user->CurConnections + 1 > user->MaxConnections) return false;
  ++user->CurConnections;
  return true;
}

// An unknown user yields 0, the same value as a user who is allowed no connections; UserExists
// tells the two apart.
uint16_t TKOLVEXServerConfiguration::UserMaxConnections(const std::string& UserName) {
  Lock lock(FSection);
  const auto* user = FindUser(UserName);
  return user == nullptr ? 0 : user->MaxConnections;
}

// Gives back the connection counted by CheckUserMaxConnections. The test for zero matters when a
// user was deleted and added again while connected: the new entry never counted the old
// connection, and its end must not push the count below zero.
void TKOLVEXServerConfiguration::DisconnectUser(const std::string& UserName) {
  Lock lock(FSection);
  auto* user = FindUser(UserName);
  if (user != nullptr && user->CurConnections > 0) --user->CurConnections;
}

// Tells whether the user may open the database and where it lies. DataPath is written only on
// success. An administrator needs no entry among the authorized users, but an unknown database is
// refused even to an administrator.
bool TKOLVEXServerConfiguration::CheckForDatabase(const std::string& UserName,
                                                  const std::string& DatabaseName,
                                                  std::string& DataPath) {
  Lock lock(FSection);
  const auto* database = FindDatabase(DatabaseName);
  if (database == nullptr) return false;
  // The rights are a bit set and drRead is a bit's position in it, so 1u << drRead is the mask to
  // test. Other rights without this bit do not open the database.
  if (!CheckForAdministrator(UserName) && (database->Authorize(UserName) & (1u << drRead)) == 0)
    return false;
  // The stored path may be relative. GetDatabaseRightsAt resolves both of its paths the same way,
  // so a directory handed out here can be compared there later.
  DataPath = AbsolutePath(database->Path);
  return true;
}

// Administrators are answered before the database is looked up, so they get all rights even for a
// name that does not exist. For other users an unknown database gives 0, the empty set.
TDatabaseRights TKOLVEXServerConfiguration::GetDatabaseRights(const std::string& UserName,
                                                              const std::string& DatabaseName) {
  Lock lock(FSection);
  if (CheckForAdministrator(UserName)) return GetAdminRights();
  const auto* database = FindDatabase(DatabaseName);
  return database == nullptr ? 0 : database->Authorize(UserName);
}

// Grants rights only while the name still stands for the folder the session opened. If the entry
// was deleted, or now points to another folder, the session gets no rights instead of those that
// belong to a different set of files.
TDatabaseRights TKOLVEXServerConfiguration::GetDatabaseRightsAt(const std::string& UserName,
                                                                const std::string& DatabaseName,
                                                                const std::string& Directory) {
  Lock lock(FSection);
  const auto* database = FindDatabase(DatabaseName);
  if (database == nullptr) return 0;
  // The folder as the session was given it when it opened the database: the same text,
  // whatever delimiter ends it.
  auto folder = [](std::string Path) {
    while (Path.size() > 1 && (Path.back() == '/' || Path.back() == '\\')) Path.pop_back();
    // Trailing delimiters are gone by now, so "/srv/db/" and "/srv/db" compare equal. The loop
    // stops at one character, which keeps the root "/" from becoming an empty path.
    return Path;
  };
  // This test stands before the one for administrators on purpose: with a changed folder even an
  // administrator gets 0 here, unlike in GetDatabaseRights.
  if (folder(AbsolutePath(database->Path)) != folder(AbsolutePath(Directory))) return 0;
  if (CheckForAdministrator(UserName)) return GetAdminRights();
  return database->Authorize(UserName);
}

bool TKOLVEXServerConfiguration::UserExists(const std::string& UserName) {
  Lock lock(FSection);
  return FindUser(UserName) != nullptr;
}

bool TKOLVEXServerConfiguration::DatabaseExists(const std::string& DatabaseName) {
  Lock lock(FSection);
  return FindDatabase(DatabaseName) != nullptr;
}

// An administrator may execute any procedure that exists without being listed for it; an unknown
// procedure is refused to everyone. As with databases, prExecute is a bit position and not a mask.
bool TKOLVEXServerConfiguration::CheckForProcedure(const std::string& UserName,
                                                   const std::string& ProcedureName) {
  Lock lock(FSection);
  const auto* procedure = FindProcedure(ProcedureName);
  if (procedure == nullptr) return false;
  return CheckForAdministrator(UserName) ||
         (procedure->Authorize(UserName) & (1u << prExecute)) != 0;
}

// --- lists ---------------------------------------------------------------------------

void TKOLVEXServerConfiguration::GetUserList(std::vector<std::string>& List) {
  Lock lock(FSection);
  AppendNames(FUsers, List);
}

void TKOLVEXServerConfiguration::GetAllDatabaseList(std::vector<std::string>& List) {
  Lock lock(FSection);
  AppendNames(FDatabases, List);
}

void TKOLVEXServerConfiguration::GetAllProcedureList(std::vector<std::string>& List) {
  Lock lock(FSection);
  AppendNames(FProcedures, List);
}

void TKOLVEXServerConfiguration::GetEventList(std::vector<std::string>& List) {
  Lock lock(FSection);
  AppendNames(FEvents, List);
}

// With CheckForAdmin false the user is not looked at and every database is listed. With true, an
// administrator still gets them all, and any other user only those with the read right. Names are
// appended to what List already holds.
void TKOLVEXServerConfiguration::GetDatabaseList(const std::string& UserName, bool CheckForAdmin,
                                                 std::vector<std::string>& List) {
  Lock lock(FSection);
  const bool all = !CheckForAdmin || CheckForAdministrator(UserName);
  for (const auto& [name, database] : FDatabases)
    if (all || (database->Authorize(UserName) & (1u << drRead)) != 0) List.push_back(name);
}

// Works like GetDatabaseList, but the execute right decides what a user who is no administrator
// sees.
void TKOLVEXServerConfiguration::GetProcedureList(const std::string& UserName, bool CheckForAdmin,
                                                  std::vector<std::string>& List) {
  Lock lock(FSection);
  const bool all = !CheckForAdmin || CheckForAdministrator(UserName);
  for (const auto& [name, procedure] : FProcedures)
    if (all || (procedure->Authorize(UserName) & (1u << prExecute)) != 0) List.push_back(name);
}

// False means the database is unknown. A database without authorized users gives true and adds
// nothing, so an empty list alone does not tell the two cases apart.
bool TKOLVEXServerConfiguration::GetDatabaseUserList(const std::string& DatabaseName,
                                                     std::vector<std::string>& List) {
  Lock lock(FSection);
  const auto* database = FindDatabase(DatabaseName);
  if (database == nullptr) return false;
  AppendNames(database->AuthorizedUsers.Entries, List);
  return true;
}

bool TKOLVEXServerConfiguration::GetProcedureUserList(const std::string& ProcedureName,
                                                      std::vector<std::string>& List) {
  Lock lock(FSection);
  const auto* procedure = FindProcedure(ProcedureName);
  if (procedure == nullptr) return false;
  AppendNames(procedure->AuthorizedUsers.Entries, List);
  return true;
}

// --- users ---------------------------------------------------------------------------

bool TKOLVEXServerConfiguration::AddUser(const std::string& UserName,
                                         const std::string& UserPassword,
                                         const std::string& UserDescription,
                                         bool IsAdministrator, uint16_t MaxConnect) {
  Lock lock(FSection);
  // A name already in use is refused and its entry is left as it was; replacing a user is the work
  // of ModifyUser.
  if (FindUser(UserName) != nullptr) return false;
  auto user = std::make_unique<TKOLVEXConfigUser>(this);
  user->Password = UserPassword;
  user->Description = UserDescription;
  user->Administrator = IsAdministrator;
  user->MaxConnections = MaxConnect;
  FUsers.emplace(UserName, std::move(user));
  return Changed();
}

// Edits the entry in place, so its count of open connections survives. Lowering MaxConnect ends no
// connection: with three open and a new maximum of 2, all three stay, and a new one is accepted
// only once the count has fallen to 1.
bool TKOLVEXServerConfiguration::ModifyUser(const std::string& UserName,
                                            const std::string& UserPassword,
                                            const std::string& UserDescription,
                                            bool IsAdministrator, uint16_t MaxConnect,
                                            bool* LastAdministrator) {
  Lock lock(FSection);
  auto* user = FindUser(UserName);
  if (user == nullptr) return false;
  // Only taking the right away from the last administrator is refused. Changing that user's
  // password, description or limit passes as long as IsAdministrator stays true.
  if (user->Administrator && !IsAdministrator && IsLastAdministrator(*user)) {
    // The flag is only ever set to true, here and in DeleteUser, so the caller must clear it
    // before the call. It separates this refusal from an unknown user, which returns the same
    // false. A caller that does not care passes null.
    if (LastAdministrator != nullptr) *LastAdministrator = true;
    return false;
  }
  user->Password = UserPassword;
  user->Description = UserDescription;
  user->Administrator = IsAdministrator;
  user->MaxConnections = MaxConnect;
  return Changed();
}

bool TKOLVEXServerConfiguration::ModifyUserPassword(const std::string& UserName,
                                                    const std::string& UserPassword) {
  Lock lock(FSection);
  auto* user = FindUser(UserName);
  if (user == nullptr) return false;
  user->Password = UserPassword;
  return Changed();
}

// Looks for an administrator other than User, telling entries apart by address. User must
// therefore be the object inside FUsers: a copy of it would find its own original, take that for a
// second administrator and yield false. Callers hold the lock.
bool TKOLVEXServerConfiguration::IsLastAdministrator(const TKOLVEXConfigUser& User) const {
  if (!User.Administrator) return false;
  for (const auto& entry : FUsers)
    if (entry.second.get() != &User && entry.second->Administrator) return false;
  return true;
}

bool TKOLVEXServerConfiguration::DeleteUser(const std::string& UserName, bool* LastAdministrator) {
  Lock lock(FSection);
  const auto* user = FindUser(UserName);
  if (user == nullptr) return false;
  // Without an administrator the server could no longer be administered over the network.
  if (IsLastAdministrator(*user)) {
    if (LastAdministrator != nullptr) *LastAdministrator = true;
    return false;
  }
  // Erasing destroys the object that user points to, so nothing may read through it from here on.
  if (FUsers.erase(UserName) == 0) return false;
  return Changed();
}

// The output arguments are written only when the user exists; on false they keep what the caller
// put there.
bool TKOLVEXServerConfiguration::GetUser(const std::string& UserName, std::string& UserPassword,
                                         std::string& UserDescription, bool& IsAdministrator,
                                         uint16_t& MaxConnect) {
  Lock lock(FSection);
  const auto* user = FindUser(UserName);
  if (user == nullptr) return false;
  UserPassword = user->Password;
  UserDescription = user->Description;
  IsAdministrator = user->Administrator;
  MaxConnect = user->MaxConnections;
  return true;
}

// --- databases -----------------------------------------------------------------------

bool TKOLVEXServerConfiguration::AddDatabase(const std::string& DatabaseName,
                                             const std::string& DatabaseDescription,
                                             const std::string& DataPath, bool& DirectoryError) {
  Lock lock(FSection);
  DirectoryError = false;
  // False with DirectoryError still false means the name is taken. False with DirectoryError true
  // means the folder could not be made.
  if (FindDatabase(DatabaseName) != nullptr) return false;
  const std::string path = ForwardSlashes(DataPath);
  // The folder is created before the entry, so a failure leaves the configuration unchanged. An
  // empty path is accepted and skips the creation.
  if (!path.empty() && !ForceDirectory(AbsolutePath(path))) {
    DirectoryError = true;
    return false;
  }
  auto database = std::make_unique<TKOLVEXConfigDatabase>(this);
  database->Description = DatabaseDescription;
  // The path is stored as ForwardSlashes returned it and not as the absolute path used above. A
  // relative folder thus stays relative and is resolved anew at every check.
  database->Path = path;
  FDatabases.emplace(DatabaseName, std::move(database));
  return Changed();
}

// Points the entry at a folder and creates that folder if needed, but moves no files. Sessions
// that opened the database in the old folder get no rights from GetDatabaseRightsAt once the path
// differs. If the folder cannot be made, both description and path stay as they were.
bool TKOLVEXServerConfiguration::ModifyDatabase(const std::string& DatabaseName,
                                                const std::string& DatabaseDescription,
                                                const std::string& DataPath,
                                                bool& DirectoryError) {
  Lock lock(FSection);
  DirectoryError = false;
  auto* database = FindDatabase(DatabaseName);
  if (database == nullptr) return false;
  const std::string path = ForwardSlashes(DataPath);
  if (!path.empty() && !ForceDirectory(AbsolutePath(path))) {
    DirectoryError = true;
    return false;
  }
  database->Description = DatabaseDescription;
  database->Path = path;
  return Changed();
}

// Removes the entry and, with it, the rights granted on it; the folder and its files stay on disk.
// A name that is not there gives false and no write.
bool TKOLVEXServerConfiguration::DeleteDatabase(const std::string& DatabaseName) {
  Lock lock(FSection);
  if (FDatabases.erase(DatabaseName) == 0) return false;
  return Changed();
}

// DataPath is the path as configured, possibly relative or empty, whereas CheckForDatabase hands
// out the absolute one.
bool TKOLVEXServerConfiguration::GetDatabase(const std::string& DatabaseName,
                                             std::string& DatabaseDescription,
                                             std::string& DataPath) {
  Lock lock(FSection);
  const auto* database = FindDatabase(DatabaseName);
  if (database == nullptr) return false;
  DatabaseDescription = database->Description;
  DataPath = database->Path;
  return true;
}

// The name is not checked against FUsers here, so whether such a user exists is for the caller to
// find out, for instance with UserExists.
bool TKOLVEXServerConfiguration::AddDatabaseUser(const std::string& DatabaseName,
                                                 const std::string& AuthorizedUser,
                                                 TDatabaseRights RightsToAssign) {
  return ChangeAuthorizedUsers(&TKOLVEXServerConfiguration::FindDatabase, DatabaseName, true,
                               [&](auto& Users) {
                                 return Users.AddUser(AuthorizedUser, RightsToAssign);
                               });
}

bool TKOLVEXServerConfiguration::ModifyDatabaseUser(const std::string& DatabaseName,
                                                    const std::string& AuthorizedUser,
                                                    TDatabaseRights RightsToAssign) {
  return ChangeAuthorizedUsers(&TKOLVEXServerConfiguration::FindDatabase, DatabaseName, true,
                               [&](auto& Users) {
                                 return Users.ModifyUser(AuthorizedUser, RightsToAssign);
                               });
}

bool TKOLVEXServerConfiguration::DeleteDatabaseUser(const std::string& DatabaseName,
                                                    const std::string& AuthorizedUser) {
  return ChangeAuthorizedUsers(&TKOLVEXServerConfiguration::FindDatabase, DatabaseName, true,
                               [&](auto& Users) { return Users.DeleteUser(AuthorizedUser); });
}

// Runs through the helper for changes with Save false: the lambda copies the rights out, and its
// result tells whether the user is listed for this database.
bool TKOLVEXServerConfiguration::GetDatabaseUser(const std::string& DatabaseName,
                                                 const std::string& AuthorizedUser,
                                                 TDatabaseRights& UserRights) {
  return ChangeAuthorizedUsers(&TKOLVEXServerConfiguration::FindDatabase, DatabaseName, false,
                               [&](auto& Users) {
                                 return Users.GetUser(AuthorizedUser, UserRights);
                               });
}

// --- procedures ----------------------------------------------------------------------

bool TKOLVEXServerConfiguration::AddProcedure(const std::string& ProcedureName,
                                              const std::string& ProcedureDescription) {
  Lock lock(FSection);
  if (FindProcedure(ProcedureName) != nullptr) return false;
  auto procedure = std::make_unique<TKOLVEXConfigProcedure>(this);
  procedure->Description = ProcedureDescription;
  FProcedures.emplace(ProcedureName, std::move(procedure));
  return Changed();
}

bool TKOLVEXServerConfiguration::ModifyProcedure(const std::string& ProcedureName,
                                                 const std::string& ProcedureDescription) {
  Lock lock(FSection);
  auto* procedure = FindProcedure(ProcedureName);
  if (procedure == nullptr) return false;
  procedure->Description = ProcedureDescription;
  return Changed();
}

bool TKOLVEXServerConfiguration::DeleteProcedure(const std::string& ProcedureName) {
  Lock lock(FSection);
  if (FProcedures.erase(ProcedureName) == 0) return false;
  return Changed();
}

bool TKOLVEXServerConfiguration::GetProcedure(const std::string& ProcedureName,
                                              std::string& ProcedureDescription) {
  Lock lock(FSection);
  const auto* procedure = FindProcedure(ProcedureName);
  if (procedure == nullptr) return false;
  ProcedureDescription = procedure->Description;
  return true;
}

// Takes the same route as the database users, with FindProcedure as the search. The generic lambda
// adapts to the list type of the item found, so the rights here are TProcedureRights.
bool TKOLVEXServerConfiguration::AddProcedureUser(const std::string& ProcedureName,
                                                  const std::string& AuthorizedUser,
                                                  TProcedureRights RightsToAssign) {
  return ChangeAuthorizedUsers(&TKOLVEXServerConfiguration::FindProcedure, ProcedureName, true,
                               [&](auto& Users) {
                                 return Users.AddUser(AuthorizedUser, RightsToAssign);
                               });
}

bool TKOLVEXServerConfiguration::ModifyProcedureUser(const std::string& ProcedureName,
                                                     const std::string& AuthorizedUser,
                                                     TProcedureRights RightsToAssign) {
  return ChangeAuthorizedUsers(&TKOLVEXServerConfiguration::FindProcedure, ProcedureName, true,
                               [&](auto& Users) {
                                 return Users.ModifyUser(AuthorizedUser, RightsToAssign);
                               });
}

bool TKOLVEXServerConfiguration::DeleteProcedureUser(const std::string& ProcedureName,
                                                     const std::string& AuthorizedUser) {
  return ChangeAuthorizedUsers(&TKOLVEXServerConfiguration::FindProcedure, ProcedureName, true,
                               [&](auto& Users) { return Users.DeleteUser(AuthorizedUser); });
}

bool TKOLVEXServerConfiguration::GetProcedureUser(const std::string& ProcedureName,
                                                  const std::string& AuthorizedUser,
                                                  TProcedureRights& UserRights) {
  return ChangeAuthorizedUsers(&TKOLVEXServerConfiguration::FindProcedure, ProcedureName, false,
                               [&](auto& Users) {
                                 return Users.GetUser(AuthorizedUser, UserRights);
                               });
}

// --- events --------------------------------------------------------------------------

bool TKOLVEXServerConfiguration::AddEvent(
    const std::string& EventName, const std::string& EventDescription, TEventRunType EventRunType,
    double EventStartDate, double EventEndDate, double EventStartTime, double EventEndTime,
    uint16_t EventInterval, const TKOLVEXConfigDays& EventDays, TEventDayOfMonth EventDayOfMonth,
    TEventDayOfWeek EventDayOfWeek, const TKOLVEXConfigMonths& EventMonths) {
  Lock lock(FSection);
  if (FindEvent(EventName) != nullptr) return false;
  // The entry goes into the map before its fields are filled. The lock keeps other threads from
  // seeing it half done, and the file is written only after the last field is set. The run state,
  // such as LastRun and InProgress, keeps the values of a new event.
  FEvents.emplace(EventName, std::make_unique<TKOLVEXConfigEvent>(this));
  auto* event = FindEvent(EventName);
  event->Description = EventDescription;
  event->RunType = EventRunType;
  event->StartDate = EventStartDate;
  event->EndDate = EventEndDate;
  event->StartTime = EventStartTime;
  event->EndTime = EventEndTime;
  event->Interval = EventInterval;
  event->FDays = EventDays;
  event->DayOfMonth = EventDayOfMonth;
  event->DayOfWeek = EventDayOfWeek;
  event->FMonths = EventMonths;
  return Changed();
}

// Replaces the whole schedule but leaves LastRun, StartRun and InProgress alone, so changing an
// event while it runs does not lose track of that run.
bool TKOLVEXServerConfiguration::ModifyEvent(
    const std::string& EventName, const std::string& EventDescription, TEventRunType EventRunType,
    double EventStartDate, double EventEndDate, double EventStartTime, double EventEndTime,
    uint16_t EventInterval, const TKOLVEXConfigDays& EventDays, TEventDayOfMonth EventDayOfMonth,
    TEventDayOfWeek EventDayOfWeek, const TKOLVEXConfigMonths& EventMonths) {
  Lock lock(FSection);
  auto* event = FindEvent(EventName);
  if (event == nullptr) return false;
  event->Description = EventDescription;
  event->RunType = EventRunType;
  event->StartDate = EventStartDate;
  event->EndDate = EventEndDate;
  event->StartTime = EventStartTime;
  event->EndTime = EventEndTime;
  event->Interval = EventInterval;
  event->FDays = EventDays;
  event->DayOfMonth = EventDayOfMonth;
  event->DayOfWeek = EventDayOfWeek;
  event->FMonths = EventMonths;
  return Changed();
}

bool TKOLVEXServerConfiguration::DeleteEvent(const std::string& EventName) {
  Lock lock(FSection);
  if (FEvents.erase(EventName) == 0) return false;
  return Changed();
}

// Returns the schedule together with LastRun and InProgress. The start of a current run, StartRun,
// is not among the outputs. For an unknown event the outputs are left untouched.
bool TKOLVEXServerConfiguration::GetEvent(
    const std::string& EventName, std::string& EventDescription, TEventRunType& EventRunType,
    double& EventStartDate, double& EventEndDate, double& EventStartTime, double& EventEndTime,
    uint16_t& EventInterval, TKOLVEXConfigDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
    TEventDayOfWeek& EventDayOfWeek, TKOLVEXConfigMonths& EventMonths, double& EventLastRun,
    bool& EventInProgress) {
  Lock lock(FSection);
  const auto* event = FindEvent(EventName);
  if (event == nullptr) return false;
  EventDescription = event->Description;
  EventRunType = event->RunType;
  EventStartDate = event->StartDate;
  EventEndDate = event->EndDate;
  EventStartTime = event->StartTime;
  EventEndTime = event->EndTime;
  EventInterval = event->Interval;
  EventDays = event->FDays;
  EventDayOfMonth = event->DayOfMonth;
  EventDayOfWeek = event->DayOfWeek;
  EventMonths = event->FMonths;
  EventLastRun = event->LastRun;
  EventInProgress = event->InProgress;
  return true;
}

// Marks the start or the end of a run. It does not call Changed, so starting or ending an event
// does not by itself write the file.
bool TKOLVEXServerConfiguration::ModifyEventInProgress(const std::string& EventName,
                                                       bool EventInProgress) {
  Lock lock(FSection);
  auto* event = FindEvent(EventName);
  if (event == nullptr) return false;
  event->InProgress = EventInProgress;
  // Only the start sets the time. Clearing the mark at the end keeps StartRun, so
  // ModifyEventLastRun can still use it afterwards.
  if (EventInProgress) event->StartRun = LocalNow();
  return true;
}

// Records a run under the time it began and not the time of this call: a run from 02:00 to 02:20
// is entered as 02:00. It relies on an earlier ModifyEventInProgress with true, which sets
// StartRun. This step is saved to the file.
bool TKOLVEXServerConfiguration::ModifyEventLastRun(const std::string& EventName) {
  Lock lock(FSection);
  auto* event = FindEvent(EventName);
  if (event == nullptr) return false;
  event->LastRun = event->StartRun;
  return Changed();
}

// --- server settings -------------------------------------------------------------------

void TKOLVEXServerConfiguration::GetServer(bool& DenyNewLogins, uint16_t& MaxConnect,
                                           uint16_t& ConnectTimeout, uint16_t& DeadInterval,
                                           uint16_t& DeadExpires, uint16_t& MaxDead,
                                           std::string& TempDirectory,
                                           std::vector<std::string>& AuthAddresses,
                                           std::vector<std::string>& BlockAddresses) {
  // All values are copied under one lock, so they belong to the same state and not to two sides of
  // a ModifyServer call. The login timeout is not among them.
  Lock lock(FSection);
  DenyNewLogins = FDenyLogins;
  MaxConnect = FMaxConnections;
  ConnectTimeout = FTimeout;
  DeadInterval = FDeadSessionInterval;
  DeadExpires = FDeadSessionExpires;
  MaxDead = FMaxDeadSessions;
  TempDirectory = FTemporaryDirectory;
  AuthAddresses = FAuthorizedAddresses;
  BlockAddresses = FBlockedAddresses;
}

// Replaces all these settings at once. The address lists are exchanged and not merged, so an empty
// AuthAddresses makes CheckIPAddress refuse every client. A caller that wants to alter one value
// should read the rest with GetServer first and pass them back.
void TKOLVEXServerConfiguration::ModifyServer(bool DenyNewLogins, uint16_t MaxConnect,
                                              uint16_t ConnectTimeout, uint16_t DeadInterval,
                                              uint16_t DeadExpires, uint16_t MaxDead,
                                              const std::string& TempDirectory,
                                              const std::vector<std::string>& AuthAddresses,
                                              const std::vector<std::string>& BlockAddresses) {
  Lock lock(FSection);
  FDenyLogins = DenyNewLogins;
  FMaxConnections = MaxConnect;
  FTimeout = ConnectTimeout;
  FDeadSessionInterval = DeadInterval;
  FDeadSessionExpires = DeadExpires;
  FMaxDeadSessions = MaxDead;
  // Limits the numbers just assigned before Changed writes them, so the file holds the values in
  // use and not the ones asked for.
  BoundSettings();
  FTemporaryDirectory = ForwardSlashes(TempDirectory);
  FAuthorizedAddresses = AuthAddresses;
  FBlockedAddresses = BlockAddresses;
  // One call after all the assignments gives a single write with the complete set.
  Changed();
}

// Kept apart because neither GetServer nor ModifyServer carries this setting. A value outside the
// range is not refused: the nearest bound is used, logged and saved.
void TKOLVEXServerConfiguration::ModifyLoginTimeout(uint32_t Milliseconds) {
  Lock lock(FSection);
  FLoginTimeout = uint32_t(ClampSetting(FLogEvent, "LoginTimeout", Milliseconds, KOLVEXMinLoginTimeout,
                                        KOLVEXMaxLoginTimeout));
  Changed();
}

}  // namespace kolvex
