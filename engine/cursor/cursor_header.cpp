// The header values of the cursor's table, the record header of a record buffer, and the
// units of the table's files as the B-tree, the record writes and the BLOB code fetch,
// allocate and release them.
//
// Record buffer header (25 bytes, little-endian):
//
//   off size  content
//     0    1  status: 0 live, 1 deleted, 3 written under cached updates
//     1    4  record number (a deleted slot: the next free slot, 0 = the end of the file)
//     5    4  record ID
//     9   16  MD5 record hash
//
// Free chains: record slots, index pages and BLOB blocks each chain their free units from
// a head in their file's header; a link of 0 means the chain goes on at the end of the file.
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

namespace {

inline constexpr uint8_t ReadForward = 1;

}  // namespace

// --- header values -------------------------------------------------------------------------------

void TKOLVEXCursor::GetDataHeader(TKOLVEXDataHeader& Header, std::string& Password) {
  if (FIsOpen && !IsRemote()) {
    Header = FTableManager->DataFile().Header();
    Password = FTableManager->Password();
    return;
  }
  // Read from the file itself, so that a table of an older format answers too.
  FStructure.GetClosedDataHeader(Header, Password);
}

int32_t TKOLVEXCursor::BlobBlockSize() {
  if (FIsOpen) return FTableManager->BlobBlockSize();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.BlobBlockSize;
}

int32_t TKOLVEXCursor::IndexPageSize() {
  if (FIsOpen) return FTableManager->IndexPageSize();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.IndexPageSize;
}

int32_t TKOLVEXCursor::LocaleID() {
  if (FIsOpen) return FLocaleID;
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.LocaleID;
}

uint16_t TKOLVEXCursor::UserMajorVersion() {
  if (FIsOpen) return FTableManager->UserMajorVersion();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.UserMajorVersion;
}

uint16_t TKOLVEXCursor::UserMinorVersion() {
  if (FIsOpen) return FTableManager->UserMinorVersion();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.UserMinorVersion;
}

std::string TKOLVEXCursor::VersionNum() {
  if (FIsOpen) return TKOLVEXEngineManager::VersionToStr(FTableManager->VersionNum());
  // The format the file is in, also for a table of an older format that must be
  // upgraded before it can be opened.
  TKOLVEXDataHeader header;
  std::string password;
  uint8_t version = 0;
  FStructure.GetClosedDataHeader(header, password, &version);
  return TKOLVEXEngineManager::VersionToStr(version);
}

int32_t TKOLVEXCursor::LastAutoIncID() {
  if (FIsOpen) return FTableManager->GetLastAutoIncID();
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.LastAutoIncID;
}

void TKOLVEXCursor::SetLastAutoIncID(int32_t Value) {
  if (FIsOpen) FTableManager->SetLastAutoIncID(Value);
}

int32_t TKOLVEXCursor::LastRecordID() const { return FTableManager->GetLastRecordID(); }
void TKOLVEXCursor::SetLastRecordID(int32_t Value) { FTableManager->SetLastRecordID(Value); }
int32_t TKOLVEXCursor::NextRecordID() { return FTableManager->GetNextRecordID(); }
int32_t TKOLVEXCursor::LastBlobSignature() const { return FTableManager->GetLastBlobSignature(); }
void TKOLVEXCursor::SetLastBlobSignature(int32_t Value) {
  FTableManager->SetLastBlobSignature(Value);
}
int32_t TKOLVEXCursor::NextBlobSignature() { return FTableManager->GetNextBlobSignature(); }
int32_t TKOLVEXCursor::NextFreeRecordNumber() const {
  return FTableManager->GetNextFreeRecordNumber();
}
void TKOLVEXCursor::SetNextFreeRecordNumber(int32_t Value) {
  FTableManager->SetNextFreeRecordNumber(Value);
}
int32_t TKOLVEXCursor::NextFreePageNumber() const { return FTableManager->GetNextFreePageNumber(); }
void TKOLVEXCursor::SetNextFreePageNumber(int32_t Value) {
  FTableManager->SetNextFreePageNumber(Value);
}
int32_t TKOLVEXCursor::RootPageNumber() const {
  return FTableManager->GetRootPageNumber(IndexPos());
}
void TKOLVEXCursor::SetRootPageNumber(int32_t Value) {
  FTableManager->SetRootPageNumber(IndexPos(), Value);
}
int32_t TKOLVEXCursor::TextParamsRootPageNumber() const {
  return FTableManager->GetDataRootPageNumber(TextIndexPosition);
}
void TKOLVEXCursor::SetTextParamsRootPageNumber(int32_t Value) {
  FTableManager->SetDataRootPageNumber(TextIndexPosition, Value);
}
int32_t TKOLVEXCursor::NextFreeBlockNumber() const {
  return FTableManager->GetNextFreeBlockNumber();
}
void TKOLVEXCursor::SetNextFreeBlockNumber(int32_t Value) {
  FTableManager->SetNextFreeBlockNumber(Value);
}

