// The stored form of a field definition and the size rules of the data types.
//
// Field definition, 768 bytes, little-endian; texts are a length byte followed by at most
// the stated number of bytes, the rest of their room zero:
//
//   off  size  field                 stored
//     0     2  FieldNum              yes   (65535 = RecordID, 65534 = RecordHash)
//     2    61  FieldName (60)        yes
//    63   101  Description (100)     yes
//   164     1  DataType              yes
//   165     1  SubType               yes
//   166     2  Length                yes
//   168     1  Decimals              yes
//   169     2  DataSize              yes
//   171     1  DataDecimals          yes
//   172     2  Offset                yes
//   174     1  Required              yes
//   175     1  CharCase              yes
//   176   101  Minimum (100)         yes
//   277   101  Maximum (100)         yes
//   378   101  Default (100)         yes
//   479     1  Compression           yes
//   480     1  ExpressionField       no
//   481     4  ExpressionTokens      no    (an object reference; never written)
//   485     1  Hidden                yes
//   486   101  FieldOrigin (100)     no
//   587     2  OriginFieldNum        no
//   589     2  FieldPos              no
//   591   101  FieldDatabaseOrigin   no
//   692    76  EmptySpace            zero
//
// Invariants: the fields marked "no" are zero in a data file; DataSize and DataDecimals are
// recomputed (SetFieldDataSize, SetFieldDataDecimals) by every check before they are used.
#include "engine/core/storage/field_def.h"

#include <algorithm>
#include <cstring>

#include "engine/core/storage/field_bytes.h"
#include "engine/core/text/ansi_literals.h"
#include "engine/core/text/string_routines.h"
#include "platform/rtl/strings.h"

