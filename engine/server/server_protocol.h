// What several of the server's units share of the remote protocol: the client versions
// from which requests and replies carry an item, and the codes of the errors about remote
// procedures and server events.
#pragma once

#include <cstdint>

namespace kolvex {

// Clients from these versions send or read these items.
inline constexpr int64_t kTransactionTablesVersion = 40600;
inline constexpr int64_t kBuildNumberVersion = 42300;
inline constexpr int64_t kUniqueIDVersion = 43800;
// Clients of this version and older number their token types the old way.
inline constexpr int64_t kOldTokenTypesVersion = 40500;

inline constexpr uint16_t KOLVEX_REMOTEINVPROC = 11299;
inline constexpr uint16_t KOLVEX_REMOTENOPROC = 11300;
inline constexpr uint16_t KOLVEX_REMOTEDUPPROC = 11301;
inline constexpr uint16_t KOLVEX_REMOTEINVPROCUSER = 11302;
inline constexpr uint16_t KOLVEX_REMOTENOPROCUSER = 11303;
inline constexpr uint16_t KOLVEX_REMOTEDUPPROCUSER = 11304;
inline constexpr uint16_t KOLVEX_REMOTEINVEVENT = 11305;
inline constexpr uint16_t KOLVEX_REMOTENOEVENT = 11306;
inline constexpr uint16_t KOLVEX_REMOTEDUPEVENT = 11307;

}  // namespace kolvex
