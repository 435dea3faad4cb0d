// The remote frame: one request or one reply between a remote session and the database
// server, with the packing and unpacking of its items and its transfer over a socket.
// Both ends use it: the client writes requests and reads replies, a server connection
// writes replies and reads requests.
//
// A frame on the wire (all integers little-endian, no alignment gaps):
//
//   offset  size
//   0       16    signature: MD5 digest of the sender's engine signature text
//   16      4     total size: bytes of the whole frame, header and padding included,
//                 always a multiple of 8, at least 32 (27 rounded up), at most FrameMaxSize
//   20      1     compression byte b: effective level b < 10 ? b : b mod 10; when b >= 10,
//                 b div 10 is the sender's configured level
//   21      2     request code (request) or result code (reply)
//   23      4     param size: payload bytes as they stand on the wire (after compression)
//   27      n     payload: items, each  | length L (int32) | L bytes |
//   27+n    ..    padding up to the total size (content undefined, ignored)
//
//   | signature | total | b | code | param size | item | item | ... | padding |
//   0           16      20  21     23           27
//
// Invariants a receiver checks before it trusts anything:
// - the signature is the digest of its own signature text or of the built-in default text;
// - 27 <= total size <= the reader's frame limit (FrameMaxSize unless the reader was
//   given a smaller one, as a server connection is before its login);
// - the buffer grows only as bytes arrive, never past the total, each growth granted by
//   the budget when there is one (shared by a server's connections); an inflated payload
//   grows it only as it is produced, within the same bounds;
// - 0 <= param size <= total size - 27 (the payload lies within what was received);
// - an inflated payload is at most FrameMaxSize - 27 bytes;
// - every item read lies within the logical end (27 + param size) and fits its reader's room.
// On an enciphered connection bytes 20 .. total - 1 are enciphered in whole 8-byte blocks
// (the last 4 bytes therefore stay plain); the signature and the total size never are.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"

namespace kolvex {

inline constexpr int32_t FrameHeaderSize = 27;
// Frame buffers are sized in steps of this and cut back to it after every request.
inline constexpr int32_t FrameBufferStep = 65536;
// The most a single socket read or write moves.
inline constexpr int32_t FrameTransferPiece = 65536;
// The largest frame either end sends or accepts, also as inflated payload plus header.
inline constexpr int32_t FrameMaxSize = 256 * 1024 * 1024;
// Milliseconds a frame that has begun may go without a byte arriving before the reader
// gives it up: a peer that stops in mid-frame holds its buffer no longer than this.
inline constexpr int32_t FrameStallTimeout = 10000;
// Peers from this engine version on take small payloads at low compression levels.
inline constexpr int64_t FrameSmallPayloadVersion = 41100;

// The header of a request as the client builds it and the server reads it; the 27 bytes
// are those of TKOLVEXFrameHeader below, in the same order.
struct TKOLVEXRequestHeader {
  TMD5Digest RequestSignature;
  int32_t TotalRequestSize = 0;
  uint8_t RequestCompression = 0;
  uint16_t RequestCode = 0;
  int32_t RequestParamSize = 0;
};

// The header of a reply as the server builds it and the client reads it.
struct TKOLVEXReplyHeader {
  TMD5Digest ReplySignature;
  int32_t TotalReplySize = 0;
  uint8_t ReplyCompression = 0;
  uint16_t ResultCode = 0;
  int32_t ResultSize = 0;
};

// Either header, as the frame code handles it; Code is the request or the result code.
//
//   +----------------+--------+---+------+--------+
//   | Signature (16) | Total  | C | Code | Param  |   27 bytes, packed, little-endian
//   |                | size 4 | 1 |  2   | size 4 |
//   +----------------+--------+---+------+--------+
//   0                16       20  21     23       27
struct TKOLVEXFrameHeader {
  TMD5Digest Signature;     //  0  16  MD5 of the sender's engine signature text
  int32_t TotalSize = 0;    // 16   4  the whole frame with padding, a multiple of 8
  uint8_t Compression = 0;  // 20   1  compression byte (see FrameCompressionByte)
  uint16_t Code = 0;        // 21   2  request code, or the reply's result code
  int32_t ParamSize = 0;    // 23   4  payload bytes as sent (after compression)

