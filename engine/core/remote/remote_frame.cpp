// The remote frame (layout and invariants: remote_frame.h). Sizes that come from the wire
// are checked before they are used; buffers grow only for bytes that arrived or were
// inflated, never for a size a peer merely claims.
#include "engine/core/remote/remote_frame.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <cstring>

#include "engine/core/crypto/compression.h"
#include "engine/core/crypto/encryption.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/engine_manager.h"

namespace kolvex {
namespace {

void PutInt32(uint8_t* Dest, int32_t Value) {
  const auto v = uint32_t(Value);
  for (int i = 0; i < 4; ++i) Dest[i] = uint8_t(v >> (8 * i));
}

int32_t GetInt32(const uint8_t* Source) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(Source[i]) << (8 * i);
  return int32_t(v);
}

[[noreturn]] void RaiseFrameError(uint16_t Code) { RaiseEngineError(Code); }

// How long a frame waits for others to give back the room it needs: briefly, since they
// hold it for whole frames and a server that stops must not wait on it.
constexpr int32_t FrameBudgetWait = 2000;

// Sets Buffer to Size bytes rounded up to the buffer step (0 frees it).
void SetFrameBufferSize(TKOLVEXFrameBuffer& Buffer, int64_t Size, bool AllowShrink) {
  Buffer.Resize(Size <= 0 ? 0 : RoundUpToMultiple(Size, FrameBufferStep), AllowShrink);
}

// Grows Buffer to hold Needed bytes: at least doubling, so that a large frame is moved
// only a few times, but never past Limit (both rounded to the buffer step).
void GrowFrameBuffer(TKOLVEXFrameBuffer& Buffer, int64_t Needed, int64_t Limit) {
  if (Needed <= Buffer.size()) return;
  const int64_t doubled = std::max<int64_t>(Buffer.size() * 2, FrameBufferStep);
  SetFrameBufferSize(Buffer, std::max(Needed, std::min(doubled, Limit)), false);
}

// Inflates a zlib stream into Out from offset At and returns the bytes produced; 15002
// when the stream is damaged, the result would pass Limit bytes of Out in total, or Grow
// (which makes Out hold at least the bytes it is given, at most Limit) refuses.
int64_t InflateBounded(const uint8_t* In, int32_t InBytes, TKOLVEXFrameBuffer& Out, int64_t At,
                       int64_t Limit, const std::function<bool(int64_t)>& Grow) {
  const TKOLVEXCompressionHooks* hooks = GetCompressionHooks();
  if (hooks->HasDecompressCallback()) {
    // An application's own inflater cannot be bounded while it runs; its result is.
    void* inflated = nullptr;
    int32_t inflatedBytes = 0;
    hooks->Decompress(In, InBytes, inflated, inflatedBytes);
    if (inflatedBytes < 0 || At + inflatedBytes > Limit) {
      std::free(inflated);
      RaiseFrameError(KOLVEX_UNCOMPRESS);
    }
    if (!Grow(At + inflatedBytes)) {
      std::free(inflated);
      RaiseFrameError(KOLVEX_UNCOMPRESS);
    }
    if (inflatedBytes > 0) std::memcpy(Out.data() + At, inflated, size_t(inflatedBytes));
    std::free(inflated);
    return inflatedBytes;
  }
  z_stream s{};
  if (inflateInit(&s) != Z_OK) RaiseFrameError(KOLVEX_UNCOMPRESS);
  s.next_in = const_cast<Bytef*>(In);
  s.avail_in = uInt(InBytes);
  int64_t produced = 0;
  int result = Z_OK;
  for (;;) {
    if (At + produced == Out.size()) {
      if (Out.size() >= Limit) break;
      bool grown = false;
      try {
        grown = Grow(At + produced + 1);
      } catch (...) {
      }
      if (!grown) {
        inflateEnd(&s);
        RaiseFrameError(KOLVEX_UNCOMPRESS);
      }
    }
    s.next_out = Out.data() + At + produced;
    s.avail_out = uInt(Out.size() - At - produced);
    const uInt before = s.avail_out;
    result = inflate(&s, Z_NO_FLUSH);
    produced += before - s.avail_out;
    if (result != Z_OK) break;
    // No input left and the stream not at its end: it was cut short.
    if (s.avail_in == 0 && s.avail_out != 0) break;
  }
  inflateEnd(&s);
  // Trailing bytes after the stream's end are as damaged as a stream cut short.
  if (result != Z_STREAM_END || s.avail_in != 0) RaiseFrameError(KOLVEX_UNCOMPRESS);
  return produced;
}

}  // namespace

