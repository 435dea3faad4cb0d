// Remote administration of a database server by a remote session: one request of the
// admin protocol per method, items in the order and widths the admin server reads and
// writes them. Every request runs the session's standard sequence under its request
// lock:
//
//   StartRemoteRequest, CheckForConnection, SetRequestCode, BeginPack, items, EndPack,
//   SendReceive, CheckForException (a refusal raised with its context), reply items,
//   EndRemoteRequest (also after a failure)
//
// Outputs are written only once the whole reply has been read, so a refusal or a short
// reply (15002) leaves them as they were; name lists are cleared before the request.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_admin_settings.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"

namespace kolvex {

namespace {

// Server versions from which the user items carry the connection limit.
constexpr int64_t MaxConnectionsVersion = 40900;
// Stands in for the limit when the server is older than MaxConnectionsVersion, because
// GetRemoteUser then has no item to read for it.
constexpr uint16_t DefaultMaxConnections = 100;
// A user changing his own password, served by the main server.
constexpr uint16_t REQUEST_CHANGEUSERPASSWORD = 840;

// Shared exit for a reply whose contents contradict its own size. The [[noreturn]] promise holds
// only while RaiseEngineError throws; were it to return, behaviour would be undefined, and callers
// would go on with a bad count or a half-filled buffer.
[[noreturn]] void DamagedReply() { RaiseEngineError(KOLVEX_UNCOMPRESS); }

// Frames one request around two callables: Pack adds the request items and Unpack reads the reply
// items. Both run before this function returns, so callers can hand in lambdas that capture locals
// and parameters by reference. Both also run between StartRemoteRequest and EndRemoteRequest, so
// they should only move items; a caller needing two requests makes them one after the other, as
// ModifyRemoteLoginTimeout does.
template <class PackItems, class UnpackItems>
void RemoteCall(TKOLVEXSessionManager& Session, uint16_t Code, PackItems Pack,
                UnpackItems Unpack) {
  // Stays outside the try block: if the request cannot be started, there is nothing for
  // EndRemoteRequest to end.
  Session.StartRemoteRequest();
  try {
    // Comes before the items are packed, so a Pack callable that looks at the server version, as
    // in RemoteSendUser, does so after the connection has been checked.
    Session.CheckForConnection(true);
    Session.SetRequestCode(Code);
    Session.BeginPack();
    Pack();
    Session.EndPack();
    Session.SendReceive();
    Session.CheckForException();
    // Reached only when CheckForException did not raise, so Unpack can take the reply to hold the
    // items of a successful answer. It must read them in the order they were sent, since nothing
    // here skips or searches for an item.
    Unpack();
  } catch (...) {
    // Covers a failure at any step inside the try, including one raised by Pack or Unpack. The
    // bare throw then passes the original exception on with its type unchanged.
    Session.EndRemoteRequest();
    throw;
  }
  // The success path ends the request outside the try, so an error raised by this call does not
  // lead to a second EndRemoteRequest from the handler.
  Session.EndRemoteRequest();
}

// Passed as Pack when a request has no items and as Unpack when the reply has none to read.
void NoItems() {}

// Turns UnpackString's output parameter into a return value, so a text item can initialise a local
// or be pushed straight into a list.
std::string UnpackText(TKOLVEXSessionManager& Session) {
  std::string text;
  Session.UnpackString(text);
  return text;
}

// Sends a double as the 64 bits of its representation, so the value arrives exactly. PackEvent
// uses it for dates and times; the reading side uses the session's UnpackDouble.
void PackDouble(TKOLVEXSessionManager& Session, double Value) {
  int64_t bits;
  // Copies the bits instead of converting the number. A plain conversion to int64_t would cut 0.5
  // down to 0, while the copy keeps every bit of it.
  std::memcpy(&bits, &Value, 8);
  Session.PackInt64(bits);
}

// An Int32 count and that many names, appended.
void UnpackList(TKOLVEXSessionManager& Session, std::vector<std::string>& List) {
  // The count comes from the reply, so it is checked before the loop relies on it. With 20 bytes
  // left, a count of 5 passes (5 * 4 = 20) and a count of 6 is refused (24 > 20). Widening to
  // int64_t first matters: 1073741824 * 4 would overflow 32 bits. The test is a lower bound only,
  // as names longer than zero bytes need more room than this.
  const int32_t count = Session.UnpackInt32();
  // Every name is an item of at least its 4-byte length.
  if (count < 0 || int64_t(count) * 4 > Session.RemainingReplySize()) DamagedReply();
  // Appends after whatever the list already holds. GetRemoteLoginTimeout uses this to run two
  // lists into one vector, while GetRemoteConfig passes a fresh vector for each list.
  for (int32_t i = 0; i < count; ++i) List.push_back(UnpackText(Session));
}

// The counterpart of UnpackList: the count goes first, because the reader has no other way to tell
// where the names end and the next item begins.
void PackList(TKOLVEXSessionManager& Session, const std::vector<std::string>& List) {
  // An empty list still sends its count of 0; leaving it out would shift the items that follow.
  Session.PackInt32(int32_t(List.size()));
  for (const std::string& name : List) Session.PackString(name);
}

// Reads Count flags stored as one byte each. Count must not exceed the 12 bytes of the local
// buffer, and Flags must have room for Count values; the callers pass 7 for days and 12 for
// months.
void UnpackFlags(TKOLVEXSessionManager& Session, bool* Flags, int32_t Count) {
  uint8_t bytes[12];
  // A result other than Count means the flags were not read in full, so nothing is copied out and
  // the request fails.
  if (Session.Unpack(bytes, Count) != Count) DamagedReply();
  // Any nonzero byte counts as set, so a sender may use 1 or 255 for true.
  for (int32_t i = 0; i < Count; ++i) Flags[i] = bytes[i] != 0;
}

// The writing side of UnpackFlags, with the same upper limit of 12 for Count.
void PackFlags(TKOLVEXSessionManager& Session, const bool* Flags, int32_t Count) {
  uint8_t bytes[12];
  // Writes an explicit 1 or 0 per flag, so the bytes sent do not depend on how the compiler stores
  // a bool.
  for (int32_t i = 0; i < Count; ++i) bytes[i] = Flags[i] ? 1 : 0;
  Session.Pack(bytes, Count);
}

// A request whose items are the given strings and whose reply carries nothing.
template <class... Texts>
void RemoteSend(TKOLVEXSessionManager& Session, uint16_t Code, const Texts&... Items) {
  // The fold over the comma operator runs left to right, so the strings are packed in argument
  // order. Callers must therefore list them in the order the request expects, for example database
  // name before user name.
  RemoteCall(Session, Code, [&] { (Session.PackString(Items), ...); }, NoItems);
}

// The names a request for one object (or for none) returns, appended to a cleared list.
template <class... Texts>
void RemoteNames(TKOLVEXSessionManager& Session, uint16_t Code, std::vector<std::string>& List,
                 const Texts&... Items) {
  // Happens before the remote check, so a session that is not remote leaves the caller with an
  // empty list and not with names from an earlier call.
  List.clear();
  if (!Session.IsRemote()) return;
  // With no Items the fold expands to nothing and the request goes out without items, which is how
  // the calls listing all users, databases, procedures and events work. The calls for the users of
  // one database or procedure pass its name as the single item.
  RemoteCall(
      Session, Code, [&] { (Session.PackString(Items), ...); }, [&] { UnpackList(Session, List); });
}

// Gives a user rights on a database or procedure.
void RemoteSendRights(TKOLVEXSessionManager& Session, uint16_t Code, const std::string& Object,
                      const std::string& User, uint32_t Rights) {
  // The item order is object, user, rights. The same helper serves adding and modifying, for
  // databases and procedures alike; only the request code and the meaning of Object differ.
  RemoteCall(
      Session, Code,
      [&] {
        Session.PackString(Object);
        Session.PackString(User);
        // The rights are a 32-bit mask sent through a signed item. The cast keeps the bits:
        // 0x80000000 travels as -2147483648, and RemoteReadRights casts it back to 0x80000000.
        Session.PackInt32(int32_t(Rights));
      },
      NoItems);
}

// Reads the rights a user holds on a database or procedure.
void RemoteReadRights(TKOLVEXSessionManager& Session, uint16_t Code, const std::string& Object,
                      const std::string& User, uint32_t& Rights) {
  // Packs the same object and user pair as RemoteSendRights, but gets the mask from the reply.
  // Rights is assigned after the single item has been read, so a failed request leaves the
  // caller's value alone.
  RemoteCall(
      Session, Code,
      [&] {
        Session.PackString(Object);
        Session.PackString(User);
      },
      [&] { Rights = uint32_t(Session.UnpackInt32()); });
}

// A user's items, the connection limit only for servers that know it.
void RemoteSendUser(TKOLVEXSessionManager& Session, uint16_t Code, const std::string& UserName,
                    const std::string& UserPassword, const std::string& UserDescription,
                    bool IsAdministrator, uint16_t MaxConnections) {
  // Adding and modifying a user share this layout and differ in the request code alone.
  RemoteCall(
      Session, Code,
      [&] {
        Session.PackString(UserName);
        Session.PackString(UserPassword);
        Session.PackString(UserDescription);
        Session.PackBoolean(IsAdministrator);
        // The limit is the last item, so leaving it out does not move the others. A server at
        // 40900 or later gets it; for one at 40899 the caller's MaxConnections is dropped without
        // an error. GetRemoteUser applies the same test when reading, and the two must change
        // together.
        if (Session.RemoteEngineVersion() >= MaxConnectionsVersion)
          Session.PackUInt16(MaxConnections);
      },
      NoItems);
}

// Lays out a scheduled event for both AddRemoteEvent and ModifyRemoteEvent. From the description
// on, GetRemoteEvent reads the same items in the same order, so a change to the order or width of
// an item has to be made in both places.
void PackEvent(TKOLVEXSessionManager& Session, const std::string& EventName,
               const std::string& EventDescription, uint8_t EventRunType, double EventStartDate,
               double EventEndDate, double EventStartTime, double EventEndTime,
               uint16_t EventInterval, const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
               uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths) {
  Session.PackString(EventName);
  Session.PackString(EventDescription);
  Session.PackByte(EventRunType);
  PackDouble(Session, EventStartDate);
  PackDouble(Session, EventEndDate);
  PackDouble(Session, EventStartTime);
  PackDouble(Session, EventEndTime);
  Session.PackUInt16(EventInterval);
  // Sends 7 bytes, one per day flag. EventDays must hold at least that many values in a row, since
  // PackFlags reads them through a plain pointer.
  PackFlags(Session, EventDays.data(), 7);
  Session.PackByte(EventDayOfMonth);
  Session.PackByte(EventDayOfWeek);
  // Sends 12 bytes, which fills the buffer in PackFlags completely; a longer flag array would need
  // a larger buffer there and in UnpackFlags.
  PackFlags(Session, EventMonths.data(), 12);
}

}  // namespace

// --- users ------------------------------------------------------------------------------

void TKOLVEXSessionManager::GetRemoteUserNames(std::vector<std::string>& UserNamesList) {
  RemoteNames(*this, REQUEST_GETUSERNAMES, UserNamesList);
}

// Looks one user up by name. The four outputs change together after a complete reply; on a session
// that is not remote they keep the values the caller gave them, and no error is raised.
void TKOLVEXSessionManager::GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                                          std::string& UserDescription, bool& IsAdministrator,
                                          uint16_t& MaxConnections) {
  if (!FIsRemote) return;
  RemoteCall(
      *this, REQUEST_GETUSER, [&] { PackString(UserName); },
      [&] {
        std::string password = UnpackText(*this);
        std::string description = UnpackText(*this);
        const bool administrator = UnpackBoolean();
        // An older server sends no limit, so reading one would run past the end of its reply. For
        // such a server the caller gets 100 instead. The boundary is inclusive: 40900 already
        // reads the item.
        const uint16_t maxConnections = FRemoteEngineVersion >= MaxConnectionsVersion
                                            ? UnpackUInt16()
                                            : DefaultMaxConnections;
        // From here on nothing more is read from the reply. Collecting the items in locals first
        // keeps a failure halfway through from mixing new values with the caller's old ones.
        UserPassword = std::move(password);
        UserDescription = std::move(description);
        IsAdministrator = administrator;
        MaxConnections = maxConnections;
      });
}

