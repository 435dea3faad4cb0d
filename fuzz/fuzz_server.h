// The database server of a fuzz program's own process, for the targets that talk to it
// over real sockets.
#pragma once

#include <string>

#include "engine/components/engine_instance.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/server/server_manager.h"

namespace kolvex::fuzz {

// Makes this process a server on 127.0.0.1 (both ports chosen by the system) with its
// configuration file ConfigFile; the caller starts the main or the admin server.
inline void BecomeServer(const std::string& ConfigFile) {
  InstallServerParts();
  TKOLVEXEngineInstance* instance = GetEngineInstance();
  instance->SetEngineType(etServer);
  instance->SetServerMainAddress("127.0.0.1");
  instance->SetServerMainPort(0);
  instance->SetServerAdminAddress("127.0.0.1");
  instance->SetServerAdminPort(0);
  instance->SetServerConfigFileName(ConfigFile);
  instance->SetActive(true);
}

}  // namespace kolvex::fuzz