// --- buffer ------------------------------------------------------------------------------

TKOLVEXFrameBuffer::~TKOLVEXFrameBuffer() { std::free(FData); }

void TKOLVEXFrameBuffer::Resize(int64_t NewSize, bool AllowShrink) {
  ResizeBuffer(NewSize, FData, FSize, AllowShrink);
}

// --- header ------------------------------------------------------------------------------

void TKOLVEXFrameHeader::Write(uint8_t* Dest) const {
  MD5DigestToBytes(Signature, Dest);
  PutInt32(Dest + 16, TotalSize);
  Dest[20] = Compression;
  Dest[21] = uint8_t(Code);
  Dest[22] = uint8_t(Code >> 8);
  PutInt32(Dest + 23, ParamSize);
}

TKOLVEXFrameHeader TKOLVEXFrameHeader::Read(const uint8_t* Source) {
  TKOLVEXFrameHeader h;
  h.Signature = MD5DigestFromBytes(Source);
  h.TotalSize = GetInt32(Source + 16);
  h.Compression = Source[20];
  h.Code = uint16_t(Source[21] | (Source[22] << 8));
  h.ParamSize = GetInt32(Source + 23);
  return h;
}

uint8_t FrameCompressionByte(uint8_t Effective, uint8_t Configured) {
  return Effective == Configured ? Effective : uint8_t(Effective + 10 * Configured);
}

uint8_t EffectiveCompressionLevel(uint8_t CompressionByte) {
  return CompressionByte < 10 ? CompressionByte : CompressionByte % 10;
}

uint8_t ConfiguredCompressionLevel(uint8_t CompressionByte) {
  return CompressionByte < 10 ? CompressionByte : uint8_t(CompressionByte / 10);
}

uint8_t ChooseCompressionLevel(int32_t PayloadSize, uint8_t Configured, int64_t PeerVersion) {
  if (PeerVersion >= FrameSmallPayloadVersion && Configured > 0) {
    if (PayloadSize <= 16) return 0;
    if (PayloadSize <= 1024) return 1;
  }
  return Configured;
}

bool AcceptedFrameSignature(const uint8_t* Signature) {
  static const TMD5Digest builtIn = MD5String(KOLVEX_ENGINE_SIGNATURE);
  const TMD5Digest digest = MD5DigestFromBytes(Signature);
  return MD5DigestEqual(digest, GetEngineSettings().SignatureDigest) ||
         MD5DigestEqual(digest, builtIn);
}

// --- writer ------------------------------------------------------------------------------

TKOLVEXFrameWriter::TKOLVEXFrameWriter() { SetBufferSize(FrameBufferStep, false); }

void TKOLVEXFrameWriter::SetBufferSize(int64_t Size, bool AllowShrink) {
  SetFrameBufferSize(FBuffer, Size, AllowShrink);
}

void TKOLVEXFrameWriter::EnsureRoom(int64_t Bytes) {
  // Room for the padding too, so that no frame is built that a receiver must refuse.
  const int64_t needed = int64_t(FPackPos) + Bytes;
  if (needed + 7 > FrameMaxSize) RaiseFrameError(KOLVEX_COMPRESS);
  GrowFrameBuffer(FBuffer, needed, FrameMaxSize);
}

void TKOLVEXFrameWriter::BeginPack() {
  FPackPos = FrameHeaderSize;
  FParamSize = 0;
  FTotalSize = 0;
  EnsureRoom(0);
}

void TKOLVEXFrameWriter::PackGrowing(const void* Buffer, int32_t BufferSize) {
  if (BufferSize < 0) BufferSize = 0;
  EnsureRoom(4 + int64_t(BufferSize));
  PutInt32(FBuffer.data() + FPackPos, BufferSize);
  if (BufferSize > 0) std::memcpy(FBuffer.data() + FPackPos + 4, Buffer, size_t(BufferSize));
  FPackPos += 4 + BufferSize;
  FParamSize += 4 + BufferSize;
}

void TKOLVEXFrameWriter::PackString(const std::string& Text) {
  if (Text.size() > size_t(FrameMaxSize)) RaiseFrameError(KOLVEX_COMPRESS);
  Pack(Text.data(), int32_t(Text.size()));
}

