// Blowfish against published vectors, and the buffer-level Encrypt/Decrypt with their
// chain reset, plain tail and replaceable callbacks.
#include "engine/core/crypto/encryption.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/crypto/blowfish.h"
#include "engine/core/crypto/md5.h"

namespace kolvex {
namespace {

// Turns pairs of hex digits into bytes, so "4EF9" gives 0x4E, 0xF9. The bound i + 1 < size leaves
// out an odd last digit and, being an addition, cannot wrap round on an empty string as size() - 1
// would.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Owns a cipher state the way the engine's users do: made by CryptoInit, freed with free.
struct State {
  // The password never reaches the cipher directly: its MD5 digest does, so every password, even
  // an empty one, gives a key of exactly 16 bytes.
  explicit State(const TKOLVEXCryptoHooks& hooks, const std::string& password) {
    const TMD5Digest digest = MD5String(password);
    uint8_t key[16];
    MD5DigestToBytes(digest, key);
    hooks.CryptoInit(key, 16, data, size);
  }
  // free, not delete, because the hooks' contract has every state malloc'ed, whether made by the
  // built-in cipher or by a callback such as RecInit.
  ~State() { std::free(data); }
  void* data = nullptr;
  int32_t size = 0;
};

// Single blocks without chaining, checked in both directions. One context is keyed again for each
// case, so a BlowfishInit that left anything of the previous key behind would fail from the second
// case on.
TEST(Blowfish, PublishedEcbVectors) {
  struct Case { const char* key; const char* plain; const char* cipher; };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  TBlowfishContext context;
  for (const Case& c : cases) {
    const auto key = Hex(c.key), plain = Hex(c.plain), cipher = Hex(c.cipher);
    BlowfishInit(context, key.data(), int32_t(key.size()), nullptr);
    uint8_t out[8], back[8];
    BlowfishEncipher(context, plain.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), cipher) << c.key;
    BlowfishDecipher(context, out, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), plain) << c.key;
  }
}

// Neither key length is a multiple of four. The P-array takes 18 words, 72 bytes, so the 26-byte
// key is used twice and then for 20 bytes more, and the 17-byte key four times and then for 4
// bytes.
TEST(Blowfish, TextKeysCycledOverThePArray) {
  TBlowfishContext context;
  const std::string key = "abcdefghijklmnopqrstuvwxyz";
  BlowfishInit(context, key.data(), int32_t(key.size()), nullptr);
  uint8_t out[8];
  BlowfishEncipher(context, "BLOWFISH", out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Hex("324ED0FEF413A203"));
  const std::string galt = "Who is John Galt?";
  BlowfishInit(context, galt.data(), int32_t(galt.size()), nullptr);
  BlowfishEncipher(context, Hex("FEDCBA9876543210").data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Hex("CC91732B8022F684"));
}

TEST(Blowfish, PublishedCbcVectorWithInitialVector) {
  const auto key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  const auto iv = Hex("FEDCBA9876543210");
  // The text has 28 bytes; the zeros from the initializer fill up the fourth block, which the
  // expected cipher text relies on.
  uint8_t data[32] = {};
  std::memcpy(data, "7654321 Now is the time for ", 28);
  TBlowfishContext context;
  BlowfishInit(context, key.data(), int32_t(key.size()), iv.data());
  for (int i = 0; i < 32; i += 8) BlowfishEncryptCBC(context, data + i, data + i);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 32),
            Hex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"));
  // Encrypting has moved the chain on to the last cipher block. Without going back to the initial
  // vector the first block would decrypt wrongly.
  BlowfishReset(context);
  for (int i = 0; i < 32; i += 8) BlowfishDecryptCBC(context, data + i, data + i);
  EXPECT_EQ(std::memcmp(data, "7654321 Now is the time for ", 28), 0);
}

TEST(Encryption, RoundTripOfSeveralSizesKeepsThePlainTail) {
  const TKOLVEXCryptoHooks hooks;
  State state(hooks, "secret");
  ASSERT_EQ(state.size, 4184);
  // Sizes with no whole block (0, 7), with whole blocks only (8, 16, 768) and with a tail: 20
  // gives 16 enciphered bytes and 4 plain ones, 4101 gives 4096 and 5.
  for (int32_t size : {0, 7, 8, 16, 20, 63, 768, 4096 + 5}) {
    std::vector<uint8_t> plain(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) plain[size_t(i)] = uint8_t(i * 13 + 1);
    std::vector<uint8_t> buffer = plain;
    hooks.Encrypt(state.data, buffer.data(), size);
    const int32_t whole = size / 8 * 8;
    for (int32_t b = 0; b < whole; b += 8)
      EXPECT_NE(std::memcmp(&buffer[size_t(b)], &plain[size_t(b)], 8), 0) << size << " block " << b;
    EXPECT_TRUE(std::equal(buffer.begin() + whole, buffer.end(), plain.begin() + whole)) << size;
    // Needs no reset in between, since Encrypt has already put the chain back to its start.
    hooks.Decrypt(state.data, buffer.data(), size);
    EXPECT_EQ(buffer, plain) << size;
  }
}

