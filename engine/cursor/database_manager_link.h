// The cursor's view of an engine database manager and of its session: the narrow
// TKOLVEXCursorDatabase interface answered by TKOLVEXDatabaseManager, and the session's
// remote exchange as the cursor packs its requests through it.
#pragma once

#include <string>

#include "engine/cursor/cursor_database.h"

namespace kolvex {

class TKOLVEXDatabaseManager;
class TKOLVEXSessionManager;

class TKOLVEXDatabaseManagerLink final : public TKOLVEXCursorDatabase,
                                         public TKOLVEXRemoteExchange {
 public:
  // Database is borrowed: it outlives the link, or cuts the cursor holding the link loose
  // (DatabaseFreed) before it goes, after which the link is never used.
  explicit TKOLVEXDatabaseManagerLink(TKOLVEXDatabaseManager& Database);

  TKOLVEXDatabaseManager& Database() const { return FDatabase; }

  // --- TKOLVEXCursorDatabase ---------------------------------------------------------------
  std::string ProperDatabaseName() const override;
  std::string GetDirectory() const override;
  std::string GetName() const override;
  bool IsServer() const override;
  bool IsRemote() const override;
  bool IsEncrypted() const override;
  bool Connected() const override;
  bool StrictChangeDetection() const override;
  uint8_t LockProtocol() const override;
  uint16_t ProgressPercent() const override;
  int64_t RemoteEngineVersion() const override;
  int32_t RemoteEngineBuildNumber() const override;
  int32_t RemoteID() const override;
  TKOLVEXRemoteExchange& RemoteExchange() override { return *this; }
  bool InTransaction() const override;
  void CheckTransaction() override;
  void MarkTransactionFailed(const std::string& TableName) override;
  void SetLastAutoIncID(int32_t Value) override;
  TKOLVEXTableManager* OpenTable(const std::string& TableName, const std::string& ErrorTableName,
                                 bool IsExclusive, bool IsTemporary, bool IsResultSet,
                                 bool IsSourceTable, bool IsSystemOpen,
                                 bool DoHeaderChecks) override;
  void CloseTable(TKOLVEXTableManager* TableManager, bool FreeIfTemporary, bool IsResultSet,
                  bool IsSourceTable, bool IsSystemOpen) override;
  void AddCursor(TKOLVEXCursor* Cursor) override;
  void RemoveCursor(TKOLVEXCursor* Cursor) override;
  TKOLVEXCursor* FindCursorByRemoteID(int32_t RemoteID) const override;

  // --- TKOLVEXRemoteExchange: the session's ------------------------------------------------
  void StartRemoteRequest() override;
  void EndRemoteRequest() override;
  void CheckForConnection(bool Interactive) override;
  void HandleReconnect() override;
  void RecoverFailedExchange(bool Repeatable) override;
  void SetRequestCode(uint16_t Code) override;
  void BeginPack() override;
  void Pack(const void* Buffer, int32_t BufferSize) override;
  void PackString(const std::string& Text) override;
  void EndPack() override;
  void Send() override;
  void Receive(uint8_t& CallbackType) override;
  uint16_t GetResultCode() const override;
  void CheckForException() override;
  int32_t Unpack(void* Buffer, int32_t Capacity) override;
  void UnpackString(std::string& Text) override;
  std::vector<uint8_t> CopyRemainingReply() override;
  std::string GetRemoteLocation() const override;

 private:
  TKOLVEXSessionManager& Session() const;

  TKOLVEXDatabaseManager& FDatabase;
};

}  // namespace kolvex
