// The file a remote user names for the server to write or read on his behalf: a backup,
// its description or a restore, a text export or import, by request or by SQL. Every such
// name goes through this one check, so that none of them reaches a file outside the
// database's folder, nor replaces, empties or reads a table, its backups, a journal or the
// lock file behind the rights those need.
#pragma once

#include <string>

#include "engine/core/storage/engine_settings.h"

namespace kolvex {

enum class TUserFileRefusal { None, OutsideFolder, EngineFile };

struct TUserFilePath {
  std::string Path;  // the file, resolved inside the folder, when not refused
  TUserFileRefusal Refusal = TUserFileRefusal::None;
};

// Name resolved inside Folder: links are followed before the check; "\" is taken as "/".
// An in-memory database (InMemory) has no folder on disk: there only a plain name is taken.
TUserFilePath ResolveUserFile(const TKOLVEXEngineSettings& Settings, const std::string& Folder,
                              const std::string& Name, bool InMemory);

// Path names one of the files the engine keeps in a database folder, by its extension or as
// the lock file.
bool IsEngineFileName(const TKOLVEXEngineSettings& Settings, const std::string& Path);

}  // namespace kolvex
