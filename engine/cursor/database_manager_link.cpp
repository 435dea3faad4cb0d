// The narrow database interface of the cursor over an engine database manager.
#include "engine/cursor/database_manager_link.h"

#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

// Lets a cursor work against an engine database manager by passing its calls on, with next to no
// logic of its own. Names, state flags, tables and cursor registration go to the database manager,
// while the server flag, the lock protocol, the last autoinc value and the remote exchange go
// through Session() to the session manager. The link stores only the database reference, so
// answers are fetched anew on each call and the state of a request being packed or unpacked lives
// in the session. Only MarkTransactionFailed and FindCursorByRemoteID add a step beyond
// forwarding.
TKOLVEXDatabaseManagerLink::TKOLVEXDatabaseManagerLink(TKOLVEXDatabaseManager& Database)
    : FDatabase(Database) {}

// The pointer is read from the database on each call, so a replaced session manager is picked up
// at once. It is dereferenced as it stands: FSessionManager must be set before any session-backed
// method runs. Being const does not limit the caller, since constness of the link does not extend
// to what its reference leads to.
TKOLVEXSessionManager& TKOLVEXDatabaseManagerLink::Session() const {
  return *FDatabase.FSessionManager;
}

std::string TKOLVEXDatabaseManagerLink::ProperDatabaseName() const {
  return FDatabase.ProperDatabaseName();
}
std::string TKOLVEXDatabaseManagerLink::GetDirectory() const { return FDatabase.GetDirectory(); }
std::string TKOLVEXDatabaseManagerLink::GetName() const { return FDatabase.FName; }
bool TKOLVEXDatabaseManagerLink::IsServer() const { return Session().IsServer(); }
bool TKOLVEXDatabaseManagerLink::IsRemote() const { return FDatabase.IsRemote(); }
bool TKOLVEXDatabaseManagerLink::IsEncrypted() const { return FDatabase.IsEncrypted(); }
bool TKOLVEXDatabaseManagerLink::Connected() const { return FDatabase.Connected(); }
bool TKOLVEXDatabaseManagerLink::StrictChangeDetection() const {
  return FDatabase.StrictChangeDetection();
}
uint8_t TKOLVEXDatabaseManagerLink::LockProtocol() const { return Session().LockProtocol(); }
uint16_t TKOLVEXDatabaseManagerLink::ProgressPercent() const { return FDatabase.ProgressPercent(); }
int64_t TKOLVEXDatabaseManagerLink::RemoteEngineVersion() const {
  return FDatabase.RemoteEngineVersion();
}
int32_t TKOLVEXDatabaseManagerLink::RemoteEngineBuildNumber() const {
  return FDatabase.RemoteEngineBuildNumber();
}
int32_t TKOLVEXDatabaseManagerLink::RemoteID() const { return FDatabase.FRemoteID; }
bool TKOLVEXDatabaseManagerLink::InTransaction() const { return FDatabase.FInTransaction; }
void TKOLVEXDatabaseManagerLink::CheckTransaction() { FDatabase.CheckTransaction(); }
// Keeps the first failure: if table A fails and then B, the name stays A until FTransactionFailed
// is reset elsewhere.
void TKOLVEXDatabaseManagerLink::MarkTransactionFailed(const std::string& TableName) {
  // The name must be tested and stored before the flag is raised; with the two lines swapped, no
  // table name would ever be recorded.
  if (!FDatabase.FTransactionFailed) FDatabase.FFailedTransactionTable = TableName;
  FDatabase.FTransactionFailed = true;
}
void TKOLVEXDatabaseManagerLink::SetLastAutoIncID(int32_t Value) {
  Session().SetSessionLastAutoInc(Value);
}

