#include "engine/core/storage/header_file.h"

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/engine_settings.h"

namespace kolvex {

uint16_t HeaderIdentityError(uint8_t VersionNum, uint8_t ExpectedVersion,
                             const TMD5Digest& FileSignature) {
  if (VersionNum != ExpectedVersion)
    return ValidTableVersion(VersionNum) ? KOLVEX_OLDVERSION : KOLVEX_BADSIGNATURE;
  // Files written under the engine's own signature, or under the one the engine was
  // configured with, are both the engine's.
  if (MD5DigestEqual(FileSignature, GetEngineSettings().SignatureDigest) ||
      MD5DigestEqual(FileSignature, MD5String(KOLVEX_ENGINE_SIGNATURE)))
    return 0;
  return KOLVEX_BADSIGNATURE;
}

TMD5Digest EngineFileSignature() { return GetEngineSettings().SignatureDigest; }

void RaiseTableFileError(const TKOLVEXTableFileOwner& Owner, uint16_t Code,
                         const std::string& IndexName) {
  ErrorContext c;
  c.TableName = Owner.ProperTableName();
  c.DatabaseName = Owner.ProperDatabaseName();
  c.IndexName = IndexName;
  RaiseEngineError(Code, c);
}

}  // namespace kolvex