// Does nothing, and reports nothing, on a session that is not remote; the other add, modify and
// delete methods follow the same rule. A refusal by the server arrives as an exception.
void TKOLVEXSessionManager::AddRemoteUser(const std::string& UserName,
                                          const std::string& UserPassword,
                                          const std::string& UserDescription, bool IsAdministrator,
                                          uint16_t MaxConnections) {
  if (!FIsRemote) return;
  RemoteSendUser(*this, REQUEST_ADDUSER, UserName, UserPassword, UserDescription, IsAdministrator,
                 MaxConnections);
}

// Sends the full set of user items, password and administrator flag included, so a caller changing
// one of them has to supply the rest as well, for instance from GetRemoteUser.
void TKOLVEXSessionManager::ModifyRemoteUser(const std::string& UserName,
                                             const std::string& UserPassword,
                                             const std::string& UserDescription,
                                             bool IsAdministrator, uint16_t MaxConnections) {
  if (!FIsRemote) return;
  RemoteSendUser(*this, REQUEST_MODIFYUSER, UserName, UserPassword, UserDescription, IsAdministrator,
                 MaxConnections);
}

// Sends just the name and the new password, unlike ModifyRemoteUser, so the description,
// administrator flag and connection limit are not part of the request.
void TKOLVEXSessionManager::ModifyRemoteUserPassword(const std::string& UserName,
                                                     const std::string& UserPassword) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_CHANGEUSERPASSWORD, UserName, UserPassword);
}

