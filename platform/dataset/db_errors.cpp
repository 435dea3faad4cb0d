// Raising the framework's errors, the application exception hook and the text helpers.
#include "platform/dataset/db_errors.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <mutex>

#include "platform/dataset/component.h"

namespace db {

// Raises the framework's database errors, routes exceptions to one replaceable process-wide
// handler, and compares, folds and cuts UTF-8 text. DatabaseErrorFmt fills its pattern through
// FormatMessage and leaves the throw to DatabaseError. The handler is shared state, read and
// written under handler_mutex. CompareText and FoldCase work byte by byte on pure ASCII and turn
// to ICU for anything else.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      char k = pattern[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (k == 's' || k == 'd') {
        // When the arguments run out, the placeholder becomes empty text instead of an error;
        // surplus arguments are ignored.
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

void DatabaseError(const std::string& message, const TComponent* component) {
  if (component && !component->Name().empty())
    throw rtl::EDatabaseError(component->Name() + ": " + message);
  throw rtl::EDatabaseError(message);
}

void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string> args,
                      const TComponent* component) {
  DatabaseError(FormatMessage(pattern, args), component);
}

namespace {
std::mutex handler_mutex;
TExceptionHandler& Handler() {
  static TExceptionHandler handler;
  return handler;
}
}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex);
  Handler() = std::move(handler);
}

void ApplicationHandleException(std::exception_ptr e) {
  // The handler is copied under the lock and called outside it, so it may itself call
  // SetApplicationExceptionHandler without deadlocking on the non-recursive mutex.
  TExceptionHandler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    handler = Handler();
  }
  if (handler) {
    handler(e);
    return;
  }
  // Rethrowing is how the type behind the exception_ptr is found, so e must not be null. EAbort
  // ends here without any output.
  try {
    std::rethrow_exception(e);
  } catch (const rtl::EAbort&) {
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "%s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "unknown exception\n");
  }
}

namespace {
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

int CompareText(std::string_view a, std::string_view b) {
  // Both texts must be ASCII for the short path, since folding can change lengths ("ß" folds to
  // "ss"). There a prefix sorts first: "ab" comes before "ABC".
  if (IsAscii(a) && IsAscii(b)) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), a.size()));
  icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), b.size()));
  int8_t r = ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string FoldCase(std::string_view s) {
  if (IsAscii(s)) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view Utf8Prefix(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  // s[end] is the first byte left out, and the check above keeps it in range. For "aé" (61 C3 A9)
  // and a limit of 2, A9 moves end to 1, C3 stops it, and "a" remains.
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace db