// --- record header of a record buffer ---------------------------------------------------------------

uint8_t TKOLVEXCursor::GetRecordStatus(const uint8_t* RecordBuffer) {
  return RecordBuffer[RecordStatusOffset];
}
void TKOLVEXCursor::PutRecordStatus(uint8_t* RecordBuffer, uint8_t RecordStatus) {
  RecordBuffer[RecordStatusOffset] = RecordStatus;
}
int32_t TKOLVEXCursor::GetRecordNo(const uint8_t* RecordBuffer) {
  return GetLEInt32(RecordBuffer + RecordNumberOffset);
}
void TKOLVEXCursor::PutRecordNo(uint8_t* RecordBuffer, int32_t Value) {
  PutLE32(RecordBuffer + RecordNumberOffset, uint32_t(Value));
}
int32_t TKOLVEXCursor::GetRecordID(const uint8_t* RecordBuffer) {
  return GetLEInt32(RecordBuffer + RecordIDOffset);
}
void TKOLVEXCursor::PutRecordID(uint8_t* RecordBuffer, int32_t Value) {
  PutLE32(RecordBuffer + RecordIDOffset, uint32_t(Value));
}
TMD5Digest TKOLVEXCursor::GetRecordHash(const uint8_t* RecordBuffer) {
  return MD5DigestFromBytes(RecordBuffer + RecordHashOffset);
}
void TKOLVEXCursor::PutRecordHash(uint8_t* RecordBuffer, const TMD5Digest& Value) {
  MD5DigestToBytes(Value, RecordBuffer + RecordHashOffset);
}

TKOLVEXFieldDefinition* TKOLVEXCursor::BlobField(uint16_t FieldNum, bool UsePhysicalFields) {
  return UsePhysicalFields ? GetPhysicalFieldDefinition(FieldNum) : GetFieldDefinition(FieldNum);
}

int32_t TKOLVEXCursor::GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                        bool UsePhysicalFields) {
  return ReadBlobReference(RecordBuffer, *BlobField(FieldNum, UsePhysicalFields)).Signature;
}

void TKOLVEXCursor::PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer,
                                     bool UsePhysicalFields, int32_t BlobSignature) {
  const TKOLVEXFieldDefinition& field = *BlobField(FieldNum, UsePhysicalFields);
  TKOLVEXBlobReference reference = ReadBlobReference(RecordBuffer, field);
  reference.Signature = BlobSignature;
  WriteBlobReference(RecordBuffer, field, reference);
}

void TKOLVEXCursor::ResetBlobNull(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields) {
  RecordBuffer[BlobField(FieldNum, UsePhysicalFields)->Offset] = 1;
}

// --- index pages ---------------------------------------------------------------------------------

void TKOLVEXCursor::PutPage(TKOLVEXPage* Page) {
  if (Page != nullptr) FTableManager->PutPage(Page);
}

// --- record slots -----------------------------------------------------------------------------------