TKOLVEXFrameHeader TKOLVEXFrameWriter::EndPack(uint16_t Code, uint8_t Configured,
                                               int64_t PeerVersion, void* CipherData) {
  Configured = std::min<uint8_t>(Configured, 9);
  const uint8_t level = ChooseCompressionLevel(FParamSize, Configured, PeerVersion);
  if (level > 0) {
    void* packed = nullptr;
    int32_t packedBytes = 0;
    GetCompressionHooks()->Compress(FBuffer.data() + FrameHeaderSize, FParamSize, level, packed,
                                    packedBytes);
    if (packedBytes < 0 || int64_t(FrameHeaderSize) + packedBytes + 7 > FrameMaxSize) {
      std::free(packed);
      RaiseFrameError(KOLVEX_COMPRESS);
    }
    GrowFrameBuffer(FBuffer, int64_t(FrameHeaderSize) + packedBytes, FrameMaxSize);
    if (packedBytes > 0) std::memcpy(FBuffer.data() + FrameHeaderSize, packed, size_t(packedBytes));
    std::free(packed);
    FParamSize = packedBytes;
  }
  TKOLVEXFrameHeader h;
  h.Signature = GetEngineSettings().SignatureDigest;
  h.Compression = FrameCompressionByte(level, Configured);
  h.Code = Code;
  h.ParamSize = FParamSize;
  h.TotalSize = int32_t(RoundUpToMultiple(int64_t(FrameHeaderSize) + FParamSize, 8));
  GrowFrameBuffer(FBuffer, h.TotalSize, FrameMaxSize);
  std::memset(FBuffer.data() + FrameHeaderSize + FParamSize, 0,
              size_t(h.TotalSize - FrameHeaderSize - FParamSize));
  h.Write(FBuffer.data());
  if (CipherData != nullptr)
    GetCryptoHooks()->Encrypt(CipherData, FBuffer.data() + 20, h.TotalSize - 20);
  FPackPos = FrameHeaderSize + FParamSize;
  FTotalSize = h.TotalSize;
  return h;
}