void TKOLVEXSessionManager::DeleteRemoteUser(const std::string& UserName) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_DELETEUSER, UserName);
}

// --- databases -----------------------------------------------------------------------------

void TKOLVEXSessionManager::GetRemoteDatabaseNames(std::vector<std::string>& DatabaseNamesList) {
  RemoteNames(*this, REQUEST_GETDBNAMES, DatabaseNamesList);
}

// Sends the name and reads back the description, then the server path. Both are read before either
// output is assigned.
void TKOLVEXSessionManager::GetRemoteDatabase(const std::string& DatabaseName,
                                              std::string& DatabaseDescription,
                                              std::string& ServerPath) {
  if (!FIsRemote) return;
  RemoteCall(
      *this, REQUEST_GETDB, [&] { PackString(DatabaseName); },
      [&] {
        std::string description = UnpackText(*this);
        std::string path = UnpackText(*this);
        DatabaseDescription = std::move(description);
        ServerPath = std::move(path);
      });
}

// The three strings go out in the order name, description, path. They all have the same type, so
// swapping two of them would still compile.
void TKOLVEXSessionManager::AddRemoteDatabase(const std::string& DatabaseName,
                                              const std::string& DatabaseDescription,
                                              const std::string& ServerPath) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_ADDDB, DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXSessionManager::ModifyRemoteDatabase(const std::string& DatabaseName,
                                                 const std::string& DatabaseDescription,
                                                 const std::string& ServerPath) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_MODIFYDB, DatabaseName, DatabaseDescription, ServerPath);
}

