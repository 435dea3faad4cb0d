// The test process as the server's host: the process's engine manager started as a server
// engine, the way the program dbsrvr starts its own, without the component layer. What a
// test does not set keeps the engine instance's defaults.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/sessions/engine_manager.h"

namespace kolvex {

struct TestServerHost {
  std::string MainAddress;  // empty: every interface
  int32_t MainPort = 12005;
  std::string AdminAddress;
  int32_t AdminPort = 12006;
  std::string ConfigFileName = "dbsrvr.scf";
};

inline void StartTestServerEngine(const TestServerHost& Host) {
  TKOLVEXEngineManager* engine = GetEngineManager();
  engine->SetIsServer(true);
  engine->Initialize("kolvex.lck", "DBSRVR", "KOLVEX Database Server", Host.MainAddress,
                     Host.MainPort, 10, Host.AdminAddress, Host.AdminPort, 1, false,
                     "quorbintask", Host.ConfigFileName, "quorbintask");
}

// Stops the server and the engine; nothing when they are stopped already.
inline void StopTestServerEngine() {
  TKOLVEXEngineManager* engine = GetEngineManager();
  if (engine->Initialized()) engine->Reset();
  engine->SetIsServer(false);
}

}  // namespace kolvex
