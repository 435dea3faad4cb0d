// TKOLVEXHeaderFile: a buffered table file with a fixed header of HeaderSize bytes at
// offset 0 that it keeps decoded in FHeader: the BLOB file and the index file. Both
// headers carry the update stamp others watch for changes, the file version and the
// engine signature, and a dirty flag that lives only in memory; reading, writing,
// stamping, change detection and the identity check on open are therefore one routine
// here, and each file supplies only its layout (Decode, Encode) and the rest of its
// header's fields. Their errors name the table, and their opening, creation and full
// check follow one course, also kept here.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/block_cache.h"

namespace kolvex {

// 0 when a file of version VersionNum with FileSignature is one this engine opens as a
// file of ExpectedVersion; else 12035 (an older version of the engine's files) or 12036
// (not a file of the engine at all).
uint16_t HeaderIdentityError(uint8_t VersionNum, uint8_t ExpectedVersion,
                             const TMD5Digest& FileSignature);
// The engine's signature, as a new file records it.
TMD5Digest EngineFileSignature();
// Raises Code naming Owner's table and database, and IndexName when it is not empty.
[[noreturn]] void RaiseTableFileError(const TKOLVEXTableFileOwner& Owner, uint16_t Code,
                                      const std::string& IndexName = std::string());

template <class THeader, int32_t HeaderSize, void (*Decode)(const uint8_t*, THeader&),
          void (*Encode)(const THeader&, uint8_t*)>
class TKOLVEXHeaderFile : public TKOLVEXBufferedFile {
 public:
  using TKOLVEXBufferedFile::TKOLVEXBufferedFile;

  void ReadHeader() override {
    uint8_t bytes[HeaderSize];
    ReadFileArea(0, bytes, HeaderSize);
    Decode(bytes, FHeader);
  }
  // The stamp is raised in the bytes written and taken into FHeader only once they are
  // written: a failed write leaves the header as it was, and dirty.
  bool WriteHeader(bool ForceHeader) override {
    if (!ForceHeader && !FHeader.IsDirty) return false;
    THeader h = FHeader;
    ++h.UpdateStamp;
    uint8_t bytes[HeaderSize];
    Encode(h, bytes);
    WriteFileArea(0, bytes, HeaderSize);
    FHeader.UpdateStamp = h.UpdateStamp;
    FTableManager.SetWrittenTo();
    FHeader.IsDirty = false;
    return true;
  }
  void UpdateHeaderStamp() override {
    ++FHeader.UpdateStamp;
    FHeader.IsDirty = true;
    FTableManager.SetWrittenTo();
  }
  int32_t HeaderUpdateStamp() override { return FHeader.UpdateStamp; }
  bool CheckForChanges() override {
    const int32_t stamp = FHeader.UpdateStamp;
    ReadHeader();
    return stamp != FHeader.UpdateStamp;
  }
  // A table file is shown under its table's name.
  std::string DisplayFileName() const override { return FTableManager.ProperTableName(); }
  void CheckFileFull() override {
    if (NextBlockPassesMaximumFileSize()) RaiseTableFileError(FTableManager, KOLVEX_TABLEFULL);
  }
  const THeader& GetHeader() const { return FHeader; }
  // A remote table's header as its server sent it (no file behind it).
  void AssignRemoteHeader(const THeader& Header) { FHeader = Header; }

 protected:
  // Opens the file: a size the file cannot have is a corrupt header; then the header is
  // read and must be one of Version of this engine, ReadRest reads the file's own part
  // and the buffers are set up. A failure after the open closes the file again.
  template <typename TReadRest>
  void OpenHeaderFile(bool ValidSize, uint8_t Version, TReadRest ReadRest) {
    if (!ValidSize) RaiseTableFileError(FTableManager, KOLVEX_HEADERCORRUPT);
    TKOLVEXBufferedFile::OpenFile();
    try {
      if (const uint16_t error = ReadOpenedHeader(Version); error != 0)
        RaiseTableFileError(FTableManager, error);
      ReadRest();
      InitializeBuffers();
    } catch (...) {
      CloseFile();
      throw;
    }
  }
  // Creates the file with a new header of Version, to which StartRest adds the file's own
  // part, and sets up the buffers; a size the file cannot have is refused first.
  template <typename TStartRest>
  void CreateHeaderFile(bool ValidSize, uint8_t Version, TStartRest StartRest) {
    if (!ValidSize) RaiseTableFileError(FTableManager, KOLVEX_HEADERCORRUPT);
    TKOLVEXBufferedFile::CreateFile();
    StartNewHeader(Version);
    StartRest();
    InitializeBuffers();
  }
  // An empty header of Version with the engine's signature, to be written.
  void StartNewHeader(uint8_t Version) {
    FHeader = THeader{};
    FHeader.VersionNum = Version;
    FHeader.FileSignature = EngineFileSignature();
    FHeader.IsDirty = true;
  }
  // Reads the header of a file being opened; the error of a file that is not one of
  // ExpectedVersion of this engine (see HeaderIdentityError), else 0.
  uint16_t ReadOpenedHeader(uint8_t ExpectedVersion) {
    FHeader = THeader{};
    ReadHeader();
    return HeaderIdentityError(FHeader.VersionNum, ExpectedVersion, FHeader.FileSignature);
  }

  THeader FHeader;
};

}  // namespace kolvex