void TKOLVEXSessionManager::DeleteRemoteDatabase(const std::string& DatabaseName) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_DELETEDB, DatabaseName);
}

// Clears the list and refills it with the users reported for this one database; the database name
// is the request's only item.
void TKOLVEXSessionManager::GetRemoteDatabaseUserNames(
    const std::string& DatabaseName, std::vector<std::string>& DatabaseUserNamesList) {
  RemoteNames(*this, REQUEST_GETDBUSERNAMES, DatabaseUserNamesList, DatabaseName);
}

void TKOLVEXSessionManager::AddRemoteDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser,
                                                  uint32_t RightsToAssign) {
  if (!FIsRemote) return;
  RemoteSendRights(*this, REQUEST_ADDDBUSER, DatabaseName, AuthorizedUser, RightsToAssign);
}

// Sends the complete rights mask, not a difference from the current one. To change a single right,
// read the mask with GetRemoteDatabaseUser, alter the bit and send the result.
void TKOLVEXSessionManager::ModifyRemoteDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser,
                                                     uint32_t RightsToAssign) {
  if (!FIsRemote) return;
  RemoteSendRights(*this, REQUEST_MODIFYDBUSER, DatabaseName, AuthorizedUser, RightsToAssign);
}

void TKOLVEXSessionManager::DeleteRemoteDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_DELETEDBUSER, DatabaseName, AuthorizedUser);
}

// Leaves UserRights as it was on a session that is not remote, so callers should initialise it.
void TKOLVEXSessionManager::GetRemoteDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser,
                                                  uint32_t& UserRights) {
  if (!FIsRemote) return;
  RemoteReadRights(*this, REQUEST_GETDBUSER, DatabaseName, AuthorizedUser, UserRights);
}

// --- procedures ------------------------------------------------------------------------------

void TKOLVEXSessionManager::GetRemoteProcedureNames(std::vector<std::string>& ProcedureNamesList) {
  RemoteNames(*this, REQUEST_GETPROCNAMES, ProcedureNamesList);
}

// There is a single text to read, so it can be assigned directly: UnpackText has finished by the
// time the output changes.
void TKOLVEXSessionManager::GetRemoteProcedure(const std::string& ProcedureName,
                                               std::string& ProcedureDescription) {
  if (!FIsRemote) return;
  RemoteCall(
      *this, REQUEST_GETPROC, [&] { PackString(ProcedureName); },
      [&] { ProcedureDescription = UnpackText(*this); });
}

void TKOLVEXSessionManager::AddRemoteProcedure(const std::string& ProcedureName,
                                               const std::string& ProcedureDescription) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_ADDPROC, ProcedureName, ProcedureDescription);
}

void TKOLVEXSessionManager::ModifyRemoteProcedure(const std::string& ProcedureName,
                                                  const std::string& ProcedureDescription) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_MODIFYPROC, ProcedureName, ProcedureDescription);
}

void TKOLVEXSessionManager::DeleteRemoteProcedure(const std::string& ProcedureName) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_DELETEPROC, ProcedureName);
}

void TKOLVEXSessionManager::GetRemoteProcedureUserNames(
    const std::string& ProcedureName, std::vector<std::string>& ProcedureUserNamesList) {
  RemoteNames(*this, REQUEST_GETPROCUSERNAMES, ProcedureUserNamesList, ProcedureName);
}

// Has the same items as AddRemoteDatabaseUser; the request code is what makes the object name
// refer to a procedure.
void TKOLVEXSessionManager::AddRemoteProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   uint32_t RightsToAssign) {
  if (!FIsRemote) return;
  RemoteSendRights(*this, REQUEST_ADDPROCUSER, ProcedureName, AuthorizedUser, RightsToAssign);
}

