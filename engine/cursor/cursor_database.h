// What a cursor needs of the database it belongs to and of that database's session: its
// names, the session's settings, the transaction state, opening and closing table
// managers, the register of its cursors, and the session's remote exchange. The database
// manager provides it; tests use a small database of their own over a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/remote_table_info.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXTableManager;

// The session's request/reply exchange with a database server. Every remote operation of a
// cursor brackets its use with StartRemoteRequest and EndRemoteRequest (the end also on
// failure); values are packed and unpacked in the order each operation states, each as a
// 32-bit length followed by its bytes.
class TKOLVEXRemoteExchange : public TKOLVEXReplyReader {
 public:
  virtual ~TKOLVEXRemoteExchange() = default;

  virtual void StartRemoteRequest() = 0;
  virtual void EndRemoteRequest() = 0;
  // Nothing when connected; otherwise reconnects (Interactive: asking the session's
  // reconnect callback first). Raises when no connection can be made.
  virtual void CheckForConnection(bool Interactive) = 0;
  // After a failed exchange: asks whether to reconnect (aborting when not) and does.
  virtual void HandleReconnect() = 0;
  // After a failed exchange: reconnects (asking first) and returns when the request may
  // be sent again (its frame never completely reached the server, or Repeatable: running
  // it twice changes nothing); otherwise raises 11276, the outcome being unknown.
  virtual void RecoverFailedExchange(bool Repeatable) = 0;
  virtual void SetRequestCode(uint16_t Code) = 0;
  virtual void BeginPack() = 0;
  virtual void Pack(const void* Buffer, int32_t BufferSize) = 0;
  virtual void PackString(const std::string& Text) = 0;
  virtual void EndPack() = 0;
  // Sends the packed request (11276 when it cannot be sent).
  virtual void Send() = 0;
  // The next reply; a server callback the session does not serve itself comes back with
  // result code 11284 and its type in CallbackType.
  virtual void Receive(uint8_t& CallbackType) = 0;
  virtual uint16_t GetResultCode() const = 0;
  // Raises the engine error the last reply carries, if any.
  virtual void CheckForException() = 0;
  // The next reply item into Buffer (at most Capacity bytes); its length. 15002 when the
  // reply is shorter than the item or the item does not fit.
  int32_t Unpack(void* Buffer, int32_t Capacity) override = 0;
  void UnpackString(std::string& Text) override = 0;
  // Copies the reply's items not read yet (the reader is left at the reply's end). An
  // exchange that cannot keep replies aside says it is not connected.
  virtual std::vector<uint8_t> CopyRemainingReply();
  // The server's host name or address, for messages.
  virtual std::string GetRemoteLocation() const = 0;
};

// The exchange of a program without the database server: every request fails with
// 11280, the server cannot be reached.
class TKOLVEXNoServerExchange final : public TKOLVEXRemoteExchange {
 public:
  void StartRemoteRequest() override {}
  void EndRemoteRequest() override {}
  [[noreturn]] void CheckForConnection(bool Interactive) override;
  [[noreturn]] void HandleReconnect() override;
  [[noreturn]] void RecoverFailedExchange(bool Repeatable) override;
  void SetRequestCode(uint16_t) override {}
  void BeginPack() override {}
  void Pack(const void*, int32_t) override {}
  void PackString(const std::string&) override {}
  void EndPack() override {}
  [[noreturn]] void Send() override;
  [[noreturn]] void Receive(uint8_t& CallbackType) override;
  uint16_t GetResultCode() const override { return 0; }
  void CheckForException() override {}
  [[noreturn]] int32_t Unpack(void* Buffer, int32_t Capacity) override;
  [[noreturn]] void UnpackString(std::string& Text) override;
  std::string GetRemoteLocation() const override { return ""; }

 private:
  [[noreturn]] static void RaiseNotConnected();
};

class TKOLVEXCursorDatabase {
 public:
  virtual ~TKOLVEXCursorDatabase() = default;

  // --- names --------------------------------------------------------------------------
  // The database's name in error messages.
  virtual std::string ProperDatabaseName() const = 0;
  // The folder with a trailing "/", and the name the database was opened under.
  virtual std::string GetDirectory() const = 0;
  virtual std::string GetName() const = 0;
  // The session runs inside a database server (field origins then name the database
  // instead of its folder).
  virtual bool IsServer() const = 0;

  // --- the session ----------------------------------------------------------------------
  virtual bool IsRemote() const = 0;
  virtual bool IsEncrypted() const = 0;  // the connection to the server is enciphered
  virtual bool Connected() const = 0;
  virtual bool StrictChangeDetection() const = 0;
  virtual uint8_t LockProtocol() const = 0;  // 0 pessimistic, 1 optimistic
  virtual uint16_t ProgressPercent() const = 0;
  // The server's engine version (fixed point x 10,000) and build number.
  virtual int64_t RemoteEngineVersion() const = 0;
  virtual int32_t RemoteEngineBuildNumber() const = 0;
  // The database's handle on the server (remote sessions).
  virtual int32_t RemoteID() const = 0;
  virtual TKOLVEXRemoteExchange& RemoteExchange() = 0;

  // --- transactions ---------------------------------------------------------------------
  virtual bool InTransaction() const = 0;
  // Commits an open transaction (with a forced flush); nothing without one.
  virtual void CheckTransaction() = 0;
  // A write of TableName inside the running transaction failed half-way: what it changed
  // in the cache is not whole, so the transaction may only be rolled back; a commit fails.
  virtual void MarkTransactionFailed(const std::string& TableName) = 0;
  // The session's last auto-increment value, set by every record a cursor appends.
  virtual void SetLastAutoIncID(int32_t Value) = 0;

  // --- tables -----------------------------------------------------------------------------
  // The shared table manager of the table, opened for one more user.
  virtual TKOLVEXTableManager* OpenTable(const std::string& TableName,
                                         const std::string& ErrorTableName, bool IsExclusive,
                                         bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                                         bool IsSystemOpen, bool DoHeaderChecks) = 0;
  virtual void CloseTable(TKOLVEXTableManager* TableManager, bool FreeIfTemporary,
                          bool IsResultSet, bool IsSourceTable, bool IsSystemOpen) = 0;

  // --- cursors --------------------------------------------------------------------------------
  // The register of the database's cursors (not their ownership).
  virtual void AddCursor(TKOLVEXCursor* Cursor) = 0;
  virtual void RemoveCursor(TKOLVEXCursor* Cursor) = 0;
  // The cursor the server knows under RemoteID, or null.
  virtual TKOLVEXCursor* FindCursorByRemoteID(int32_t RemoteID) const = 0;
};

}  // namespace kolvex
