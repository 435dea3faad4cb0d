// The rights a user holds on a database, shared by the SQL layer (the right a statement
// kind needs) and the server's configuration (the rights it grants).
#pragma once

#include <cstdint>

namespace kolvex {

// A right on a database; bit n of a rights word stands for right n.
enum TDatabaseRight : uint8_t {
  drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain,
  drBackup, drRestore
};

}  // namespace kolvex