void TKOLVEXSessionManager::ModifyRemoteProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser,
                                                      uint32_t RightsToAssign) {
  if (!FIsRemote) return;
  RemoteSendRights(*this, REQUEST_MODIFYPROCUSER, ProcedureName, AuthorizedUser, RightsToAssign);
}

void TKOLVEXSessionManager::DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_DELETEPROCUSER, ProcedureName, AuthorizedUser);
}

void TKOLVEXSessionManager::GetRemoteProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   uint32_t& UserRights) {
  if (!FIsRemote) return;
  RemoteReadRights(*this, REQUEST_GETPROCUSER, ProcedureName, AuthorizedUser, UserRights);
}

// --- scheduled events --------------------------------------------------------------------------

void TKOLVEXSessionManager::GetRemoteEventNames(std::vector<std::string>& EventNamesList) {
  RemoteNames(*this, REQUEST_GETEVENTNAMES, EventNamesList);
}

// Reads the items PackEvent writes, without the name, which the caller already has, and with the
// time of the last run added at the end. That last value exists only in this direction: neither
// AddRemoteEvent nor ModifyRemoteEvent sends it.
void TKOLVEXSessionManager::GetRemoteEvent(const std::string& EventName,
                                           std::string& EventDescription, uint8_t& EventRunType,
                                           double& EventStartDate, double& EventEndDate,
                                           double& EventStartTime, double& EventEndTime,
                                           uint16_t& EventInterval, TKOLVEXAdminDays& EventDays,
                                           uint8_t& EventDayOfMonth, uint8_t& EventDayOfWeek,
                                           TKOLVEXAdminMonths& EventMonths, double& EventLastRun) {
  if (!FIsRemote) return;
  RemoteCall(
      *this, REQUEST_GETEVENT, [&] { PackString(EventName); },
      [&] {
        std::string description = UnpackText(*this);
        const uint8_t runType = UnpackByte();
        const double startDate = UnpackDouble();
        const double endDate = UnpackDouble();
        const double startTime = UnpackDouble();
        const double endTime = UnpackDouble();
        const uint16_t interval = UnpackUInt16();
        TKOLVEXAdminDays days{};
        // The days and months are also read into local arrays, because UnpackFlags can fail after
        // the earlier items have been read.
        UnpackFlags(*this, days.data(), 7);
        const uint8_t dayOfMonth = UnpackByte();
        const uint8_t dayOfWeek = UnpackByte();
        TKOLVEXAdminMonths months{};
        UnpackFlags(*this, months.data(), 12);
        const double lastRun = UnpackDouble();
        EventDescription = std::move(description);
        EventRunType = runType;
        EventStartDate = startDate;
        EventEndDate = endDate;
        EventStartTime = startTime;
        EventEndTime = endTime;
        EventInterval = interval;
        EventDays = days;
        EventDayOfMonth = dayOfMonth;
        EventDayOfWeek = dayOfWeek;
        EventMonths = months;
        EventLastRun = lastRun;
      });
}

void TKOLVEXSessionManager::AddRemoteEvent(const std::string& EventName,
                                           const std::string& EventDescription,
                                           uint8_t EventRunType, double EventStartDate,
                                           double EventEndDate, double EventStartTime,
                                           double EventEndTime, uint16_t EventInterval,
                                           const TKOLVEXAdminDays& EventDays,
                                           uint8_t EventDayOfMonth, uint8_t EventDayOfWeek,
                                           const TKOLVEXAdminMonths& EventMonths) {
  if (!FIsRemote) return;
  RemoteCall(
      *this, REQUEST_ADDEVENT,
      [&] {
        PackEvent(*this, EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                  EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                  EventDayOfWeek, EventMonths);
      },
      NoItems);
}

// Takes and sends the whole event, so unchanged fields have to be passed again. EventName tells
// the server which event is meant, and no separate new name is sent.
void TKOLVEXSessionManager::ModifyRemoteEvent(const std::string& EventName,
                                              const std::string& EventDescription,
                                              uint8_t EventRunType, double EventStartDate,
                                              double EventEndDate, double EventStartTime,
                                              double EventEndTime, uint16_t EventInterval,
                                              const TKOLVEXAdminDays& EventDays,
                                              uint8_t EventDayOfMonth, uint8_t EventDayOfWeek,
                                              const TKOLVEXAdminMonths& EventMonths) {
  if (!FIsRemote) return;
  RemoteCall(
      *this, REQUEST_MODIFYEVENT,
      [&] {
        PackEvent(*this, EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                  EventStartTime, EventEndTime, EventInterval, EventDays, EventDayOfMonth,
                  EventDayOfWeek, EventMonths);
      },
      NoItems);
}

void TKOLVEXSessionManager::DeleteRemoteEvent(const std::string& EventName) {
  if (!FIsRemote) return;
  RemoteSend(*this, REQUEST_DELETEEVENT, EventName);
}

// --- settings ------------------------------------------------------------------------------

