// Test helpers for the configuration store: a log that records its lines, a text dump of
// everything a store holds, and a writer that builds configuration files of any version
// byte by byte, independently of the store's own writer.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/crypto/encryption.h"
#include "engine/core/crypto/md5.h"
#include "engine/core/crypto/scrambler.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/server/server_config.h"

namespace kolvex::config_testing {

// Keeps each log line as category number, slash, type number, space and text, so a test can
// compare whole lines such as "2/1 text". The mutex lets several threads log while a test reads.
class LogRecorder {
 public:
  // The returned function holds a plain pointer to this recorder, so the recorder must outlive
  // whatever logs through it.
  TConfigLogFunction Function() {
    return [this](TLogCategory c, TLogEventType t, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::to_string(c) + "/" + std::to_string(t) + " " + text);
    };
  }
  // Returns a copy made under the lock, so the caller can walk it while logging goes on.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Everything the file keeps, as text (connection counts and runs in progress are not kept).
inline std::string Snapshot(TKOLVEXServerConfiguration& c) {
  // Held until the text is complete, so that all sections describe the same state and no entry
  // changes during the loops.
  std::lock_guard<TKOLVEXCriticalSection> lock(c.Section());
  std::ostringstream out;
  bool deny;
  uint16_t maxConnect, timeout, deadInterval, deadExpires, maxDead;
  std::string temp;
  std::vector<std::string> auth, block;
  c.GetServer(deny, maxConnect, timeout, deadInterval, deadExpires, maxDead, temp, auth, block);
  // The brackets make empty texts and leading or trailing spaces show up when two snapshots are
  // compared.
  out << "server " << deny << " " << maxConnect << " " << timeout << " " << deadInterval << " "
      << deadExpires << " " << maxDead << " [" << temp << "]\n";
  for (const auto& a : auth) out << "auth [" << a << "]\n";
  for (const auto& b : block) out << "block [" << b << "]\n";
  for (const auto& [name, u] : c.Users())
    out << "user [" << name << "] [" << u->FullName << "] [" << u->Password << "] ["
        << u->Description << "] " << u->Administrator << " " << u->MaxConnections << "\n";
  for (const auto& [name, d] : c.Databases()) {
    out << "database [" << name << "] [" << d->Description << "] [" << d->Path << "]\n";
    for (const auto& [pattern, e] : d->AuthorizedUsers.Entries)
      out << "  [" << pattern << "] " << e->Rights << "\n";
  }
  for (const auto& [name, p] : c.Procedures()) {
    out << "procedure [" << name << "] [" << p->Description << "]\n";
    for (const auto& [pattern, e] : p->AuthorizedUsers.Entries)
      out << "  [" << pattern << "] " << e->Rights << "\n";
  }
  // Seventeen significant digits tell any two different doubles apart. With the default six,
  // 45000.123 and 45000.124 would both print as 45000.1 and a changed time would go unnoticed.
  out.precision(17);
  for (const auto& [name, e] : c.Events()) {
    // The int casts print numbers even where a field is one byte wide, which a stream would write
    // as a character.
    out << "event [" << name << "] [" << e->Description << "] " << int(e->RunType) << " "
        << e->StartDate << " " << e->EndDate << " " << e->StartTime << " " << e->EndTime << " "
        << e->Interval << " days ";
    // One digit per flag, in array order: true, false, true prints as 101.
    for (bool d : e->FDays) out << d;
    out << " " << int(e->DayOfMonth) << " " << int(e->DayOfWeek) << " months ";
    for (bool m : e->FMonths) out << m;
    out << " last " << e->LastRun << "\n";
  }
  return out.str();
}

// A body or plain file built field by field.
class BodyWriter {
 public:
  BodyWriter& U8(uint8_t v) { return Raw(&v, 1); }
  // The parameter type alone fixes how many bytes are written, so pick the method by the width of
  // the field in the file.
  BodyWriter& U16(uint16_t v) { return Put(v); }
  BodyWriter& I32(int32_t v) { return Put(v); }
  BodyWriter& U32(uint32_t v) { return Put(v); }
  BodyWriter& I64(int64_t v) { return Put(v); }
  BodyWriter& F64(double v) { return Put(v); }
  // Four length bytes, then the text without a terminator: "ab" becomes 02 00 00 00 61 62, and an
  // empty text is just four zero bytes.
  BodyWriter& Str(const std::string& s) {
    I32(static_cast<int32_t>(s.size()));
    return Raw(s.data(), s.size());
  }
  // A text of files before 4.00: a length byte and the scrambled bytes.
  BodyWriter& OldText(const std::string& s) {
    // Scrambling works in place, so it is done on a copy.
    std::string t = s;
    ScrambleBuffer(t.data(), static_cast<uint32_t>(t.size()), KOLVEXScrambleKeyLow,
                   KOLVEXScrambleKeyHigh);
    // One byte holds the length, so texts here must not exceed 255 bytes: 300 would be recorded as
    // 44 with all 300 bytes after it.
    U8(static_cast<uint8_t>(t.size()));
    return Raw(t.data(), t.size());
  }
  BodyWriter& Raw(const void* p, size_t n) {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  std::vector<uint8_t> bytes;

 private:
  template <class T>
  BodyWriter& Put(T v) {
    uint8_t b[sizeof(T)];
    // Low byte first whatever the host's own order: the 16-bit value 0x0102 is stored as 02 01.
    PutLE<T>(b, v);
    return Raw(b, sizeof b);
  }
};

// The file of a 4.00-or-later version: version, then the body compressed and enciphered.
inline std::vector<uint8_t> NewFormatFile(int64_t Version, const std::vector<uint8_t>& Body,
                                          const std::string& Password) {
  void* packed = nullptr;
  int32_t packedBytes = 0;
  // Compression comes before enciphering, since enciphered bytes have no repetition left to
  // compress.
  CompressBuffer(Body.data(), static_cast<int32_t>(Body.size()), 9, packed, packedBytes);
  uint8_t key[16];
  // The key is the 16-byte MD5 digest of the password, so reading the file back takes the same
  // password.
  MD5DigestToBytes(MD5String(Password), key);
  void* cipher = nullptr;
  int32_t cipherBytes = 0;
  GetCryptoHooks()->CryptoInit(key, 16, cipher, cipherBytes);
  GetCryptoHooks()->Encrypt(cipher, packed, packedBytes);
  BodyWriter file;
  // The version goes in front as eight plain bytes, readable before any key is applied. Raw copies
  // the enciphered bytes, so both buffers can be freed afterwards.
  file.I64(Version).Raw(packed, static_cast<size_t>(packedBytes));
  std::free(packed);
  std::free(cipher);
  return file.bytes;
}

// Replaces any existing content. The temporary stream closes at the end of the statement, so the
// file can be reopened as soon as this returns.
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads through the stream buffer, which keeps whitespace bytes that formatted input would skip. A
// file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kolvex::config_testing
