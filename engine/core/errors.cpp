// Engine errors: the table of codes, their constant names and messages.
#include <cstring>
#include <initializer_list>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"

namespace kolvex {
namespace {

enum Placeholder : uint8_t {
  phTable, phDatabase, phField, phIndex, phServer, phUser, phProcedure, phEvent, phMessage,
  phLine, phColumn, phSessionID, phOSError
};

// The placeholders stand in the order in which their markers appear in the message.
struct ErrorEntry {
  uint16_t code;
  const char* name;     // empty: the code has no constant name
  const char* message;  // nullptr: no message of its own
  std::initializer_list<Placeholder> placeholders;
};

const ErrorEntry kErrors[] = {
#include "engine/core/error_table.inc"
};

const ErrorEntry* FindEntry(uint16_t code) {
  for (const auto& e : kErrors)
    if (e.code == code) return &e;
  return nullptr;
}

constexpr const char* kUnknownError = "An unknown error occurred";

}  // namespace

std::string EngineErrorString(uint16_t ErrorCode, const TKOLVEXLastError& Last) {
  const ErrorContext& c = Last.Context;
  const ErrorEntry* e = FindEntry(ErrorCode);
  std::string out;
  // Two cases share this text: a code that is not in the table, such as 4711, and an entry without
  // a message, such as 11284.
  if (e == nullptr || e->message == nullptr) {
    out = kUnknownError;
  } else {
    auto next = e->placeholders.begin();
    for (const char* p = e->message; *p; ++p) {
      if (p[0] == '%' && (p[1] == 's' || p[1] == 'u') && next != e->placeholders.end()) {
        switch (*next++) {
          case phTable: out += c.TableName; break;
          case phDatabase: out += c.DatabaseName; break;
          case phField: out += c.FieldName; break;
          case phIndex: out += c.IndexName; break;
          case phServer: out += c.RemoteName; break;
          case phUser: out += c.UserName; break;
          case phProcedure: out += c.ProcedureName; break;
          case phEvent: out += c.EventName; break;
          case phMessage: out += c.Message; break;
          // Printed as unsigned, so -1 would show as 4294967295.
          case phLine: out += std::to_string(static_cast<uint32_t>(c.Line)); break;
          case phColumn: out += std::to_string(static_cast<uint32_t>(c.Column)); break;
          case phSessionID: out += std::to_string(static_cast<uint32_t>(c.SessionID)); break;
          case phOSError: out += std::to_string(static_cast<uint32_t>(Last.OSErrorNumber)); break;
        }
        ++p;
      } else {
        out += *p;
      }
    }
  }
  // At most 254 bytes, never ending inside a UTF-8 sequence.
  if (out.size() > 254) {
    // Steps back over continuation bytes. With a three-byte character in bytes 253 to 255,
    // out[254] is a continuation byte and out[253] the lead, so 253 bytes remain and the character
    // is dropped whole.
    size_t cut = 254;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::string EngineErrorConstant(uint16_t Value) {
  const ErrorEntry* e = FindEntry(Value);
  // An entry's name must be an empty string and not null, since a std::string is built from it.
  return e ? e->name : "";
}

uint16_t ExceptionToEngineCode(const std::exception& E) {
  // Matches classes derived from the engine error as well.
  if (auto* k = dynamic_cast<const EKOLVEXEngineError*>(&E)) return k->ErrorCode;
  return KOLVEX_OSUNKNOWN;
}

}  // namespace kolvex