TEST(Encryption, EveryBufferStartsAFreshChainFromAZeroVector) {
  const TKOLVEXCryptoHooks hooks;
  State state(hooks, "secret");
  uint8_t first[16], second[16];
  for (int i = 0; i < 16; ++i) first[i] = second[i] = uint8_t(i);
  hooks.Encrypt(state.data, first, 16);
  hooks.Encrypt(state.data, second, 16);
  EXPECT_EQ(std::memcmp(first, second, 16), 0);
  // Zero vector: the first CBC block is the plain encipherment of the first block.
  uint8_t plain[8] = {0, 1, 2, 3, 4, 5, 6, 7}, ecb[8];
  // The cast holds only because these hooks have no callbacks installed, so the state is the
  // built-in context.
  BlowfishEncipher(*static_cast<TBlowfishContext*>(state.data), plain, ecb);
  EXPECT_EQ(std::memcmp(first, ecb, 8), 0);
  // Chained: equal plain blocks give different cipher blocks within one buffer.
  uint8_t same[16] = {};
  // Both plain blocks are zero; they differ afterwards only because the first cipher block is
  // mixed into the second.
  hooks.Encrypt(state.data, same, 16);
  EXPECT_NE(std::memcmp(same, same + 8, 8), 0);
}

TEST(Encryption, DifferentPasswordsGiveDifferentCiphers) {
  const TKOLVEXCryptoHooks hooks;
  State a(hooks, "alpha"), b(hooks, "beta");
  uint8_t x[16] = {}, y[16] = {};
  hooks.Encrypt(a.data, x, 16);
  hooks.Encrypt(b.data, y, 16);
  EXPECT_NE(std::memcmp(x, y, 16), 0);
}

// A toy cipher that records what the engine hands it.
struct Recorder {
  int inits = 0, blocks = 0, resets = 0;
  bool failOnSecond = false;
};

// The block is malloc'ed because State frees it; its contents are never read.
void RecInit(void* client, const void*, int32_t, void*& out, int32_t& bytes) {
  static_cast<Recorder*>(client)->inits++;
  out = std::malloc(8);
  bytes = 8;
}
// The failure comes before the count and the change, so a failed block leaves both as they were.
// Flipping the first byte undoes itself when repeated, which lets one function serve for both
// directions.
void RecBlock(void* client, void*, void* block) {
  Recorder& r = *static_cast<Recorder*>(client);
  if (r.failOnSecond && r.blocks == 1) throw std::runtime_error("cipher failed");
  r.blocks++;
  static_cast<uint8_t*>(block)[0] ^= 0xFF;
}
void RecReset(void* client, void*) { static_cast<Recorder*>(client)->resets++; }

TEST(Encryption, InstalledCallbacksReplaceBlowfish) {
  Recorder rec;
  TKOLVEXCryptoHooks hooks;
  hooks.SetCryptoInitCallback(&rec, RecInit);
  hooks.SetEncryptBlockCallback(&rec, RecBlock);
  hooks.SetDecryptBlockCallback(&rec, RecBlock);
  hooks.SetCryptoResetCallback(&rec, RecReset);
  State state(hooks, "x");
  EXPECT_EQ(rec.inits, 1);
  EXPECT_EQ(state.size, 8);
  uint8_t buffer[29] = {};
  hooks.Encrypt(state.data, buffer, 29);
  // 29 bytes hold 29 / 8 = 3 whole blocks; bytes 24 to 28 are the tail.
  EXPECT_EQ(rec.blocks, 3);
  EXPECT_EQ(rec.resets, 1);
  EXPECT_EQ(buffer[24], 0);  // tail untouched
  EXPECT_EQ(buffer[16], 0xFF);
  hooks.Encrypt(state.data, buffer, 7);
  EXPECT_EQ(rec.blocks, 3);
  EXPECT_EQ(rec.resets, 2);  // the reset follows even when no block was processed

  // Assigned in place: the hooks keep the address of rec as their client object, so it must stay
  // the same object.
  rec = Recorder{};
  rec.failOnSecond = true;
  // The first block passes and the second throws, so the third is never reached.
  EXPECT_THROW(hooks.Decrypt(state.data, buffer, 24), std::runtime_error);
  EXPECT_EQ(rec.resets, 1);  // reset ran before the failure reached us

  hooks.SetEncryptBlockCallback(nullptr, nullptr);  // removing one hook leaves the others
  rec = Recorder{};
  hooks.Decrypt(state.data, buffer, 8);
  EXPECT_EQ(rec.blocks, 1);
}

}  // namespace
}  // namespace kolvex
