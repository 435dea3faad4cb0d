// Helpers shared by the request handlers of the main server's connection threads.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/remote/remote_frame.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXDatabaseManager;
class TKOLVEXServerSession;

// The insert, update and delete bits of a user's rights on a database.
inline constexpr int32_t kInsertRight = 1 << 1, kUpdateRight = 1 << 2, kDeleteRight = 1 << 3;

// The most payload a reply may carry: the frame cap less header and padding.
inline constexpr int64_t kReplyLimit = FrameMaxSize - FrameHeaderSize - 64;

// The database manager a server cursor was created on.
TKOLVEXDatabaseManager& CursorDatabase(TKOLVEXCursor* Cursor);
// 11308 unless Name is a bare table name (no folder, no "." or "..").
void CheckBaseTableName(const std::string& Name);
// Takes every cursor of Database out of the session's cursor table (the database frees
// them when it is freed itself).
void ForgetDatabaseCursors(TKOLVEXServerSession* Session, TKOLVEXDatabaseManager* Database);
// 15002 when a reply of Bytes would pass the frame cap.
void CheckReplyRoom(int64_t Bytes);

}  // namespace kolvex
