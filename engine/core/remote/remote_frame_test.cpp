// The remote frame in memory: header bytes, compression choice, the reader's checks on
// sizes and items, and inflation within the cap. Frames over real sockets are tested
// with the socket layer.
#include "engine/core/remote/remote_frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_system.h"
#include "engine/core/remote/remote_frame_testing.h"
#include "engine/core/sessions/engine_manager.h"
#include "testing/engine_code.h"
#include "testing/eventually.h"

namespace kolvex {
namespace {


std::vector<uint8_t> FrameBytes(const uint8_t* p, int32_t n) { return {p, p + n}; }

void PutInt32(std::vector<uint8_t>& f, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

// A plain frame with the given items, as a peer writes it.
std::vector<uint8_t> Frame(const std::vector<std::string>& items, uint8_t level = 0) {
  TKOLVEXFrameWriter w;
  w.BeginPack();
  for (const auto& item : items) w.PackString(item);
  w.EndPack(7, level, 44500, nullptr);
  return FrameBytes(w.Buffer(), w.TotalSize());
}

TEST(RemoteFrame, HeaderIsWrittenFieldByFieldLittleEndian) {
  TKOLVEXFrameWriter w;
  w.BeginPack();
  w.PackString("abc");
  const TKOLVEXFrameHeader h = w.EndPack(0x1234, 0, 44500, nullptr);
  const uint8_t* f = w.Buffer();
  uint8_t digest[16];
  MD5DigestToBytes(MD5String(GetEngineManager()->GetSignature()), digest);
  EXPECT_EQ(std::memcmp(f, digest, 16), 0);
  EXPECT_EQ(FrameBytes(f + 16, 4), (std::vector<uint8_t>{40, 0, 0, 0}));  // 27 + 7 -> 40
  EXPECT_EQ(f[20], 0);
  EXPECT_EQ(FrameBytes(f + 21, 2), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(FrameBytes(f + 23, 4), (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(FrameBytes(f + 27, 7), (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c'}));
  EXPECT_EQ(h.TotalSize, 40);
  const TKOLVEXReplyHeader reply = TKOLVEXFrameHeader::Read(f).AsReply();
  EXPECT_EQ(reply.ResultCode, 0x1234);
  EXPECT_EQ(reply.ResultSize, 7);
}

TEST(RemoteFrame, CompressionLevelAndByteFollowPayloadSizeAndPeerVersion) {
  struct Case {
    uint8_t configured;
    int32_t payload;
    int64_t peer;
    uint8_t level, byte;
  } cases[] = {
      {6, 12, 44500, 0, 60},  {6, 16, 44500, 0, 60},   {6, 17, 44500, 1, 61},
      {6, 500, 44500, 1, 61}, {6, 1024, 44500, 1, 61}, {6, 1025, 44500, 6, 6},
      {6, 12, 41000, 6, 6},   {0, 5000, 44500, 0, 0},  {1, 500, 44500, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.configured) << " " << c.payload << " " << c.peer);
    const uint8_t level = ChooseCompressionLevel(c.payload, c.configured, c.peer);
    EXPECT_EQ(level, c.level);
    const uint8_t byte = FrameCompressionByte(level, c.configured);
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(EffectiveCompressionLevel(byte), c.level);
    EXPECT_EQ(ConfiguredCompressionLevel(byte), c.configured);
  }
}

TEST(RemoteFrame, CompressedPayloadComesBackWhole) {
  const std::string big(5000, 'x');
  const std::vector<uint8_t> f = Frame({"head", big}, 6);
  EXPECT_EQ(f[20], 6);
  EXPECT_LT(f.size(), 200u);
  TKOLVEXFrameReader r;
  ASSERT_EQ(r.Load(f.data(), int32_t(f.size()), nullptr), frFrame);
  const TKOLVEXFrameHeader h = r.BeginUnpack();
  EXPECT_EQ(h.ParamSize, 4 + 4 + 4 + 5000);
  std::string a, b;
  r.UnpackString(a);
  r.UnpackString(b);
  EXPECT_EQ(a, "head");
  EXPECT_EQ(b, big);
  EXPECT_EQ(r.RemainingSize(), 0);
}

TEST(RemoteFrame, ItemsPackedUpToAndAcrossTheBufferEndComeBackWhole) {
  // One item ends exactly where the first buffer ends, the next ones make it grow.
  TKOLVEXFrameWriter w;
  w.BeginPack();
  const int64_t first = w.BufferSize();
  const std::vector<std::string> items = {
      "", "a", "abcd", std::string(size_t(first - w.PackPos() - 4 - 5 - 8 - 4), 'f'),
      "1234567", "", std::string(70000, 'g'), "z"};
  for (size_t i = 0; i < items.size(); ++i) {
    w.PackString(items[i]);
    if (i == 3) {
      EXPECT_EQ(w.PackPos(), first);
      EXPECT_EQ(w.BufferSize(), first);
    }
  }
  EXPECT_GT(w.BufferSize(), first);
  w.EndPack(7, 0, 44500, nullptr);
  TKOLVEXFrameReader r;
  ASSERT_EQ(r.Load(w.Buffer(), w.TotalSize(), nullptr), frFrame);
  r.BeginUnpack();
  for (const std::string& item : items) {
    std::string got;
    r.UnpackString(got);
    EXPECT_EQ(got, item);
  }
  EXPECT_EQ(r.RemainingSize(), 0);
}

TEST(RemoteFrame, SmallItemsStopAtTheFrameCapWithItsPadding) {
  // The buffer already has the cap's size: an item that fits the buffer but leaves no
  // room for the padding is refused all the same.
  TKOLVEXFrameWriter w;
  w.BeginPack();
  const std::string big(size_t(FrameMaxSize - w.PackPos() - 4 - 5 - 7), 'b');
  w.PackString(big);
  EXPECT_EQ(w.BufferSize(), FrameMaxSize);
  w.Pack("x", 1);
  EXPECT_EQ(w.PackPos() + 7, FrameMaxSize);
  EXPECT_EQ(EngineCode([&] { w.Pack("y", 1); }), KOLVEX_COMPRESS);
  EXPECT_EQ(w.PackPos() + 7, FrameMaxSize);
}

TEST(RemoteFrame, ImpossibleSizesMakeTheFrameBroken) {
  const std::vector<uint8_t> good = Frame({"12345678"});
  TKOLVEXFrameReader r;
  ASSERT_EQ(r.Load(good.data(), int32_t(good.size()), nullptr), frFrame);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"payload past the total", [](auto& f) { PutInt32(f, 23, int32_t(f.size()) - 26); }},
      {"negative payload", [](auto& f) { PutInt32(f, 23, -1); }},
      {"total below the header",
       [](auto& f) {
         f.resize(24);
         PutInt32(f, 16, 24);
       }},
      {"total not what arrived", [](auto& f) { PutInt32(f, 16, int32_t(f.size()) + 8); }},
      {"foreign signature", [](auto& f) { f[3] ^= 0x40; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = good;
    c.damage(f);
    EXPECT_EQ(r.Load(f.data(), int32_t(f.size()), nullptr), frBroken);
    EXPECT_EQ(EngineCode([&] { r.BeginUnpack(); }), KOLVEX_UNCOMPRESS);
  }
}

TEST(RemoteFrame, AnItemIsNeverReadPastTheEndNorIntoTooSmallARoom) {
  std::vector<uint8_t> f = Frame({"abcdefgh", "tail"});
  TKOLVEXFrameReader r;
  ASSERT_EQ(r.Load(f.data(), int32_t(f.size()), nullptr), frFrame);
  r.BeginUnpack();
  // An Int32 expected where an 8-byte item stands: refused before a byte is copied.
  uint8_t room[4] = {9, 9, 9, 9};
  EXPECT_EQ(EngineCode([&] { r.Unpack(room, 4); }), KOLVEX_UNCOMPRESS);
  EXPECT_EQ(FrameBytes(room, 4), (std::vector<uint8_t>{9, 9, 9, 9}));
  EXPECT_EQ(r.SkipUnpack(), 8);
  std::string tail;
  r.UnpackString(tail);
  EXPECT_EQ(tail, "tail");
  EXPECT_EQ(EngineCode([&] { r.SkipUnpack(); }), KOLVEX_UNCOMPRESS);

  // A length that claims more than the payload holds (padding does not count).
  PutInt32(f, 27 + 12, 5);
  ASSERT_EQ(r.Load(f.data(), int32_t(f.size()), nullptr), frFrame);
  r.BeginUnpack();
  r.SkipUnpack();
  std::string s;
  EXPECT_EQ(EngineCode([&] { r.UnpackString(s); }), KOLVEX_UNCOMPRESS);
}

TEST(RemoteFrame, DamagedFramesFailOnlyAsBrokenOrAsDamagedData) {
  // Random damage to a plain and a compressed frame: each either loads as broken or reads
  // until its items end or one is refused with 15002; nothing else may happen, and a
  // sanitizer build sees every byte touched.
  std::mt19937 random(4711);
  const std::vector<uint8_t> plain = Frame({"alpha", std::string(40, 'b'), "", "gamma"});
  const std::vector<uint8_t> packed = Frame({std::string(3000, 'p'), "tail"}, 6);
  for (const std::vector<uint8_t>* good : {&plain, &packed}) {
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> f = *good;
      const int changes = 1 + int(random() % 4);
      for (int i = 0; i < changes; ++i) f[random() % f.size()] = uint8_t(random());
      TKOLVEXFrameReader r;
      if (r.Load(f.data(), int32_t(f.size()), nullptr) != frFrame) continue;
      const uint16_t code = EngineCode([&] {
        r.BeginUnpack();
        uint8_t room[64];
        for (int item = 0; r.RemainingSize() > 0; ++item) {
          if (item % 2 == 0)
            r.SkipUnpack();
          else
            r.Unpack(room, sizeof room);
        }
      });
      EXPECT_TRUE(code == 0 || code == KOLVEX_UNCOMPRESS) << code;
    }
  }
}

TEST(RemoteFrame, InflatingPastTheCapIsRefused) {
  TKOLVEXFrameReader r;
  const std::vector<uint8_t> fits = FrameInflatingTo(FrameMaxSize - FrameHeaderSize);
  ASSERT_EQ(r.Load(fits.data(), int32_t(fits.size()), nullptr), frFrame);
  EXPECT_EQ(r.BeginUnpack().ParamSize, FrameMaxSize - FrameHeaderSize);
  r.SetBufferSize(FrameBufferStep, true);
  EXPECT_EQ(r.BufferSize(), FrameBufferStep);

  const std::vector<uint8_t> past = FrameInflatingTo(size_t(FrameMaxSize) - FrameHeaderSize + 1);
  ASSERT_EQ(r.Load(past.data(), int32_t(past.size()), nullptr), frFrame);
  EXPECT_EQ(EngineCode([&] { r.BeginUnpack(); }), KOLVEX_UNCOMPRESS);
  EXPECT_LE(r.BufferSize(), FrameMaxSize);
}

TEST(RemoteFrame, EncipheredFrameKeepsSignatureSizeAndLastFourBytesPlain) {
  const std::string key = "0123456789abcdef";
  void* cipher = nullptr;
  int32_t cipherSize = 0;
  GetCryptoHooks()->CryptoInit(key.data(), 16, cipher, cipherSize);
  // 27 + (4 + 37) + (4 + 0) = 72: a multiple of 8, so no padding.
  auto build = [](void* Cipher) {
    TKOLVEXFrameWriter w;
    w.BeginPack();
    w.PackString(std::string(37, 'q'));
    w.PackString("");
    w.EndPack(5, 0, 44500, Cipher);
    return FrameBytes(w.Buffer(), w.TotalSize());
  };
  const std::vector<uint8_t> plain = build(nullptr);
  const std::vector<uint8_t> f = build(cipher);
  ASSERT_EQ(f.size(), 72u);
  EXPECT_EQ(FrameBytes(f.data(), 20), FrameBytes(plain.data(), 20));
  EXPECT_NE(FrameBytes(f.data() + 20, 48), FrameBytes(plain.data() + 20, 48));
  EXPECT_EQ(FrameBytes(f.data() + 68, 4), (std::vector<uint8_t>{0, 0, 0, 0}));  // the empty item

  TKOLVEXFrameReader r;
  ASSERT_EQ(r.Load(f.data(), 72, cipher), frFrame);
  EXPECT_EQ(r.BeginUnpack().Code, 5);
  std::string s;
  r.UnpackString(s);
  EXPECT_EQ(s, std::string(37, 'q'));
  std::free(cipher);
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// A peer that has sent Bytes and then stays connected, sending nothing more.
class StalledPeerChannel final : public TKOLVEXFrameChannel {
 public:
  explicit StalledPeerChannel(std::vector<uint8_t> Bytes) : bytes_(std::move(Bytes)) {}
  bool Connected() override { return true; }
  bool WaitForData(int32_t) override { return at_ < bytes_.size(); }
  bool WaitForSend(int32_t) override { return true; }
  int32_t ReceiveData(void* Buffer, int32_t Count) override {
    const size_t n = std::min(bytes_.size() - at_, size_t(Count));
    std::memcpy(Buffer, bytes_.data() + at_, n);
    at_ += n;
    return int32_t(n);
  }
  int32_t SendData(const void*, int32_t Count) override { return Count; }
  size_t Taken() const { return at_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// Only the header of a frame announcing Total bytes.
std::vector<uint8_t> AnnouncedHeader(int32_t Total) {
  std::vector<uint8_t> f = Frame({"x"});
  f.resize(FrameHeaderSize);
  PutInt32(f, 16, Total);
  return f;
}

TEST(RemoteFrameLimits, AFrameAnnouncedPastTheReadersLimitIsRefusedAtItsHeader) {
  TKOLVEXFrameReader r;
  r.SetLimits(4096, nullptr);
  // Refused as soon as the size shows, not after a wait for bytes that never come.
  StalledPeerChannel announced(AnnouncedHeader(FrameMaxSize));
  EXPECT_EQ(r.Read(announced, 60000, nullptr), frBroken);
  EXPECT_EQ(r.BufferSize(), FrameBufferStep);

  const std::vector<uint8_t> fits = Frame({std::string(3000, 'a')});
  StalledPeerChannel whole(fits);
  EXPECT_EQ(r.Read(whole, 1000, nullptr), frFrame);
  // A small frame that inflates past the limit is as refused as a large one.
  const std::vector<uint8_t> bomb = FrameInflatingTo(1 << 20);
  ASSERT_LE(bomb.size(), 4096u);
  StalledPeerChannel inflating(bomb);
  ASSERT_EQ(r.Read(inflating, 1000, nullptr), frFrame);
  EXPECT_EQ(EngineCode([&] { r.BeginUnpack(); }), KOLVEX_UNCOMPRESS);
  EXPECT_LE(r.BufferSize(), 2 * FrameBufferStep);
}

TEST(RemoteFrameLimits, ReadersTakeTheirBuffersFromTheSharedBudget) {
  TKOLVEXFrameBudget budget(4 << 20);
  TKOLVEXFrameReader first, second;
  first.SetLimits(FrameMaxSize, &budget);
  second.SetLimits(FrameMaxSize, &budget);
  const std::vector<uint8_t> large = Frame({std::string(3 << 20, 'b')});
  StalledPeerChannel toFirst(large);
  ASSERT_EQ(first.Read(toFirst, 1000, nullptr), frFrame);
  // The buffer was sized to the frame once: no more than it announced, rounded.
  EXPECT_EQ(first.BufferSize(), RoundUpToMultiple(int64_t(large.size()), FrameBufferStep));
  EXPECT_EQ(budget.Held(), first.BufferSize() - FrameBufferStep);

  // The second peer's frame does not fit beside it: refused after a short wait, having
  // taken nothing.
  StalledPeerChannel toSecond(large);
  EXPECT_EQ(second.Read(toSecond, 50, nullptr), frBroken);
  EXPECT_EQ(second.BufferSize(), FrameBufferStep);

  // Once the first has shrunk back, the room is there again.
  first.SetBufferSize(FrameBufferStep, true);
  EXPECT_EQ(budget.Held(), 0);
  StalledPeerChannel again(large);
  EXPECT_EQ(second.Read(again, 1000, nullptr), frFrame);
  // A compressed frame holds its received bytes and its inflated payload at once.
  const std::vector<uint8_t> packed = Frame({std::string(3 << 20, 'c')}, 6);
  StalledPeerChannel toFirstPacked(packed);
  ASSERT_EQ(first.Read(toFirstPacked, 1000, nullptr), frFrame);
  EXPECT_EQ(EngineCode([&] { first.BeginUnpack(); }), KOLVEX_UNCOMPRESS);
  second.SetBufferSize(FrameBufferStep, true);
  first.SetBufferSize(FrameBufferStep, true);
  EXPECT_EQ(budget.Held(), 0);
  StalledPeerChannel packedAgain(packed);
  ASSERT_EQ(first.Read(packedAgain, 1000, nullptr), frFrame);
  EXPECT_EQ(first.BeginUnpack().ParamSize, 4 + (3 << 20));
}

// One account's readers share its part of the budget, however many there are: a second
// frame of the same account waits for the first to give its room back, while another
// account's frame is taken beside them.
TEST(RemoteFrameLimits, ReadersOfOneAccountShareItsPartOfTheBudget) {
  TKOLVEXFrameBudget budget(int64_t(16) << 20, int64_t(16) << 20, int64_t(16) << 20, int64_t(4) << 20);
  TKOLVEXFrameReader first, second, other;
  first.SetLimits(FrameMaxSize, &budget, "alice");
  second.SetLimits(FrameMaxSize, &budget, "alice");
  other.SetLimits(FrameMaxSize, &budget, "bob");
  const std::vector<uint8_t> large = Frame({std::string(3 << 20, 'b')});
  StalledPeerChannel toFirst(large), toSecond(large), toOther(large);
  ASSERT_EQ(first.Read(toFirst, 1000, nullptr), frFrame);
  EXPECT_EQ(budget.HeldBy("alice"), first.BufferSize() - FrameBufferStep);
  EXPECT_EQ(second.Read(toSecond, 50, nullptr), frBroken);
  EXPECT_EQ(second.BufferSize(), FrameBufferStep);
  EXPECT_EQ(other.Read(toOther, 1000, nullptr), frFrame);
  first.SetBufferSize(FrameBufferStep, true);
  EXPECT_EQ(budget.HeldBy("alice"), 0);
  StalledPeerChannel again(large);
  EXPECT_EQ(second.Read(again, 1000, nullptr), frFrame);
  // Moving to another account moves what the reader holds with it.
  second.SetLimits(FrameMaxSize, &budget, "carol");
  EXPECT_EQ(budget.HeldBy("alice"), 0);
  EXPECT_EQ(budget.HeldBy("carol"), second.BufferSize() - FrameBufferStep);
}

// A peer that sends Bytes, then holds its frame open without sending until released
// (or the read's wait ends).
class HoldingChannel final : public TKOLVEXFrameChannel {
 public:
  explicit HoldingChannel(std::vector<uint8_t> Bytes) : bytes_(std::move(Bytes)) {}
  bool Connected() override { return true; }
  bool WaitForData(int32_t Timeout) override {
    std::unique_lock<std::mutex> lock(mutex_);
    return released_.wait_for(lock, std::chrono::milliseconds(Timeout), [&] {
      return at_ < bytes_.size() || gone_;
    });
  }
  bool WaitForSend(int32_t) override { return true; }
  int32_t ReceiveData(void* Buffer, int32_t Count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return 0;
    const size_t n = std::min(bytes_.size() - at_, size_t(Count));
    std::memcpy(Buffer, bytes_.data() + at_, n);
    at_ += n;
    return int32_t(n);
  }
  int32_t ReceiveArrived(void* Buffer, int32_t Count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!gone_ && at_ >= bytes_.size()) return -1;
    }
    return ReceiveData(Buffer, Count);
  }
  int32_t SendData(const void*, int32_t Count) override { return Count; }
  // The peer goes: the read ends.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gone_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  bool gone_ = false;
};

// One account holding most of a large frame, however slowly it comes, leaves the other
// accounts room for theirs: its share bounds the large part of its frames as it bounds
// the ordinary part. (Sizes scaled down: frames past 1 MiB are large, 16 MiB of them in
// all, 8 MiB for one account.)
TEST(RemoteFrameLimits, OneAccountsLargeFrameLeavesRoomForOthersLargeFrames) {
  TKOLVEXFrameBudget budget(int64_t(64) << 20, int64_t(16) << 20, int64_t(1) << 20,
                            int64_t(4) << 20, int64_t(8) << 20);
  // Mallory announces a frame of 15 MiB and sends 13 MiB of it, then holds it open.
  const int32_t announced = 15 << 20;
  std::vector<uint8_t> held = AnnouncedHeader(announced);
  held.resize(size_t(13) << 20, 'h');
  HoldingChannel toMallory(held);
  TKOLVEXFrameReader mallory, alice;
  mallory.SetLimits(FrameMaxSize, &budget, "mallory");
  alice.SetLimits(FrameMaxSize, &budget, "alice");
  std::atomic<bool> done{false};
  TKOLVEXFrameReadResult malloryRead = frTimeout;
  std::thread reading([&] {
    malloryRead = mallory.Read(toMallory, 20000, nullptr);
    done = true;
  });
  // Mallory's read holds 8 MiB (7 MiB of it large) and wants more.
  ASSERT_TRUE(testing_support::Eventually([&] { return done || budget.HeldLarge() >= (7 << 20); }));
  // Alice's frame of 8 MiB (7 MiB of it large) is read beside it while he holds it.
  const std::vector<uint8_t> save = Frame({std::string(8 << 20, 's')});
  StalledPeerChannel toAlice(save);
  EXPECT_EQ(alice.Read(toAlice, 1000, nullptr), frFrame);
  EXPECT_EQ(alice.LastCut(), fcNone);
  toMallory.Release();
  reading.join();
  // Mallory's frame was given up at his share, and he is told why.
  EXPECT_EQ(malloryRead, frBroken);
  EXPECT_EQ(mallory.LastCut(), fcOverShare);
  EXPECT_EQ(budget.HeldBy("mallory"), 0);
}

// A peer that lets Piece bytes through every Every milliseconds, the first ones at once,
// however the reader takes them.
class TricklingChannel final : public TKOLVEXFrameChannel {
 public:
  TricklingChannel(std::vector<uint8_t> Bytes, size_t Piece, int Every)
      : bytes_(std::move(Bytes)), piece_(Piece), every_(Every), start_(std::chrono::steady_clock::now()) {}
  bool Connected() override { return true; }
  bool WaitForData(int32_t Timeout) override {
    if (at_ >= bytes_.size()) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
    const auto next = start_ + std::chrono::milliseconds(int64_t(every_) * int64_t(at_ / piece_));
    if (next > until) {
      std::this_thread::sleep_until(until);
      return false;
    }
    std::this_thread::sleep_until(next);
    return true;
  }
  bool WaitForSend(int32_t) override { return true; }
  int32_t ReceiveData(void* Buffer, int32_t Count) override {
    WaitForData(std::numeric_limits<int32_t>::max());
    return ReceiveArrived(Buffer, Count);
  }
  int32_t ReceiveArrived(void* Buffer, int32_t Count) override {
    const size_t n = std::min(Released() - at_, size_t(Count));
    if (n == 0) return -1;
    std::memcpy(Buffer, bytes_.data() + at_, n);
    at_ += n;
    return int32_t(n);
  }
  int32_t SendData(const void*, int32_t Count) override { return Count; }

 private:
  size_t Released() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    return std::min(bytes_.size(), piece_ * size_t(1 + elapsed.count() / every_));
  }

  std::vector<uint8_t> bytes_;
  size_t piece_;
  int every_;
  std::chrono::steady_clock::time_point start_;
  size_t at_ = 0;
};

// A frame whose bytes come, but slower than the floor rate, is given up at the end of a
// window, with what it took given back; at the rate it is read whole, also when it comes
// in bursts less often than once a window.
TEST(RemoteFrameLimits, AFrameSlowerThanTheFloorRateIsGivenUp) {
  const std::vector<uint8_t> frame = Frame({std::string(200 << 10, 'f')});
  const struct {
    size_t piece;
    int every;
    int32_t floor;
    TKOLVEXFrameReadResult result;
    int seconds;  // the read ends within
  } cases[] = {
      {64 << 10, 20, 64 << 10, frFrame, 5},  // some 3 MiB a second: read whole
      {1024, 100, 64 << 10, frBroken, 5},    // 10 KiB a second under a floor of 64 KiB: given up
      {1, 50, 64 << 10, frBroken, 5},        // a byte now and then, never a stall: given up too
      // 48 KiB every 1.4 s, some 34 KiB a second over a floor of 32 KiB, leaves every third
      // window or so empty: read whole.
      {48 << 10, 1400, 32 << 10, frFrame, 10},
      // 64 KiB at once, then nothing for 6 s: what came ahead holds it one window more,
      // not until the rest comes.
      {64 << 10, 6000, 32 << 10, frBroken, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.piece) + " bytes every " + std::to_string(c.every) + " ms, floor " +
                 std::to_string(c.floor));
    TKOLVEXFrameBudget budget(int64_t(16) << 20);
    TKOLVEXFrameReader r;
    r.SetLimits(FrameMaxSize, &budget, "alice");
    r.SetFloorRate(c.floor, 1000);
    TricklingChannel channel(frame, c.piece, c.every);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.Read(channel, 30000, nullptr), c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.seconds));
    if (c.result == frBroken) {
      EXPECT_EQ(budget.Held(), 0);
    }
    // A frame given up for its slowness says so, for the peer and the log.
    EXPECT_EQ(r.LastCut(), c.result == frBroken ? fcTooSlow : fcNone);
  }
}

}  // namespace
}  // namespace kolvex