namespace kolvex {
namespace {

// Offsets of the stored form.
enum : size_t {
  // Each text takes one length byte plus its maximum, so FieldName at 2 ends at 2 + 1 + 60 = 63,
  // where Description begins. The numbers describe bytes already on disk, so moving one makes
  // existing definitions read back wrongly.
  kFieldNum = 0,
  kFieldName = 2,
  kDescription = 63,
  kDataType = 164,
  kSubType = 165,
  kLength = 166,
  kDecimals = 168,
  kDataSize = 169,
  kDataDecimals = 171,
  kOffset = 172,
  kRequired = 174,
  kCharCase = 175,
  kMinimum = 176,
  kMaximum = 277,
  kDefault = 378,
  kCompression = 479,
  kExpressionField = 480,
  kExpressionTokens = 481,
  kHidden = 485,
  kFieldOrigin = 486,
  kOriginFieldNum = 587,
  kFieldPos = 589,
  kFieldDatabaseOrigin = 591,
  kEmptySpace = 692,
};
// These checks tie the offsets to the maximum lengths in the header. Raising a maximum without
// moving what follows stops the build instead of letting one text run into the next field;
// Minimum, for example, must end at 176 + 1 + 100 = 277.
static_assert(kDescription == kFieldName + 1 + FieldNameMaxLength);
static_assert(kDataType == kDescription + 1 + FieldDescriptionMaxLength);
static_assert(kMaximum == kMinimum + 1 + FieldValueTextMaxLength);
static_assert(kDefault == kMaximum + 1 + FieldValueTextMaxLength);
static_assert(kCompression == kDefault + 1 + FieldValueTextMaxLength);
static_assert(kHidden == kExpressionTokens + 4);
static_assert(kOriginFieldNum == kFieldOrigin + 1 + FieldOriginMaxLength);
static_assert(kEmptySpace == kFieldDatabaseOrigin + 1 + FieldOriginMaxLength);
static_assert(kEmptySpace + 76 == FieldDefinitionSize);

// Needs room + 1 bytes at dest and leaves the bytes after the text alone, so the caller must have
// zeroed them. The room must stay below 256 for the length to fit its byte. A 61-byte name whose
// last two bytes form one character is stored as 59 bytes, since cutting at 60 would split that
// character.
void PutText(uint8_t* dest, size_t room, const std::string& text) {
  size_t n = Utf8CutLength(text.data(), text.size(), room);
  dest[0] = static_cast<uint8_t>(n);
  std::memcpy(dest + 1, text.data(), n);
}

// The clamp keeps a damaged length byte from pulling in the next field: a 200 in front of
// FieldName still yields 60 bytes. The text is built by count, so a zero byte within it does not
// end it.
std::string GetText(const uint8_t* src, size_t room) {
  size_t n = std::min<size_t>(src[0], room);
  return std::string(reinterpret_cast<const char*>(src + 1), n);
}

// The data size is passed in rather than derived through SetFieldDataSize, and members without a
// parameter keep their defaults, so a system field is not required, not hidden and has no limits.
TKOLVEXFieldDefinition MakeSystemField(uint16_t num, const char* name, uint8_t type, uint8_t sub,
                                       uint16_t length, uint16_t size, uint16_t offset) {
  TKOLVEXFieldDefinition d;
  d.FieldNum = num;
  d.FieldName = name;
  d.DataType = type;
  d.SubType = sub;
  d.Length = length;
  d.DataSize = size;
  d.Offset = offset;
  return d;
}

// Folds only the letters a to z, so the result does not depend on the locale; bytes outside that
// range must match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

// DataSize and DataDecimals go out as they stand in the definition; nothing is recomputed or
// checked here.
void WriteFieldDefinition(const TKOLVEXFieldDefinition& d, uint8_t* dest, bool MemoryFieldsToo) {
  // Must come first: the unused room of every text, the empty space, the ExpressionTokens slot and
  // any skipped in-memory fields get their zeros only from this call.
  std::memset(dest, 0, FieldDefinitionSize);
  PutLE16(dest + kFieldNum, d.FieldNum);
  PutText(dest + kFieldName, FieldNameMaxLength, d.FieldName);
  PutText(dest + kDescription, FieldDescriptionMaxLength, d.Description);
  dest[kDataType] = d.DataType;
  dest[kSubType] = d.SubType;
  PutLE16(dest + kLength, d.Length);
  dest[kDecimals] = d.Decimals;
  PutLE16(dest + kDataSize, d.DataSize);
  dest[kDataDecimals] = d.DataDecimals;
  PutLE16(dest + kOffset, d.Offset);
  dest[kRequired] = d.Required ? 1 : 0;
  dest[kCharCase] = d.CharCase;
  PutText(dest + kMinimum, FieldValueTextMaxLength, d.Minimum);
  PutText(dest + kMaximum, FieldValueTextMaxLength, d.Maximum);
  PutText(dest + kDefault, FieldValueTextMaxLength, d.Default);
  dest[kCompression] = d.Compression;
  dest[kHidden] = d.Hidden ? 1 : 0;
  // The stored form does not record whether these fields were written. Reading with the flag a
  // form written without it is harmless, as the zeros decode to the same values as the defaults.
  if (MemoryFieldsToo) {
    dest[kExpressionField] = d.ExpressionField ? 1 : 0;
    PutText(dest + kFieldOrigin, FieldOriginMaxLength, d.FieldOrigin);
    PutLE16(dest + kOriginFieldNum, d.OriginFieldNum);
    PutLE16(dest + kFieldPos, d.FieldPos);
    PutText(dest + kFieldDatabaseOrigin, FieldOriginMaxLength, d.FieldDatabaseOrigin);
  }
}

void ReadFieldDefinition(const uint8_t* src, TKOLVEXFieldDefinition& d, bool MemoryFieldsToo) {
  // Clears whatever an earlier use left behind, including the ExpressionTokens pointer, which is
  // never read from the bytes. Codes such as DataType and CharCase are then taken over without a
  // range check.
  d = TKOLVEXFieldDefinition{};
  d.FieldNum = GetLE16(src + kFieldNum);
  d.FieldName = GetText(src + kFieldName, FieldNameMaxLength);
  d.Description = GetText(src + kDescription, FieldDescriptionMaxLength);
  d.DataType = src[kDataType];
  d.SubType = src[kSubType];
  d.Length = GetLE16(src + kLength);
  d.Decimals = src[kDecimals];
  d.DataSize = GetLE16(src + kDataSize);
  d.DataDecimals = src[kDataDecimals];
  d.Offset = GetLE16(src + kOffset);
  // Any non-zero byte counts as true, so writing the definition again turns it into 1.
  d.Required = src[kRequired] != 0;
  d.CharCase = src[kCharCase];
  d.Minimum = GetText(src + kMinimum, FieldValueTextMaxLength);
  d.Maximum = GetText(src + kMaximum, FieldValueTextMaxLength);
  d.Default = GetText(src + kDefault, FieldValueTextMaxLength);
  d.Compression = src[kCompression];
  d.Hidden = src[kHidden] != 0;
  if (MemoryFieldsToo) {
    d.ExpressionField = src[kExpressionField] != 0;
    d.FieldOrigin = GetText(src + kFieldOrigin, FieldOriginMaxLength);
    d.OriginFieldNum = GetLE16(src + kOriginFieldNum);
    d.FieldPos = GetLE16(src + kFieldPos);
    d.FieldDatabaseOrigin = GetText(src + kFieldDatabaseOrigin, FieldOriginMaxLength);
  }
}

void SetFieldDataSize(TKOLVEXFieldDefinition& d) {
  switch (d.DataType) {
    case dtString:
      // Strings take one byte beyond their characters: Length 20 gives 21, or 2 * 20 + 1 = 41 for
      // two-byte strings. At the longest permitted lengths both kinds reach 513, well within 16
      // bits.
      d.DataSize = static_cast<uint16_t>(
          (d.SubType == sdtWideString ? 2u * d.Length : static_cast<unsigned>(d.Length)) + 1u);
      break;
    case dtDate:
    case dtInteger:
    case dtTime:
      d.DataSize = 4;
      break;
    // Length plays no part here; a BLOB field takes 8 bytes in the record however large its
    // content is.
    case dtBlob:
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      d.DataSize = 8;
      break;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      d.DataSize = 2;
      break;
    case dtBCD:
      d.DataSize = 34;
      break;
    // A Length of 0 therefore gives a DataSize of 0 for these types.
    default:  // bytes, var-bytes and any other code
      d.DataSize = d.Length;
      break;
  }
}

void SetFieldDataDecimals(TKOLVEXFieldDefinition& d) { d.DataDecimals = d.Decimals; }

// For the fixed-size types these values repeat those of SetFieldDataSize, so a change to one
// switch has to be made in the other.
uint16_t GetDataTypeMaxSize(uint8_t DataType, uint8_t SubType) {
  switch (DataType) {
    case dtString:
      if (SubType == sdtWideString) return 256;
      if (SubType == sdtGUID) return 39;
      // The longest string of 512 bytes plus the extra byte that SetFieldDataSize adds.
      return 513;
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return 513;
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBCD:
      return 34;
    default:
      return 0;
  }
}

// Judges the form of a single text only. It does not know whether the text is a default, minimum
// or maximum, nor does it compare it with the field's Length or with the other two texts.
bool IsValidFieldValueText(std::string_view Text, uint8_t DataType) {
  // An empty text means none is set, so it passes for every type; for a BLOB field it is the only
  // text that does.
  if (Text.empty()) return true;
  auto is = [Text](const char* keyword) { return rtl::SameText(Text, keyword); };
  switch (DataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
      return true;
    case dtDate:
      return is("CURRENT_DATE") || IsDateStr(Text);
    case dtBlob:
      return false;
    case dtBoolean:
      return IsBooleanStr(Text);
    case dtSmallInt:
      return IsSmallIntStr(Text);
    case dtInteger:
      return IsIntegerStr(Text);
    case dtFloat:
      return IsFloatStr(Text);
    case dtBCD:
      return IsCurrStr(Text);
    case dtTime:
      return is("CURRENT_TIME") || IsTimeStr(Text);
    // A date or a time alone is enough for a time stamp, as is any of the three keywords.
    case dtTimeStamp:
      return is("CURRENT_TIMESTAMP") || is("CURRENT_DATE") || is("CURRENT_TIME") || IsDateStr(Text) ||
             IsDateTimeStr(Text) || IsTimeStr(Text);
    case dtWord:
      return IsWordStr(Text);
    case dtLargeInt:
      return IsLargeIntStr(Text);
    // Type codes without a case of their own accept any text.
    default:
      return true;
  }
}

// Built once on the first call and shared by all callers, so pointers handed out by the look-ups
// below stay the same. The value lies at offset 5 and takes 4 bytes, which puts RecordHash at 5 +
// 4 = 9.
const TKOLVEXFieldDefinition& RecordIDFieldDefinition() {
  static const TKOLVEXFieldDefinition d =
      MakeSystemField(RecordIDFieldNum, RecordIDFieldName, dtInteger, sdtNone, 0, 4, 5);
  return d;
}

// Length and data size are both 16, in line with what SetFieldDataSize gives for bytes, so the
// value covers offsets 9 to 24.
const TKOLVEXFieldDefinition& RecordHashFieldDefinition() {
  static const TKOLVEXFieldDefinition d =
      MakeSystemField(RecordHashFieldNum, RecordHashFieldName, dtBytes, sdtRecordHash, 16, 16, 9);
  return d;
}

// Ordinary field numbers give null, so callers can use this to tell system fields apart. The
// result points to the shared definition and must not be freed.
const TKOLVEXFieldDefinition* SystemFieldDefinition(uint16_t FieldNum) {
  if (FieldNum == RecordIDFieldNum) return &RecordIDFieldDefinition();
  if (FieldNum == RecordHashFieldNum) return &RecordHashFieldDefinition();
  return nullptr;
}

// The whole name has to match: "RECORDID" is found, while "Record" or an empty name gives null.
const TKOLVEXFieldDefinition* FindSystemFieldDefinition(std::string_view Name) {
  if (SameNameIgnoringCase(Name, RecordIDFieldName)) return &RecordIDFieldDefinition();
  if (SameNameIgnoringCase(Name, RecordHashFieldName)) return &RecordHashFieldDefinition();
  return nullptr;
}

}  // namespace kolvex
