// Where the fields of a table live in a record buffer, and the record length.
//
// Record buffer (one record slot of the data file, deciphered):
//
//   off  size  content
//     0     1  status byte
//     1     4  record number or free-chain link (32-bit)
//     5     4  record ID            ("RecordID" system field, never NULL, no flag byte)
//     9    16  MD5 record hash      ("RecordHash" system field, never NULL, no flag byte)
//    25   ...  stored fields in definition order: a null-flag byte at the field's Offset
//              (1 = has a value, 0 = NULL) followed by DataSize bytes of value
//
// A BLOB field's value (the 8 bytes after its null-flag byte) refers to the value's block
// chain in the BLOB file:
//
//   +0  Int32  first block of the chain (0 = none); in a cursor's record buffer a
//              negative number is minus the handle of a value open in that cursor
//   +4  Int32  the BLOB signature the chain was written with; the chain's first block
//              repeats it, so a reference whose block carries another one is out of date
//
// Invariants: the first stored field's Offset is 25, each further one at the previous
// Offset + DataSize + 1; computed fields take no room. The record length is the end of the
// last field rounded up to a multiple of 8 and is at most 65,534. Values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"

namespace kolvex {

inline constexpr uint16_t RecordStatusOffset = 0;
inline constexpr uint16_t RecordNumberOffset = 1;
inline constexpr uint16_t RecordIDOffset = 5;
inline constexpr uint16_t RecordHashOffset = 9;
inline constexpr uint16_t RecordHashSize = 16;
inline constexpr uint16_t RecordHeaderSize = 25;  // Offset of the first stored field
inline constexpr uint32_t MaxRecordLength = 65534;

// Gives every stored field of Definitions its Offset, in order, from 25 on; computed fields
// are skipped and keep theirs. Returns the end of the last stored field (not rounded).
uint32_t AssignFieldOffsets(std::span<TKOLVEXFieldDefinition> Definitions);
// 25 + the sum of DataSize + 1 over the stored fields (not rounded).
uint32_t StoredFieldsEnd(std::span<const TKOLVEXFieldDefinition> Definitions);
// Rounded up to a multiple of 8.
constexpr uint32_t RoundRecordLength(uint32_t Length) { return (Length + 7u) & ~7u; }
// The record length of a table with these definitions (may exceed MaxRecordLength; the
// data file refuses such a table).
inline uint32_t RecordLengthOf(std::span<const TKOLVEXFieldDefinition> Definitions) {
  return RoundRecordLength(StoredFieldsEnd(Definitions));
}

// Header of a record buffer.
inline uint8_t GetRecordStatus(const uint8_t* Record) { return Record[RecordStatusOffset]; }
inline void SetRecordStatus(uint8_t* Record, uint8_t Status) { Record[RecordStatusOffset] = Status; }
inline int32_t GetRecordNumber(const uint8_t* Record) { return GetLEInt32(Record + RecordNumberOffset); }
inline void SetRecordNumber(uint8_t* Record, int32_t Number) {
  PutLE32(Record + RecordNumberOffset, static_cast<uint32_t>(Number));
}
inline int32_t GetRecordID(const uint8_t* Record) { return GetLEInt32(Record + RecordIDOffset); }
inline void SetRecordID(uint8_t* Record, int32_t ID) {
  PutLE32(Record + RecordIDOffset, static_cast<uint32_t>(ID));
}

// A field of a record buffer. System fields have no flag byte and are never blank.
inline bool IsFieldBlank(const uint8_t* Record, const TKOLVEXFieldDefinition& Field) {
  return !Field.IsSystemField() && Record[Field.Offset] == 0;
}
inline void SetFieldBlank(uint8_t* Record, const TKOLVEXFieldDefinition& Field, bool Blank) {
  if (!Field.IsSystemField()) Record[Field.Offset] = Blank ? 0 : 1;
}
inline const uint8_t* FieldValuePtr(const uint8_t* Record, const TKOLVEXFieldDefinition& Field) {
  return Record + Field.Offset + (Field.IsSystemField() ? 0 : 1);
}
inline uint8_t* FieldValuePtr(uint8_t* Record, const TKOLVEXFieldDefinition& Field) {
  return Record + Field.Offset + (Field.IsSystemField() ? 0 : 1);
}

// The reference a BLOB field's value holds (drawn above).
struct TKOLVEXBlobReference {
  int32_t FirstBlock = 0;
  int32_t Signature = 0;
};
inline constexpr uint16_t BlobReferenceSize = 8;
inline TKOLVEXBlobReference ReadBlobReference(const uint8_t* Value) {
  return {GetLEInt32(Value), GetLEInt32(Value + 4)};
}
inline void WriteBlobReference(uint8_t* Value, const TKOLVEXBlobReference& Reference) {
  PutLE32(Value, static_cast<uint32_t>(Reference.FirstBlock));
  PutLE32(Value + 4, static_cast<uint32_t>(Reference.Signature));
}
inline TKOLVEXBlobReference ReadBlobReference(const uint8_t* Record, const TKOLVEXFieldDefinition& Field) {
  return ReadBlobReference(FieldValuePtr(Record, Field));
}
inline void WriteBlobReference(uint8_t* Record, const TKOLVEXFieldDefinition& Field,
                               const TKOLVEXBlobReference& Reference) {
  WriteBlobReference(FieldValuePtr(Record, Field), Reference);
}

}  // namespace kolvex
