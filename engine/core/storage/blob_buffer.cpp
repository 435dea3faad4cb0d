// An open BLOB value.
#include "engine/core/storage/blob_buffer.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/crypto/compression.h"

namespace kolvex {
namespace {

// Takes a buffer the compression hooks allocated with std::malloc into Value.
void TakeOutput(void* Out, int32_t OutBytes, std::vector<uint8_t>& Value) {
  // Frees Out on every way out, also when assign throws for lack of memory.
  struct Freer {
    void* p;
    ~Freer() { std::free(p); }
  } owned{Out};
  const auto* bytes = static_cast<const uint8_t*>(Out);
  Value.assign(bytes, bytes + (OutBytes > 0 ? OutBytes : 0));
}

}  // namespace

TKOLVEXBlobBuffer::TKOLVEXBlobBuffer(TKOLVEXCursor* Owner) : FCursor(Owner) {}

void TKOLVEXBlobBuffer::SetSize(int32_t Value) {
  if (Value < 0) Value = 0;
  // Keeping the size leaves FIsDirty alone, so bytes overwritten in place at the same length are
  // not marked here.
  if (Value == Size()) return;
  FIsDirty = true;
  FBuffer.resize(size_t(Value), 0);
  // Shrinking a vector to 0 keeps its capacity; this asks for the memory back.
  if (Value == 0) FBuffer.shrink_to_fit();
}

void TKOLVEXBlobBuffer::SaveBuffer() { FOldBuffer = FBuffer; }

uint8_t TKOLVEXBlobBuffer::CompressionLevel() const {
  return FFieldDefinition != nullptr ? FFieldDefinition->Compression : 0;
}

void TKOLVEXBlobBuffer::CompressBuffer() {
  const uint8_t level = CompressionLevel();
  if (level == 0 || FBuffer.empty()) return;
  void* out = nullptr;
  int32_t outBytes = 0;
  GetCompressionHooks()->Compress(FBuffer.data(), Size(), level, out, outBytes);
  // FBuffer is the hook's input until here, so a raised failure leaves the value as it was.
  // Afterwards Size() is the compressed length.
  TakeOutput(out, outBytes, FBuffer);
}

void TKOLVEXBlobBuffer::DecompressBuffer() {
  // No flag records which form FBuffer holds, so calls must pair with CompressBuffer.
  if (CompressionLevel() == 0 || FBuffer.empty()) return;
  void* out = nullptr;
  int32_t outBytes = 0;
  GetCompressionHooks()->Decompress(FBuffer.data(), Size(), out, outBytes);
  TakeOutput(out, outBytes, FBuffer);
}

}  // namespace kolvex