void TKOLVEXSessionManager::GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections,
                                            uint16_t& ConnectTimeout,
                                            uint16_t& DeadSessionInterval,
                                            uint16_t& DeadSessionExpires,
                                            uint16_t& MaxDeadSessions, std::string& TempDirectory,
                                            std::vector<std::string>& AuthorizedAddresses,
                                            std::vector<std::string>& BlockedAddresses) {
  if (!FIsRemote) return;
  RemoteCall(*this, REQUEST_GETCONFIG, NoItems, [&] {
    const bool denyLogins = UnpackBoolean();
    const uint16_t maxConnections = UnpackUInt16();
    const uint16_t timeout = UnpackUInt16();
    const uint16_t deadInterval = UnpackUInt16();
    const uint16_t deadExpires = UnpackUInt16();
    const uint16_t maxDead = UnpackUInt16();
    std::string tempDirectory = UnpackText(*this);
    std::vector<std::string> authorized, blocked;
    UnpackList(*this, authorized);
    UnpackList(*this, blocked);
    DenyLogins = denyLogins;
    MaxConnections = maxConnections;
    ConnectTimeout = timeout;
    DeadSessionInterval = deadInterval;
    DeadSessionExpires = deadExpires;
    MaxDeadSessions = maxDead;
    TempDirectory = std::move(tempDirectory);
    // The addresses are added to the caller's lists, which are not cleared first. Passing a list
    // that already holds 2 addresses while the server reports 3 gives 5, so callers who want the
    // server's entries alone must pass empty lists.
    AuthorizedAddresses.insert(AuthorizedAddresses.end(), authorized.begin(), authorized.end());
    BlockedAddresses.insert(BlockedAddresses.end(), blocked.begin(), blocked.end());
  });
}

// Writes the settings in the order GetRemoteConfig reads them. All of them are sent in each call,
// so a caller changing one should start from the current values.
void TKOLVEXSessionManager::ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections,
                                               uint16_t ConnectTimeout,
                                               uint16_t DeadSessionInterval,
                                               uint16_t DeadSessionExpires,
                                               uint16_t MaxDeadSessions,
                                               const std::string& TempDirectory,
                                               const std::vector<std::string>& AuthorizedAddresses,
                                               const std::vector<std::string>& BlockedAddresses) {
  if (!FIsRemote) return;
  RemoteCall(
      *this, REQUEST_MODIFYCONFIG,
      [&] {
        PackBoolean(DenyLogins);
        PackUInt16(MaxConnections);
        PackUInt16(ConnectTimeout);
        PackUInt16(DeadSessionInterval);
        PackUInt16(DeadSessionExpires);
        PackUInt16(MaxDeadSessions);
        PackString(TempDirectory);
        PackList(*this, AuthorizedAddresses);
        PackList(*this, BlockedAddresses);
      },
      NoItems);
}

// Issues the same request as GetRemoteConfig, but wants an extra item placed after the two address
// lists. It returns 0 both for a session that is not remote and for a reply that ends with the
// lists.
uint32_t GetRemoteLoginTimeout(TKOLVEXSessionManager& Session) {
  uint32_t timeout = 0;
  if (!Session.IsRemote()) return timeout;
  RemoteCall(Session, REQUEST_GETCONFIG, NoItems, [&] {
    // The items ahead of the timeout have no use here but must still be read, one by one and with
    // their exact types, since that is what moves the read position on to the timeout.
    Session.UnpackBoolean();
    for (int i = 0; i < 5; ++i) Session.UnpackUInt16();
    UnpackText(Session);
    std::vector<std::string> addresses;
    UnpackList(Session, addresses);
    // Adds to the vector the first list went into; its contents are thrown away, so mixing the two
    // does no harm.
    UnpackList(Session, addresses);
    // Not every reply need carry the timeout, so it is read only if bytes are left. Without the
    // test, a reply that stops after the lists would fail as too short.
    if (Session.RemainingReplySize() > 0) timeout = uint32_t(Session.UnpackInt32());
  });
  return timeout;
}

// Changes one setting through a request that carries all of them, so it first fetches the current
// values and sends them back with the new timeout added. It therefore makes two complete requests,
// the first ending before the second starts.
void ModifyRemoteLoginTimeout(TKOLVEXSessionManager& Session, uint32_t Milliseconds) {
  if (!Session.IsRemote()) return;
  bool denyLogins = false;
  uint16_t maxConnections = 0, timeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
  std::string tempDirectory;
  std::vector<std::string> authorized, blocked;
  // The lists start empty because GetRemoteConfig appends to them. If this read fails, its
  // exception leaves the function before anything is modified, so the zeros set above are not sent
  // as settings.
  Session.GetRemoteConfig(denyLogins, maxConnections, timeout, deadInterval, deadExpires, maxDead,
                          tempDirectory, authorized, blocked);
  RemoteCall(
      Session, REQUEST_MODIFYCONFIG,
      [&] {
        Session.PackBoolean(denyLogins);
        // The five numbers must stay in the order ModifyRemoteConfig packs them; they share one
        // type, so a swapped pair would go unnoticed by the compiler.
        for (uint16_t value : {maxConnections, timeout, deadInterval, deadExpires, maxDead})
          Session.PackUInt16(value);
        Session.PackString(tempDirectory);
        PackList(Session, authorized);
        PackList(Session, blocked);
        // Follows the last list, the position where GetRemoteLoginTimeout looks for it.
        // ModifyRemoteConfig sends the same items but stops before this one. The cast keeps the 32
        // bits of the unsigned value.
        Session.PackInt32(int32_t(Milliseconds));
      },
      NoItems);
}

