// What a cursor needs of the database it belongs to and of that database's session: its
// names, the session's settings, the transaction state, opening and closing table
// managers, the register of its cursors, and the session's remote exchange. The database
// manager provides it; tests use a small database of their own over a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/remote_exchange.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXTableManager;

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
