// The data header's check (raising on the first finding) and its repair (logging every
// finding and, unless only verifying, mending it). Both walk the field definitions with
// the running offset 25, + DataSize + 1 per field, and compare the slot area of the file
// with the record length computed from the definitions: never with the stored one, which
// may be the damage.
#include <algorithm>
#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/names.h"

namespace kolvex {
namespace {

// These types carry a Length of their own; on any other type a Length other than 0 is a finding in
// both walks.
bool IsSizedType(uint8_t DataType) {
  return DataType == dtString || DataType == dtBytes || DataType == dtVarBytes;
}

uint16_t MaxLengthOf(const TKOLVEXFieldDefinition& d) {
  return d.SubType == sdtWideString ? MaxWideStringLength : MaxStringLength;
}

std::string CutText(const std::string& Text, size_t Max) {
  return Text.substr(0, Utf8CutLength(Text.data(), Text.size(), Max));
}

}  // namespace

// Counts whole slots only: with 72-byte slots an area of 215 bytes gives 2. A file shorter than
// its header gives 0, and so does a stored record length of 0, which has to be ruled out before it
// becomes the divisor.
int64_t TKOLVEXDataFile::SlotsOnDisk() {
  if (FHeader.RecordLength == 0) return 0;
  return std::max<int64_t>(0, GetSize() - HeaderLength()) / FHeader.RecordLength;
}

// Later steps lean on earlier ones having passed: SlotsOnDisk divides by the stored record length,
// which by then is known to equal the computed one. The walk also refreshes derived values in the
// definitions, so it is not purely a read.
void TKOLVEXDataFile::CheckHeader() {
  // Locale 0 needs no installed locale. RepairHeader does not look at the locale, so a table
  // refused here can still verify as valid there.
  if (FHeader.LocaleID != 0 && !IsLocaleInstalled(FHeader.LocaleID))
    RaiseHeaderError(KOLVEX_CANNOTLOADLDDRV);
  uint32_t offset = RecordHeaderSize;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    TKOLVEXFieldDefinition& d = *FFieldDefinitions[i];
    // DataSize has to be refreshed before the walk uses it, because the offset expected of the
    // next field is built from it.
    SetFieldDataSize(d);
    SetFieldDataDecimals(d);
    // The test for an empty name comes first, since the one after it reads the first character.
    bool bad = d.FieldName.empty() || !IsIdentStartChar(d.FieldName[0]) ||
               d.FieldName.size() > FieldNameMaxLength;
    for (size_t j = 0; j < FFieldDefinitions.size() && !bad; ++j) {
      if (j == i) continue;
      const TKOLVEXFieldDefinition& other = *FFieldDefinitions[j];
      bad = other.FieldNum == d.FieldNum || SameTextIgnoreCase(TrimName(other.FieldName), d.FieldName);
    }
    bad = bad || d.DataType == dtUnknown;
    if (IsSizedType(d.DataType))
      bad = bad || d.Length > MaxLengthOf(d);
    else
      bad = bad || d.Length != 0;
    bad = bad || !IsValidFieldValueText(d.Default, d.DataType) ||
          !IsValidFieldValueText(d.Minimum, d.DataType) ||
          !IsValidFieldValueText(d.Maximum, d.DataType);
    bad = bad || (d.Decimals != 0 && d.DataType != dtBCD);
    // With 25 as the start, an integer field of 4 bytes must lie at 25 and the field after it at
    // 25 + 4 + 1 = 30. Numbers must run 1, 2, 3 in the order of the definitions.
    bad = bad || d.Offset != offset || d.FieldNum != i + 1;
    if (bad) RaiseHeaderError(KOLVEX_HEADERCORRUPT);
    offset += uint32_t(d.DataSize) + 1;
  }
  const uint32_t length = RoundRecordLength(offset);
  if (FHeader.RecordLength != length) RaiseHeaderError(KOLVEX_HEADERCORRUPT);
  const int64_t slotBytes = std::max<int64_t>(0, GetSize() - HeaderLength());
  if (slotBytes % length != 0) RaiseHeaderError(KOLVEX_HEADERCORRUPT);
  const int64_t slots = SlotsOnDisk();
  // NextEndingRecord is the number after the last slot, so a table without slots holds 1 and one
  // with three slots holds 4.
  if (FHeader.NextEndingRecord != slots + 1) RaiseHeaderError(KOLVEX_HEADERCORRUPT);
  if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > slots)
    RaiseHeaderError(KOLVEX_HEADERCORRUPT);
}

