// The Blowfish block cipher with CBC chaining: the engine's built-in cipher for
// enciphered tables and enciphered remote traffic.
#pragma once

#include <cstdint>

namespace kolvex {

// The built-in cipher state. It lives only in memory (never stored), so the struct is
// the state itself; its size is what the crypto hooks report as the state size.
struct TBlowfishContext {
  uint8_t IV[8];     // initial vector; the chain restarts from it
  uint8_t Chain[8];  // current chaining block
  uint32_t S[4][256];
  uint32_t P[18];
};
static_assert(sizeof(TBlowfishContext) == 4184);

// Standard key schedule over the key bytes taken cyclically (a key of no bytes leaves
// the standard tables unkeyed). IV may be null, meaning an all-zero vector.
void BlowfishInit(TBlowfishContext& Context, const void* Key, int32_t KeyLen, const void* IV);
// One 8-byte block; the halves are big-endian words. In and Out may be the same.
void BlowfishEncipher(const TBlowfishContext& Context, const void* In, void* Out);
void BlowfishDecipher(const TBlowfishContext& Context, const void* In, void* Out);
// CBC over one block, carrying the chain; In and Out may be the same buffer.
void BlowfishEncryptCBC(TBlowfishContext& Context, const void* In, void* Out);
void BlowfishDecryptCBC(TBlowfishContext& Context, const void* In, void* Out);
void BlowfishReset(TBlowfishContext& Context);
void XorBytes(const void* A, const void* B, void* Out, int32_t Count);

}  // namespace kolvex