bool TKOLVEXCursor::GetRecord(int32_t RecordNum, bool ReadAhead, bool SetOriginal,
                              TKOLVEXRecord*& Record, uint8_t Direction) {
  if (!FTableManager->GetRecord(this, RecordNum, ReadAhead, Direction, Record)) return false;
  if (SetOriginal && !FCachedUpdates && Record->Status() != rsDeleted)
    Record->SetOriginalNumber(RecordNum);
  if (Record->Size() < FRecordSize) Record->SetSize(FRecordSize);
  return true;
}

void TKOLVEXCursor::PutRecord(TKOLVEXRecord* Record) {
  if (Record != nullptr) FTableManager->PutRecord(Record);
}

void TKOLVEXCursor::AllocateRecord(TKOLVEXRecord*& Record) {
  Record = nullptr;
  int32_t number = 0;
  do {
    number = FTableManager->GetNextFreeRecordNumber();
  } while (!FTableManager->GetRecord(this, number, false, 0, Record));
  FTableManager->SetNextFreeRecordNumber(Record->NextFreeNumber());
  // The slot taken was the chain's last: the chain is empty now.
  if (Record->NextFreeNumber() == 0) FTableManager->DataFile().NoteChainTail(0);
  Record->SetOriginalNumber(number);
  if (Record->Size() < FRecordSize) Record->SetSize(FRecordSize);
  Record->MarkDirty();
}

void TKOLVEXCursor::ReleaseRecord(TKOLVEXRecord* Record) {
  Record->SetStatus(rsDeleted);
  if (!FCachedUpdates) {
    TKOLVEXDataFile& data = FTableManager->DataFile();
    const int32_t number = Record->Number();
    const int32_t head = FTableManager->GetNextFreeRecordNumber();
    const bool empty = head == FTableManager->PhysicalRecordsUsed() + 1;
    // The chain is handed out from its head. A slot above the chain's last goes after it,
    // one below its head before it: slots freed in any order that keeps to slot order at
    // either end are taken again from the lowest up.
    if (!empty && number > head && LinkAfterChainTail(number)) {
      // The chain continues at the file's end after it.
      Record->SetNextFreeNumber(0);
    } else {
      Record->SetNextFreeNumber(empty ? 0 : head);
      FTableManager->SetNextFreeRecordNumber(number);
      if (empty) data.NoteChainTail(number);
    }
  }
  Record->MarkDirty();
}

bool TKOLVEXCursor::LinkAfterChainTail(int32_t Number) {
  TKOLVEXDataFile& data = FTableManager->DataFile();
  const int32_t tail = data.KnownChainTail();
  if (tail <= 0 || Number <= tail || tail > FTableManager->PhysicalRecordsUsed()) return false;
  TKOLVEXRecord* last = nullptr;
  if (!FTableManager->GetRecord(this, tail, false, 0, last)) return false;
  // Only a slot that still ends the chain is followed: anything else leaves the chain as
  // it is, and the slot goes to its head.
  const bool ends = last->Status() == rsDeleted && last->NextFreeNumber() == 0;
  if (ends) last->SetNextFreeNumber(Number);
  FTableManager->PutRecord(last);
  if (!ends) {
    data.NoteChainTail(0);
    return false;
  }
  data.NoteChainTail(Number);
  return true;
}

std::unique_ptr<TKOLVEXRecord> TKOLVEXCursor::CreateRecord() {
  auto record = FTableManager->CreateRecord();
  record->SetSize(FRecordSize);
  return record;
}

// --- BLOB blocks ------------------------------------------------------------------------------------

bool TKOLVEXCursor::GetBlock(int32_t BlockNum, bool ReadAhead, TKOLVEXBlock*& Block,
                             int32_t ReadAheadBlocks) {
  FReadAheadBlocks = ReadAheadBlocks;
  return FTableManager->GetBlock(this, BlockNum, ReadAhead, ReadForward, Block);
}

void TKOLVEXCursor::PutBlock(TKOLVEXBlock* Block) {
  if (Block != nullptr) FTableManager->PutBlock(Block);
}

void TKOLVEXCursor::AllocateBlock(TKOLVEXBlock*& Block) {
  FReadAheadBlocks = 1;
  while (!FTableManager->BlobFile().AllocateBlock(this, Block)) {
  }
}

}  // namespace kolvex
