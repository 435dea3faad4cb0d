// zlib deflate and inflate of complete buffers. Output buffers start from an estimate
// and double when full, so a large result is copied only a logarithmic number of times;
// they are cut to the bytes produced at the end.
#include "engine/core/crypto/compression.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

constexpr size_t kMaxOutput = size_t(std::numeric_limits<int32_t>::max());

// A malloc'ed output buffer that is freed unless released to the caller.
class OutputBuffer {
 public:
  explicit OutputBuffer(size_t size) { Resize(size); }
  ~OutputBuffer() { std::free(data_); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Resize(size_t size) {
    // realloc of 0 bytes may answer null; keep at least one byte so null means failure.
    void* grown = std::realloc(data_, size == 0 ? 1 : size);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    size_ = size;
  }
  // The next size: double, but never past what a 32-bit count can report.
  size_t GrownSize() const { return size_ >= kMaxOutput / 2 ? kMaxOutput : size_ * 2; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  void* Release() {
    void* out = data_;
    data_ = nullptr;
    return out;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

[[noreturn]] void RaiseZlib(const char* prefix, const char* text) {
  throw rtl::Exception(std::string(prefix) + text);
}

}  // namespace

int CheckCompressResult(int Code) {
  if (Code < 0) RaiseZlib("Compression error: ", zError(Code));
  return Code;
}

int CheckDecompressResult(int Code) {
  if (Code < 0) RaiseZlib("Decompression error: ", zError(Code));
  return Code;
}

void CompressBuffer(const void* InBuffer, int32_t InBytes, uint8_t Level, void*& OutBuffer,
                    int32_t& OutBytes) {
  if (InBytes < 0) RaiseZlib("Compression error: ", zError(Z_BUF_ERROR));
  const size_t estimate = size_t(InBytes) + size_t(InBytes) / 10 + 12;
  OutputBuffer out((estimate + 255) / 256 * 256);
  z_stream s{};
  CheckCompressResult(deflateInit(&s, Level));
  s.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  s.avail_in = uInt(InBytes);
  int result;
  try {
    for (;;) {
      s.next_out = out.data() + s.total_out;
      s.avail_out = uInt(out.size() - s.total_out);
      result = CheckCompressResult(deflate(&s, Z_FINISH));
      if (result == Z_STREAM_END) break;
      if (out.size() >= kMaxOutput) RaiseZlib("Compression error: ", zError(Z_MEM_ERROR));
      out.Resize(out.GrownSize());
    }
  } catch (...) {
    deflateEnd(&s);
    throw;
  }
  const size_t produced = s.total_out;
  CheckCompressResult(deflateEnd(&s));
  out.Resize(produced);
  OutBytes = int32_t(produced);
  OutBuffer = out.Release();
}

void DecompressBuffer(const void* InBuffer, int32_t InBytes, void*& OutBuffer, int32_t& OutBytes) {
  if (InBytes < 0) RaiseZlib("Decompression error: ", zError(Z_BUF_ERROR));
  OutputBuffer out(65536);
  z_stream s{};
  CheckDecompressResult(inflateInit(&s));
  s.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  s.avail_in = uInt(InBytes);
  try {
    for (;;) {
      if (s.total_out == out.size()) {
        if (out.size() >= kMaxOutput) RaiseZlib("Decompression error: ", zError(Z_MEM_ERROR));
        out.Resize(out.GrownSize());
      }
      s.next_out = out.data() + s.total_out;
      s.avail_out = uInt(out.size() - s.total_out);
      const int result = CheckDecompressResult(inflate(&s, Z_NO_FLUSH));
      if (result == Z_STREAM_END) break;
      // A stream asking for a preset dictionary can never finish here; without this it
      // would be asked again and again.
      if (result == Z_NEED_DICT) RaiseZlib("Decompression error: ", zError(Z_NEED_DICT));
    }
  } catch (...) {
    inflateEnd(&s);
    throw;
  }
  const size_t produced = s.total_out;
  CheckDecompressResult(inflateEnd(&s));
  out.Resize(produced);
  OutBytes = int32_t(produced);
  OutBuffer = out.Release();
}

void TKOLVEXCompressionHooks::SetCompressCallback(void* ClientData, pKOLVEXCompressCallback Callback) {
  std::lock_guard<std::mutex> guard(FSection);
  FCompressCallback = Callback;
  FCompressClientData = ClientData;
}

void TKOLVEXCompressionHooks::SetDecompressCallback(void* ClientData,
                                                    pKOLVEXDecompressCallback Callback) {
  std::lock_guard<std::mutex> guard(FSection);
  FDecompressCallback = Callback;
  FDecompressClientData = ClientData;
}

bool TKOLVEXCompressionHooks::HasDecompressCallback() const {
  std::lock_guard<std::mutex> guard(FSection);
  return FDecompressCallback != nullptr;
}

void TKOLVEXCompressionHooks::Compress(const void* InBuffer, int32_t InBytes, uint8_t Level,
                                       void*& OutBuffer, int32_t& OutBytes) const {
  pKOLVEXCompressCallback callback;
  void* clientData;
  {
    std::lock_guard<std::mutex> guard(FSection);
    callback = FCompressCallback;
    clientData = FCompressClientData;
  }
  try {
    if (callback != nullptr)
      callback(clientData, InBuffer, InBytes, Level, OutBuffer, OutBytes);
    else
      CompressBuffer(InBuffer, InBytes, Level, OutBuffer, OutBytes);
  } catch (...) {
    RaiseEngineError(KOLVEX_COMPRESS);
  }
}

void TKOLVEXCompressionHooks::Decompress(const void* InBuffer, int32_t InBytes, void*& OutBuffer,
                                         int32_t& OutBytes) const {
  pKOLVEXDecompressCallback callback;
  void* clientData;
  {
    std::lock_guard<std::mutex> guard(FSection);
    callback = FDecompressCallback;
    clientData = FDecompressClientData;
  }
  try {
    if (callback != nullptr)
      callback(clientData, InBuffer, InBytes, OutBuffer, OutBytes);
    else
      DecompressBuffer(InBuffer, InBytes, OutBuffer, OutBytes);
  } catch (...) {
    RaiseEngineError(KOLVEX_UNCOMPRESS);
  }
}

TKOLVEXCompressionHooks* GetCompressionHooks() {
  // The registry only compresses during copies, never while it is destroyed: whichever of
  // the two the end of the process destroys first, no copy runs then.
  static TKOLVEXCompressionHooks* const hooks = [] {
    static TKOLVEXCompressionHooks made;
    GetFileRegistry()->SetCompression(&made);
    return &made;
  }();
  return hooks;
}

}  // namespace kolvex
