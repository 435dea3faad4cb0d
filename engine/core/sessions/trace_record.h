// One event of a remote session's connection, as the trace handler receives it and as
// the component layer copies it byte for byte. On the wire of that copy it is 1,567
// bytes, little-endian, texts as short strings (a length byte and 255 bytes, cut on a
// character boundary):
//
//   offset  size  field
//   0       8     DateTime (double, local time)
//   8       1     EventType (TTraceEventType)
//   9       4     ElapsedTime (milliseconds the event took)
//   13      1     RemoteEncryption
//   14      1     RemoteCompression
//   15      256   RemoteHost
//   271     256   RemoteAddress
//   527     4     RemotePort
//   531     256   RemoteService
//   787     256   RemoteUser
//   1043    2     RemoteRequestID        (teRequest only)
//   1045    256   RemoteRequestName      (teRequest only)
//   1301    4     RemoteRequestSize      (teRequest only: the frame's total size as sent)
//   1305    2     RemoteReplyResultID    (teReply only)
//   1307    256   RemoteReplyResultName  (teReply only)
//   1563    4     RemoteReplySize        (teReply only: 27 + payload after inflation)
#pragma once

#include <cstdint>
#include <string>

namespace kolvex {

enum TTraceEventType : uint8_t { teConnect = 0, teReconnect = 1, teDisconnect = 2, teRequest = 3, teReply = 4 };

struct TKOLVEXTraceRecord {
  static constexpr int32_t Size = 1567;
  double DateTime = 0;
  TTraceEventType EventType = teConnect;
  uint32_t ElapsedTime = 0;
  bool RemoteEncryption = false;
  uint8_t RemoteCompression = 0;
  std::string RemoteHost, RemoteAddress;
  int32_t RemotePort = 0;
  std::string RemoteService, RemoteUser;
  uint16_t RemoteRequestID = 0;
  std::string RemoteRequestName;
  int32_t RemoteRequestSize = 0;
  uint16_t RemoteReplyResultID = 0;
  std::string RemoteReplyResultName;
  int32_t RemoteReplySize = 0;

  // Size bytes; texts longer than 255 bytes are cut on a character boundary.
  void Write(uint8_t* Dest) const;
  static TKOLVEXTraceRecord Read(const uint8_t* Source);
};

}  // namespace kolvex
