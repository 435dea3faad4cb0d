// The file layouts of the table formats older engines wrote (table versions 1.00 to 3.00,
// version bytes 0 to 5), read by the upgrade to 4.00 and written by the tests that make
// old tables to upgrade. All integers are little-endian; a "short string" is a length
// byte followed by its characters in a field of fixed size.
//
// Data file: a 127-byte header, the field definitions (265 bytes each for version bytes
// 0-2, 768 bytes for 3-5), then record slots 1, 2, ... of RecordLength bytes each.
//
//   Old data header (127 bytes)
//   off size  content                     off size  content
//     0    4  update stamp                 86    1  encrypted flag
//     4    4  BLOB block size              87   16  password (short string, 15)
//     8    1  version byte                103    2  language ID
//     9    4  next free record            105    2  sort ID
//    13    4  next ending record          107    2  user major version
//    17    4  last auto-increment value   109    2  user minor version
//             (also the last record ID)   111    1  (not used)
//    21    2  record length               112    4  last BLOB signature (bytes 4-5 only;
//    23    2  field count                           older: BLOB fields x records)
//    25    2  BLOB field count            116   11  (not used)
//    27    8  last updated (date-time)
//    35   51  description (short string, 50)
//
//   Old field definition
//   off size  content
//     0    2  field number
//     2   31  name (short string, 30)
//    33   51  description (short string, 50)
//    84    1  data type        85  1  sub-type        86  1  length        87  1  decimals
//   bytes 0-2 (265 bytes):  88 2 record offset, 90 1 required,
//                           92 / 143 / 194: minimum, maximum, default (short strings, 50)
//   bytes 3-5 (768 bytes):  89 1 decimals of the stored value, 90 2 record offset,
//                           92 1 required, 93 1 character case (bytes 4-5 only),
//                           94 / 145 / 196: minimum, maximum, default (short strings, 50)
//
//   Old record slot: bytes 0-8 as in 4.00 (status, free link or number, record ID), no
//   record hash; each field at its record offset: a null-flag byte and the value, except
//   auto-increment integers (value only, no flag), BCD below version byte 5 (flag and an
//   8-byte scaled decimal whose last digit counts the places) and BLOB references (flag
//   and a 4-byte byte offset into the BLOB file below version byte 4; flag, 4-byte byte
//   offset and 4-byte signature at 4; flag, block number and signature at 5).
//
// Index file: a header of 2,560 bytes (version bytes 0-2) or 4,096 bytes (3-5), then pages
// of 4,096 bytes (page n at the header size + (n - 1) x 4,096; the next-page link at byte
// 7 of a page).
//
//   off   size  content
//     0     4   update stamp
//     8     1   version byte
//    13     1   index count
//    14   ...   32 index definitions, 76 bytes each (bytes 0-2) or 120 bytes each (3-5)
//   3891    1   full-text key field count (byte 5)
//   3908   32   sixteen 2-byte full-text key field numbers (byte 5)
//   3950    4   first page of the full-text parameter chain, 0 = none (byte 5)
//   3978    1   the table has the automatic primary index on its record ID (bytes 3-5)
//
//   Old index definition        76 bytes (bytes 0-2)       120 bytes (bytes 3-5)
//   name (short string, 30)     0                          0
//   key size                    31 (1 byte)                31 (2 bytes)
//   descending                  32                         33
//   case-insensitive            33                         34
//   unique                      34                         35
//   compression                 -                          36
//   key field count             35                         37
//   16 key field numbers        36 (2 bytes each)          54 (2 bytes each)
//
// BLOB file: a 512-byte header laid out as in 4.00 (update stamp at 0, version byte at 8,
// free-chain head at 25, next ending block at 29), then blocks of the old block size with
// the 18-byte block header of 4.00. Below version byte 5 the free-chain head, the
// next-ending value and every block's previous and next links are byte offsets into the
// file (offset - 512) / block size + 1 gives the block number; 0 stays 0.
//
// Invariants the readers rely on: a short string's length byte above its room is taken as
// the room; nothing is read outside the buffer sizes given here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/text/locale.h"

