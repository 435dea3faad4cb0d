// The engine manager: creation, settings and lifetime of the process's engine.
#include "engine/core/engine_manager.h"

#include "engine/components/engine_instance.h"

namespace kolvex {

TKOLVEXEngineManager::TKOLVEXEngineManager() = default;
TKOLVEXEngineManager::~TKOLVEXEngineManager() = default;

TKOLVEXEngineManager* GetEngineManager() { return GetEngineInstance()->FHandle.get(); }

}  // namespace kolvex
