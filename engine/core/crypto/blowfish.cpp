// Blowfish: 16 Feistel rounds over 64-bit blocks, tables keyed by the standard schedule.
#include "engine/core/crypto/blowfish.h"

#include <cstring>

namespace kolvex {
namespace {

#include "engine/core/crypto/blowfish_tables.inc"

// Turns a key into the P and S tables and uses them to encipher or decipher 8-byte blocks.
// BlowfishInit must run first, because the block routines read the tables it fills and the CBC
// routines also read its chain. CBC wraps the block routines with an XOR against Chain and then
// stores the latest ciphertext there, so blocks have to be deciphered in the order they were
// enciphered, starting from the same chain value.
uint32_t LoadBE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Each byte of x picks an entry from its own box: 0x01020304 uses entries 1, 2, 3 and 4. The
// additions wrap modulo 2^32.
uint32_t F(const TBlowfishContext& c, uint32_t x) {
  return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xFF]) ^ c.S[2][(x >> 8) & 0xFF]) +
         c.S[3][x & 0xFF];
}

void EncipherWords(const TBlowfishContext& c, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  // Each pass does two rounds and swaps the roles of l and r, so no words are moved between
  // rounds.
  for (int i = 0; i < 16; i += 2) {
    l ^= c.P[i];
    r ^= F(c, l);
    r ^= c.P[i + 1];
    l ^= F(c, r);
  }
  // The halves are stored crosswise because the last round's swap has to be undone.
  left = r ^ c.P[17];
  right = l ^ c.P[16];
}

void DecipherWords(const TBlowfishContext& c, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  // The same rounds with P taken backwards, from 17 down to 2; entries 1 and 0 are left for the
  // final mix.
  for (int i = 17; i > 1; i -= 2) {
    l ^= c.P[i];
    r ^= F(c, l);
    r ^= c.P[i - 1];
    l ^= F(c, r);
  }
  left = r ^ c.P[0];
  right = l ^ c.P[1];
}

}  // namespace

void BlowfishInit(TBlowfishContext& Context, const void* Key, int32_t KeyLen, const void* IV) {
  std::memcpy(Context.P, kInitialP, sizeof Context.P);
  std::memcpy(Context.S, kInitialS, sizeof Context.S);
  const uint8_t* key = static_cast<const uint8_t*>(Key);
  if (key != nullptr && KeyLen > 0) {
    int32_t at = 0;
    for (uint32_t& p : Context.P) {
      uint32_t word = 0;
      for (int k = 0; k < 4; ++k) {
        // The key wraps round: a 3-byte key a b c gives the words a b c a, then b c a b.
        word = word << 8 | key[at];
        at = (at + 1) % KeyLen;
      }
      p ^= word;
    }
  }
  // The pair l, r is never cleared between steps, and every pass uses the entries already
  // replaced. P must therefore be finished before S, and the order of the boxes matters.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherWords(Context, l, r);
    Context.P[i] = l;
    Context.P[i + 1] = r;
  }
  for (auto& box : Context.S) {
    for (int j = 0; j < 256; j += 2) {
      EncipherWords(Context, l, r);
      box[j] = l;
      box[j + 1] = r;
    }
  }
  if (IV != nullptr)
    std::memcpy(Context.IV, IV, 8);
  else
    std::memset(Context.IV, 0, 8);
  // A fresh context can start chaining at once, without BlowfishReset.
  std::memcpy(Context.Chain, Context.IV, 8);
}

void BlowfishEncipher(const TBlowfishContext& Context, const void* In, void* Out) {
  const uint8_t* in = static_cast<const uint8_t*>(In);
  uint32_t l = LoadBE(in), r = LoadBE(in + 4);
  EncipherWords(Context, l, r);
  uint8_t* out = static_cast<uint8_t*>(Out);
  StoreBE(out, l);
  StoreBE(out + 4, r);
}

void BlowfishDecipher(const TBlowfishContext& Context, const void* In, void* Out) {
  const uint8_t* in = static_cast<const uint8_t*>(In);
  uint32_t l = LoadBE(in), r = LoadBE(in + 4);
  DecipherWords(Context, l, r);
  uint8_t* out = static_cast<uint8_t*>(Out);
  StoreBE(out, l);
  StoreBE(out + 4, r);
}

void BlowfishEncryptCBC(TBlowfishContext& Context, const void* In, void* Out) {
  uint8_t block[8];
  XorBytes(In, Context.Chain, block, 8);
  BlowfishEncipher(Context, block, Out);
  std::memcpy(Context.Chain, Out, 8);
}

void BlowfishDecryptCBC(TBlowfishContext& Context, const void* In, void* Out) {
  // In may be Out: keep the ciphertext before it is overwritten, it is the next chain.
  uint8_t cipher[8], plain[8];
  std::memcpy(cipher, In, 8);
  BlowfishDecipher(Context, cipher, plain);
  XorBytes(plain, Context.Chain, Out, 8);
  std::memcpy(Context.Chain, cipher, 8);
}

void BlowfishReset(TBlowfishContext& Context) { std::memcpy(Context.Chain, Context.IV, 8); }

void XorBytes(const void* A, const void* B, void* Out, int32_t Count) {
  const uint8_t* a = static_cast<const uint8_t*>(A);
  const uint8_t* b = static_cast<const uint8_t*>(B);
  uint8_t* out = static_cast<uint8_t*>(Out);
  for (int32_t i = 0; i < Count; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace kolvex
