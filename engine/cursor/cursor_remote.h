// TKOLVEXCursorRemote: the request cycle of a remote cursor. An operation of a cursor whose
// session talks to a database server packs a request, sends it through the session's
// exchange, serves the callbacks the server sends while it works, and unpacks the reply;
// the request body and the value encoding are drawn at the top of cursor_remote.cpp.
//
// Owned by its cursor (TKOLVEXCursor::Remote()) and working for it, the way the filter set
// does: it reaches the cursor's session, server id and kept reply as the cursor's friend.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kolvex {

class TKOLVEXCursor;

class TKOLVEXCursorRemote {
 public:
  explicit TKOLVEXCursorRemote(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  TKOLVEXCursorRemote(const TKOLVEXCursorRemote&) = delete;
  TKOLVEXCursorRemote& operator=(const TKOLVEXCursorRemote&) = delete;

  // One request of an operation: the session's request lock around connection check,
  // packing (Pack), the exchange with its callback loop, the server's error and the reply
  // (Read). Release requests (close, free) swallow every failure instead.
  void RemoteCall(uint16_t Code, const std::function<void()>& Pack,
                  const std::function<void()>& Read);
  // Sends Code with the cursor's id alone; every failure is swallowed.
  void RemoteRelease(uint16_t Code) noexcept;
  // Sends and receives request Code; after a failure other than an abort the session
  // reconnects, and the request is sent once more only when that is safe (its frame never
  // reached the server, or it is repeatable); otherwise 11276.
  void SendAndReceive(uint16_t Code);
  // Receives until the final reply, serving the server's callbacks meanwhile.
  void ReceiveReply();
  void PackValue(const void* Buffer, int32_t Size);
  void PackByte(uint8_t Value) { PackValue(&Value, 1); }
  void PackBool(bool Value) { PackByte(Value ? 1 : 0); }
  void PackInt32(int32_t Value);
  void PackString(const std::string& Text);
  // The current bookmark, BOF and EOF, with which the server puts its cursor back where
  // this one believes it stands.
  void PackPosition();
  int32_t UnpackValue(void* Buffer, int32_t Capacity);
  uint8_t UnpackByte();
  bool UnpackBool() { return UnpackByte() != 0; }
  uint16_t UnpackWord();
  int32_t UnpackInt32();
  int64_t UnpackInt64();
  std::string UnpackString();
  uint16_t LastRequestCode() const;
  // The local reply buffer: a reply of several record entries kept by the cursor, so
  // that record-by-record reads cost one request per FRecordsToRead records.
  void SaveLocalReply();
  int32_t LocalUnpack(void* Buffer, int32_t Capacity);
  int32_t LocalSkip();
  int32_t LocalRemaining() const;
  // True when the kept reply is used up or another state-changing request came since.
  bool NeedRemoteRead(uint16_t Code) const;

 private:
  TKOLVEXCursor& FCursor;
};

}  // namespace kolvex