  // The 27 header bytes, field by field.
  void Write(uint8_t* Dest) const;
  static TKOLVEXFrameHeader Read(const uint8_t* Source);
  TKOLVEXRequestHeader AsRequest() const {
    return {Signature, TotalSize, Compression, Code, ParamSize};
  }
  TKOLVEXReplyHeader AsReply() const {
    return {Signature, TotalSize, Compression, Code, ParamSize};
  }
};

// The compression byte for an effective and a configured level.
uint8_t FrameCompressionByte(uint8_t Effective, uint8_t Configured);
uint8_t EffectiveCompressionLevel(uint8_t CompressionByte);
// The sender's configured level as the byte tells it.
uint8_t ConfiguredCompressionLevel(uint8_t CompressionByte);
// The level a payload of PayloadSize bytes is sent with.
uint8_t ChooseCompressionLevel(int32_t PayloadSize, uint8_t Configured, int64_t PeerVersion);
// True for the digest of this engine's signature text or of the built-in default text.
bool AcceptedFrameSignature(const uint8_t* Signature);

// The socket below a frame, as the frame code sees it.
class TKOLVEXFrameChannel {
 public:
  virtual ~TKOLVEXFrameChannel() = default;
  virtual bool Connected() = 0;
  // A server connection whose thread is told to stop.
  virtual bool Terminated() { return false; }
  // True when data (or the peer's close) can be read within Timeout milliseconds.
  virtual bool WaitForData(int32_t Timeout) = 0;
  // True when a write can make progress within Timeout milliseconds.
  virtual bool WaitForSend(int32_t Timeout) = 0;
  // One read of at most Count bytes; 0 means the peer closed the connection.
  virtual int32_t ReceiveData(void* Buffer, int32_t Count) = 0;
  // One read of at most Count bytes of what has already arrived, without waiting: the
  // bytes read, 0 when the peer closed the connection, -1 when nothing is there yet.
  virtual int32_t ReceiveArrived(void* Buffer, int32_t Count) {
    return WaitForData(0) ? ReceiveData(Buffer, Count) : -1;
  }
  // One write of at most Count bytes without waiting; the bytes accepted (0: no room now).
  virtual int32_t SendData(const void* Buffer, int32_t Count) = 0;
};

// Called after every piece of a transfer with the bytes moved so far and the frame size.
using TKOLVEXFrameProgress = std::function<void(int32_t Done, int32_t Total)>;

// A frame buffer kept by malloc. Large blocks grow in place (the system remaps their
// pages rather than copying them), so a frame near the cap never needs twice its size.
class TKOLVEXFrameBuffer {
 public:
  TKOLVEXFrameBuffer() = default;
  ~TKOLVEXFrameBuffer();
  TKOLVEXFrameBuffer(const TKOLVEXFrameBuffer&) = delete;
  TKOLVEXFrameBuffer& operator=(const TKOLVEXFrameBuffer&) = delete;
  uint8_t* data() const { return FData; }
  int64_t size() const { return FSize; }
  // Exactly NewSize bytes, new ones zeroed; shrinks only with AllowShrink; 0 frees.
  void Resize(int64_t NewSize, bool AllowShrink);
  void Swap(TKOLVEXFrameBuffer& Other) noexcept {
    std::swap(FData, Other.FData);
    std::swap(FSize, Other.FSize);
  }

