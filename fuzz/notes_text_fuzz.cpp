// Notes files: the bytes are a whole file. The editor's text read from them must be valid
// UTF-8 (a file behind a UTF-8 mark passes through as it is) without a CR, and what is
// written for that text must read back as the same lines.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/books/U_cyuki.h"
#include "platform/rtl/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 18)) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  const std::string text = app::NotesFromBytes(bytes);
  if (rtl::DetectTextEncoding(bytes) != rtl::TextEncoding::Utf8Bom && !rtl::IsValidUtf8(text)) __builtin_trap();
  if (text.find('\r') != std::string::npos) __builtin_trap();
  const std::string lines = text.empty() || text.back() == '\n' ? text : text + "\n";
  if (app::NotesFromBytes(app::NotesFileBytes(text)) != lines) __builtin_trap();
  return 0;
}
