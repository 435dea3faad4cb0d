// Table passwords of a session (see password.h).
#include "engine/core/crypto/password.h"

#include <cstdlib>

#include "engine/core/crypto/encryption.h"

namespace kolvex {

// Derives an MD5 digest and a cipher state from a password text, then uses that state to make or
// verify a table's check value. CompareDigest fails until Initialize or Copy has supplied a state.
// FDataSize above 0 marks a state this object owns and Clear frees.
TKOLVEXPassword::~TKOLVEXPassword() { Clear(); }

void TKOLVEXPassword::Clear() {
  if (FDataSize > 0) std::free(FData);
  FData = nullptr;
  FDataSize = 0;
  FPassword.clear();
  FDigest = TMD5Digest();
}

void TKOLVEXPassword::Initialize(const std::string& Password) {
  uint8_t key[16];
  const TMD5Digest digest = MD5String(Password);
  MD5DigestToBytes(digest, key);
  void* data = nullptr;
  int32_t size = 0;
  GetCryptoHooks()->CryptoInit(key, 16, data, size);
  // The new state exists before the old one is dropped, so an exception from CryptoInit leaves the
  // previous password in place.
  Clear();
  FPassword = Password;
  FDigest = digest;
  FData = data;
  FDataSize = size;
}

bool TKOLVEXPassword::CompareDigest(const TMD5Digest& Value) const {
  if (FData == nullptr) return false;
  uint8_t bytes[16];
  MD5DigestToBytes(Value, bytes);
  GetCryptoHooks()->Decrypt(FData, bytes, 16);
  return MD5DigestEqual(MD5DigestFromBytes(bytes), FDigest);
}

TMD5Digest TKOLVEXPassword::CheckValue() const {
  uint8_t bytes[16];
  MD5DigestToBytes(FDigest, bytes);
  if (FData != nullptr) GetCryptoHooks()->Encrypt(FData, bytes, 16);
  return MD5DigestFromBytes(bytes);
}

void TKOLVEXPassword::Copy(const TKOLVEXPassword& Value) {
  // Without this test, Clear would wipe the source before it is read.
  if (&Value == this) return;
  Clear();
  FPassword = Value.FPassword;
  FDigest = Value.FDigest;
  FData = Value.FData;
  FDataSize = 0;
}

}  // namespace kolvex
