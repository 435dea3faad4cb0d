// Stand-ins for the table manager and the cursor that tests of the table files fill in:
// a table owner with settable state and a real cipher, and a cursor whose cache-miss
// answer, read-ahead counts and log lines a test controls. Used only by tests.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/block_cache.h"
#include "engine/core/storage/engine_settings.h"

namespace kolvex::testing_files {

class TestTableOwner : public TKOLVEXTableFileOwner {
 public:
  TestTableOwner() = default;
  ~TestTableOwner() override { std::free(FCipher); }
  TestTableOwner(const TestTableOwner&) = delete;
  TestTableOwner& operator=(const TestTableOwner&) = delete;

  std::string ProperTableName() const override { return FTableName; }
  std::string ProperDatabaseName() const override { return FDatabaseName; }
  bool InTransaction() const override { return FInTransaction; }
  bool WrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo() override { FWrittenTo = true; }
  bool StrictChangeDetection() const override { return FStrictChangeDetection; }
  bool ForceBufferFlush() const override { return FForceBufferFlush; }

  // Keys the cipher with Password; its check value is what Digest() answers.
  void SetPassword(const std::string& Password) {
    std::free(FCipher);
    FCipher = nullptr;
    int32_t bytes = 0;
    GetCryptoHooks()->CryptoInit(Password.data(), int32_t(Password.size()), FCipher, bytes);
    FDigest = MD5String(Password);
  }
  TMD5Digest Digest() const { return FDigest; }
  void Encrypt(void* Buffer, int32_t BufferSize) override {
    GetCryptoHooks()->Encrypt(FCipher, Buffer, BufferSize);
  }
  void Decrypt(void* Buffer, int32_t BufferSize) override {
    GetCryptoHooks()->Decrypt(FCipher, Buffer, BufferSize);
  }
  void VerifyDigest(const TMD5Digest& Value) override {
    ++FVerifyCalls;
    if (FCipher == nullptr || !MD5DigestEqual(Value, FDigest))
      RaiseTableError(KOLVEX_NOTSUFFTABLERIGHTS, FTableName);
  }

  std::string FTableName = "Test";
  std::string FDatabaseName = "TestDB";
  bool FInTransaction = false;
  bool FWrittenTo = false;
  bool FStrictChangeDetection = false;
  bool FForceBufferFlush = false;
  int FVerifyCalls = 0;

 private:
  void* FCipher = nullptr;
  TMD5Digest FDigest;
};

class TestCacheCursor : public TKOLVEXCacheCursor {
 public:
  bool ReadLockAndDetectChanges() override {
    ++FReadLockCalls;
    return FOnReadLock ? FOnReadLock() : false;
  }
  int32_t CalcReadAheadRecords(int32_t Capacity, uint8_t /*Direction*/) override {
    return std::min(Capacity, FReadAhead);
  }
  int32_t CalcReadAheadBlocks(int32_t Capacity) override { return std::min(Capacity, FReadAhead); }
  void DoLog(const std::string& LogMessage) override { FLog.push_back(LogMessage); }

  // Answers a cache miss; may drop the table's blocks as a real change detection does.
  std::function<bool()> FOnReadLock;
  int32_t FReadAhead = 1;
  int FReadLockCalls = 0;
  std::vector<std::string> FLog;
};

}  // namespace kolvex::testing_files
