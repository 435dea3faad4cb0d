// Handle tables (see handle_table.h).
#include "engine/core/storage/handle_table.h"

#include <algorithm>
#include <string>

#include "engine/core/os/os_system.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

// Hands out small integer handles for objects, using a bitmap of used handles beside an array of
// pointers indexed by handle. AddObject takes a clear bit, grows the arrays and stores the object;
// removing, clearing and freeing undo the bit and the slot together. The locks sit in a parallel
// array and belong to the handle, not the object, so a lock outlives its object and passes to the
// next holder. FLockSection guards only that array, and waiting on a lock happens outside it.
TKOLVEXHandleObjects::TKOLVEXHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable),
      FObjectExpandCount(std::max(MaximumSize / 16, 1)),
      FMaximumSize(std::max(MaximumSize, 0)) {
  FHandles.SetBitCount(FMaximumSize);
}

TKOLVEXHandleObjects::~TKOLVEXHandleObjects() {
  // Objects go before the locks because their destructors may still call into the table.
  FreeObjects();
  std::lock_guard guard(FLockSection);
  FObjectLocks.clear();
}

void TKOLVEXHandleObjects::SetNumObjects(int32_t Value) {
  if (Value <= FNumObjects) return;
  if (Value > FObjectCapacity) {
    // Growing in steps avoids a resize for each new object: with a maximum of 64 the step is 4, so
    // a request for 5 slots makes room for 8.
    FObjectCapacity = static_cast<int32_t>(RoundUpToMultiple(Value, FObjectExpandCount));
    FObjects.resize(static_cast<size_t>(FObjectCapacity), nullptr);
    if (FLockableObjects) {
      // Lockers read this array from other threads, under the section.
      std::lock_guard guard(FLockSection);
      // Growing moves only the owning pointers. The locks keep their addresses, so a thread
      // waiting on one is not disturbed.
      FObjectLocks.resize(static_cast<size_t>(FObjectCapacity));
    }
  }
  FNumObjects = Value;
}

void TKOLVEXHandleObjects::AddObject(TKOLVEXHandleObject* Value, bool AcquireLock) {
  int32_t handle = 0;
  if (!FHandles.NextBitClear(handle))
    throw rtl::Exception("Handle objects container capacity (" + std::to_string(FMaximumSize) +
                         ") exceeded");
  FHandles.SetBit(handle);
  SetNumObjects(handle + 1);
  // An object still found in a slot whose bit was clear is owned by the table and deleted, unless
  // it is Value itself.
  TKOLVEXHandleObject* stale = FObjects[handle];
  FObjects[handle] = Value;
  if (stale != Value) delete stale;
  // Must precede LockObject, which finds the lock through this number.
  Value->FHandle = handle;
  // Waits at most 1 ms: the lock can still be held if the handle's last object left without
  // releasing it.
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1))
    throw rtl::Exception("Cannot lock new handle object (" + std::to_string(handle) + ")");
}

bool TKOLVEXHandleObjects::RemoveObject(TKOLVEXHandleObject* Value, bool ReleaseLock) {
  if (Value == nullptr) return false;
  int32_t handle = Value->FHandle;
  // Cleared even when the call then returns false, so a stale number cannot be used again.
  Value->FHandle = 0;
  // Only the object that holds the handle gives it up: a stale handle must not take
  // another object's slot away.
  if (!InRange(handle) || handle >= FNumObjects || FObjects[handle] != Value ||
      !FHandles.BitSet(handle))
    return false;
  FHandles.ClearBit(handle);
  FObjects[handle] = nullptr;
  if (ReleaseLock && FLockableObjects && !FFreeing) {
    std::unique_lock guard(FLockSection);
    TKOLVEXReadWriteLock* lock = FObjectLocks[handle].get();
    guard.unlock();
    if (lock != nullptr) lock->LeaveWrite();
  }
  return true;
}

// Overwrites the slot without deleting what it held, so the slot must be free or already hold
// Value. A handle out of range is ignored.
void TKOLVEXHandleObjects::SetObject(TKOLVEXHandleObject* Value) {
  int32_t handle = Value->FHandle;
  if (!InRange(handle)) return;
  FHandles.SetBit(handle);
  SetNumObjects(handle + 1);
  FObjects[handle] = Value;
}

// Goes by the number alone, without RemoveObject's test that the slot holds Value, so Value must
// be the current holder.
void TKOLVEXHandleObjects::ClearObject(TKOLVEXHandleObject* Value) {
  int32_t handle = Value->FHandle;
  if (!InRange(handle)) return;
  FHandles.ClearBit(handle);
  if (handle < FNumObjects) FObjects[handle] = nullptr;
}

bool TKOLVEXHandleObjects::ObjectExists(int32_t Handle) const {
  return InRange(Handle) && FHandles.BitSet(Handle);
}

TKOLVEXHandleObject* TKOLVEXHandleObjects::FindObject(int32_t Handle) const {
  // A valid handle may lie beyond the slots made so far; it gives nullptr.
  return InRange(Handle) && Handle < FNumObjects ? FObjects[Handle] : nullptr;
}

bool TKOLVEXHandleObjects::NextObject(int32_t& Handle, TKOLVEXHandleObject*& HandleObject) const {
  int32_t h = std::max(Handle, 0);
  // Each call moves h on to the next used handle, so a handle marked used without an object is
  // passed over. Handle changes only on success.
  while (FHandles.NextBitSet(h)) {
    if (h < FNumObjects && FObjects[h] != nullptr) {
      Handle = h;
      HandleObject = FObjects[h];
      return true;
    }
  }
  HandleObject = nullptr;
  return false;
}

bool TKOLVEXHandleObjects::LockObject(TKOLVEXHandleObject* Value, uint32_t WaitTimeout) {
  if (!FLockableObjects) return false;
  int32_t handle = Value->FHandle;
  TKOLVEXReadWriteLock* lock;
  {
    // Tested again inside the section, so two threads never make two locks for a slot.
    std::lock_guard guard(FLockSection);
    if (handle < 1 || handle >= static_cast<int32_t>(FObjectLocks.size())) return false;
    auto& slot = FObjectLocks[handle];
    if (!slot) slot = std::make_unique<TKOLVEXReadWriteLock>();
    lock = slot.get();
  }
  // Waited for outside the section, so that other handles stay lockable meanwhile.
  return lock->EnterWrite(WaitTimeout);
}

bool TKOLVEXHandleObjects::UnlockObject(TKOLVEXHandleObject* Value) {
  if (!FLockableObjects) return false;
  int32_t handle = Value->FHandle;
  TKOLVEXReadWriteLock* lock;
  {
    std::lock_guard guard(FLockSection);
    if (handle < 1 || handle >= static_cast<int32_t>(FObjectLocks.size())) return false;
    lock = FObjectLocks[handle].get();
  }
  // Unlocking never creates a lock, so a handle that was never locked gives false.
  if (lock == nullptr) return false;
  return lock->LeaveWrite();
}

void TKOLVEXHandleObjects::FreeObjects() {
  FFreeing = true;
  // Resets the flag when the function is left, so RemoveObject releases locks again afterwards.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{FFreeing};
  for (int32_t h = 0; FHandles.NextBitSet(h);) {
    TKOLVEXHandleObject* object = h < FNumObjects ? FObjects[h] : nullptr;
    FHandles.ClearBit(h);
    if (h < FNumObjects) FObjects[h] = nullptr;
    delete object;  // its destructor may try to remove itself: the slot is already clear
  }
}

}  // namespace kolvex
