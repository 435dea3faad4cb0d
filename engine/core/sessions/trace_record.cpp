// The trace record's bytes (layout: trace_record.h).
#include "engine/core/sessions/trace_record.h"

#include <cstring>

#include "engine/core/storage/field_bytes.h"

namespace kolvex {
namespace {

// Converts a trace record between its struct form and a fixed-size byte image. Write and Read use
// the same hard-coded offsets, so a change to one must be mirrored in the other. Both pass texts
// through the short-string helpers.
constexpr size_t kShortStringBytes = 256;

void PutShortString(uint8_t* Dest, const std::string& Text) {
  const size_t n = Utf8CutLength(Text.data(), Text.size(), 255);
  // Clears the whole slot first, so bytes after a short text don't depend on what Dest held
  // before.
  std::memset(Dest, 0, kShortStringBytes);
  Dest[0] = uint8_t(n);
  std::memcpy(Dest + 1, Text.data(), n);
}

std::string GetShortString(const uint8_t* Source) {
  // The length byte alone bounds the text: 0 gives an empty string, and padding is never read.
  return std::string(reinterpret_cast<const char*>(Source + 1), Source[0]);
}

}  // namespace

void TKOLVEXTraceRecord::Write(uint8_t* Dest) const {
  uint64_t bits = 0;
  // Copies the double's bit pattern, not its numeric value, so PutLE64 can store it exactly.
  std::memcpy(&bits, &DateTime, 8);
  PutLE64(Dest, bits);
  Dest[8] = EventType;
  PutLE32(Dest + 9, ElapsedTime);
  Dest[13] = RemoteEncryption ? 1 : 0;
  Dest[14] = RemoteCompression;
  PutShortString(Dest + 15, RemoteHost);
  // A text slot's size doesn't depend on its text, hence 15 + 256 = 271.
  PutShortString(Dest + 271, RemoteAddress);
  PutLE32(Dest + 527, uint32_t(RemotePort));
  PutShortString(Dest + 531, RemoteService);
  PutShortString(Dest + 787, RemoteUser);
  PutLE16(Dest + 1043, RemoteRequestID);
  PutShortString(Dest + 1045, RemoteRequestName);
  PutLE32(Dest + 1301, uint32_t(RemoteRequestSize));
  PutLE16(Dest + 1305, RemoteReplyResultID);
  PutShortString(Dest + 1307, RemoteReplyResultName);
  // Ends at 1563 + 4 = 1567, so Dest must hold Size bytes.
  PutLE32(Dest + 1563, uint32_t(RemoteReplySize));
}

TKOLVEXTraceRecord TKOLVEXTraceRecord::Read(const uint8_t* Source) {
  TKOLVEXTraceRecord r;
  const uint64_t bits = GetLE64(Source);
  std::memcpy(&r.DateTime, &bits, 8);
  r.EventType = TTraceEventType(Source[8]);
  r.ElapsedTime = GetLE32(Source + 9);
  // Any nonzero byte reads as true, although Write stores only 0 or 1.
  r.RemoteEncryption = Source[13] != 0;
  r.RemoteCompression = Source[14];
  r.RemoteHost = GetShortString(Source + 15);
  r.RemoteAddress = GetShortString(Source + 271);
  r.RemotePort = GetLEInt32(Source + 527);
  r.RemoteService = GetShortString(Source + 531);
  r.RemoteUser = GetShortString(Source + 787);
  r.RemoteRequestID = GetLE16(Source + 1043);
  r.RemoteRequestName = GetShortString(Source + 1045);
  r.RemoteRequestSize = GetLEInt32(Source + 1301);
  r.RemoteReplyResultID = GetLE16(Source + 1305);
  r.RemoteReplyResultName = GetShortString(Source + 1307);
  r.RemoteReplySize = GetLEInt32(Source + 1563);
  return r;
}

}  // namespace kolvex
