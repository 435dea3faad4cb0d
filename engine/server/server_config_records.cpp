// Each configuration entry's part of the body, field by field in little-endian order,
// and the authorized-user lists of databases and procedures.
#include "engine/server/server_config_records.h"

#include "engine/core/storage/field_bytes.h"
#include "engine/core/text/names.h"
#include "engine/server/server_config.h"

namespace kolvex {
namespace {

// Version gates (file version times 10,000).
constexpr int64_t kUserMaxConnectionsFrom = 40900;
// A 4.22 file puts the description ahead of the path; with Version 42199 the first text in the
// record is already the path. Reader and writer test the same constant, because a mismatch would
// shift every later field.
constexpr int64_t kDatabaseDescriptionFrom = 42200;
constexpr int64_t kProcedureDescriptionFrom = 42300;

// T sets how many bytes are taken from the stream, so it must be the stored width. It can't be
// deduced from the arguments, and each call spells it out.
template <class T>
T ReadLE(TKOLVEXServerConfiguration& c) {
  uint8_t b[sizeof(T)];
  c.Read(b, sizeof(T));
  return GetLE<T>(b);
}

// Callers name T although v could supply it, so the width on disk stays fixed whatever type the
// field has. An enum or a size_t count would otherwise decide the layout.
template <class T>
void WriteLE(TKOLVEXServerConfiguration& c, T v) {
  uint8_t b[sizeof(T)];
  PutLE<T>(b, v);
  c.Write(b, sizeof(T));
}

// Any nonzero byte reads as true, while WriteBool stores exactly 1, so a stored 7 comes back out
// as 1.
bool ReadBool(TKOLVEXServerConfiguration& c) { return ReadLE<uint8_t>(c) != 0; }
void WriteBool(TKOLVEXServerConfiguration& c, bool v) { WriteLE<uint8_t>(c, v ? 1 : 0); }

}  // namespace

// --- users --------------------------------------------------------------------------

void TKOLVEXConfigUser::ReadFromBuffer(int64_t Version) {
  auto& c = *Configuration;
  FullName = c.ReadString();
  Password = c.ReadString();
  Description = c.ReadString();
  Administrator = ReadBool(c);
  // Below 4.09 the record has no limit field, so nothing may be read here: two bytes taken anyway
  // would belong to the next entry.
  MaxConnections = Version >= kUserMaxConnectionsFrom ? ReadLE<uint16_t>(c) : 100;
}

// The field order must stay the same as in ReadFromBuffer, since nothing in the record marks where
// a field begins. CurConnections is left out.
void TKOLVEXConfigUser::WriteToBuffer(int64_t Version) const {
  auto& c = *Configuration;
  c.WriteString(FullName);
  c.WriteString(Password);
  c.WriteString(Description);
  WriteBool(c, Administrator);
  if (Version >= kUserMaxConnectionsFrom) WriteLE<uint16_t>(c, MaxConnections);
}

void TKOLVEXConfigUser::ReadFromFile() {
  auto& c = *Configuration;
  FullName = c.ReadOldText();
  Password = c.ReadOldText();
  Description = c.ReadOldText();
  Administrator = ReadBool(c);
  // Set explicitly, so an entry that held another limit before the read ends with the default too.
  MaxConnections = 100;
}

// --- databases ----------------------------------------------------------------------

void TKOLVEXConfigDatabaseUser::ReadFromBuffer(int64_t) {
  // The entry has no stream of its own. It reads from its database's configuration, continuing
  // right after the pattern that the database has just read.
  Rights = ReadLE<uint32_t>(*Database->Configuration);
}

void TKOLVEXConfigDatabaseUser::WriteToBuffer(int64_t) const {
  WriteLE<uint32_t>(*Database->Configuration, Rights);
}

// One byte carries only the lowest eight rights, up to 255, while the full set of 2047 needs
// eleven bits. The higher ones therefore come out as 0.
void TKOLVEXConfigDatabaseUser::ReadFromFile() {
  Rights = ReadLE<uint8_t>(*Database->Configuration);
}

void TKOLVEXConfigDatabase::ReadFromBuffer(int64_t Version) {
  auto& c = *Configuration;
  // Without the field, Description keeps the value it had before the call.
  if (Version >= kDatabaseDescriptionFrom) Description = c.ReadString();
  Path = ConfigFolder(c.ReadString());
  // Each entry: a pattern (4-byte count at least) and 4 bytes of rights.
  const int32_t count = c.ReadCount(8);
  for (int32_t i = 0; i < count; ++i) {
    std::string pattern = c.ReadString();
    auto user = std::make_unique<TKOLVEXConfigDatabaseUser>(this);
    user->ReadFromBuffer(Version);
    // emplace keeps the entry already there when a pattern repeats in any letter case: after
    // "Bob", a later "BOB" is dropped. Its rights were read first, so the stream still stands at
    // the next entry. The list isn't cleared beforehand, so entries are added to what it holds.
    AuthorizedUsers.Entries.emplace(std::move(pattern), std::move(user));
  }
}

void TKOLVEXConfigDatabase::WriteToBuffer(int64_t Version) const {
  auto& c = *Configuration;
  if (Version >= kDatabaseDescriptionFrom) c.WriteString(Description);
  c.WriteString(Path);
  WriteLE<int32_t>(c, static_cast<int32_t>(AuthorizedUsers.Entries.size()));
  // The map's order is the file's order, so patterns are written sorted without regard to case,
  // not in the order they were added.
  for (const auto& [pattern, user] : AuthorizedUsers.Entries) {
    c.WriteString(pattern);
    user->WriteToBuffer(Version);
  }
}

void TKOLVEXConfigDatabase::ReadFromFile() {
  auto& c = *Configuration;
  Path = ConfigFolder(c.ReadOldText());
  const int32_t count = c.ReadCount(2);  // a length byte and a rights byte at least
  for (int32_t i = 0; i < count; ++i) {
    std::string pattern = c.ReadOldText();
    auto user = std::make_unique<TKOLVEXConfigDatabaseUser>(this);
    user->ReadFromFile();
    AuthorizedUsers.Entries.emplace(std::move(pattern), std::move(user));
  }
}

// --- procedures ---------------------------------------------------------------------

void TKOLVEXConfigProcedureUser::ReadFromBuffer(int64_t) {
  Rights = ReadLE<uint32_t>(*AProcedure->Configuration);
}

// The caller must write the pattern first, as this puts out only the four bytes that follow it.
void TKOLVEXConfigProcedureUser::WriteToBuffer(int64_t) const {
  WriteLE<uint32_t>(*AProcedure->Configuration, Rights);
}

void TKOLVEXConfigProcedure::ReadFromBuffer(int64_t Version) {
  auto& c = *Configuration;
  if (Version >= kProcedureDescriptionFrom) Description = c.ReadString();
  // The smallest entry is again 8 bytes: 4 for an empty pattern's length and 4 for the rights.
  const int32_t count = c.ReadCount(8);
  for (int32_t i = 0; i < count; ++i) {
    std::string pattern = c.ReadString();
    auto user = std::make_unique<TKOLVEXConfigProcedureUser>(this);
    user->ReadFromBuffer(Version);
    AuthorizedUsers.Entries.emplace(std::move(pattern), std::move(user));
  }
}

void TKOLVEXConfigProcedure::WriteToBuffer(int64_t Version) const {
  auto& c = *Configuration;
  if (Version >= kProcedureDescriptionFrom) c.WriteString(Description);
  WriteLE<int32_t>(c, static_cast<int32_t>(AuthorizedUsers.Entries.size()));
  for (const auto& [pattern, user] : AuthorizedUsers.Entries) {
    c.WriteString(pattern);
    user->WriteToBuffer(Version);
  }
}

// --- events -------------------------------------------------------------------------

void TKOLVEXConfigEvent::ReadFromBuffer(int64_t) {
  auto& c = *Configuration;
  Description = c.ReadString();
  RunType = static_cast<TEventRunType>(ReadLE<uint8_t>(c));
  StartDate = ReadLE<double>(c);
  EndDate = ReadLE<double>(c);
  StartTime = ReadLE<double>(c);
  EndTime = ReadLE<double>(c);
  // A 4-byte slot: the interval, then two bytes nobody reads.
  uint8_t slot[4];
  c.Read(slot, 4);
  // Only slot[0] and slot[1] count: the bytes 15, 0, 1, 1 give an interval of 15, whatever the
  // last two hold.
  Interval = GetLE<uint16_t>(slot);
  for (auto& d : FDays) d = ReadBool(c);
  DayOfMonth = static_cast<TEventDayOfMonth>(ReadLE<uint8_t>(c));
  DayOfWeek = static_cast<TEventDayOfWeek>(ReadLE<uint8_t>(c));
  for (auto& m : FMonths) m = ReadBool(c);
  LastRun = ReadLE<double>(c);
}

void TKOLVEXConfigEvent::WriteToBuffer(int64_t) const {
  auto& c = *Configuration;
  c.WriteString(Description);
  WriteLE<uint8_t>(c, RunType);
  WriteLE<double>(c, StartDate);
  WriteLE<double>(c, EndDate);
  WriteLE<double>(c, StartTime);
  WriteLE<double>(c, EndTime);
  uint8_t slot[4];
  PutLE<uint16_t>(slot, Interval);
  slot[2] = FDays[0] ? 1 : 0;  // the slot's upper half repeats Sunday and Monday
  slot[3] = FDays[1] ? 1 : 0;
  c.Write(slot, 4);
  // All seven days follow in full. The reader takes them from here, not from the two copies in the
  // slot.
  for (bool d : FDays) WriteBool(c, d);
  WriteLE<uint8_t>(c, DayOfMonth);
  WriteLE<uint8_t>(c, DayOfWeek);
  for (bool m : FMonths) WriteBool(c, m);
  WriteLE<double>(c, LastRun);
}

// --- authorized users ---------------------------------------------------------------

template <class TUser, class TOwner>
uint32_t TKOLVEXConfigAuthorizedUsers<TUser, TOwner>::Authorize(const std::string& UserName) const {
  // The keys are patterns, so the list is walked rather than searched with find. The first match
  // ends the walk, and rights from later matches are not added.
  for (const auto& [pattern, user] : Entries)
    if (WildcardMatch(UserName, pattern)) return user->Rights;
  // A matching entry whose rights are 0 gives the same answer, so a caller can't tell "not listed"
  // from "listed without rights".
  return 0;
}

template <class TUser, class TOwner>
bool TKOLVEXConfigAuthorizedUsers<TUser, TOwner>::AddUser(const std::string& AuthorizedUser,
                                                          uint32_t RightsToAssign) {
  if (Entries.count(AuthorizedUser) != 0) return false;
  // The entry keeps owner_ as a plain pointer and reaches the configuration through it, so the
  // owner has to outlive its entries.
  auto user = std::make_unique<TUser>(owner_);
  user->Rights = RightsToAssign;
  Entries.emplace(AuthorizedUser, std::move(user));
  return true;
}

template <class TUser, class TOwner>
bool TKOLVEXConfigAuthorizedUsers<TUser, TOwner>::ModifyUser(const std::string& AuthorizedUser,
                                                             uint32_t RightsToAssign) {
  // Looks up the pattern text itself, not the names it matches: with only "a*" listed, "alice" is
  // not found.
  auto it = Entries.find(AuthorizedUser);
  if (it == Entries.end()) return false;
  it->second->Rights = RightsToAssign;
  return true;
}

template <class TUser, class TOwner>
bool TKOLVEXConfigAuthorizedUsers<TUser, TOwner>::DeleteUser(const std::string& AuthorizedUser) {
  // erase returns 0 or 1, since a pattern occurs at most once. The list owns the entry, so
  // pointers to it end here.
  return Entries.erase(AuthorizedUser) != 0;
}

template <class TUser, class TOwner>
bool TKOLVEXConfigAuthorizedUsers<TUser, TOwner>::GetUser(const std::string& AuthorizedUser,
                                                          uint32_t& UserRights) const {
  auto it = Entries.find(AuthorizedUser);
  if (it == Entries.end()) return false;
  // Set only when the pattern is found; after a false answer the caller's variable still holds its
  // former value.
  UserRights = it->second->Rights;
  return true;
}

// The member templates are defined in this source file, so these two lines create the code that
// other units link to. A new pair of user and owner types needs its own line.
template class TKOLVEXConfigAuthorizedUsers<TKOLVEXConfigDatabaseUser, TKOLVEXConfigDatabase>;
template class TKOLVEXConfigAuthorizedUsers<TKOLVEXConfigProcedureUser, TKOLVEXConfigProcedure>;

}  // namespace kolvex
