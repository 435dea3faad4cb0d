// The base of every object that lives in a handle table (storage/handle_table.h); threads
// are such objects too, so it sits below the tables.
#pragma once

#include <cstdint>

namespace kolvex {

// FHandle is 0 while the object is in no table.
class TKOLVEXHandleObject {
 public:
  TKOLVEXHandleObject() = default;
  virtual ~TKOLVEXHandleObject() = default;
  TKOLVEXHandleObject(const TKOLVEXHandleObject&) = delete;
  TKOLVEXHandleObject& operator=(const TKOLVEXHandleObject&) = delete;

  int32_t Handle() const { return FHandle; }

  int32_t FHandle = 0;
};

}  // namespace kolvex