bool TKOLVEXFrameWriter::Write(TKOLVEXFrameChannel& Channel, int32_t Timeout,
                               const TKOLVEXFrameProgress& Progress, bool StopWhenAnswered) const {
  // How long a writer that watches for an answer waits for room at a time.
  constexpr int32_t kAnswerWatch = 50;
  try {
    int32_t sent = 0;
    uint32_t lastProgress = TickCount();
    while (sent < FTotalSize) {
      if (!Channel.Connected() || Channel.Terminated()) return false;
      // A peer that answers before the frame is through has given it up: its answer is
      // read rather than lost under a send that fails.
      if (StopWhenAnswered && Channel.WaitForData(0)) return false;
      const int32_t piece = std::min(FTotalSize - sent, FrameTransferPiece);
      const int32_t n = Channel.SendData(FBuffer.data() + sent, piece);
      if (n < 0 || n > piece) return false;
      if (n == 0) {
        // A peer that does not read: wait for room, but not for ever.
        const uint32_t waited = ElapsedTicks(lastProgress, TickCount());
        if (waited >= uint32_t(Timeout)) return false;
        const int32_t left = Timeout - int32_t(waited);
        if (StopWhenAnswered) {
          Channel.WaitForSend(std::min(left, kAnswerWatch));
          continue;
        }
        if (!Channel.WaitForSend(left)) return false;
        continue;
      }
      sent += n;
      lastProgress = TickCount();
      if (Progress) Progress(sent, FTotalSize);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// --- budget ------------------------------------------------------------------------------

bool TKOLVEXFrameBudget::WithinShare(TKOLVEXFrameCharge Charge, const std::string& Account) const {
  if (Account.empty()) return true;
  const int64_t ordinary = std::max<int64_t>(0, Charge.Bytes - Charge.Large);
  const int64_t large = std::max<int64_t>(0, Charge.Large);
  const auto found = FAccounts.find(Account);
  const TAccountHeld held = found != FAccounts.end() ? found->second : TAccountHeld{};
  return held.Ordinary + ordinary <= FAccountShare && held.Large + large <= FLargeShare;
}

bool TKOLVEXFrameBudget::Take(TKOLVEXFrameCharge Charge, int32_t Timeout, const std::string& Account) {
  if (Charge.Bytes <= 0 && Charge.Large <= 0) return true;
  // A charge that alone passes a limit or a share waits for nothing.
  if (Charge.Bytes > FLimit || Charge.Large > FLargeLimit ||
      (!Account.empty() && (std::max<int64_t>(0, Charge.Bytes - Charge.Large) > FAccountShare ||
                            Charge.Large > FLargeShare)))
    return false;
  std::unique_lock<std::mutex> lock(FMutex);
  // Past a share nothing another account gives back helps; the account's own other
  // frames may, so it waits like any other charge.
  const bool room = FFreed.wait_for(lock, std::chrono::milliseconds(std::max(Timeout, 0)), [&] {
    return WithinShare(Charge, Account) && FHeld + Charge.Bytes <= FLimit &&
           FHeldLarge + Charge.Large <= FLargeLimit;
  });
  if (!room) return false;
  FHeld += Charge.Bytes;
  FHeldLarge += Charge.Large;
  if (!Account.empty()) {
    TAccountHeld& held = FAccounts[Account];
    held.Ordinary += std::max<int64_t>(0, Charge.Bytes - Charge.Large);
    held.Large += std::max<int64_t>(0, Charge.Large);
  }
  return true;
}

void TKOLVEXFrameBudget::Give(TKOLVEXFrameCharge Charge, const std::string& Account) {
  if (Charge.Bytes <= 0 && Charge.Large <= 0) return;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FHeld = std::max<int64_t>(0, FHeld - std::max<int64_t>(0, Charge.Bytes));
    FHeldLarge = std::max<int64_t>(0, FHeldLarge - std::max<int64_t>(0, Charge.Large));
    if (!Account.empty()) {
      const auto held = FAccounts.find(Account);
      if (held != FAccounts.end()) {
        held->second.Ordinary = std::max<int64_t>(
            0, held->second.Ordinary - std::max<int64_t>(0, Charge.Bytes - Charge.Large));
        held->second.Large = std::max<int64_t>(0, held->second.Large - std::max<int64_t>(0, Charge.Large));
        if (held->second.Ordinary == 0 && held->second.Large == 0) FAccounts.erase(held);
      }
    }
  }
  FFreed.notify_all();
}

int64_t TKOLVEXFrameBudget::HeldBy(const std::string& Account) {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto held = FAccounts.find(Account);
  return held != FAccounts.end() ? held->second.Ordinary + held->second.Large : 0;
}

bool TKOLVEXFrameBudget::PassesShare(TKOLVEXFrameCharge Charge, const std::string& Account) {
  std::lock_guard<std::mutex> lock(FMutex);
  return !WithinShare(Charge, Account);
}

TKOLVEXFrameCharge TKOLVEXFrameBudget::ChargeFor(int64_t Size) const {
  return {std::max<int64_t>(0, Size - FrameBufferStep),
          std::max<int64_t>(0, Size - std::max<int64_t>(FLargeFrom, FrameBufferStep))};
}

int64_t TKOLVEXFrameBudget::Held() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FHeld;
}

int64_t TKOLVEXFrameBudget::HeldLarge() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FHeldLarge;
}

// --- reader ------------------------------------------------------------------------------

TKOLVEXFrameReader::TKOLVEXFrameReader() { SetBufferSize(FrameBufferStep, false); }

TKOLVEXFrameReader::~TKOLVEXFrameReader() {
  if (FBudget != nullptr) FBudget->Give(FCharged, FAccount);
}

void TKOLVEXFrameReader::SetLimits(int32_t MaxFrameSize, TKOLVEXFrameBudget* Budget) {
  SetLimits(MaxFrameSize, Budget, std::string());
}

void TKOLVEXFrameReader::SetLimits(int32_t MaxFrameSize, TKOLVEXFrameBudget* Budget,
                                   const std::string& Account) {
  FMaxFrameSize = std::clamp(MaxFrameSize, FrameHeaderSize + 5, FrameMaxSize);
  if (Budget != FBudget || Account != FAccount) {
    // What is held moves to the new budget or account (taken without waiting: it is held
    // already); where there is no room, the buffer goes back to its first step.
    if (FBudget != nullptr) FBudget->Give(FCharged, FAccount);
    FBudget = Budget;
    FAccount = Account;
    FCharged = ChargeFor(FBuffer.size());
    if (FBudget != nullptr && !FBudget->Take(FCharged, 0, FAccount)) {
      FBudget = nullptr;
      FCharged = {};
      SetBufferSize(FrameBufferStep, true);
      FBudget = Budget;
      FCharged = ChargeFor(FBuffer.size());
    }
  }
}