// Six bools follow one another here, so two swapped arguments would still compile; keep their
// order the same as in the database manager's OpenTable.
TKOLVEXTableManager* TKOLVEXDatabaseManagerLink::OpenTable(
    const std::string& TableName, const std::string& ErrorTableName, bool IsExclusive,
    bool IsTemporary, bool IsResultSet, bool IsSourceTable, bool IsSystemOpen, bool DoHeaderChecks) {
  return FDatabase.OpenTable(TableName, ErrorTableName, IsExclusive, IsTemporary, IsResultSet,
                             IsSourceTable, IsSystemOpen, DoHeaderChecks);
}

void TKOLVEXDatabaseManagerLink::CloseTable(TKOLVEXTableManager* TableManager, bool FreeIfTemporary,
                                            bool IsResultSet, bool IsSourceTable,
                                            bool IsSystemOpen) {
  FDatabase.CloseTable(TableManager, FreeIfTemporary, IsResultSet, IsSourceTable, IsSystemOpen);
}

void TKOLVEXDatabaseManagerLink::AddCursor(TKOLVEXCursor* Cursor) { FDatabase.AddCursor(Cursor); }
void TKOLVEXDatabaseManagerLink::RemoveCursor(TKOLVEXCursor* Cursor) {
  FDatabase.RemoveCursor(Cursor);
}
// The cast yields null both when the lookup returns null and when the object found is not a
// TKOLVEXCursor, so callers must test the result.
TKOLVEXCursor* TKOLVEXDatabaseManagerLink::FindCursorByRemoteID(int32_t RemoteID) const {
  return dynamic_cast<TKOLVEXCursor*>(FDatabase.FindCursorByRemoteID(RemoteID));
}

void TKOLVEXDatabaseManagerLink::StartRemoteRequest() { Session().StartRemoteRequest(); }
void TKOLVEXDatabaseManagerLink::EndRemoteRequest() { Session().EndRemoteRequest(); }
void TKOLVEXDatabaseManagerLink::CheckForConnection(bool Interactive) {
  Session().CheckForConnection(Interactive);
}
void TKOLVEXDatabaseManagerLink::HandleReconnect() { Session().HandleReconnect(); }
void TKOLVEXDatabaseManagerLink::RecoverFailedExchange(bool Repeatable) {
  Session().RecoverFailedExchange(Repeatable);
}
void TKOLVEXDatabaseManagerLink::SetRequestCode(uint16_t Code) { Session().SetRequestCode(Code); }
void TKOLVEXDatabaseManagerLink::BeginPack() { Session().BeginPack(); }
void TKOLVEXDatabaseManagerLink::Pack(const void* Buffer, int32_t BufferSize) {
  Session().Pack(Buffer, BufferSize);
}
void TKOLVEXDatabaseManagerLink::PackString(const std::string& Text) { Session().PackString(Text); }
void TKOLVEXDatabaseManagerLink::EndPack() { Session().EndPack(); }
void TKOLVEXDatabaseManagerLink::Send() { Session().Send(); }
// CallbackType is passed on by reference, so whatever the session writes to it reaches the caller
// directly.
void TKOLVEXDatabaseManagerLink::Receive(uint8_t& CallbackType) { Session().Receive(CallbackType); }
uint16_t TKOLVEXDatabaseManagerLink::GetResultCode() const { return Session().GetResultCode(); }
void TKOLVEXDatabaseManagerLink::CheckForException() { Session().CheckForException(); }
int32_t TKOLVEXDatabaseManagerLink::Unpack(void* Buffer, int32_t Capacity) {
  return Session().Unpack(Buffer, Capacity);
}
void TKOLVEXDatabaseManagerLink::UnpackString(std::string& Text) { Session().UnpackString(Text); }
// The bytes come back as a vector the caller owns, independent of the session's later exchanges.
std::vector<uint8_t> TKOLVEXDatabaseManagerLink::CopyRemainingReply() {
  return Session().CopyRemainingReply();
}
std::string TKOLVEXDatabaseManagerLink::GetRemoteLocation() const {
  return Session().GetRemoteLocation();
}

}  // namespace kolvex
