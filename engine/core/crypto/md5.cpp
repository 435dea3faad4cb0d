// MD5 (RFC 1321) written out: four rounds of sixteen steps over 64-byte blocks read as
// little-endian words, with the standard padding and 64-bit bit count.
#include "engine/core/crypto/md5.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kolvex {
namespace {

// Put together byte by byte, so the result does not depend on the byte order of the machine and p
// needs no alignment. Each byte is widened to unsigned first; otherwise p[3] << 24 could run into
// the sign bit of an int.
uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of Load32, lowest byte first: 0x98500190 is written as 90 01 50 98.
void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// n must lie between 1 and 31, since n = 0 would shift by 32, which is undefined. The steps use 4
// to 23.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Sine-derived constants of the 64 steps.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s). The four registers take turns as a.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a = b + Rotl(a + Fn(b, c, d) + x + t, s);
}
// A bitwise choice without a branch: where a bit of b is 1 the result takes c, where it is 0 it
// takes d. It equals (b & c) | (~b & d) with one operation less.
inline uint32_t F(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
// The same choice with d as the selector: b where d is 1, c where it is 0.
inline uint32_t G(uint32_t b, uint32_t c, uint32_t d) { return c ^ (d & (b ^ c)); }
inline uint32_t H(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t I(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

}  // namespace

// Written out step by step: every hash of a record written goes through here, and the loop
// with its round switch cost several times as much.
void MD5Transform(uint32_t State[4], const uint8_t Block[64]) {
  // The registers are not moved between steps; the argument order turns instead (a b c d, d a b c,
  // c d a b, b c d a), so after four steps each has been replaced once. Each step needs the result
  // of the one before it, so the lines cannot be reordered.
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32(Block + 4 * i);
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  Step<F>(a, b, c, d, x[0], kT[0], 7);
  Step<F>(d, a, b, c, x[1], kT[1], 12);
  Step<F>(c, d, a, b, x[2], kT[2], 17);
  Step<F>(b, c, d, a, x[3], kT[3], 22);
  Step<F>(a, b, c, d, x[4], kT[4], 7);
  Step<F>(d, a, b, c, x[5], kT[5], 12);
  Step<F>(c, d, a, b, x[6], kT[6], 17);
  Step<F>(b, c, d, a, x[7], kT[7], 22);
  Step<F>(a, b, c, d, x[8], kT[8], 7);
  Step<F>(d, a, b, c, x[9], kT[9], 12);
  Step<F>(c, d, a, b, x[10], kT[10], 17);
  Step<F>(b, c, d, a, x[11], kT[11], 22);
  Step<F>(a, b, c, d, x[12], kT[12], 7);
  Step<F>(d, a, b, c, x[13], kT[13], 12);
  Step<F>(c, d, a, b, x[14], kT[14], 17);
  Step<F>(b, c, d, a, x[15], kT[15], 22);
  // Second round: the word index starts at 1 and goes up by 5 modulo 16 (1, 6, 11, 0, ...), so
  // each word is used once more. The constants simply run on.
  Step<G>(a, b, c, d, x[1], kT[16], 5);
  Step<G>(d, a, b, c, x[6], kT[17], 9);
  Step<G>(c, d, a, b, x[11], kT[18], 14);
  Step<G>(b, c, d, a, x[0], kT[19], 20);
  Step<G>(a, b, c, d, x[5], kT[20], 5);
  Step<G>(d, a, b, c, x[10], kT[21], 9);
  Step<G>(c, d, a, b, x[15], kT[22], 14);
  Step<G>(b, c, d, a, x[4], kT[23], 20);
  Step<G>(a, b, c, d, x[9], kT[24], 5);
  Step<G>(d, a, b, c, x[14], kT[25], 9);
  Step<G>(c, d, a, b, x[3], kT[26], 14);
  Step<G>(b, c, d, a, x[8], kT[27], 20);
  Step<G>(a, b, c, d, x[13], kT[28], 5);
  Step<G>(d, a, b, c, x[2], kT[29], 9);
  Step<G>(c, d, a, b, x[7], kT[30], 14);
  Step<G>(b, c, d, a, x[12], kT[31], 20);
  // Third round: the word index starts at 5 and goes up by 3 modulo 16 (5, 8, 11, 14, 1, ...).
  Step<H>(a, b, c, d, x[5], kT[32], 4);
  Step<H>(d, a, b, c, x[8], kT[33], 11);
  Step<H>(c, d, a, b, x[11], kT[34], 16);
  Step<H>(b, c, d, a, x[14], kT[35], 23);
  Step<H>(a, b, c, d, x[1], kT[36], 4);
  Step<H>(d, a, b, c, x[4], kT[37], 11);
  Step<H>(c, d, a, b, x[7], kT[38], 16);
  Step<H>(b, c, d, a, x[10], kT[39], 23);
  Step<H>(a, b, c, d, x[13], kT[40], 4);
  Step<H>(d, a, b, c, x[0], kT[41], 11);
  Step<H>(c, d, a, b, x[3], kT[42], 16);
  Step<H>(b, c, d, a, x[6], kT[43], 23);
  Step<H>(a, b, c, d, x[9], kT[44], 4);
  Step<H>(d, a, b, c, x[12], kT[45], 11);
  Step<H>(c, d, a, b, x[15], kT[46], 16);
  Step<H>(b, c, d, a, x[2], kT[47], 23);
  // Fourth round: the word index starts at 0 and goes up by 7 modulo 16 (0, 7, 14, 5, ...).
  Step<I>(a, b, c, d, x[0], kT[48], 6);
  Step<I>(d, a, b, c, x[7], kT[49], 10);
  Step<I>(c, d, a, b, x[14], kT[50], 15);
  Step<I>(b, c, d, a, x[5], kT[51], 21);
  Step<I>(a, b, c, d, x[12], kT[52], 6);
  Step<I>(d, a, b, c, x[3], kT[53], 10);
  Step<I>(c, d, a, b, x[10], kT[54], 15);
  Step<I>(b, c, d, a, x[1], kT[55], 21);
  Step<I>(a, b, c, d, x[8], kT[56], 6);
  Step<I>(d, a, b, c, x[15], kT[57], 10);
  Step<I>(c, d, a, b, x[6], kT[58], 15);
  Step<I>(b, c, d, a, x[13], kT[59], 21);
  Step<I>(a, b, c, d, x[4], kT[60], 6);
  Step<I>(d, a, b, c, x[11], kT[61], 10);
  Step<I>(c, d, a, b, x[2], kT[62], 15);
  Step<I>(b, c, d, a, x[9], kT[63], 21);
  // The result is added to the incoming state, not stored over it. This links each block to those
  // before it and makes the transform hard to run backwards; sums wrap modulo 2^32 as MD5
  // requires.
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  std::memset(x, 0, sizeof x);
}

// Must come before the first MD5Update, and again before a context is reused, because MD5Final
// leaves it all zero and not at these starting values.
void MD5Init(TMD5Context& Context) {
  std::memset(&Context, 0, sizeof Context);
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
}

// Between calls, Buffer holds the bytes that do not yet fill a block, fewer than 64, and their
// number follows from Count alone. With 60 bytes waiting and 10 arriving, 4 complete the block,
// which is hashed, and the other 6 go to the start of Buffer.
void MD5Update(TMD5Context& Context, const void* Data, size_t Count) {
  const uint8_t* in = static_cast<const uint8_t*>(Data);
  // Has to be read before Count is changed below. After 70 bytes the bit count is 560; 560 >> 3 is
  // 70, and & 63 leaves 6 bytes waiting.
  size_t used = (Context.Count[0] >> 3) & 63;
  // Added in 64 bits so that a carry out of the low word reaches the high one. The total wraps
  // modulo 2^64, which is what the MD5 length field holds.
  const uint64_t bits = (uint64_t(Context.Count[1]) << 32 | Context.Count[0]) + uint64_t(Count) * 8;
  Context.Count[0] = uint32_t(bits);
  Context.Count[1] = uint32_t(bits >> 32);
  if (used > 0) {
    const size_t take = Count < 64 - used ? Count : 64 - used;
    std::memcpy(Context.Buffer + used, in, take);
    used += take;
    in += take;
    Count -= take;
    // The block is still not full, and all input has been taken into Buffer.
    if (used < 64) return;
    MD5Transform(Context.State, Context.Buffer);
  }
  // Whole blocks are hashed straight from the caller's memory. Buffer is empty at this point:
  // either nothing was waiting or the block above has just been hashed.
  for (; Count >= 64; in += 64, Count -= 64) MD5Transform(Context.State, in);
  if (Count > 0) std::memcpy(Context.Buffer, in, Count);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
  // The length is saved before padding, because MD5Update counts the padding bytes too and the
  // digest must carry the length of the message alone.
  uint8_t length[8];
  Store32(length, Context.Count[0]);
  Store32(length + 4, Context.Count[1]);
  const size_t used = (Context.Count[0] >> 3) & 63;
  static const uint8_t kPadding[64] = {0x80};
  // Pads to 56 modulo 64 so that the 8 length bytes end a block exactly. With 3 bytes waiting it
  // adds 53 (3 + 53 + 8 = 64); with 60 there is no room left, so it adds 60 and ends at 128. At
  // least one byte is added, the 0x80, and at most 64, when 56 are waiting, which is the size of
  // kPadding.
  MD5Update(Context, kPadding, used < 56 ? 56 - used : 120 - used);
  // This fills the last block, so MD5Update hashes it at once and State is final when it is read
  // below.
  MD5Update(Context, length, 8);
  Digest.A = Context.State[0];
  Digest.B = Context.State[1];
  Digest.C = Context.State[2];
  Digest.D = Context.State[3];
  std::memset(&Context, 0, sizeof Context);
}

// In one go, without the context: every record written is hashed here, and the copies
// through the context buffer and the three updates of the padding cost a fifth as much
// as the blocks themselves. The same padding: 0x80, zeros, the bit count in 8 bytes.
TMD5Digest MD5Buffer(const void* Data, size_t Count) {
  // The same starting values as in MD5Init and HashLanes; the three must agree or the ways of
  // hashing would give different digests.
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const uint8_t* in = static_cast<const uint8_t*>(Data);
  size_t left = Count;
  for (; left >= 64; in += 64, left -= 64) MD5Transform(state, in);
  uint8_t tail[128];
  // The tail needs the rest, one byte of 0x80 and 8 bytes of length. A rest of 55 just fits (55 +
  // 1 + 8 = 64), while 56 needs a second block.
  const size_t tailBytes = left < 56 ? 64 : 128;
  // The check also allows a null Data with Count 0, as an empty string_view may pass, because
  // memcpy must not be given a null pointer even for no bytes.
  if (left > 0) std::memcpy(tail, in, left);
  tail[left] = 0x80;
  // Clears exactly the gap between the 0x80 and the length: none for a rest of 55 (64 - 8 - 55 - 1
  // = 0), 63 bytes for a rest of 56.
  std::memset(tail + left + 1, 0, tailBytes - 8 - left - 1);
  // Widened before multiplying, so the bit count is right from 512 MiB up even where size_t has 32
  // bits.
  const uint64_t bits = uint64_t(Count) * 8;
  Store32(tail + tailBytes - 8, uint32_t(bits));
  Store32(tail + tailBytes - 4, uint32_t(bits >> 32));
  MD5Transform(state, tail);
  if (tailBytes == 128) MD5Transform(state, tail + 64);
  return TMD5Digest{state[0], state[1], state[2], state[3]};
}

namespace {

// Eight digests side by side: word i of every lane's block in one vector, each step done
// for all lanes at once. The rounds are those of MD5Transform.
constexpr size_t kLanes = 8;
// A compiler vector type: +, ^, &, | and the shifts work on each of the eight words separately,
// with no carry between lanes, and a plain number as the other operand applies to all of them.
typedef uint32_t TLaneWords __attribute__((vector_size(kLanes * sizeof(uint32_t))));

// The counterpart of Step. It takes indices, not values: k picks the message word and i the
// constant, out of an x and kT that must be visible where it is used. As a macro it becomes part
// of the function around it and is compiled for that function's processor target.
#define MD5_LANE_STEP(FN, a, b, c, d, k, i, s)          \
  do {                                                  \
    const TLaneWords sum = a + FN(b, c, d) + x[k] + kT[i]; \
    a = b + ((sum << (s)) | (sum >> (32 - (s))));       \
  } while (0)
#define MD5_LANE_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_LANE_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define MD5_LANE_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_LANE_I(b, c, d) ((c) ^ ((b) | ~(d)))

#if defined(__x86_64__) || defined(__i386__)
// Word i of each lane's 64-byte block into X[i]: eight rows of eight words turned round
// in registers (two halves of the block), not word by word through memory.
__attribute__((target("avx2"))) void LoadLanesWide(const uint8_t* const* Blocks, TLaneWords* X) {
  // Half 0 delivers words 0 to 7 of the lanes, half 1 words 8 to 15. The function must run only on
  // a processor with AVX2, which MD5Buffers finds out before it takes this way.
  for (int half = 0; half < 2; ++half) {
    __m256i r[8];
    for (int lane = 0; lane < 8; ++lane)
      r[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Blocks[lane] + 32 * half));
    __m256i t[8], u[8];
    // Lanes 0-3 and 4-7 are turned separately. The unpack instructions work within each 128-bit
    // half of a register, so every result pairs word w with word w + 4 of the same four lanes.
    for (int k = 0; k < 2; ++k) {
      t[4 * k + 0] = _mm256_unpacklo_epi32(r[4 * k + 0], r[4 * k + 1]);
      t[4 * k + 1] = _mm256_unpackhi_epi32(r[4 * k + 0], r[4 * k + 1]);
      t[4 * k + 2] = _mm256_unpacklo_epi32(r[4 * k + 2], r[4 * k + 3]);
      t[4 * k + 3] = _mm256_unpackhi_epi32(r[4 * k + 2], r[4 * k + 3]);
      u[4 * k + 0] = _mm256_unpacklo_epi64(t[4 * k + 0], t[4 * k + 2]);  // words 0 and 4
      u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k + 0], t[4 * k + 2]);  // 1 and 5
      u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);  // 2 and 6
      u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);  // 3 and 7
    }
    // Joins the two groups of lanes: 0x20 takes both low halves (word w of lanes 0 to 7), 0x31
    // both high halves (word w + 4). For half 1 and w = 1 these are X[9] and X[13].
    for (int w = 0; w < 4; ++w) {
      const __m256i low = _mm256_permute2x128_si256(u[w], u[4 + w], 0x20);
      const __m256i high = _mm256_permute2x128_si256(u[w], u[4 + w], 0x31);
      std::memcpy(&X[8 * half + w], &low, sizeof low);
      std::memcpy(&X[8 * half + 4 + w], &high, sizeof high);
    }
  }
}
#endif