 private:
  uint8_t* FData = nullptr;
  int64_t FSize = 0;
};

// What a frame reader holds of a budget: all its bytes past the first buffer step, and
// of those the ones past the budget's large-frame size.
struct TKOLVEXFrameCharge {
  int64_t Bytes = 0;
  int64_t Large = 0;
};

// What the frame readers of a process that serves many peers may hold at once beyond the
// first buffer step each: a reader takes bytes before it grows and gives them back when
// it shrinks, so that peers announcing large frames together cannot take the memory of
// the process. Of the limit, large frames (the parts of buffers past LargeFrom bytes)
// hold at most LargeLimit together: the rest stays for ordinary requests, whatever a few
// peers sending large frames hold. One account (a server's user, on however many
// connections) holds at most AccountShare of the ordinary rest and at most LargeShare of
// the large part, so that one user's frames, of whatever size and however slowly sent,
// leave room for everyone else's. Thread-safe.
class TKOLVEXFrameBudget {
 public:
  explicit TKOLVEXFrameBudget(int64_t Limit) : TKOLVEXFrameBudget(Limit, Limit, Limit) {}
  TKOLVEXFrameBudget(int64_t Limit, int64_t LargeLimit, int64_t LargeFrom)
      : TKOLVEXFrameBudget(Limit, LargeLimit, LargeFrom, Limit) {}
  TKOLVEXFrameBudget(int64_t Limit, int64_t LargeLimit, int64_t LargeFrom, int64_t AccountShare)
      : TKOLVEXFrameBudget(Limit, LargeLimit, LargeFrom, AccountShare, LargeLimit) {}
  TKOLVEXFrameBudget(int64_t Limit, int64_t LargeLimit, int64_t LargeFrom, int64_t AccountShare,
                     int64_t LargeShare)
      : FLimit(Limit), FLargeLimit(LargeLimit), FLargeFrom(LargeFrom), FAccountShare(AccountShare),
        FLargeShare(LargeShare) {}
  TKOLVEXFrameBudget(const TKOLVEXFrameBudget&) = delete;
  TKOLVEXFrameBudget& operator=(const TKOLVEXFrameBudget&) = delete;
  // Takes Bytes, waiting up to Timeout milliseconds for others to give back what is
  // needed; false when they did not (or Bytes alone pass the limit). A charge of an
  // account (not empty) counts against its shares too; Give names the same account.
  bool Take(int64_t Bytes, int32_t Timeout) { return Take(TKOLVEXFrameCharge{Bytes, 0}, Timeout); }
  bool Take(TKOLVEXFrameCharge Charge, int32_t Timeout, const std::string& Account = std::string());
  void Give(int64_t Bytes) { Give(TKOLVEXFrameCharge{Bytes, 0}); }
  void Give(TKOLVEXFrameCharge Charge, const std::string& Account = std::string());
  // What a reader's buffer of Size bytes holds.
  TKOLVEXFrameCharge ChargeFor(int64_t Size) const;
  int64_t Held();
  int64_t HeldLarge();
  // The bytes the account holds, ordinary and large.
  int64_t HeldBy(const std::string& Account);
  // Whether Charge on top of what the account holds passes one of its shares: no one
  // else giving back room would let it through.
  bool PassesShare(TKOLVEXFrameCharge Charge, const std::string& Account);
  int64_t Limit() const { return FLimit; }
  int64_t AccountShare() const { return FAccountShare; }

 private:
  struct TAccountHeld {
    int64_t Ordinary = 0, Large = 0;
  };
  // Whether Charge fits the account's shares (FMutex held).
  bool WithinShare(TKOLVEXFrameCharge Charge, const std::string& Account) const;

  const int64_t FLimit, FLargeLimit, FLargeFrom, FAccountShare, FLargeShare;
  std::mutex FMutex;
  std::condition_variable FFreed;
  int64_t FHeld = 0;
  int64_t FHeldLarge = 0;
  std::map<std::string, TAccountHeld> FAccounts;
};

// Results of reading a frame.
enum TKOLVEXFrameReadResult : int32_t { frTimeout = 0, frFrame = 1, frBroken = 2 };
// Why a frame that was coming was given up by the reader's own rules rather than by the
// peer, who may still be told: it came slower than the floor rate (or than the frame's
// time-out), it would pass the account's share of the budget (no one else giving room
// back helps), or the budget as a whole had no room for its growth.
enum TKOLVEXFrameCut : uint8_t { fcNone = 0, fcTooSlow = 1, fcOverShare = 2, fcNoRoom = 3 };

// An outgoing frame: BeginPack, Pack..., EndPack, Write.
class TKOLVEXFrameWriter {
 public:
  TKOLVEXFrameWriter();
  TKOLVEXFrameWriter(const TKOLVEXFrameWriter&) = delete;
  TKOLVEXFrameWriter& operator=(const TKOLVEXFrameWriter&) = delete;

