// Readers and writers of the old table layouts drawn in table_old_format.h, and the
// conversion of their headers and definitions to 4.00.
#include "engine/cursor/table/table_old_format.h"

#include <algorithm>
#include <cstring>

#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/field_bytes.h"

namespace kolvex {

namespace {

// Old data header offsets.
enum : int32_t {
  // Packed byte offsets into the 127-byte header. The one-byte version at 8 leaves the numbers
  // after it unaligned, so they are read and written through the byte helpers instead of by
  // overlaying a struct.
  kUpdateStamp = 0,
  kBlobBlockSize = 4,
  kVersion = 8,
  kNextFree = 9,
  kNextEnding = 13,
  kLastAutoInc = 17,
  kRecordLength = 21,
  kFieldCount = 23,
  kBlobFieldCount = 25,
  kLastUpdated = 27,
  kDescription = 35,
  kEncrypted = 86,
  kPassword = 87,
  kLanguageID = 103,
  kSortID = 105,
  kUserMajor = 107,
  kUserMinor = 109,
  kLastBlobSignature = 112,
};

// Room counts characters without the length byte, so a field takes Room + 1 bytes: the description
// at 35 with Room 50 ends at byte 85, just before the encrypted flag.
std::string ReadShortString(const uint8_t* Source, size_t Room) {
  const size_t length = std::min<size_t>(Source[0], Room);
  return std::string(reinterpret_cast<const char*>(Source + 1), length);
}

// Only the length byte and the text are written. The rest of the field keeps what it held, so the
// writers below clear their whole buffer first. Room has to stay below 256 for the length to fit
// its byte.
void WriteShortString(uint8_t* Dest, const std::string& Text, size_t Room) {
  const size_t length = Utf8CutLength(Text.data(), Text.size(), Room);
  Dest[0] = uint8_t(length);
  std::memcpy(Dest + 1, Text.data(), length);
}

// The size functions, readers and writers below all ask here, so that they change layout at the
// same version byte.
bool IsShortLayout(uint8_t VersionNum) { return VersionNum <= tvVersion104; }

}  // namespace

void ReadOldDataHeader(const uint8_t* S, TKOLVEXOldDataHeader& H) {
  H.UpdateStamp = GetLEInt32(S + kUpdateStamp);
  H.BlobBlockSize = GetLEInt32(S + kBlobBlockSize);
  H.VersionNum = S[kVersion];
  H.NextFreeRecord = GetLEInt32(S + kNextFree);
  H.NextEndingRecord = GetLEInt32(S + kNextEnding);
  H.LastAutoIncID = GetLEInt32(S + kLastAutoInc);
  H.RecordLength = GetLE16(S + kRecordLength);
  H.FieldCount = GetLE16(S + kFieldCount);
  H.BlobFieldCount = GetLE16(S + kBlobFieldCount);
  H.LastUpdated = GetLEDouble(S + kLastUpdated);
  H.Description = ReadShortString(S + kDescription, OldTextMaxLength);
  H.Encrypted = S[kEncrypted] != 0;
  H.Password = ReadShortString(S + kPassword, OldPasswordMaxLength);
  H.LanguageID = GetLE16(S + kLanguageID);
  H.SortID = GetLE16(S + kSortID);
  H.UserMajorVersion = GetLE16(S + kUserMajor);
  H.UserMinorVersion = GetLE16(S + kUserMinor);
  // Read for each version, though the field has this meaning only from version byte 4 on;
  // ConvertOldDataHeader ignores it for older tables.
  H.LastBlobSignature = GetLEInt32(S + kLastBlobSignature);
}

void WriteOldDataHeader(const TKOLVEXOldDataHeader& H, uint8_t* D) {
  // Zeroes the unused byte 111, the unused tail from 116 and the ends of both short strings, which
  // the lines below do not write.
  std::memset(D, 0, OldDataHeaderSize);
  PutLE32(D + kUpdateStamp, uint32_t(H.UpdateStamp));
  PutLE32(D + kBlobBlockSize, uint32_t(H.BlobBlockSize));
  D[kVersion] = H.VersionNum;
  PutLE32(D + kNextFree, uint32_t(H.NextFreeRecord));
  PutLE32(D + kNextEnding, uint32_t(H.NextEndingRecord));
  PutLE32(D + kLastAutoInc, uint32_t(H.LastAutoIncID));
  PutLE16(D + kRecordLength, H.RecordLength);
  PutLE16(D + kFieldCount, H.FieldCount);
  PutLE16(D + kBlobFieldCount, H.BlobFieldCount);
  PutLEDouble(D + kLastUpdated, H.LastUpdated);
  WriteShortString(D + kDescription, H.Description, OldTextMaxLength);
  D[kEncrypted] = H.Encrypted ? 1 : 0;
  WriteShortString(D + kPassword, H.Password, OldPasswordMaxLength);
  PutLE16(D + kLanguageID, H.LanguageID);
  PutLE16(D + kSortID, H.SortID);
  PutLE16(D + kUserMajor, H.UserMajorVersion);
  PutLE16(D + kUserMinor, H.UserMinorVersion);
  PutLE32(D + kLastBlobSignature, uint32_t(H.LastBlobSignature));
}

TKOLVEXDataHeader ConvertOldDataHeader(const TKOLVEXOldDataHeader& Old) {
  TKOLVEXDataHeader h;
  h.UpdateStamp = Old.UpdateStamp;
  h.VersionNum = DataFileVersion;
  // Taken from the running engine and not from the old file, so the engine manager must exist
  // before a header is converted.
  h.FileSignature = GetEngineManager()->Settings().SignatureDigest;
  h.NextFreeRecord = Old.NextFreeRecord;
  h.NextEndingRecord = Old.NextEndingRecord;
  h.LastRecordID = Old.LastAutoIncID;
  h.LastAutoIncID = Old.LastAutoIncID;
  h.RecordCount = 0;
  h.FieldCount = Old.FieldCount;
  h.BlobFieldCount = Old.BlobFieldCount;
  // Blocks only ever grow: a block of the old size always fits into one of the new size.
  h.BlobBlockSize = std::max((Old.BlobBlockSize + 7) & ~7, MinBlobBlockSize);
  // Without a stored value the last signature is reckoned as one per BLOB field and slot. Slots
  // count from 1, so NextEndingRecord - 1 is their number, deleted ones included: 2 BLOB fields
  // and a next ending record of 11 give 20.
  h.LastBlobSignature = Old.VersionNum >= tvVersion200
                            ? Old.LastBlobSignature
                            : int32_t(Old.BlobFieldCount) * (Old.NextEndingRecord - 1);
  h.IndexPageSize = 4096;
  h.LastUpdated = Old.LastUpdated;
  // Copied as stored, so the description of an encrypted table is still scrambled here. The old
  // password is not carried over; a caller who needs it takes it from Old.
  h.Description = Old.Description;
  h.Encrypted = Old.Encrypted;
  h.LocaleID = MakeLCID(Old.LanguageID, Old.SortID);
  h.UserMajorVersion = Old.UserMajorVersion;
  h.UserMinorVersion = Old.UserMinorVersion;
  return h;
}

// Also the distance between definitions: with version byte 2 the third field's definition starts
// at 127 + 2 x 265 = 657.
int32_t OldFieldDefinitionSize(uint8_t VersionNum) {
  return IsShortLayout(VersionNum) ? int32_t(OldShortFieldDefinitionSize) : int32_t(OldLongFieldDefinitionSize);
}

void ReadOldFieldDefinition(const uint8_t* S, uint8_t VersionNum, TKOLVEXOldFieldDefinition& F) {
  TKOLVEXFieldDefinition& d = F.Definition;
  // A reused F must not keep values of the field read before: the short layout has no character
  // case to read, so CharCase stays at the default set here.
  d = TKOLVEXFieldDefinition();
  d.FieldNum = GetLE16(S);
  d.FieldName = ReadShortString(S + 2, OldFieldNameMaxLength);
  d.Description = ReadShortString(S + 33, OldTextMaxLength);
  d.DataType = S[84];
  d.SubType = S[85];
  d.Length = S[86];
  d.Decimals = S[87];
  // Start of the minimum text. The three texts follow at steps of 51 bytes, a length byte and 50
  // characters, in both layouts, so only this start differs.
  int32_t texts;
  if (IsShortLayout(VersionNum)) {
    F.RecordOffset = GetLE16(S + 88);
    F.StoredDecimals = 0;
    d.Required = S[90] != 0;
    texts = 92;
  } else {
    F.StoredDecimals = S[89];
    F.RecordOffset = GetLE16(S + 90);
    d.Required = S[92] != 0;
    // Version byte 3 shares the long layout but has no character case, so whatever byte 93 holds
    // there is not taken over.
    d.CharCase = VersionNum >= tvVersion200 ? S[93] : uint8_t(ccNormal);
    texts = 94;
  }
  d.Minimum = ReadShortString(S + texts, OldTextMaxLength);
  d.Maximum = ReadShortString(S + texts + 51, OldTextMaxLength);
  d.Default = ReadShortString(S + texts + 102, OldTextMaxLength);
}

void WriteOldFieldDefinition(const TKOLVEXOldFieldDefinition& F, uint8_t VersionNum, uint8_t* D) {
  const TKOLVEXFieldDefinition& d = F.Definition;
  // D needs room for a whole definition of this version. Byte 93 stays zero for version byte 3, as
  // it is not written below.
  std::memset(D, 0, size_t(OldFieldDefinitionSize(VersionNum)));
  PutLE16(D, d.FieldNum);
  WriteShortString(D + 2, d.FieldName, OldFieldNameMaxLength);
  WriteShortString(D + 33, d.Description, OldTextMaxLength);
  D[84] = d.DataType;
  D[85] = d.SubType;
  // Both old layouts have a single byte for the length, so it must not exceed 255.
  D[86] = uint8_t(d.Length);
  D[87] = d.Decimals;
  int32_t texts;
  if (IsShortLayout(VersionNum)) {
    PutLE16(D + 88, F.RecordOffset);
    D[90] = d.Required ? 1 : 0;
    texts = 92;
  } else {
    D[89] = F.StoredDecimals;
    PutLE16(D + 90, F.RecordOffset);
    D[92] = d.Required ? 1 : 0;
    if (VersionNum >= tvVersion200) D[93] = d.CharCase;
    texts = 94;
  }
  WriteShortString(D + texts, d.Minimum, OldTextMaxLength);
  WriteShortString(D + texts + 51, d.Maximum, OldTextMaxLength);
  WriteShortString(D + texts + 102, d.Default, OldTextMaxLength);
}

TKOLVEXFieldDefinition ConvertOldFieldDefinition(const TKOLVEXOldFieldDefinition& Old,
                                                 uint8_t VersionNum) {
  TKOLVEXFieldDefinition d = Old.Definition;
  if (d.DataType == dtBlob && d.SubType != sdtNone && d.SubType != sdtMemo &&
      d.SubType != sdtGraphic)
    d.SubType = sdtNone;
  // Repeats the reader's rule for definitions that did not come through ReadOldFieldDefinition.
  if (VersionNum < tvVersion200) d.CharCase = ccNormal;
  d.Compression = 0;
  d.Offset = 0;
  // Computed after the sub-type has its final value.
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
  return d;
}

// DataSize must be set before the call. The first three cases are those that differ from a flag
// byte plus DataSize; a BLOB from version byte 4 on falls through to the last line.
uint16_t OldFieldStoredSize(const TKOLVEXFieldDefinition& d, uint8_t VersionNum) {
  if (d.DataType == dtInteger && d.SubType == sdtAutoInc) return d.DataSize;
  if (d.DataType == dtBCD && VersionNum < tvVersion300) return 1 + 8;
  if (d.DataType == dtBlob && VersionNum < tvVersion200) return 1 + 4;
  return uint16_t(d.DataSize + 1);
}

// The 32 definitions from offset 14 end at 14 + 32 x 76 = 2,446 or 14 + 32 x 120 = 3,854, so they
// fit the header and, in the long layout, stay below the full-text fields at 3,891.
int32_t OldIndexHeaderSize(uint8_t VersionNum) {
  return IsShortLayout(VersionNum) ? OldShortIndexHeaderSize : OldLongIndexHeaderSize;
}

int32_t OldIndexDefinitionSize(uint8_t VersionNum) {
  return IsShortLayout(VersionNum) ? OldShortIndexDefinitionSize : OldLongIndexDefinitionSize;
}

void ReadOldIndexDefinition(const uint8_t* S, uint8_t VersionNum, TKOLVEXOldIndexDefinition& I) {
  // Leaves the compression type at 0 for the short layout, which does not store one.
  I = TKOLVEXOldIndexDefinition();
  I.IndexName = ReadShortString(S, OldFieldNameMaxLength);
  int32_t fields;
  if (IsShortLayout(VersionNum)) {
    I.KeySize = S[31];
    I.KeyDescending = S[32] != 0;
    I.KeyCaseInsensitive = S[33] != 0;
    I.KeyUnique = S[34] != 0;
    I.KeyFieldCount = S[35];
    fields = 36;
  } else {
    I.KeySize = GetLE16(S + 31);
    I.KeyDescending = S[33] != 0;
    I.KeyCaseInsensitive = S[34] != 0;
    I.KeyUnique = S[35] != 0;
    I.KeyCompressionType = S[36];
    I.KeyFieldCount = S[37];
    fields = 54;
  }
  // All 16 entries are read whatever KeyFieldCount says. Their 32 bytes end at 68 of 76 or at 86
  // of 120, within the definition.
  for (int32_t i = 0; i < OldIndexKeyFieldCount; ++i) I.KeyFields[i] = GetLE16(S + fields + 2 * i);
}

void WriteOldIndexDefinition(const TKOLVEXOldIndexDefinition& I, uint8_t VersionNum, uint8_t* D) {
  std::memset(D, 0, size_t(OldIndexDefinitionSize(VersionNum)));
  WriteShortString(D, I.IndexName, OldFieldNameMaxLength);
  int32_t fields;
  if (IsShortLayout(VersionNum)) {
    // One byte in the short layout, two in the long one, so a key size for version bytes 0-2 must
    // not exceed 255.
    D[31] = uint8_t(I.KeySize);
    D[32] = I.KeyDescending ? 1 : 0;
    D[33] = I.KeyCaseInsensitive ? 1 : 0;
    D[34] = I.KeyUnique ? 1 : 0;
    D[35] = I.KeyFieldCount;
    fields = 36;
  } else {
    PutLE16(D + 31, I.KeySize);
    D[33] = I.KeyDescending ? 1 : 0;
    D[34] = I.KeyCaseInsensitive ? 1 : 0;
    D[35] = I.KeyUnique ? 1 : 0;
    D[36] = I.KeyCompressionType;
    D[37] = I.KeyFieldCount;
    fields = 54;
  }
  for (int32_t i = 0; i < OldIndexKeyFieldCount; ++i) PutLE16(D + fields + 2 * i, I.KeyFields[i]);
}

TKOLVEXIndexDefinition ConvertOldIndexDefinition(const TKOLVEXOldIndexDefinition& Old,
                                                 uint8_t VersionNum) {
  TKOLVEXIndexDefinition d;
  d.IndexName = Old.IndexName;
  d.KeySize = Old.KeySize;
  d.KeyDescending = Old.KeyDescending;
  d.KeyCaseInsensitive = Old.KeyCaseInsensitive;
  d.KeyUnique = Old.KeyUnique;
  d.KeyCompressionType = VersionNum >= tvVersion108 ? Old.KeyCompressionType : uint8_t(icNone);
  d.KeyFieldCount = Old.KeyFieldCount;
  for (int32_t i = 0; i < OldIndexKeyFieldCount; ++i) {
    d.KeyFields[i] = Old.KeyFields[i];
    // The old format has one direction for the whole index. Key field number 0 marks an unused
    // entry, which stays ascending: a descending index on fields 3 and 1 sets the first two flags
    // only.
    d.KeyDescendingFields[i] = Old.KeyDescending && Old.KeyFields[i] != 0;
  }
  return d;
}

// OldBlockSize is the size in the old header, not the rounded one of the converted header: with
// blocks of 100 bytes offset 712 is block 200 / 100 + 1 = 3, while 104 would give 2.
int32_t OldBlobOffsetToBlock(int32_t Offset, int32_t OldBlockSize) {
  if (Offset <= 0 || OldBlockSize <= 0) return 0;
  return (Offset - OldBlobHeaderSize) / OldBlockSize + 1;
}

// Block 3 of 64-byte blocks starts at 512 + 2 x 64 = 640. Block 0, the end of a chain, stays 0
// instead of becoming an offset before the first block.
int32_t OldBlobBlockToOffset(int32_t Block, int32_t OldBlockSize) {
  if (Block <= 0) return 0;
  return OldBlobHeaderSize + (Block - 1) * OldBlockSize;
}

}  // namespace kolvex
