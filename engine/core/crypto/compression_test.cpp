// Whole-buffer zlib compression: round trips, growth past the first estimate, damaged
// streams, and the hooks' mapping of every failure to one engine error.
#include "engine/core/crypto/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/rtl/exceptions.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

// Owns a buffer handed out by the compression routines.
struct Out {
  ~Out() { std::free(data); }
  std::vector<uint8_t> bytes() const {
    // Valid only after a successful call: the initial size of -1 would make a bad range. An empty
    // result is fine, since the routines still hand out a non-null buffer.
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
  }
  void* data = nullptr;
  int32_t size = -1;
};

// The fixed seed gives the same bytes on each run; random bytes hardly compress, so the packed
// size stays near the input size.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(gen());
  return v;
}


TEST(Compression, RoundTripAtEveryKindOfLevel) {
  std::vector<uint8_t> text;
  // The literal has 14 characters, so the index runs from 0 to 13 and never reaches the
  // terminator.
  for (int i = 0; i < 200000; ++i) text.push_back(uint8_t("morvix ledger "[i % 14]));
  const std::vector<std::vector<uint8_t>> inputs = {{}, {42}, Random(1000, 1), Random(300000, 2), text};
  for (const auto& input : inputs) {
    // Level 0 stores without compressing and 9 is the highest level. The 300000-byte input also
    // forces the inflate buffer to grow from 65536 through 131072 and 262144 to 524288.
    for (uint8_t level : {0, 1, 6, 9}) {
      Out packed, unpacked;
      CompressBuffer(input.data(), int32_t(input.size()), level, packed.data, packed.size);
      ASSERT_GT(packed.size, 0);
      DecompressBuffer(packed.data, packed.size, unpacked.data, unpacked.size);
      EXPECT_EQ(unpacked.bytes(), input) << input.size() << " at level " << int(level);
    }
  }
}

TEST(Compression, EmptyInputIsAValidStreamOfFewBytes) {
  Out packed, unpacked;
  // A null input with a count of 0 is allowed; the stream still carries its header and checksum,
  // hence a size above 0.
  CompressBuffer(nullptr, 0, 6, packed.data, packed.size);
  EXPECT_GT(packed.size, 0);
  EXPECT_LT(packed.size, 16);
  DecompressBuffer(packed.data, packed.size, unpacked.data, unpacked.size);
  EXPECT_EQ(unpacked.size, 0);
}

TEST(Compression, SmallStreamInflatesToAMegabyteExactly) {
  // 1048576 is 65536 doubled four times, so the result ends exactly where the grown buffer does.
  const std::vector<uint8_t> zeros(1048576, 0);
  Out packed, unpacked;
  CompressBuffer(zeros.data(), int32_t(zeros.size()), 9, packed.data, packed.size);
  ASSERT_LT(packed.size, 4096);
  DecompressBuffer(packed.data, packed.size, unpacked.data, unpacked.size);
  EXPECT_EQ(unpacked.bytes(), zeros);
}

TEST(Compression, DamagedStreamsRaiseWithZlibsText) {
  const auto input = Random(5000, 3);
  Out packed;
  CompressBuffer(input.data(), int32_t(input.size()), 6, packed.data, packed.size);
  const std::vector<uint8_t> whole = packed.bytes();
  std::vector<uint8_t> flipped = whole;
  // Two neighbouring bytes in the middle change while the length stays the same; damage that still
  // decodes is caught by the checksum at the end of the stream.
  flipped[flipped.size() / 2] ^= 0x55;
  flipped[flipped.size() / 2 + 1] ^= 0xAA;
  // The first two bytes form 258, which is not a multiple of 31, so the zlib header check fails at
  // once.
  const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case { std::vector<uint8_t> stream; const char* why; };
  const Case cases[] = {
      {std::vector<uint8_t>(whole.begin(), whole.begin() + packed.size / 2), "cut short"},
      {flipped, "bytes changed"},
      {garbage, "not a stream"},
  };
  for (const Case& c : cases) {
    Out unpacked;
    try {
      // The stream cut in half fails differently from the other two: inflate runs out of input,
      // makes no progress and answers Z_BUF_ERROR, a negative code that raises.
      DecompressBuffer(c.stream.data(), int32_t(c.stream.size()), unpacked.data, unpacked.size);
      ADD_FAILURE() << c.why;
    } catch (const rtl::Exception& e) {
      // rfind from position 0 tests for a prefix only, leaving zlib's own wording free.
      EXPECT_EQ(std::string(e.what()).rfind("Decompression error: ", 0), 0u) << e.what();
    }
    // The output pointer is assigned only after success, so the partial buffer was freed inside
    // the routine and the same Out can be used again below.
    EXPECT_EQ(unpacked.data, nullptr) << c.why;
    // Hooks without a callback run the same built-in routine, but any exception leaves them as the
    // engine error.
    EXPECT_EQ(EngineCode([&] {
                TKOLVEXCompressionHooks hooks;
                hooks.Decompress(c.stream.data(), int32_t(c.stream.size()), unpacked.data, unpacked.size);
              }),
              KOLVEX_UNCOMPRESS)
        << c.why;
  }
}