void TKOLVEXFrameReader::SetFloorRate(int32_t BytesPerSecond, int32_t Window) {
  FFloorRate = std::max(BytesPerSecond, 0);
  FFloorWindow = Window > 0 ? Window : FrameStallTimeout;
}

TKOLVEXFrameCharge TKOLVEXFrameReader::ChargeFor(int64_t Size) const {
  return FBudget != nullptr ? FBudget->ChargeFor(Size) : TKOLVEXFrameCharge{};
}

bool TKOLVEXFrameReader::SizeBuffer(int64_t Size, bool AllowShrink, int32_t Timeout) {
  const int64_t size = Size <= 0 ? 0 : RoundUpToMultiple(Size, FrameBufferStep);
  if (size == FBuffer.size() || (size < FBuffer.size() && !AllowShrink)) return true;
  const TKOLVEXFrameCharge next = ChargeFor(size);
  const TKOLVEXFrameCharge more{std::max<int64_t>(0, next.Bytes - FCharged.Bytes),
                                std::max<int64_t>(0, next.Large - FCharged.Large)};
  const TKOLVEXFrameCharge back{std::max<int64_t>(0, FCharged.Bytes - next.Bytes),
                                std::max<int64_t>(0, FCharged.Large - next.Large)};
  if (FBudget != nullptr && !FBudget->Take(more, Timeout, FAccount)) {
    FLastCut = FBudget->PassesShare(more, FAccount) ? fcOverShare : fcNoRoom;
    return false;
  }
  try {
    FBuffer.Resize(size, AllowShrink);
  } catch (...) {
    if (FBudget != nullptr) FBudget->Give(more, FAccount);
    throw;
  }
  if (FBudget != nullptr) FBudget->Give(back, FAccount);
  FCharged = next;
  return true;
}

void TKOLVEXFrameReader::SetBufferSize(int64_t Size, bool AllowShrink) {
  // Shrinking is always granted; growing here is for the caller's own use (tests, a
  // client's buffer set-up) and waits for no one.
  if (!SizeBuffer(Size, AllowShrink, 0)) throw std::bad_alloc();
  FReceived = int32_t(std::min<int64_t>(FReceived, FBuffer.size()));
  FLogicalEnd = int32_t(std::min<int64_t>(FLogicalEnd, FBuffer.size()));
  FUnpackPos = std::min(FUnpackPos, FLogicalEnd);
}

bool TKOLVEXFrameReader::GrowFor(int64_t Needed, int64_t Limit, int32_t Timeout) {
  // Geometric growth keeps the copies few; a large block grows in place besides.
  if (Needed <= FBuffer.size()) return true;
  const int64_t doubled = std::max<int64_t>(FBuffer.size() * 2, FrameBufferStep);
  return SizeBuffer(std::max(Needed, std::min(doubled, Limit)), false, Timeout);
}

bool TKOLVEXFrameReader::SoundHeader() const {
  if (FReceived < FrameHeaderSize) return false;
  const TKOLVEXFrameHeader h = TKOLVEXFrameHeader::Read(FBuffer.data());
  return h.TotalSize == FReceived && h.ParamSize >= 0 && h.ParamSize <= FReceived - FrameHeaderSize;
}

