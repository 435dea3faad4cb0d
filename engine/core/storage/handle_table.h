// Handle tables: the 1-based handles of database managers, cursors, filters, BLOB
// buffers, statements, server sessions and threads. A table owns the objects stored in
// it until they are removed; lockable tables keep one reader/writer lock per handle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/os/handle_object.h"
#include "engine/core/os/sync.h"
#include "engine/core/storage/bitmap.h"

namespace kolvex {

// Not locked as a whole: users serialise AddObject, RemoveObject and iteration
// themselves. Only the per-handle locks may be taken from any thread at any time.
class TKOLVEXHandleObjects {
 public:
  // Handles 1..MaximumSize; the arrays grow in steps of MaximumSize div 16.
  TKOLVEXHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  // Frees every stored object, then the locks.
  ~TKOLVEXHandleObjects();
  TKOLVEXHandleObjects(const TKOLVEXHandleObjects&) = delete;
  TKOLVEXHandleObjects& operator=(const TKOLVEXHandleObjects&) = delete;

  // Stores Value under the lowest free handle and takes ownership of it. Raises
  // rtl::Exception "Handle objects container capacity (n) exceeded" when full, and, with
  // AcquireLock on a lockable table, "Cannot lock new handle object (h)" when the new
  // handle's lock cannot be taken at once (the object stays stored).
  void AddObject(TKOLVEXHandleObject* Value, bool AcquireLock = false);
  // Gives Value back to the caller: true when its handle was in use by it. Releases its
  // lock with ReleaseLock (lockable tables, not while freeing). Value->FHandle becomes 0.
  bool RemoveObject(TKOLVEXHandleObject* Value, bool ReleaseLock = false);
  // Stores Value under its own handle (in range) and marks the handle used.
  void SetObject(TKOLVEXHandleObject* Value);
  // Marks Value's handle free and empties its slot; Value keeps its handle.
  void ClearObject(TKOLVEXHandleObject* Value);

  bool ObjectExists(int32_t Handle) const;
  TKOLVEXHandleObject* FindObject(int32_t Handle) const;
  // The next used handle above Handle (start with 0) and its object, in ascending order.
  bool NextObject(int32_t& Handle, TKOLVEXHandleObject*& HandleObject) const;

  // Takes Value's lock for writing within WaitTimeout ms, creating it on first use.
  bool LockObject(TKOLVEXHandleObject* Value, uint32_t WaitTimeout);
  bool UnlockObject(TKOLVEXHandleObject* Value);

  int32_t MaximumSize() const { return FMaximumSize; }
  // Highest handle stored + 1.
  int32_t NumObjects() const { return FNumObjects; }
  // Raises the number of slots (never lowers it).
  void SetNumObjects(int32_t Value);
  // Frees every stored object in ascending handle order, clearing its slot first.
  void FreeObjects();
  bool Freeing() const { return FFreeing; }

 private:
  bool InRange(int32_t Handle) const { return Handle >= 1 && Handle <= FMaximumSize; }

  TKOLVEXBitmap FHandles;  // used handles
  bool FLockableObjects;
  bool FFreeing = false;
  std::vector<TKOLVEXHandleObject*> FObjects;  // indexed by handle; slot 0 unused
  TKOLVEXCriticalSection FLockSection;         // guards FObjectLocks
  std::vector<std::unique_ptr<TKOLVEXReadWriteLock>> FObjectLocks;
  int32_t FNumObjects = 0;
  int32_t FObjectExpandCount;
  int32_t FObjectCapacity = 0;
  int32_t FMaximumSize;
};

}  // namespace kolvex
