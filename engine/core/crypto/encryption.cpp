// Dispatch of the crypto hooks to an installed cipher or to the built-in Blowfish.
#include "engine/core/crypto/encryption.h"

#include <cstdlib>
#include <new>

#include "engine/core/crypto/blowfish.h"

namespace kolvex {

// Routes cipher work to installed callbacks or, where one is null, to the built-in Blowfish in CBC
// mode. The setters store a callback with its client object under FSection, and each dispatch
// works from a copy of the set, so the lock is not held while a cipher runs. CryptoInit makes the
// state that the other calls take as Data. The fallback is chosen for each callback separately,
// and the built-in routines read Data as a TBlowfishContext, so the state must have that layout
// wherever a callback is left null.
void TKOLVEXCryptoHooks::SetCryptoInitCallback(void* ClientData, pKOLVEXCryptoInitCallback Callback) {
  std::lock_guard<std::mutex> guard(FSection);
  FCallbacks.CryptoInit = Callback;
  FCallbacks.CryptoInitClientData = ClientData;
}

void TKOLVEXCryptoHooks::SetEncryptBlockCallback(void* ClientData,
                                                 pKOLVEXEncryptBlockCallback Callback) {
  std::lock_guard<std::mutex> guard(FSection);
  FCallbacks.EncryptBlock = Callback;
  FCallbacks.EncryptBlockClientData = ClientData;
}

void TKOLVEXCryptoHooks::SetDecryptBlockCallback(void* ClientData,
                                                 pKOLVEXDecryptBlockCallback Callback) {
  std::lock_guard<std::mutex> guard(FSection);
  FCallbacks.DecryptBlock = Callback;
  FCallbacks.DecryptBlockClientData = ClientData;
}

void TKOLVEXCryptoHooks::SetCryptoResetCallback(void* ClientData, pKOLVEXCryptoResetCallback Callback) {
  std::lock_guard<std::mutex> guard(FSection);
  FCallbacks.CryptoReset = Callback;
  FCallbacks.CryptoResetClientData = ClientData;
}

// Copies the whole set under one lock, so a callback arrives with the client object stored beside
// it even while another thread is in a setter.
TKOLVEXCryptoHooks::Callbacks TKOLVEXCryptoHooks::Current() const {
  std::lock_guard<std::mutex> guard(FSection);
  return FCallbacks;
}

void TKOLVEXCryptoHooks::CryptoInit(const void* Key, int32_t KeyLen, void*& OutData,
                                    int32_t& OutDataBytes) const {
  const Callbacks c = Current();
  if (c.CryptoInit != nullptr) {
    c.CryptoInit(c.CryptoInitClientData, Key, KeyLen, OutData, OutDataBytes);
    return;
  }
  // This state comes from malloc and passes to the caller, who has to release it with std::free.
  void* state = std::malloc(sizeof(TBlowfishContext));
  if (state == nullptr) throw std::bad_alloc();
  BlowfishInit(*static_cast<TBlowfishContext*>(state), Key, KeyLen, nullptr);
  OutData = state;
  OutDataBytes = int32_t(sizeof(TBlowfishContext));
}

// Works in place on one block. The built-in cipher moves its chain on and does not reset it, so
// consecutive calls continue one chain until CryptoReset.
void TKOLVEXCryptoHooks::EncryptBlock(void* Data, void* BlockBuffer) const {
  const Callbacks c = Current();
  if (c.EncryptBlock != nullptr)
    c.EncryptBlock(c.EncryptBlockClientData, Data, BlockBuffer);
  else
    BlowfishEncryptCBC(*static_cast<TBlowfishContext*>(Data), BlockBuffer, BlockBuffer);
}

void TKOLVEXCryptoHooks::DecryptBlock(void* Data, void* BlockBuffer) const {
  const Callbacks c = Current();
  if (c.DecryptBlock != nullptr)
    c.DecryptBlock(c.DecryptBlockClientData, Data, BlockBuffer);
  else
    BlowfishDecryptCBC(*static_cast<TBlowfishContext*>(Data), BlockBuffer, BlockBuffer);
}

// Takes the set as an argument so that Chain can reset with the copy it worked with; a new copy
// could already hold another cipher.
void TKOLVEXCryptoHooks::Reset(const Callbacks& C, void* Data) {
  if (C.CryptoReset != nullptr)
    C.CryptoReset(C.CryptoResetClientData, Data);
  else
    BlowfishReset(*static_cast<TBlowfishContext*>(Data));
}

void TKOLVEXCryptoHooks::CryptoReset(void* Data) const { Reset(Current(), Data); }

void TKOLVEXCryptoHooks::Chain(void* Data, void* Buffer, int32_t BufferSize, bool Encipher) const {
  // One copy of the callbacks for the whole buffer: a chain is never begun with one
  // cipher and ended with another.
  const Callbacks c = Current();
  uint8_t* bytes = static_cast<uint8_t*>(Buffer);
  try {
    // Counts whole blocks only: a BufferSize of 20 gives 2 passes, over bytes 0 to 15.
    for (int32_t i = 0; i < BufferSize / 8; ++i) {
      void* block = bytes + 8 * i;
      if (Encipher) {
        if (c.EncryptBlock != nullptr)
          c.EncryptBlock(c.EncryptBlockClientData, Data, block);
        else
          BlowfishEncryptCBC(*static_cast<TBlowfishContext*>(Data), block, block);
      } else {
        if (c.DecryptBlock != nullptr)
          c.DecryptBlock(c.DecryptBlockClientData, Data, block);
        else
          BlowfishDecryptCBC(*static_cast<TBlowfishContext*>(Data), block, block);
      }
    }
  } catch (...) {
    // A failure also resets the chain, so the next buffer with this state does not start in
    // mid-chain. Blocks already processed stay changed.
    Reset(c, Data);
    throw;
  }
  Reset(c, Data);
}

void TKOLVEXCryptoHooks::Encrypt(void* Data, void* Buffer, int32_t BufferSize) const {
  Chain(Data, Buffer, BufferSize, true);
}

void TKOLVEXCryptoHooks::Decrypt(void* Data, void* Buffer, int32_t BufferSize) const {
  Chain(Data, Buffer, BufferSize, false);
}

TKOLVEXCryptoHooks* GetCryptoHooks() {
  // Built on the first call; the language runs this initialisation once even when several threads
  // arrive together.
  static TKOLVEXCryptoHooks hooks;
  return &hooks;
}

}  // namespace kolvex