// --- log, server and clocks --------------------------------------------------------------------

int32_t TKOLVEXSessionManager::GetRemoteLogCount() {
  int32_t count = 0;
  if (!FIsRemote) return count;
  RemoteCall(*this, REQUEST_GETLOGCOUNT, NoItems, [&] { count = UnpackInt32(); });
  return count;
}

// Number is passed to the server as given, with no range check here. A session that is not remote
// gets a default-constructed record.
TKOLVEXLogRecord TKOLVEXSessionManager::GetRemoteLogRecord(int32_t Number) {
  TKOLVEXLogRecord record;
  if (!FIsRemote) return record;
  RemoteCall(
      *this, REQUEST_GETLOGRECORD, [&] { PackInt32(Number); },
      [&] {
        uint8_t bytes[TKOLVEXLogRecord::Size];
        // The record travels as one block of fixed size. Read is given the buffer only after all
        // of it has been filled, so it does not decode uninitialised bytes.
        if (Unpack(bytes, TKOLVEXLogRecord::Size) != TKOLVEXLogRecord::Size) DamagedReply();
        record = TKOLVEXLogRecord::Read(bytes);
      });
  return record;
}

// Neither side sends items, so returning without an exception is the only sign of success.
void TKOLVEXSessionManager::StartRemoteServer() {
  if (!FIsRemote) return;
  RemoteCall(*this, REQUEST_STARTSERVER, NoItems, NoItems);
}

void TKOLVEXSessionManager::StopRemoteServer() {
  if (!FIsRemote) return;
  RemoteCall(*this, REQUEST_STOPSERVER, NoItems, NoItems);
}

namespace {

// Serves the getters whose reply is a single value. T must be named by the caller, since it
// appears in no parameter; ReadValue picks the matching unpack call and so fixes the width read
// from the reply.
template <class T, class Read>
T RemoteValue(TKOLVEXSessionManager& Session, uint16_t Code, Read ReadValue) {
  // The braces give a defined result when no request is made: 0 for numbers and an empty string
  // for text. Callers of the getters below see this value on a session that is not remote.
  T value{};
  if (!Session.IsRemote()) return value;
  RemoteCall(Session, Code, NoItems, [&] { value = ReadValue(); });
  return value;
}

}  // namespace

double TKOLVEXSessionManager::GetRemoteDateTime() {
  return RemoteValue<double>(*this, REQUEST_GETDATETIME, [&] { return UnpackDouble(); });
}
double TKOLVEXSessionManager::GetRemoteUTCDateTime() {
  return RemoteValue<double>(*this, REQUEST_GETUTCDATETIME, [&] { return UnpackDouble(); });
}
// Read as a 64-bit integer, unlike the clock and memory getters, which read doubles. The unpack
// call has to match the item the server sends, not just the return type.
int64_t TKOLVEXSessionManager::GetRemoteUpTime() {
  return RemoteValue<int64_t>(*this, REQUEST_GETUPTIME, [&] { return UnpackInt64(); });
}
double TKOLVEXSessionManager::GetRemoteMemoryUsage() {
  return RemoteValue<double>(*this, REQUEST_GETMEMORYUSAGE, [&] { return UnpackDouble(); });
}
std::string TKOLVEXSessionManager::GetRemoteServerName() {
  return RemoteValue<std::string>(*this, REQUEST_GETSERVERNAME, [&] { return UnpackText(*this); });
}
std::string TKOLVEXSessionManager::GetRemoteServerDescription() {
  return RemoteValue<std::string>(*this, REQUEST_GETSERVERDESC, [&] { return UnpackText(*this); });
}
std::string TKOLVEXSessionManager::GetRemoteMainAddress() {
  return RemoteValue<std::string>(*this, REQUEST_GETMAINADDRESS, [&] { return UnpackText(*this); });
}
std::string TKOLVEXSessionManager::GetRemoteAdminAddress() {
  return RemoteValue<std::string>(*this, REQUEST_GETADMINADDRESS,
                                  [&] { return UnpackText(*this); });
}
int32_t TKOLVEXSessionManager::GetRemoteMainPort() {
  return RemoteValue<int32_t>(*this, REQUEST_GETMAINPORT, [&] { return UnpackInt32(); });
}
int32_t TKOLVEXSessionManager::GetRemoteAdminPort() {
  return RemoteValue<int32_t>(*this, REQUEST_GETADMINPORT, [&] { return UnpackInt32(); });
}
int32_t TKOLVEXSessionManager::GetRemoteMainThreadCacheSize() {
  return RemoteValue<int32_t>(*this, REQUEST_GETMAINTHREADCACHESIZE,
                              [&] { return UnpackInt32(); });
}
int32_t TKOLVEXSessionManager::GetRemoteAdminThreadCacheSize() {
  return RemoteValue<int32_t>(*this, REQUEST_GETADMINTHREADCACHESIZE,
                              [&] { return UnpackInt32(); });
}
int32_t TKOLVEXSessionManager::GetRemoteSessionCount() {
  return RemoteValue<int32_t>(*this, REQUEST_GETSESSIONS, [&] { return UnpackInt32(); });
}
int32_t TKOLVEXSessionManager::GetRemoteConnectedSessionCount() {
  return RemoteValue<int32_t>(*this, REQUEST_GETCONNECTEDSESSIONS, [&] { return UnpackInt32(); });
}