TEST(Compression, StreamNeedingADictionaryIsRefusedNotLoopedOn) {
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 6), Z_OK);
  const char dict[] = "ledger";
  // Setting a dictionary marks the stream header, and inflate then answers Z_NEED_DICT. That code
  // is positive, so the check for negative results lets it through and the loop must refuse it
  // itself.
  deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict), 6);
  uint8_t in[] = "ledger ledger", out[128];
  s.next_in = in;
  s.avail_in = sizeof in;
  s.next_out = out;
  s.avail_out = sizeof out;
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  const int32_t n = int32_t(s.total_out);
  deflateEnd(&s);
  Out unpacked;
  EXPECT_THROW(DecompressBuffer(out, n, unpacked.data, unpacked.size), rtl::Exception);
}

TEST(Compression, BadLevelIsACompressionError) {
  const uint8_t in[4] = {};
  Out packed;
  try {
    // Level 12 is outside zlib's range, so deflateInit fails before any output is made and packed
    // stays empty for the second attempt.
    CompressBuffer(in, 4, 12, packed.data, packed.size);
    ADD_FAILURE();
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Compression error: ", 0), 0u);
  }
  TKOLVEXCompressionHooks hooks;
  EXPECT_EQ(EngineCode([&] { hooks.Compress(in, 4, 12, packed.data, packed.size); }), KOLVEX_COMPRESS);
}

void UpperCompress(void* client, const void* in, int32_t n, uint8_t, void*& out, int32_t& bytes) {
  ++*static_cast<int*>(client);
  // Out releases the buffer with std::free, so a callback has to allocate with malloc.
  out = std::malloc(size_t(n) + 1);
  std::memcpy(out, in, size_t(n));
  // The extra last byte shows that the callback, not zlib, made the output.
  static_cast<uint8_t*>(out)[n] = 'Z';
  bytes = n + 1;
}
void FailingDecompress(void*, const void*, int32_t, void*&, int32_t&) {
  // A type unrelated to rtl::Exception, to show that the hooks translate whatever a callback
  // throws.
  throw std::runtime_error("application codec failed");
}

TEST(Compression, CallbacksReplaceZlibAndTheirFailuresBecomeEngineErrors) {
  int calls = 0;
  TKOLVEXCompressionHooks hooks;
  hooks.SetCompressCallback(&calls, UpperCompress);
  hooks.SetDecompressCallback(nullptr, FailingDecompress);
  Out packed, unpacked;
  hooks.Compress("abc", 3, 6, packed.data, packed.size);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(packed.bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 'Z'}));
  EXPECT_EQ(EngineCode([&] { hooks.Decompress(packed.data, packed.size, unpacked.data, unpacked.size); }),
            KOLVEX_UNCOMPRESS);
  // Null callbacks bring zlib back in both directions, which the round trip below confirms.
  hooks.SetDecompressCallback(nullptr, nullptr);
  hooks.SetCompressCallback(nullptr, nullptr);
  Out zipped;
  hooks.Compress("abc", 3, 6, zipped.data, zipped.size);
  hooks.Decompress(zipped.data, zipped.size, unpacked.data, unpacked.size);
  EXPECT_EQ(unpacked.bytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// Client objects and callbacks that must always arrive as the pairs one setter stored.
int gCodecA = 0, gCodecB = 0;
std::atomic<int> gCodecMismatches{0}, gCodecCalls{0};
void CodecA(void* data, const void* in, int32_t n, uint8_t, void*& out, int32_t& bytes) {
  ++gCodecCalls;
  // Only the address matters: a different one means the callback was paired with the other setter
  // call's client object.
  if (data != &gCodecA) ++gCodecMismatches;
  out = std::malloc(size_t(n) + 1);
  std::memcpy(out, in, size_t(n));
  bytes = n;
}
void CodecB(void* data, const void* in, int32_t n, uint8_t, void*& out, int32_t& bytes) {
  ++gCodecCalls;
  if (data != &gCodecB) ++gCodecMismatches;
  out = std::malloc(size_t(n) + 1);
  std::memcpy(out, in, size_t(n));
  bytes = n;
}

TEST(CompressionHooks, ACallbackNeverRunsWithAnotherCallbacksClientObject) {
  TKOLVEXCompressionHooks hooks;
  // Installed before the thread starts, so no pass of the loop below falls back to zlib.
  hooks.SetCompressCallback(&gCodecA, CodecA);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; i < 20000; ++i) {
      // Even passes install pair A and odd ones pair B, so the pair changes while the main thread
      // compresses.
      if (i % 2 == 0)
        hooks.SetCompressCallback(&gCodecA, CodecA);
      else
        hooks.SetCompressCallback(&gCodecB, CodecB);
    }
    done = true;
  });
  // Runs as long as the setter does, and at least 1000 times if that thread finishes first.
  for (int i = 0; !done || i < 1000; ++i) {
    Out packed;
    hooks.Compress("abc", 3, 6, packed.data, packed.size);
  }
  setter.join();
  // Without this, zero mismatches would also pass if neither codec had ever run.
  EXPECT_GT(gCodecCalls.load(), 0);
  EXPECT_EQ(gCodecMismatches.load(), 0);
}

}  // namespace
}  // namespace kolvex