namespace kolvex {

// Version bytes of the table formats.
enum : uint8_t {
  tvVersion100 = 0,
  tvVersion102 = 1,
  tvVersion104 = 2,
  tvVersion108 = 3,
  tvVersion200 = 4,
  tvVersion300 = 5,
  tvVersion400 = 6,
};

inline constexpr int32_t OldDataHeaderSize = 127;
inline constexpr int32_t OldShortFieldDefinitionSize = 265;  // version bytes 0-2
inline constexpr int32_t OldLongFieldDefinitionSize = 768;   // version bytes 3-5
inline constexpr int32_t OldShortIndexHeaderSize = 2560;     // version bytes 0-2
inline constexpr int32_t OldLongIndexHeaderSize = 4096;      // version bytes 3-5
inline constexpr int32_t OldShortIndexDefinitionSize = 76;
inline constexpr int32_t OldLongIndexDefinitionSize = 120;
inline constexpr int32_t OldIndexDefinitionsOffset = 14;
inline constexpr int32_t OldIndexPageSize = 4096;
inline constexpr int32_t OldIndexKeyFieldCount = 16;
inline constexpr int32_t OldTextKeyFieldCountOffset = 3891;
inline constexpr int32_t OldTextKeyFieldsOffset = 3908;
inline constexpr int32_t OldTextParamsPageOffset = 3950;
inline constexpr int32_t OldAutoPrimaryOffset = 3978;
inline constexpr int32_t OldPageNextOffset = 7;
inline constexpr int32_t OldBlobHeaderSize = 512;
inline constexpr int32_t OldBlobFreeHeadOffset = 25;
inline constexpr int32_t OldBlobNextEndingOffset = 29;
inline constexpr size_t OldFieldNameMaxLength = 30;
inline constexpr size_t OldTextMaxLength = 50;  // description, minimum, maximum, default
inline constexpr size_t OldPasswordMaxLength = 15;

struct TKOLVEXOldDataHeader {
  int32_t UpdateStamp = 0;
  int32_t BlobBlockSize = 0;
  uint8_t VersionNum = 0;
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 1;
  int32_t LastAutoIncID = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  double LastUpdated = 0;
  std::string Description;  // as stored (scrambled in an encrypted table)
  bool Encrypted = false;
  std::string Password;  // as stored (scrambled)
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int32_t LastBlobSignature = 0;
};

void ReadOldDataHeader(const uint8_t* Source, TKOLVEXOldDataHeader& Header);
void WriteOldDataHeader(const TKOLVEXOldDataHeader& Header, uint8_t* Dest);

// The 4.00 header an old header becomes: version 6, the engine's file signature, no
// record count, 4,096-byte index pages, the BLOB block size rounded up to a multiple of 8
// (and to at least the smallest block 4.00 knows), the last auto-increment value as the
// last record ID too, and a zero password check value. RecordLength is left 0 for the
// caller, who lays out the converted fields.
TKOLVEXDataHeader ConvertOldDataHeader(const TKOLVEXOldDataHeader& Old);

// Bytes of one old field definition of a version.
int32_t OldFieldDefinitionSize(uint8_t VersionNum);

// An old field definition: the parts a 4.00 definition takes, in Definition, and the
// parts only the conversion of records needs.
struct TKOLVEXOldFieldDefinition {
  TKOLVEXFieldDefinition Definition;  // FieldNum .. Default as stored; sizes not set
  uint16_t RecordOffset = 0;
  uint8_t StoredDecimals = 0;  // version bytes 3-5
};

void ReadOldFieldDefinition(const uint8_t* Source, uint8_t VersionNum,
                            TKOLVEXOldFieldDefinition& Definition);
void WriteOldFieldDefinition(const TKOLVEXOldFieldDefinition& Definition, uint8_t VersionNum,
                             uint8_t* Dest);

// The 4.00 definition of an old one (offset left for the caller): BLOB sub-types other
// than memo and graphic become 0, the character case exists from version byte 4 on,
// DataSize and DataDecimals are computed, no compression.
TKOLVEXFieldDefinition ConvertOldFieldDefinition(const TKOLVEXOldFieldDefinition& Old,
                                                 uint8_t VersionNum);

// Bytes a field takes in an old record slot, flag byte included.
uint16_t OldFieldStoredSize(const TKOLVEXFieldDefinition& Definition, uint8_t VersionNum);

// Index file.
int32_t OldIndexHeaderSize(uint8_t VersionNum);
int32_t OldIndexDefinitionSize(uint8_t VersionNum);

struct TKOLVEXOldIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = 0;  // version bytes 3-5
  uint8_t KeyFieldCount = 0;
  std::array<uint16_t, OldIndexKeyFieldCount> KeyFields{};
};

void ReadOldIndexDefinition(const uint8_t* Source, uint8_t VersionNum,
                            TKOLVEXOldIndexDefinition& Definition);
void WriteOldIndexDefinition(const TKOLVEXOldIndexDefinition& Definition, uint8_t VersionNum,
                             uint8_t* Dest);
// The 4.00 definition: name, key size, flags and key fields copied (compression from
// version byte 3 on), every key field descending when the index is.
TKOLVEXIndexDefinition ConvertOldIndexDefinition(const TKOLVEXOldIndexDefinition& Old,
                                                 uint8_t VersionNum);

// A byte offset of an old BLOB file as a block number; 0 and below stay 0.
int32_t OldBlobOffsetToBlock(int32_t Offset, int32_t OldBlockSize);
// The other way, for writers of old files.
int32_t OldBlobBlockToOffset(int32_t Block, int32_t OldBlockSize);

}  // namespace kolvex