// --- main-server sessions ------------------------------------------------------------------------

bool TKOLVEXSessionManager::GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID,
                                                 double& CreatedOn, double& LastConnectedOn,
                                                 std::string& UserName, std::string& UserAddress,
                                                 bool& IsEncryptedSession,
                                                 std::string& LastAddress) {
  bool found = false;
  if (!FIsRemote) return found;
  RemoteCall(
      *this, REQUEST_GETSESSIONINFO, [&] { PackInt32(SessionNum); },
      [&] {
        const bool present = UnpackBoolean();
        // A reply that says no session is present is not read further. This return leaves just the
        // lambda; RemoteCall still ends the request, and found stays false.
        if (!present) return;
        const int32_t id = UnpackInt32();
        const double createdOn = UnpackDouble();
        const double lastConnectedOn = UnpackDouble();
        std::string userName = UnpackText(*this);
        std::string userAddress = UnpackText(*this);
        const bool encrypted = UnpackBoolean();
        std::string lastAddress = UnpackText(*this);
        SessionID = id;
        CreatedOn = createdOn;
        LastConnectedOn = lastConnectedOn;
        UserName = std::move(userName);
        UserAddress = std::move(userAddress);
        IsEncryptedSession = encrypted;
        LastAddress = std::move(lastAddress);
        // Set last, so true means that all seven outputs were assigned.
        found = true;
      });
  return found;
}

// The result is the server's own answer. False can also mean that the session is not remote and
// nothing was sent; a refusal raises an exception instead.
bool TKOLVEXSessionManager::DisconnectRemoteSession(int32_t SessionID) {
  bool done = false;
  if (!FIsRemote) return done;
  RemoteCall(
      *this, REQUEST_DISCONNECTSESSION, [&] { PackInt32(SessionID); },
      [&] { done = UnpackBoolean(); });
  return done;
}

// Works like DisconnectRemoteSession under a different request code, and its false result has the
// same two possible causes.
bool TKOLVEXSessionManager::RemoveRemoteSession(int32_t SessionID) {
  bool done = false;
  if (!FIsRemote) return done;
  RemoteCall(
      *this, REQUEST_REMOVESESSION, [&] { PackInt32(SessionID); },
      [&] { done = UnpackBoolean(); });
  return done;
}

// Builds text such as "4.45 Build 3" from the stored version and build number. It sends no
// request, so it reports what the session already holds.
std::string TKOLVEXSessionManager::GetRemoteEngineVersion() const {
  // The version is a fixed-point number (x 10,000), shown with at least two decimals
  // ("4.45", "4.50", "4.00"): padding a whole number's text with zeros would make 4.00
  // read "4000".
  const int64_t value = FRemoteEngineVersion;
  // Negating the smallest int64_t directly would overflow. Adding 1 before the negation and 1
  // again after the move to unsigned avoids that: for -5 it computes 4 + 1 = 5.
  const uint64_t magnitude = value < 0 ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
  std::string digits = std::to_string(magnitude % 10000);
  // Restores the leading zeros to_string drops: 40900 % 10000 gives "900", which becomes "0900"
  // and, after trimming, "4.09" instead of "4.9". The loop below takes zeros off the end while
  // more than two digits remain, so 44500 gives "4500" and then "45", 40000 gives "00", and 44512
  // keeps all four digits.
  digits.insert(0, 4 - digits.size(), '0');
  while (digits.size() > 2 && digits.back() == '0') digits.pop_back();
  const std::string text =
      (value < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." + digits;
  return text + " Build " + std::to_string(FRemoteEngineBuildNumber);
}

}  // namespace kolvex