TKOLVEXFrameReadResult TKOLVEXFrameReader::Read(TKOLVEXFrameChannel& Channel, int32_t Timeout,
                                                void* CipherData,
                                                const TKOLVEXFrameProgress& Progress) {
  FReceived = 0;
  FUnpackPos = 0;
  FLogicalEnd = 0;
  FLastCut = fcNone;
  // A frame given up gives back what its bytes took of the budget.
  auto broken = [&] {
    try {
      SizeBuffer(FrameBufferStep, true, 0);
    } catch (...) {
      // Shrinking that fails leaves the buffer as it is, charged as it is.
    }
    FReceived = 0;
    return frBroken;
  };
  try {
    // A closed connection brings nothing, however long one waits.
    if (!Channel.Connected()) return frBroken;
    if (!Channel.WaitForData(Timeout)) return frTimeout;
    // From the first byte on the whole frame must arrive within the time-out, and no
    // wait for its next bytes lasts longer than the stall time-out.
    const uint32_t start = TickCount();
    auto remaining = [&]() -> int32_t {
      const uint32_t elapsed = ElapsedTicks(start, TickCount());
      return elapsed >= uint32_t(Timeout) ? 0 : Timeout - int32_t(elapsed);
    };
    // The floor: in each window from the first byte on at least so many bytes arrive
    // (one, with no floor rate: the stall time-out), or the frame is given up. A peer
    // keeping to the rate sends in bursts, which fall into the windows unevenly (a burst
    // a little less often than once a window leaves a window empty now and then, though
    // the rate is kept): what a window brought past its floor counts for the next ones,
    // up to one window's floor, so that a frame that stops coming still goes within two
    // windows of its last bytes.
    const int64_t floorBytes = std::max<int64_t>(1, int64_t(FFloorRate) * FFloorWindow / 1000);
    const int64_t carryLimit = FFloorRate > 0 ? floorBytes : 0;
    int64_t carried = 0;
    uint32_t windowStart = start;
    int32_t windowReceived = 0;
    auto windowLeft = [&]() -> int32_t {
      const uint32_t elapsed = ElapsedTicks(windowStart, TickCount());
      return elapsed >= uint32_t(FFloorWindow) ? 0 : FFloorWindow - int32_t(elapsed);
    };
    // A window that ended with its bytes (and what earlier ones brought ahead) opens the
    // next one.
    auto nextWindow = [&]() -> bool {
      const int64_t ahead = carried + (FReceived - windowReceived) - floorBytes;
      if (ahead < 0) return false;
      carried = std::min(ahead, carryLimit);
      windowStart = TickCount();
      windowReceived = FReceived;
      return true;
    };
    // Each read takes what has arrived; a wait only when nothing has. A small frame
    // thus costs one wait and two reads (its size, then the rest), and a header that
    // arrives in pieces is put together.
    auto receive = [&](int32_t Count) -> bool {
      for (;;) {
        if (!Channel.Connected() || Channel.Terminated()) return false;
        const int32_t n = Channel.ReceiveArrived(FBuffer.data() + FReceived, Count);
        if (n > 0 && n <= Count) {
          FReceived += n;
          if (windowLeft() > 0 || nextWindow()) return true;
          FLastCut = fcTooSlow;
          return false;
        }
        if (n >= 0) return false;  // closed, or a read past what was asked
        // A peer still there but slower than the floor, or than the frame's time-out.
        if (windowLeft() == 0 && !nextWindow()) {
          FLastCut = fcTooSlow;
          return false;
        }
        const int32_t wait = std::min(remaining(), windowLeft());
        if (wait == 0) {
          FLastCut = fcTooSlow;
          return false;
        }
        // Nothing within the wait: the window's end decides, or the frame's time-out.
        Channel.WaitForData(wait);
      }
    };
    if (!GrowFor(FrameHeaderSize, FrameHeaderSize)) return broken();
    bool signatureSeen = false;
    while (FReceived < 20) {
      if (!receive(20 - FReceived)) return broken();
      // A stranger is turned away as soon as its first bytes show it.
      if (!signatureSeen && FReceived >= 16) {
        if (!AcceptedFrameSignature(FBuffer.data())) return broken();
        signatureSeen = true;
      }
    }
    const int32_t total = GetInt32(FBuffer.data() + 16);
    if (total < FrameHeaderSize || total > FMaxFrameSize) return broken();
    // The buffer grows for the bytes that arrived, never for what the frame only
    // announced: a peer that announces a large frame and sends nothing holds nothing.
    // Each growth waits a little for room in the budget when others hold it.
    if (Progress) Progress(FReceived, total);
    while (FReceived < total) {
      const int32_t piece = std::min(total - FReceived, FrameTransferPiece);
      if (!GrowFor(int64_t(FReceived) + piece, total, std::min(remaining(), FrameBudgetWait))) {
        // The share's refusal was named where it was taken; anything else is no room.
        if (FLastCut == fcNone) FLastCut = fcNoRoom;
        return broken();
      }
      if (!receive(piece)) return broken();
      if (Progress) Progress(FReceived, total);
    }
    if (CipherData != nullptr)
      GetCryptoHooks()->Decrypt(CipherData, FBuffer.data() + 20, FReceived - 20);
    return SoundHeader() ? frFrame : broken();
  } catch (...) {
    return broken();
  }
}