// Returns true only when nothing was found, so a run that mended everything still returns false.
// Apart from cutting the file, mending changes memory only: the caller has to write the header and
// the definitions afterwards.
bool TKOLVEXDataFile::RepairHeader(TKOLVEXCacheCursor& Cursor, bool VerifyOnly) {
  bool valid = true;
  // Logs a finding; Tail ends the message as verified, FixedTail as mended.
  auto report = [&](const std::string& Text, const std::string& Tail, const std::string& FixedTail) {
    valid = false;
    Cursor.DoLog(Text + (VerifyOnly ? Tail : FixedTail));
  };
  const std::string inHeader = " in table header";
  const std::string fixed = " in table header, error fixed";

  uint32_t offset = RecordHeaderSize;
  uint16_t blobFields = 0;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    TKOLVEXFieldDefinition& d = *FFieldDefinitions[i];
    SetFieldDataSize(d);
    SetFieldDataDecimals(d);
    // A copy, because the mends below change d.FieldName while the remaining name checks must
    // still judge the name as it was found.
    const std::string reached = d.FieldName;  // the name checks look at this one
    const std::string shown = CutText(reached, FieldNameMaxLength);
    const std::string number = std::to_string(d.FieldNum);

    if (reached.empty()) {
      report("Invalid field name (blank) for field # " + number, inHeader, fixed);
      if (!VerifyOnly) d.FieldName = "Repaired_Fld" + number;
    } else {
      if (!IsIdentStartChar(reached[0])) {
        report("Invalid field name (first character) for field " + shown, inHeader, fixed);
        if (!VerifyOnly) d.FieldName = CutText("_" + d.FieldName, FieldNameMaxLength);
      }
      if (reached.size() > FieldNameMaxLength) {
        report("Invalid field name (too long) for field " + shown, inHeader, fixed);
        if (!VerifyOnly) d.FieldName = CutText(d.FieldName, FieldNameMaxLength);
      }
      // Fields before this one may already be renamed. Of two equal names the first gets the new
      // name, and the second then no longer finds a twin; when only verifying, both are reported.
      bool duplicate = false;
      for (size_t j = 0; j < FFieldDefinitions.size() && !duplicate; ++j)
        duplicate = j != i && SameTextIgnoreCase(TrimName(FFieldDefinitions[j]->FieldName), reached);
      if (duplicate) {
        report("Invalid field name (duplicate) for field " + shown, inHeader, fixed);
        // The number in front keeps the names apart; "_" before it keeps the name one
        // the check accepts.
        if (!VerifyOnly) d.FieldName = CutText("_" + number + d.FieldName, FieldNameMaxLength);
      }
    }
    const std::string name = CutText(d.FieldName, FieldNameMaxLength);

    if (d.DataType == dtUnknown)
      report("Invalid field data type (Unknown) for field " + name, inHeader,
             " in table header, error cannot be fixed");
    if (IsSizedType(d.DataType)) {
      const uint16_t limit = MaxLengthOf(d);
      const std::string text = "Invalid field length for field " + name + " in table header (" +
                               std::to_string(d.Length);
      if (d.Length > limit) {
        report(text, ")", "), error fixed");
        if (!VerifyOnly) {
          d.Length = limit;
          // Without the new DataSize the offsets of all later fields would be computed from the
          // length just replaced. Those fields may then be reported for their offsets as well.
          SetFieldDataSize(d);
        }
      } else if (d.Length == 0) {
        report(text, ")", "), error cannot be fixed");
      }
    } else if (d.Length != 0) {
      report("Invalid field length for field " + name, inHeader, fixed);
      if (!VerifyOnly) {
        d.Length = 0;
        SetFieldDataSize(d);
      }
    }
    struct ValueText {
      std::string* text;
      const char* what;
    };
    for (const ValueText& v : {ValueText{&d.Default, "default"}, ValueText{&d.Minimum, "minimum"},
                               ValueText{&d.Maximum, "maximum"}}) {
      if (IsValidFieldValueText(*v.text, d.DataType)) continue;
      report(std::string("Invalid ") + v.what + " value for field " + name, inHeader, fixed);
      if (!VerifyOnly) v.text->clear();
    }
    if (d.Decimals != 0 && d.DataType != dtBCD) {
      report("Invalid field decimals for field " + name, inHeader, fixed);
      if (!VerifyOnly) {
        d.Decimals = 0;
        SetFieldDataDecimals(d);
      }
    }
    if (d.Offset != offset) {
      report("Invalid field offset for field " + name, inHeader, fixed);
      if (!VerifyOnly) d.Offset = uint16_t(offset);
    }
    if (d.FieldNum != i + 1) {
      report("Invalid field number for field " + name, inHeader, fixed);
      if (!VerifyOnly) d.FieldNum = uint16_t(i + 1);
    }
    if (d.DataType == dtBlob) ++blobFields;
    offset += uint32_t(d.DataSize) + 1;
  }

  // At least 25 even without fields, so the divisions below cannot meet a zero, whatever length
  // the header stores.
  const uint32_t length = RoundRecordLength(offset);
  if (FHeader.RecordLength != length) {
    report("Invalid physical record length in table header", "", ", error fixed");
    if (!VerifyOnly) FHeader.RecordLength = uint16_t(std::min<uint32_t>(length, MaxRecordLength));
  }
  // The slot area is measured in computed slots; a stored length may be the damage.
  int64_t size = GetSize();
  const int64_t header = HeaderLength();
  // Three 72-byte slots short of one byte are 215 bytes, which leaves a remainder of 71: the
  // broken third slot is cut away and two stay.
  const int64_t remainder = std::max<int64_t>(0, size - header) % length;
  if (size > header && remainder != 0) {
    report("Physical records not aligned on even record size boundaries", "", ", error fixed");
    if (!VerifyOnly) {
      // The file is cut at once. The local size has to follow, or the slot count below would be
      // taken from the old end.
      TruncateAt(size - remainder);
      size -= remainder;
    }
  }
  const int64_t slots = std::max<int64_t>(0, size - header) / length;
  if (FHeader.NextEndingRecord != slots + 1) {
    report("Physical record count not correct", "", ", error fixed");
    if (!VerifyOnly) FHeader.NextEndingRecord = int32_t(slots + 1);
  }
  // 0 stands for an empty free chain, and a slot number beyond the last slot cannot be followed.
  if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > slots) {
    report("Invalid next free record pointer", "", ", error fixed");
    if (!VerifyOnly) FHeader.NextFreeRecord = 0;
  }
  if (FHeader.BlobFieldCount != blobFields) {
    report("Invalid BLOB field count in table header", "", ", error fixed");
    if (!VerifyOnly) FHeader.BlobFieldCount = blobFields;
  }
  // Done even when nothing was found, so a repair always leaves the header and the definitions
  // marked for writing.
  if (!VerifyOnly) {
    FHeader.VersionNum = DataFileVersion;
    FHeader.NextFreeRecord = 0;  // the table repair rebuilds the free chain
    MarkHeaderDirty();
    FFieldsAreDirty = true;
  }
  return valid;
}

}  // namespace kolvex