// Data: kLanes buffers of Length bytes. Their last block or two (the rest of the bytes,
// the 0x80, zeros and the bit count) are made up per lane as MD5Buffer makes its tail.
template <bool Wide>
[[gnu::always_inline]] inline void HashLanes(const uint8_t* const* Data, size_t Length, TMD5Digest* Digests) {
  // All lanes share one Length, and so the same number of blocks and the same padding positions.
  // That is what lets them advance in step, with no lane finishing early.
  const size_t full = Length / 64, left = Length % 64;
  const size_t tailBytes = left < 56 ? 64 : 128;
  alignas(32) uint8_t tails[kLanes][128];
  const uint64_t bits = uint64_t(Length) * 8;
  for (size_t lane = 0; lane < kLanes; ++lane) {
    uint8_t* tail = tails[lane];
    if (left > 0) std::memcpy(tail, Data[lane] + full * 64, left);
    tail[left] = 0x80;
    std::memset(tail + left + 1, 0, tailBytes - 8 - left - 1);
    Store32(tail + tailBytes - 8, uint32_t(bits));
    Store32(tail + tailBytes - 4, uint32_t(bits >> 32));
  }
  TLaneWords state[4];
  // Adding a number to a zero vector puts it into all eight lanes.
  state[0] = TLaneWords{} + 0x67452301u;
  state[1] = TLaneWords{} + 0xefcdab89u;
  state[2] = TLaneWords{} + 0x98badcfeu;
  state[3] = TLaneWords{} + 0x10325476u;
  // The padding adds one or two blocks. For Length 120, full is 1, the rest is 56 and the tail 128
  // bytes, which makes 3 blocks.
  const size_t blocks = full + tailBytes / 64;
  for (size_t block = 0; block < blocks; ++block) {
    // Full blocks are read in place from each lane's buffer, the others from its tail. With full =
    // 1, block 1 is the start of the tail and block 2 lies 64 bytes into it.
    const uint8_t* blocks[kLanes];
    for (size_t lane = 0; lane < kLanes; ++lane)
      blocks[lane] = block < full ? Data[lane] + block * 64 : tails[lane] + (block - full) * 64;
    TLaneWords x[16];
#if defined(__x86_64__) || defined(__i386__)
    // Decided at compile time, so the plain version contains no call that needs AVX2.
    if constexpr (Wide) {
      LoadLanesWide(blocks, x);
    } else
#endif
    {
      // Stored by word first and lane second, so that the copy below makes row i the vector x[i].
      alignas(32) uint32_t words[16][kLanes];
      for (size_t lane = 0; lane < kLanes; ++lane)
        for (size_t i = 0; i < 16; ++i) words[i][lane] = Load32(blocks[lane] + 4 * i);
      std::memcpy(x, words, sizeof x);
    }
    // From here the steps must match MD5Transform line for line: same register order, word,
    // constant and shift. A change in only one place would make a digest depend on how many
    // buffers were hashed together.
    TLaneWords a = state[0], b = state[1], c = state[2], d = state[3];
    MD5_LANE_STEP(MD5_LANE_F, a, b, c, d, 0, 0, 7);
    MD5_LANE_STEP(MD5_LANE_F, d, a, b, c, 1, 1, 12);
    MD5_LANE_STEP(MD5_LANE_F, c, d, a, b, 2, 2, 17);
    MD5_LANE_STEP(MD5_LANE_F, b, c, d, a, 3, 3, 22);
    MD5_LANE_STEP(MD5_LANE_F, a, b, c, d, 4, 4, 7);
    MD5_LANE_STEP(MD5_LANE_F, d, a, b, c, 5, 5, 12);
    MD5_LANE_STEP(MD5_LANE_F, c, d, a, b, 6, 6, 17);
    MD5_LANE_STEP(MD5_LANE_F, b, c, d, a, 7, 7, 22);
    MD5_LANE_STEP(MD5_LANE_F, a, b, c, d, 8, 8, 7);
    MD5_LANE_STEP(MD5_LANE_F, d, a, b, c, 9, 9, 12);
    MD5_LANE_STEP(MD5_LANE_F, c, d, a, b, 10, 10, 17);
    MD5_LANE_STEP(MD5_LANE_F, b, c, d, a, 11, 11, 22);
    MD5_LANE_STEP(MD5_LANE_F, a, b, c, d, 12, 12, 7);
    MD5_LANE_STEP(MD5_LANE_F, d, a, b, c, 13, 13, 12);
    MD5_LANE_STEP(MD5_LANE_F, c, d, a, b, 14, 14, 17);
    MD5_LANE_STEP(MD5_LANE_F, b, c, d, a, 15, 15, 22);
    MD5_LANE_STEP(MD5_LANE_G, a, b, c, d, 1, 16, 5);
    MD5_LANE_STEP(MD5_LANE_G, d, a, b, c, 6, 17, 9);
    MD5_LANE_STEP(MD5_LANE_G, c, d, a, b, 11, 18, 14);
    MD5_LANE_STEP(MD5_LANE_G, b, c, d, a, 0, 19, 20);
    MD5_LANE_STEP(MD5_LANE_G, a, b, c, d, 5, 20, 5);
    MD5_LANE_STEP(MD5_LANE_G, d, a, b, c, 10, 21, 9);
    MD5_LANE_STEP(MD5_LANE_G, c, d, a, b, 15, 22, 14);
    MD5_LANE_STEP(MD5_LANE_G, b, c, d, a, 4, 23, 20);
    MD5_LANE_STEP(MD5_LANE_G, a, b, c, d, 9, 24, 5);
    MD5_LANE_STEP(MD5_LANE_G, d, a, b, c, 14, 25, 9);
    MD5_LANE_STEP(MD5_LANE_G, c, d, a, b, 3, 26, 14);
    MD5_LANE_STEP(MD5_LANE_G, b, c, d, a, 8, 27, 20);
    MD5_LANE_STEP(MD5_LANE_G, a, b, c, d, 13, 28, 5);
    MD5_LANE_STEP(MD5_LANE_G, d, a, b, c, 2, 29, 9);
    MD5_LANE_STEP(MD5_LANE_G, c, d, a, b, 7, 30, 14);
    MD5_LANE_STEP(MD5_LANE_G, b, c, d, a, 12, 31, 20);
    MD5_LANE_STEP(MD5_LANE_H, a, b, c, d, 5, 32, 4);
    MD5_LANE_STEP(MD5_LANE_H, d, a, b, c, 8, 33, 11);
    MD5_LANE_STEP(MD5_LANE_H, c, d, a, b, 11, 34, 16);
    MD5_LANE_STEP(MD5_LANE_H, b, c, d, a, 14, 35, 23);
    MD5_LANE_STEP(MD5_LANE_H, a, b, c, d, 1, 36, 4);
    MD5_LANE_STEP(MD5_LANE_H, d, a, b, c, 4, 37, 11);
    MD5_LANE_STEP(MD5_LANE_H, c, d, a, b, 7, 38, 16);
    MD5_LANE_STEP(MD5_LANE_H, b, c, d, a, 10, 39, 23);
    MD5_LANE_STEP(MD5_LANE_H, a, b, c, d, 13, 40, 4);
    MD5_LANE_STEP(MD5_LANE_H, d, a, b, c, 0, 41, 11);
    MD5_LANE_STEP(MD5_LANE_H, c, d, a, b, 3, 42, 16);
    MD5_LANE_STEP(MD5_LANE_H, b, c, d, a, 6, 43, 23);
    MD5_LANE_STEP(MD5_LANE_H, a, b, c, d, 9, 44, 4);
    MD5_LANE_STEP(MD5_LANE_H, d, a, b, c, 12, 45, 11);
    MD5_LANE_STEP(MD5_LANE_H, c, d, a, b, 15, 46, 16);
    MD5_LANE_STEP(MD5_LANE_H, b, c, d, a, 2, 47, 23);
    MD5_LANE_STEP(MD5_LANE_I, a, b, c, d, 0, 48, 6);
    MD5_LANE_STEP(MD5_LANE_I, d, a, b, c, 7, 49, 10);
    MD5_LANE_STEP(MD5_LANE_I, c, d, a, b, 14, 50, 15);
    MD5_LANE_STEP(MD5_LANE_I, b, c, d, a, 5, 51, 21);
    MD5_LANE_STEP(MD5_LANE_I, a, b, c, d, 12, 52, 6);
    MD5_LANE_STEP(MD5_LANE_I, d, a, b, c, 3, 53, 10);
    MD5_LANE_STEP(MD5_LANE_I, c, d, a, b, 10, 54, 15);
    MD5_LANE_STEP(MD5_LANE_I, b, c, d, a, 1, 55, 21);
    MD5_LANE_STEP(MD5_LANE_I, a, b, c, d, 8, 56, 6);
    MD5_LANE_STEP(MD5_LANE_I, d, a, b, c, 15, 57, 10);
    MD5_LANE_STEP(MD5_LANE_I, c, d, a, b, 6, 58, 15);
    MD5_LANE_STEP(MD5_LANE_I, b, c, d, a, 13, 59, 21);
    MD5_LANE_STEP(MD5_LANE_I, a, b, c, d, 4, 60, 6);
    MD5_LANE_STEP(MD5_LANE_I, d, a, b, c, 11, 61, 10);
    MD5_LANE_STEP(MD5_LANE_I, c, d, a, b, 2, 62, 15);
    MD5_LANE_STEP(MD5_LANE_I, b, c, d, a, 9, 63, 21);
    // Each lane adds to its own state, as at the end of MD5Transform.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
  for (size_t lane = 0; lane < kLanes; ++lane)
    Digests[lane] = TMD5Digest{state[0][lane], state[1][lane], state[2][lane], state[3][lane]};
}

#undef MD5_LANE_STEP
#undef MD5_LANE_F
#undef MD5_LANE_G
#undef MD5_LANE_H
#undef MD5_LANE_I

// The same lanes compiled twice: with 256-bit vectors where the processor has them, with
// pairs of 128-bit ones (which every x86-64 has) where not.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void HashLanesWide(const uint8_t* const* Data, size_t Length, TMD5Digest* Digests) {
  // HashLanes is always inlined, so its body is compiled here with the AVX2 target of this
  // function; as a separate function it would get the default one.
  HashLanes<true>(Data, Length, Digests);
}
#endif
void HashLanesPlain(const uint8_t* const* Data, size_t Length, TMD5Digest* Digests) {
  HashLanes<false>(Data, Length, Digests);
}

}  // namespace