  void BeginPack();
  // One item: its length, then its bytes. Raises 15001 when the frame would pass
  // FrameMaxSize.
  void Pack(const void* Buffer, int32_t BufferSize) {
    // A read-ahead reply packs a dozen small items per record: while the buffer has room
    // they go in here, the rest (growing, the size limit) goes the long way.
    if (BufferSize > 0 && int64_t(FPackPos) + 4 + BufferSize <= FBuffer.size() &&
        int64_t(FPackPos) + 4 + BufferSize + 7 <= FrameMaxSize) {
      uint8_t* at = FBuffer.data() + FPackPos;
      const uint32_t length = uint32_t(BufferSize);
      at[0] = uint8_t(length);
      at[1] = uint8_t(length >> 8);
      at[2] = uint8_t(length >> 16);
      at[3] = uint8_t(length >> 24);
      std::memcpy(at + 4, Buffer, size_t(BufferSize));
      FPackPos += 4 + BufferSize;
      FParamSize += 4 + BufferSize;
      return;
    }
    PackGrowing(Buffer, BufferSize);
  }
  void PackString(const std::string& Text);
  // Finishes the frame: compresses the payload at the level its size calls for (15001
  // on failure), writes the header and pads to a multiple of 8; with a cipher state
  // enciphers from offset 20 on. Returns the header as written.
  TKOLVEXFrameHeader EndPack(uint16_t Code, uint8_t Configured, int64_t PeerVersion,
                             void* CipherData);
  // Writes the finished frame in pieces of at most FrameTransferPiece bytes. False when
  // the connection went, the channel was terminated, a piece made no progress within
  // Timeout milliseconds, or the socket failed.
  // With StopWhenAnswered it stops (false) as soon as the peer sends anything: a request
  // the peer answers before it is through was given up there.
  bool Write(TKOLVEXFrameChannel& Channel, int32_t Timeout,
             const TKOLVEXFrameProgress& Progress = nullptr, bool StopWhenAnswered = false) const;

  // Sizes the buffer in FrameBufferStep steps (0 frees it); shrinks only with AllowShrink.
  void SetBufferSize(int64_t Size, bool AllowShrink);
  int64_t BufferSize() const { return FBuffer.size(); }
  uint8_t* Buffer() { return FBuffer.data(); }
  const uint8_t* Buffer() const { return FBuffer.data(); }
  int32_t PackPos() const { return FPackPos; }
  int32_t ParamSize() const { return FParamSize; }
  // The size of the finished frame (0 before EndPack).
  int32_t TotalSize() const { return FTotalSize; }

 private:
  void EnsureRoom(int64_t Bytes);
  void PackGrowing(const void* Buffer, int32_t BufferSize);

  TKOLVEXFrameBuffer FBuffer;
  int32_t FPackPos = 0;
  int32_t FParamSize = 0;
  int32_t FTotalSize = 0;
};

// An incoming frame: Read (or Load), BeginUnpack, Unpack...
class TKOLVEXFrameReader {
 public:
  TKOLVEXFrameReader();
  ~TKOLVEXFrameReader();
  TKOLVEXFrameReader(const TKOLVEXFrameReader&) = delete;
  TKOLVEXFrameReader& operator=(const TKOLVEXFrameReader&) = delete;

  // The largest frame Read and Load accept and the largest payload BeginUnpack inflates
  // (header included), at most FrameMaxSize; and the budget growth beyond the first
  // buffer step is taken from (none: unbounded). A frame announced past the limit, or
  // one the budget has no room for within the read's time-out, is frBroken.
  void SetLimits(int32_t MaxFrameSize, TKOLVEXFrameBudget* Budget);
  // The same, the growth charged to Account's share of the budget (a server's user).
  void SetLimits(int32_t MaxFrameSize, TKOLVEXFrameBudget* Budget, const std::string& Account);
  int32_t MaxFrameSize() const { return FMaxFrameSize; }
  // The slowest a frame may come: at least BytesPerSecond over each Window milliseconds
  // from its first byte on (0: one byte per window), else Read gives it up; what a window
  // brought beyond that counts for the following ones, up to one window's worth. Window
  // is FrameStallTimeout unless set; a peer sending a frame a byte at a time thus holds
  // its buffer no longer than two windows.
  void SetFloorRate(int32_t BytesPerSecond, int32_t Window);

