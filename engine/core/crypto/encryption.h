// The engine's replaceable cipher: the four block operations (built-in Blowfish unless an
// application installs its own) and whole-buffer Encrypt and Decrypt built on them.
#pragma once

#include <cstdint>
#include <mutex>

namespace kolvex {

// Callbacks of an application's own cipher; each gets the client object it was
// installed with. A state made by the init callback must be allocated with std::malloc:
// its owner releases it with std::free like every other cipher state.
using pKOLVEXCryptoInitCallback = void (*)(void* ClientData, const void* Key, int32_t KeyLen,
                                           void*& OutData, int32_t& OutDataBytes);
using pKOLVEXEncryptBlockCallback = void (*)(void* ClientData, void* Data, void* BlockBuffer);
using pKOLVEXDecryptBlockCallback = void (*)(void* ClientData, void* Data, void* BlockBuffer);
using pKOLVEXCryptoResetCallback = void (*)(void* ClientData, void* Data);

// The crypto hooks and their dispatchers; the engine manager holds one set. Each callback
// is installed together with its client object under the set's lock, and a dispatch
// uses one consistent copy of the four pairs (Encrypt and Decrypt one copy for the whole
// buffer). The engine manager's setters also refuse a change while the engine is active.
// Cipher states are opaque blocks owned by the caller; one state is used by one thread
// at a time.
class TKOLVEXCryptoHooks {
 public:
  // A null callback removes the replacement. The four are meant to be installed together;
  // each operation checks only its own callback.
  void SetCryptoInitCallback(void* ClientData, pKOLVEXCryptoInitCallback Callback);
  void SetEncryptBlockCallback(void* ClientData, pKOLVEXEncryptBlockCallback Callback);
  void SetDecryptBlockCallback(void* ClientData, pKOLVEXDecryptBlockCallback Callback);
  void SetCryptoResetCallback(void* ClientData, pKOLVEXCryptoResetCallback Callback);
  // A new cipher state keyed with Key (built-in: a std::malloc'ed TBlowfishContext with a
  // zero initial vector, 4,184 bytes). The caller releases it with std::free.
  void CryptoInit(const void* Key, int32_t KeyLen, void*& OutData, int32_t& OutDataBytes) const;
  void EncryptBlock(void* Data, void* BlockBuffer) const;
  void DecryptBlock(void* Data, void* BlockBuffer) const;
  void CryptoReset(void* Data) const;
  // Enciphers BufferSize div 8 whole blocks in place, chained; a shorter tail stays plain.
  // The chain is reset afterwards in every case (also when a block operation throws), so
  // each buffer starts a fresh chain and buffers may be processed in any order.
  void Encrypt(void* Data, void* Buffer, int32_t BufferSize) const;
  void Decrypt(void* Data, void* Buffer, int32_t BufferSize) const;

 private:
  struct Callbacks {
    pKOLVEXCryptoInitCallback CryptoInit = nullptr;
    void* CryptoInitClientData = nullptr;
    pKOLVEXEncryptBlockCallback EncryptBlock = nullptr;
    void* EncryptBlockClientData = nullptr;
    pKOLVEXDecryptBlockCallback DecryptBlock = nullptr;
    void* DecryptBlockClientData = nullptr;
    pKOLVEXCryptoResetCallback CryptoReset = nullptr;
    void* CryptoResetClientData = nullptr;
  };
  Callbacks Current() const;
  static void Reset(const Callbacks& C, void* Data);
  void Chain(void* Data, void* Buffer, int32_t BufferSize, bool Encipher) const;

  mutable std::mutex FSection;  // guards FCallbacks
  Callbacks FCallbacks;
};

// The hooks of the process (the engine manager's set).
TKOLVEXCryptoHooks* GetCryptoHooks();

}  // namespace kolvex