// Takes groups of up to eight buffers through the lanes and the rest through MD5Buffer. For Count
// 11 there is a group of 8 and one of 3; for 17 there are two groups of 8 and a single buffer; for
// 2 no group at all. With Count 0 neither array is touched.
void MD5Buffers(const uint8_t* const* Data, size_t Count, size_t Length, TMD5Digest* Digests) {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is asked once, on the first call; the language makes this initialization safe
  // among threads.
  static const bool wide = __builtin_cpu_supports("avx2");
#else
  constexpr bool wide = false;
#endif
  // Fewer than three buffers are cheaper one at a time; a last group short of eight lanes
  // fills its empty lanes with its last buffer again and drops their digests.
  constexpr size_t kFewest = 3;
  size_t at = 0;
  // at never passes Count, so the unsigned difference cannot wrap. The step equals the n of the
  // pass just done, because at has not changed since.
  for (; Count - at >= kFewest; at += std::min(kLanes, Count - at)) {
    const size_t n = std::min(kLanes, Count - at);
    const uint8_t* lanes[kLanes];
    // With n = 3 the lanes get buffers 0, 1, 2, 2, 2, 2, 2, 2 of the group, so each lane has a
    // valid pointer to read.
    for (size_t i = 0; i < kLanes; ++i) lanes[i] = Data[at + std::min(i, n - 1)];
    // Eight digests are always produced, so they land here first; written straight to Digests, a
    // short group would run past its end.
    TMD5Digest digests[kLanes];
#if defined(__x86_64__) || defined(__i386__)
    if (wide)
      HashLanesWide(lanes, Length, digests);
    else
#endif
      HashLanesPlain(lanes, Length, digests);
    std::copy(digests, digests + n, Digests + at);
  }
  for (; at < Count; ++at) Digests[at] = MD5Buffer(Data[at], Length);
}

