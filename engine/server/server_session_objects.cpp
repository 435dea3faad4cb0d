// The client's cursors and statement managers kept by a server session. Kept apart from
// the rest of the session because the cursor and statement headers bring the SQL layer's
// names, which the configuration store's names would clash with.
#include "engine/cursor/cursor.h"
#include "engine/server/server_session.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

void TKOLVEXServerSession::FreeObjects() {
  if (FCursors) {
    // A result-set cursor belongs to its statement, which frees it below.
    int32_t handle = 0;
    TKOLVEXHandleObject* object = nullptr;
    while (FCursors->NextObject(handle, object)) {
      auto* cursor = static_cast<TKOLVEXCursor*>(object);
      FCursors->ClearObject(cursor);
      if (!cursor->ResultSet()) delete cursor;
    }
  }
  if (FStatementManagers) {
    int32_t handle = 0;
    TKOLVEXHandleObject* object = nullptr;
    while (FStatementManagers->NextObject(handle, object)) {
      FStatementManagers->ClearObject(object);
      delete object;
    }
  }
  FCursors.reset();
  FStatementManagers.reset();
}

void TKOLVEXServerSession::AddStatementManager(TKOLVEXStatementManager* StatementManager) {
  FStatementManagers->AddObject(StatementManager);
}
void TKOLVEXServerSession::RemoveStatementManager(TKOLVEXStatementManager* StatementManager) {
  FStatementManagers->RemoveObject(StatementManager);
}
TKOLVEXStatementManager* TKOLVEXServerSession::FindStatementManager(int32_t Handle) const {
  return static_cast<TKOLVEXStatementManager*>(FStatementManagers->FindObject(Handle));
}
void TKOLVEXServerSession::AddCursor(TKOLVEXCursor* Cursor) { FCursors->AddObject(Cursor); }
void TKOLVEXServerSession::RemoveCursor(TKOLVEXCursor* Cursor) { FCursors->RemoveObject(Cursor); }
TKOLVEXCursor* TKOLVEXServerSession::FindCursor(int32_t Handle) const {
  return static_cast<TKOLVEXCursor*>(FCursors->FindObject(Handle));
}

void TKOLVEXServerSession::ForgetClientPositions() {
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FCursors->NextObject(handle, object)) static_cast<TKOLVEXCursor*>(object)->SetServerSynched(false);
}

}  // namespace kolvex
