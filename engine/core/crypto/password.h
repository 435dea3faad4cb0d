// One table password a session holds: its text, the MD5 digest of the text and a cipher
// state keyed with that digest. Tables enciphered with the password keep a check value of
// it (the digest enciphered with its own cipher state) in their data header.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/crypto/md5.h"

namespace kolvex {

class TKOLVEXSessionManager;

class TKOLVEXPassword {
 public:
  explicit TKOLVEXPassword(TKOLVEXSessionManager* SessionManager = nullptr)
      : FSessionManager(SessionManager) {}
  // Frees the cipher state when this object owns it (FDataSize above 0).
  ~TKOLVEXPassword();
  TKOLVEXPassword(const TKOLVEXPassword&) = delete;
  TKOLVEXPassword& operator=(const TKOLVEXPassword&) = delete;

  // Stores the text, its digest and a new cipher state keyed with the digest's 16 bytes.
  void Initialize(const std::string& Password);
  // True when Value, deciphered with this password's cipher state, is its digest.
  bool CompareDigest(const TMD5Digest& Value) const;
  // True when Value equals the text (case-sensitive).
  bool ComparePassword(const std::string& Value) const { return Value == FPassword; }
  // Takes Value's text, digest and cipher state, but not ownership of the state: the
  // copy never frees it, so Value must outlive every use of the copy.
  void Copy(const TKOLVEXPassword& Value);
  // Forgets text, digest and state (freeing an owned state).
  void Clear();
  // The check value stored in a table's header: the digest enciphered with the state.
  TMD5Digest CheckValue() const;

  TKOLVEXSessionManager* FSessionManager;
  std::string FPassword;
  TMD5Digest FDigest;
  void* FData = nullptr;
  int32_t FDataSize = 0;
};

}  // namespace kolvex