TKOLVEXFrameReadResult TKOLVEXFrameReader::Load(const uint8_t* Frame, int32_t Size,
                                                void* CipherData) {
  FReceived = 0;
  FUnpackPos = 0;
  FLogicalEnd = 0;
  if (Size < FrameHeaderSize || Size > FMaxFrameSize || GetInt32(Frame + 16) != Size ||
      !AcceptedFrameSignature(Frame))
    return frBroken;
  if (!GrowFor(Size, Size)) return frBroken;
  std::memcpy(FBuffer.data(), Frame, size_t(Size));
  FReceived = Size;
  if (CipherData != nullptr) GetCryptoHooks()->Decrypt(CipherData, FBuffer.data() + 20, Size - 20);
  return SoundHeader() ? frFrame : frBroken;
}

TKOLVEXFrameHeader TKOLVEXFrameReader::BeginUnpack() {
  FUnpackPos = 0;
  FLogicalEnd = 0;
  if (!SoundHeader()) RaiseFrameError(KOLVEX_UNCOMPRESS);
  TKOLVEXFrameHeader h = TKOLVEXFrameHeader::Read(FBuffer.data());
  if (EffectiveCompressionLevel(h.Compression) > 0) {
    // The frame as received moves aside (its bytes stay charged until it goes) and the
    // payload is inflated into a new buffer behind a copy of the header.
    TKOLVEXFrameBuffer packed;
    packed.Swap(FBuffer);
    const TKOLVEXFrameCharge packedCharge = FCharged;
    FCharged = {};
    struct PackedGoes {
      TKOLVEXFrameReader& r;
      TKOLVEXFrameBuffer& packed;
      TKOLVEXFrameCharge charge;
      ~PackedGoes() {
        packed.Resize(0, true);
        if (r.FBudget != nullptr) r.FBudget->Give(charge, r.FAccount);
      }
    } packedGoes{*this, packed, packedCharge};
    FReceived = 0;
    if (!GrowFor(FrameHeaderSize, FrameHeaderSize)) RaiseFrameError(KOLVEX_UNCOMPRESS);
    std::memcpy(FBuffer.data(), packed.data(), size_t(FrameHeaderSize));
    const int64_t limit = FMaxFrameSize;
    h.ParamSize = int32_t(InflateBounded(packed.data() + FrameHeaderSize, h.ParamSize, FBuffer,
                                         FrameHeaderSize, limit, [&](int64_t Needed) {
                                           return GrowFor(Needed, limit);
                                         }));
    // The buffer now holds header and inflated payload.
    FReceived = FrameHeaderSize + h.ParamSize;
  }
  FLogicalEnd = FrameHeaderSize + h.ParamSize;
  FUnpackPos = FrameHeaderSize;
  h.TotalSize = FLogicalEnd;
  return h;
}

int32_t TKOLVEXFrameReader::NextItem(int32_t& Length) {
  if (FUnpackPos < FrameHeaderSize || FLogicalEnd - FUnpackPos < 4)
    RaiseFrameError(KOLVEX_UNCOMPRESS);
  Length = GetInt32(FBuffer.data() + FUnpackPos);
  if (Length < 0 || Length > FLogicalEnd - FUnpackPos - 4) RaiseFrameError(KOLVEX_UNCOMPRESS);
  return FUnpackPos + 4;
}

int32_t TKOLVEXFrameReader::Unpack(void* Buffer, int32_t Capacity) {
  int32_t length = 0;
  const int32_t at = NextItem(length);
  if (length > Capacity) RaiseFrameError(KOLVEX_UNCOMPRESS);
  if (length > 0) std::memcpy(Buffer, FBuffer.data() + at, size_t(length));
  FUnpackPos = at + length;
  return length;
}

void TKOLVEXFrameReader::UnpackString(std::string& Text) {
  int32_t length = 0;
  const int32_t at = NextItem(length);
  Text.assign(reinterpret_cast<const char*>(FBuffer.data() + at), size_t(length));
  FUnpackPos = at + length;
}

int32_t TKOLVEXFrameReader::SkipUnpack() {
  int32_t length = 0;
  FUnpackPos = NextItem(length) + length;
  return length;
}

}  // namespace kolvex
