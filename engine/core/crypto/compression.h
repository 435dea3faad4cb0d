// Whole-buffer compression through zlib (zlib stream format, levels 0-9), and the
// replaceable compress/decompress hooks that turn every failure into one engine error.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/core/os/file_compression.h"

namespace kolvex {

// Output buffers are allocated with std::malloc and belong to the caller, who releases
// them with std::free; a replacement callback must allocate its output the same way.
using pKOLVEXCompressCallback = void (*)(void* ClientData, const void* InBuffer, int32_t InBytes,
                                         uint8_t Level, void*& OutBuffer, int32_t& OutBytes);
using pKOLVEXDecompressCallback = void (*)(void* ClientData, const void* InBuffer,
                                           int32_t InBytes, void*& OutBuffer, int32_t& OutBytes);

// The whole input compressed at Level into a new buffer cut to the bytes produced.
// Raises rtl::Exception "Compression error: <zlib text>" on failure; no buffer then.
void CompressBuffer(const void* InBuffer, int32_t InBytes, uint8_t Level, void*& OutBuffer,
                    int32_t& OutBytes);
// A whole zlib stream inflated into a new buffer cut to size. A stream that is cut short,
// damaged, or would inflate past 2 GB raises rtl::Exception "Decompression error: ...".
void DecompressBuffer(const void* InBuffer, int32_t InBytes, void*& OutBuffer, int32_t& OutBytes);

// A zlib result of 0 or more is returned; a negative one raises with zlib's text.
int CheckCompressResult(int Code);
int CheckDecompressResult(int Code);

// The compression hooks and their dispatchers; the engine manager holds one set. Each
// callback is installed together with its client object under the set's lock, and a
// dispatch uses one consistent pair: a change on another thread never pairs a new
// callback with an old client object. (The engine manager's setters also refuse a change
// while the engine is active: these are the set's own, for the engine and its tests.)
class TKOLVEXCompressionHooks : public TKOLVEXFileCompression {
 public:
  // A null callback brings the built-in routine back.
  void SetCompressCallback(void* ClientData, pKOLVEXCompressCallback Callback);
  void SetDecompressCallback(void* ClientData, pKOLVEXDecompressCallback Callback);
  // Any failure on the way raises engine error 15001 (compress) or 15002 (decompress).
  void Compress(const void* InBuffer, int32_t InBytes, uint8_t Level, void*& OutBuffer,
                int32_t& OutBytes) const override;
  void Decompress(const void* InBuffer, int32_t InBytes, void*& OutBuffer,
                  int32_t& OutBytes) const override;
  // True when an application's decompress callback is installed.
  bool HasDecompressCallback() const;

 private:
  mutable std::mutex FSection;  // guards the four fields below
  pKOLVEXCompressCallback FCompressCallback = nullptr;
  void* FCompressClientData = nullptr;
  pKOLVEXDecompressCallback FDecompressCallback = nullptr;
  void* FDecompressClientData = nullptr;
};

// The hooks of the process (the engine manager's set). Made on first use, they install
// themselves as the compression of the process's file registry.
TKOLVEXCompressionHooks* GetCompressionHooks();

}  // namespace kolvex
