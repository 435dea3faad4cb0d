// The engine error code that a piece of work raises, or 0 when it raises none: what most
// engine tests check of a refusal.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/engine_error.h"

namespace kolvex {

inline uint16_t EngineCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EKOLVEXEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

}  // namespace kolvex