  // Reads one frame: frTimeout when nothing arrives within Timeout milliseconds,
  // frBroken for a foreign signature, an impossible size, a peer that closes or fails,
  // a frame not complete within Timeout after its first byte, or one whose bytes stop
  // coming for FrameStallTimeout (or Timeout when shorter), or that comes slower than the
  // floor rate (SetFloorRate). The buffer grows with the
  // bytes that arrive, not with the size the frame announces. With a cipher state the
  // frame is deciphered once it is complete. frFrame: BeginUnpack may follow.
  TKOLVEXFrameReadResult Read(TKOLVEXFrameChannel& Channel, int32_t Timeout, void* CipherData,
                              const TKOLVEXFrameProgress& Progress = nullptr);
  // Takes a whole frame from memory, as Read would have left it (frBroken when it is
  // not a sound frame).
  TKOLVEXFrameReadResult Load(const uint8_t* Frame, int32_t Size, void* CipherData);
  // Inflates a compressed payload (15002 on failure or past FrameMaxSize) and positions
  // the reader at the first item. Returns the header with the param size as inflated.
  TKOLVEXFrameHeader BeginUnpack();

  // The next item into Buffer, which has room for Capacity bytes; returns its length.
  // 15002 when the item passes the logical end or is longer than Capacity: nothing is
  // copied then.
  int32_t Unpack(void* Buffer, int32_t Capacity);
  void UnpackString(std::string& Text);
  // Passes over the next item; returns its length.
  int32_t SkipUnpack();
  // Passes over every item left unread, unchecked: for a caller that takes the remaining
  // bytes away and checks each item as it reads it.
  void SkipRemaining() { FUnpackPos = FLogicalEnd; }
  int32_t RemainingSize() const { return FLogicalEnd - FUnpackPos; }

  void SetBufferSize(int64_t Size, bool AllowShrink);
  int64_t BufferSize() const { return FBuffer.size(); }
  uint8_t* Buffer() { return FBuffer.data(); }
  const uint8_t* Buffer() const { return FBuffer.data(); }
  // Bytes of the frame as it arrived.
  int32_t ReceivedSize() const { return FReceived; }
  // Why the last Read gave its frame up (fcNone when it did not, or the peer broke it).
  TKOLVEXFrameCut LastCut() const { return FLastCut; }
  int32_t UnpackPos() const { return FUnpackPos; }
  int32_t LogicalEnd() const { return FLogicalEnd; }

 private:
  // Grows the buffer for Needed bytes, geometrically but never past Limit, after the
  // budget granted the growth (waiting up to Timeout ms); false when it did not.
  bool GrowFor(int64_t Needed, int64_t Limit, int32_t Timeout = 0);
  // Sizes the buffer to Size rounded to the buffer step, charging or refunding the budget.
  bool SizeBuffer(int64_t Size, bool AllowShrink, int32_t Timeout);
  // What the budget holds for Size bytes of buffer.
  TKOLVEXFrameCharge ChargeFor(int64_t Size) const;
  // Checks the header of a complete frame (after deciphering).
  bool SoundHeader() const;
  // The offset of the next item's bytes after checking it lies within the logical end.
  int32_t NextItem(int32_t& Length);

  TKOLVEXFrameBuffer FBuffer;
  int32_t FReceived = 0;
  int32_t FUnpackPos = 0;
  int32_t FLogicalEnd = 0;
  int32_t FMaxFrameSize = FrameMaxSize;
  TKOLVEXFrameBudget* FBudget = nullptr;
  std::string FAccount;
  // Bytes taken from FBudget (always ChargeFor(FBuffer.size()) between calls).
  TKOLVEXFrameCharge FCharged;
  int32_t FFloorRate = 0;
  int32_t FFloorWindow = FrameStallTimeout;
  TKOLVEXFrameCut FLastCut = fcNone;
};

}  // namespace kolvex