// The length comes from the view, so zero bytes inside the text are hashed and no terminator is
// counted.
TMD5Digest MD5String(std::string_view Text) { return MD5Buffer(Text.data(), Text.size()); }

// Goes through the byte form, so the digits follow the digest bytes and not the numeric value of
// the words: a word A of 0x98500190 starts the text with 90015098.
std::string MD5DigestToHex(const TMD5Digest& Digest) {
  static const char kHex[] = "0123456789ABCDEF";
  uint8_t bytes[16];
  MD5DigestToBytes(Digest, bytes);
  std::string hex;
  hex.reserve(32);
  for (uint8_t b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

bool MD5DigestEqual(const TMD5Digest& A, const TMD5Digest& B) {
  return A.A == B.A && A.B == B.B && A.C == B.C && A.D == B.D;
}

// The stored form is the same on every machine, since Store32 fixes the byte order: Out[0] is the
// low byte of A, Out[15] the high byte of D.
void MD5DigestToBytes(const TMD5Digest& Digest, uint8_t Out[16]) {
  Store32(Out, Digest.A);
  Store32(Out + 4, Digest.B);
  Store32(Out + 8, Digest.C);
  Store32(Out + 12, Digest.D);
}

// Undoes MD5DigestToBytes exactly; In must hold 16 readable bytes and needs no alignment.
TMD5Digest MD5DigestFromBytes(const uint8_t In[16]) {
  return TMD5Digest{Load32(In), Load32(In + 4), Load32(In + 8), Load32(In + 12)};
}

}  // namespace kolvex
