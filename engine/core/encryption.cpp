// Dispatch of the crypto hooks to an installed cipher or to the built-in Blowfish.
#include "engine/core/encryption.h"

#include <cstdlib>
#include <new>

#include "engine/core/blowfish.h"

namespace kolvex {

// Routes each crypto operation to the application's callback when one is set, otherwise to
// Blowfish in CBC mode. CryptoInit makes a state that callers hand back to Encrypt or Decrypt,
// which work through the buffer in 8-byte blocks and end with CryptoReset. Each callback is tested
// on its own, and the built-in branches cast the state to TBlowfishContext, so a custom cipher has
// to install all four before any state is made.
void TKOLVEXCryptoHooks::SetCryptoInitCallback(void* ClientData, pKOLVEXCryptoInitCallback Callback) {
  FCryptoInitCallback = Callback;
  FCryptoInitClientData = ClientData;
}

void TKOLVEXCryptoHooks::SetEncryptBlockCallback(void* ClientData,
                                                 pKOLVEXEncryptBlockCallback Callback) {
  FEncryptBlockCallback = Callback;
  FEncryptBlockClientData = ClientData;
}

void TKOLVEXCryptoHooks::SetDecryptBlockCallback(void* ClientData,
                                                 pKOLVEXDecryptBlockCallback Callback) {
  FDecryptBlockCallback = Callback;
  FDecryptBlockClientData = ClientData;
}

void TKOLVEXCryptoHooks::SetCryptoResetCallback(void* ClientData, pKOLVEXCryptoResetCallback Callback) {
  FCryptoResetCallback = Callback;
  FCryptoResetClientData = ClientData;
}

void TKOLVEXCryptoHooks::CryptoInit(const void* Key, int32_t KeyLen, void*& OutData,
                                    int32_t& OutDataBytes) const {
  if (FCryptoInitCallback != nullptr) {
    FCryptoInitCallback(FCryptoInitClientData, Key, KeyLen, OutData, OutDataBytes);
    return;
  }
  // Taken from malloc because TKOLVEXPassword::Clear releases an owned state with std::free.
  void* state = std::malloc(sizeof(TBlowfishContext));
  if (state == nullptr) throw std::bad_alloc();
  BlowfishInit(*static_cast<TBlowfishContext*>(state), Key, KeyLen, nullptr);
  OutData = state;
  OutDataBytes = int32_t(sizeof(TBlowfishContext));
}

void TKOLVEXCryptoHooks::EncryptBlock(void* Data, void* BlockBuffer) const {
  if (FEncryptBlockCallback != nullptr)
    FEncryptBlockCallback(FEncryptBlockClientData, Data, BlockBuffer);
  else
    BlowfishEncryptCBC(*static_cast<TBlowfishContext*>(Data), BlockBuffer, BlockBuffer);
}

void TKOLVEXCryptoHooks::DecryptBlock(void* Data, void* BlockBuffer) const {
  if (FDecryptBlockCallback != nullptr)
    FDecryptBlockCallback(FDecryptBlockClientData, Data, BlockBuffer);
  else
    BlowfishDecryptCBC(*static_cast<TBlowfishContext*>(Data), BlockBuffer, BlockBuffer);
}

void TKOLVEXCryptoHooks::CryptoReset(void* Data) const {
  if (FCryptoResetCallback != nullptr)
    FCryptoResetCallback(FCryptoResetClientData, Data);
  else
    BlowfishReset(*static_cast<TBlowfishContext*>(Data));
}

void TKOLVEXCryptoHooks::Encrypt(void* Data, void* Buffer, int32_t BufferSize) const {
  uint8_t* bytes = static_cast<uint8_t*>(Buffer);
  try {
    // A 16-byte digest takes two rounds, at offsets 0 and 8, each enciphered in place.
    for (int32_t i = 0; i < BufferSize / 8; ++i) EncryptBlock(Data, bytes + 8 * i);
  } catch (...) {
    // The state outlives this call, so it is reset on failure too; otherwise the next buffer could
    // start from the chaining of a broken-off run.
    CryptoReset(Data);
    throw;
  }
  CryptoReset(Data);
}

void TKOLVEXCryptoHooks::Decrypt(void* Data, void* Buffer, int32_t BufferSize) const {
  uint8_t* bytes = static_cast<uint8_t*>(Buffer);
  try {
    // Blocks go in the same ascending order as in Encrypt, since CBC ties each block to the one
    // before it.
    for (int32_t i = 0; i < BufferSize / 8; ++i) DecryptBlock(Data, bytes + 8 * i);
  } catch (...) {
    CryptoReset(Data);
    throw;
  }
  CryptoReset(Data);
}

TKOLVEXCryptoHooks* GetCryptoHooks() {
  // Built on the first call and shared by the whole process, so a changed callback also affects
  // states that already exist.
  static TKOLVEXCryptoHooks hooks;
  return &hooks;
}

}  // namespace kolvex
