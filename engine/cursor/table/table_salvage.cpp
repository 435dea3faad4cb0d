/*
 * Works on a table's files as plain bytes, without opening the table through a cursor. The salvage
 * reads a template and the damaged data file whole into memory, settles which field definitions
 * the slots were written with, copies the slots behind a new header and only then replaces files.
 * The inspection calls share one header check and take the slot or page positions from that
 * header. File names are resolved without regard to letter case, and no state is kept between
 * calls, so a caller sees the files as they are on disk at that moment.
 */
#include "engine/cursor/table/table_salvage.h"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/core/os/os_files.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/index_page_format.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/names.h"

namespace kolvex {

namespace {

namespace fs = std::filesystem;

std::string SalvageLower(std::string S) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char gives for bytes above 127 where char is signed.
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return S;
}

// The file of Folder named Table + Extension in any letter case; the plain name when
// there is none.
fs::path SalvageFileOf(const std::string& Folder, const std::string& Table, const std::string& Extension) {
  const std::string wanted = SalvageLower(Table + Extension);
  std::error_code ec;
  // The error_code overloads keep a folder that cannot be listed from throwing: the loop ends and
  // the plain name below is returned, so the failure shows up later as a file that cannot be read.
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    if (SalvageLower(it->path().filename().string()) == wanted) return it->path();
  return fs::path(Folder) / (Table + Extension);
}

// A file that cannot be opened reads as empty, the same as one of no bytes. Callers therefore test
// sizes, not existence, and a lost data file is salvaged just like an emptied one.
std::vector<uint8_t> SalvageRead(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes to a temporary file beside the target and renames it over the target at the end, so a
// failed write leaves the old file whole. Being in the same folder, the rename does not have to
// cross file systems.
void SalvageWrite(const fs::path& File, const std::vector<uint8_t>& Bytes) {
  const fs::path temp = File.string() + ".salvage";
  {
    // The inner block closes the stream before the rename; Windows does not rename a file that is
    // still open this way.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    // Flushed before the test, since a full disk may show only when the buffered bytes go out.
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("cannot write " + File.string());
    }
  }
  // Put in the table's place: it takes the access the year's tables have.
  OSTakeFolderAccess(temp.string());
  fs::rename(temp, File);
}

// The field definitions Damaged holds after its header, read while they are whole (each
// numbered by its place, named, of a known type); empty unless they are at least the
// Count definitions of Model and begin with them, name by name and type by type.
std::vector<TKOLVEXFieldDefinition> SalvageOwnDefinitions(const std::vector<uint8_t>& Damaged,
                                                          const std::vector<uint8_t>& Model, uint16_t Count) {
  std::vector<TKOLVEXFieldDefinition> own;
  // No field count is at hand here, so the definitions are taken in blocks of 768 bytes until one
  // fails the tests below. That block is usually the start of the record slots, whose bytes are
  // not a definition numbered one higher than the last.
  for (size_t at = DataHeaderSize; at + 768 <= Damaged.size() && own.size() < size_t(MaxFieldCount); at += 768) {
    TKOLVEXFieldDefinition d;
    ReadFieldDefinition(Damaged.data() + at, d);
    if (d.FieldNum != own.size() + 1 || d.FieldName.empty() || GetDataTypeMaxSize(d.DataType, d.SubType) == 0) break;
    // The record length is later worked out from these definitions, so the data size must be set
    // before the definition is kept.
    SetFieldDataSize(d);
    own.push_back(d);
  }
  // With a template of ID and Name, a table holding ID, Name and Age gives three definitions; one
  // where only ID can be read gives none, and the template's are used.
  if (own.size() < Count) return {};
  for (uint16_t i = 0; i < Count; ++i) {
    TKOLVEXFieldDefinition m;
    ReadFieldDefinition(Model.data() + DataHeaderSize + 768u * i, m);
    if (SalvageLower(m.FieldName) != SalvageLower(own[i].FieldName) || m.DataType != own[i].DataType ||
        m.Length != own[i].Length)
      return {};
  }
  return own;
}

}  // namespace

// Everything up to the first SalvageWrite happens in memory, so a refused template or records that
// do not fit leave the folder as it was. After that the data file, the index file and, if missing,
// the BLOB file are written in this order.
TKOLVEXSalvageResult SalvageTableFiles(const std::string& TemplateFolder, const std::string& Folder,
                                       const std::string& Table) {
  const TKOLVEXEngineSettings& settings = GetEngineSettings();
  const std::vector<uint8_t> model = SalvageRead(SalvageFileOf(TemplateFolder, Table, settings.DataExtension));
  // A missing template file also ends here, because it reads as empty.
  if (model.size() < size_t(DataHeaderSize)) throw std::runtime_error("no template of table " + Table);
  TKOLVEXDataHeader header;
  ReadDataHeader(model.data(), header);
  const size_t start = size_t(DataHeaderSize) + 768u * header.FieldCount;
  // The zero length is refused because the slot count below divides by it, and the size test makes
  // sure all definitions of the template can be copied.
  if (header.VersionNum != DataFileVersion || header.Encrypted || header.RecordLength == 0 ||
      model.size() < start)
    throw std::runtime_error("the template of table " + Table + " is no plain table");

  const fs::path dataFile = SalvageFileOf(Folder, Table, settings.DataExtension);
  const std::vector<uint8_t> damaged = SalvageRead(dataFile);
  TKOLVEXSalvageResult result;
  // The definitions the table's records were written with: its own when they are whole
  // and begin with the template's fields (a table the program widened later keeps its
  // added fields), else the template's.
  std::vector<uint8_t> definitions(model.begin() + DataHeaderSize, model.begin() + std::ptrdiff_t(start));
  const std::vector<TKOLVEXFieldDefinition> own = SalvageOwnDefinitions(damaged, model, header.FieldCount);
  if (!own.empty()) {
    // The record length and BLOB count are worked out anew from the definitions, because the
    // damaged file's own header is not consulted. A copy is used since assigning offsets changes
    // the fields.
    std::vector<TKOLVEXFieldDefinition> fields = own;
    const uint32_t length = RoundRecordLength(AssignFieldOffsets(fields));
    uint16_t blobs = 0;
    for (const TKOLVEXFieldDefinition& f : fields) blobs += f.DataType == dtBlob ? 1 : 0;
    definitions.assign(damaged.begin() + DataHeaderSize,
                       damaged.begin() + DataHeaderSize + std::ptrdiff_t(768 * fields.size()));
    header.FieldCount = uint16_t(fields.size());
    header.RecordLength = uint16_t(length);
    header.BlobFieldCount = blobs;
    // Set because the field definitions could be used; the header bytes in front of them may still
    // be overwritten.
    result.HeaderReadable = true;
  }
  const size_t slotStart = size_t(DataHeaderSize) + definitions.size();
  // The slots sit where those definitions put them.
  const size_t length = header.RecordLength;
  // A file that ends before the slots begin counts as having no slot area; the plain subtraction
  // would wrap around to a huge size.
  const size_t area = damaged.size() > slotStart ? damaged.size() - slotStart : 0;
  // An area of 1000 bytes with records of 64 gives 15 slots and 40 bytes dropped.
  result.Slots = int32_t(area / length);
  result.BytesDropped = int64_t(area % length);

  std::vector<uint8_t> out(model.begin(), model.begin() + DataHeaderSize);
  out.insert(out.end(), definitions.begin(), definitions.end());
  out.reserve(slotStart + size_t(result.Slots) * length);
  int32_t lastID = 0, strangers = 0;
  for (int32_t n = 0; n < result.Slots; ++n) {
    const uint8_t* slot = damaged.data() + slotStart + size_t(n) * length;
    out.insert(out.end(), slot, slot + length);
    // Changes go to the copy in the new file's bytes. The pointer is taken after the insert, as an
    // insert that moved the buffer would leave an earlier one dangling.
    uint8_t* copy = out.data() + out.size() - length;
    if (copy[RecordStatusOffset] == rsLive) {
      ++result.LiveSlots;
      // A live slot holds its own number: slots read with a layout that is not theirs
      // do not.
      if (GetLEInt32(copy + RecordNumberOffset) != n + 1) ++strangers;
      lastID = std::max(lastID, GetLEInt32(copy + RecordIDOffset));
    } else {
      // Anything not plainly live is free room: the repair lays the free chain again.
      copy[RecordStatusOffset] = rsDeleted;
      PutLE32(copy + RecordNumberOffset, 0);
    }
  }
  // Up to half of the live slots may carry a wrong number, so scattered damage is left to the
  // repair. Of 30 live slots, 15 strangers pass and 16 are refused, before any file is changed.
  if (result.LiveSlots > 0 && strangers * 2 > result.LiveSlots)
    throw std::runtime_error("the records of table " + Table + " do not fit its definition");
  header.NextFreeRecord = 0;
  // The first number after the last slot: 30 slots give 31, from which CountDataSlots gets 30
  // again.
  header.NextEndingRecord = result.Slots + 1;
  header.RecordCount = result.LiveSlots;
  header.LastRecordID = std::max(header.LastRecordID, lastID);
  header.LastAutoIncID = std::max(header.LastAutoIncID, lastID);
  // Signatures of BLOBs the table keeps were given up to an unknown number: the largest
  // one leaves none of them taken again.
  if (header.BlobFieldCount > 0) header.LastBlobSignature = std::max(header.LastBlobSignature, 1 << 30);
  // Written last because the counts and highest IDs are known only after the loop. It goes over
  // the template header copied to the front of the buffer.
  WriteDataHeader(header, out.data());
  SalvageWrite(dataFile, out);

  // The old index belongs to the old header: the template's empty one, with the table's
  // own index definitions, takes its place.
  const fs::path indexFile = SalvageFileOf(Folder, Table, settings.IndexExtension);
  SalvageWrite(indexFile, SalvageRead(SalvageFileOf(TemplateFolder, Table, settings.IndexExtension)));
  const fs::path blobFile = SalvageFileOf(Folder, Table, settings.BlobExtension);
  const fs::path modelBlob = SalvageFileOf(TemplateFolder, Table, settings.BlobExtension);
  std::error_code ec;
  // An existing BLOB file is not touched, since the salvaged records still refer to their values
  // in it.
  if (!fs::exists(blobFile, ec) && fs::exists(modelBlob, ec)) SalvageWrite(blobFile, SalvageRead(modelBlob));
  return result;
}

namespace {

// The header of Bytes when it is one of this engine's plain tables with sizes that fit.
bool SalvageHeaderOf(const std::vector<uint8_t>& Bytes, TKOLVEXDataHeader& Header, size_t& Start) {
  if (Bytes.size() < size_t(DataHeaderSize)) return false;
  ReadDataHeader(Bytes.data(), Header);
  Start = size_t(DataHeaderSize) + 768u * Header.FieldCount;
  // These tests carry the callers' arithmetic: a record length of at least 32 allows dividing by
  // it, an ending record of at least 1 keeps the named count from going negative, and the size
  // test lets the definitions be read.
  return Header.VersionNum == DataFileVersion && !Header.Encrypted && Header.RecordLength >= 32 &&
         Header.RecordLength % 8 == 0 && Header.FieldCount > 0 && Header.NextEndingRecord >= 1 &&
         Bytes.size() >= Start;
}

}  // namespace

TKOLVEXDataSlots CountDataSlots(const std::string& Folder, const std::string& Table) {
  const std::vector<uint8_t> bytes = SalvageRead(SalvageFileOf(Folder, Table, GetEngineSettings().DataExtension));
  TKOLVEXDataSlots slots;
  TKOLVEXDataHeader header;
  size_t start = 0;
  if (!SalvageHeaderOf(bytes, header, start)) return slots;
  slots.HeaderReadable = true;
  slots.Named = header.NextEndingRecord - 1;
  // The division leaves out a cut last slot: a file of 30 slots that lost its final byte counts
  // 29.
  slots.OnDisk = int64_t((bytes.size() - start) / header.RecordLength);
  return slots;
}

std::string ReadStoredSlot(const std::string& Folder, const std::string& Table, int32_t Number) {
  const std::vector<uint8_t> bytes = SalvageRead(SalvageFileOf(Folder, Table, GetEngineSettings().DataExtension));
  TKOLVEXDataHeader header;
  size_t start = 0;
  if (Number < 1 || !SalvageHeaderOf(bytes, header, start)) return "";
  // Slots count from 1, so slot 7 begins six record lengths after the first. The slot's status is
  // not looked at, so a deleted one is returned as well.
  const size_t at = start + size_t(Number - 1) * header.RecordLength;
  if (at + header.RecordLength > bytes.size()) return "";
  return std::string(reinterpret_cast<const char*>(bytes.data()) + at, header.RecordLength);
}

std::vector<TKOLVEXIndexedKey> ReadPrimaryIndexKeys(const std::string& IndexFolder, const std::string& DefinitionFolder,
                                                    const std::string& Table, size_t MaxKeys) {
  return ReadIndexKeys(IndexFolder, DefinitionFolder, Table, "", MaxKeys);
}

std::vector<TKOLVEXIndexedKey> ReadIndexKeys(const std::string& IndexFolder, const std::string& DefinitionFolder,
                                             const std::string& Table, const std::string& IndexName, size_t MaxKeys) {
  const TKOLVEXEngineSettings& settings = GetEngineSettings();
  std::vector<TKOLVEXIndexedKey> keys;
  const std::vector<uint8_t> data = SalvageRead(SalvageFileOf(DefinitionFolder, Table, settings.DataExtension));
  TKOLVEXDataHeader header;
  size_t start = 0;
  if (!SalvageHeaderOf(data, header, start) || header.IndexPageSize < 1024 || header.IndexPageSize > 16384)
    return keys;
  std::vector<TKOLVEXFieldDefinition> fields(header.FieldCount);
  for (uint16_t i = 0; i < header.FieldCount; ++i) {
    ReadFieldDefinition(data.data() + DataHeaderSize + 768u * i, fields[i]);
    SetFieldDataSize(fields[i]);
  }
  const std::vector<uint8_t> index = SalvageRead(SalvageFileOf(IndexFolder, Table, settings.IndexExtension));
  const size_t pagesAt = size_t(IndexPagesOffset), pageSize = size_t(header.IndexPageSize);
  if (index.size() < pagesAt + pageSize) return keys;
  // The index's place among the definitions: 0 the primary, else the secondary of that name.
  TKOLVEXIndexDefinition primary;
  int position = -1;
  // The loop stops at the match, so the definition variable still holds the index that was asked
  // for, also when that is a secondary one. A key size of zero marks a position without an index.
  for (int i = 0; i < IndexPositionCount && position < 0; ++i) {
    ReadIndexDefinition(index.data() + IndexDefinitionsOffset + size_t(i) * IndexDefinitionSize, primary);
    if (IndexName.empty() ? i == 0 : (i > 0 && primary.KeySize != 0 && SameTextIgnoreCase(primary.IndexName, IndexName)))
      position = i;
  }
  if (position < 0) return keys;
  if ((position == 0 && IsAutoPrimaryIndex(primary)) || primary.KeySize == 0 || primary.KeyFieldCount == 0) return keys;
  TKOLVEXIndexHeader indexHeader;
  ReadIndexHeader(index.data(), indexHeader);
  // Where each key field lies in the key: a null flag and its value bytes.
  std::vector<std::pair<const TKOLVEXFieldDefinition*, size_t>> parts;
  size_t at = 0;
  for (uint8_t k = 0; k < primary.KeyFieldCount; ++k) {
    const uint16_t number = primary.KeyFields[k];
    // Key fields are numbered from 1. A number beyond the definitions means they do not belong to
    // this index, and nothing is returned.
    if (number == 0 || number > fields.size()) return keys;
    parts.emplace_back(&fields[number - 1], at);
    // One byte more than the value, for the null flag: after a first field with a 4-byte key
    // value, the second part starts at offset 5.
    at += 1 + GetFieldKeySize(fields[number - 1]);
  }
  if (at > primary.KeySize) return keys;
  const TKOLVEXPageKeyFormat format{primary.KeySize, primary.KeyUnique, primary.KeyCompressionType,
                                    primary.NoKeyStatistics};
  const int32_t pages = int32_t((index.size() - pagesAt) / pageSize);
  // Loads page Number, counted from 1, into Head and Entries. It gives false for a page outside
  // the file, one without keys or one that does not unpack, and the key count is checked against
  // the page's capacity before room is made for the entries.
  auto page = [&](int32_t Number, TKOLVEXPageHeader& Head, std::vector<uint8_t>& Entries) {
    if (Number < 1 || Number > pages) return false;
    const uint8_t* p = index.data() + pagesAt + size_t(Number - 1) * pageSize;
    ReadPageHeader(p, Head);
    if (Head.NumberOfKeys == 0 ||
        Head.NumberOfKeys > MaximumUnpackableKeys(format, Head.PageType, uint32_t(pageSize - PageHeaderLength)))
      return false;
    Entries.assign(size_t(Head.NumberOfKeys) * format.EntrySize(), 0);
    return UnpackPageKeys(format, Head.PageType, p + PageHeaderLength, uint32_t(pageSize - PageHeaderLength),
                          Entries.data(), Head.NumberOfKeys) >= 0;
  };
  // Down the first entries to the first leaf, then along the leaves.
  TKOLVEXPageHeader head;
  std::vector<uint8_t> entries;
  int32_t number = indexHeader.RootPages[size_t(position)];
  // The limit ends the descent when damaged child pointers lead in a circle; the test after the
  // loop then finds no leaf and gives up.
  for (int level = 0; level < 64; ++level) {
    if (!page(number, head, entries)) return keys;
    if (IsLeafPage(head.PageType)) break;
    // The pointer behind an entry's key names a child page here; in a leaf the same place holds
    // the record slot.
    number = GetLEInt32(entries.data() + format.KeySize + EntryPointerOffset);
  }
  if (!IsLeafPage(head.PageType)) return keys;
  // Counting visits against the pages of the file ends the walk even if the right-hand links form
  // a circle.
  for (int32_t visited = 0; visited <= pages && keys.size() < MaxKeys; ++visited) {
    for (uint16_t k = 0; k < head.NumberOfKeys && keys.size() < MaxKeys; ++k) {
      const uint8_t* key = entries.data() + size_t(k) * format.EntrySize();
      TKOLVEXIndexedKey out;
      out.RecordNumber = GetLEInt32(key + format.KeySize + EntryPointerOffset);
      for (const auto& [field, offset] : parts) {
        std::string text;
        const uint8_t* v = key + offset + 1;
        if (key[offset] != 0) {
          switch (field->DataType) {
            case dtInteger:
            case dtDate:
              // Integers lie in the key with the high byte first and the sign bit flipped, so that
              // comparing bytes gives numeric order. Flipping it back turns 80 00 00 05 into 5 and
              // 7F FF FF FF into -1.
              text = std::to_string(int32_t(GetBE<uint32_t>(v) ^ 0x80000000u));
              break;
            case dtSmallInt:
              text = std::to_string(int16_t(GetBE<uint16_t>(v) ^ 0x8000u));
              break;
            case dtString: {
              const size_t size = GetFieldKeySize(*field);
              // The text ends at its first zero byte, or at the full key size when it fills the
              // field and has none.
              text.assign(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), size));
              break;
            }
            default:
              break;
          }
        }
        out.Fields.emplace_back(field->FieldName, text);
      }
      keys.push_back(std::move(out));
    }
    // A link that cannot be followed ends the walk, and the keys gathered so far are still
    // returned.
    if (head.RightNumber == 0 || !page(head.RightNumber, head, entries) || !IsLeafPage(head.PageType)) break;
  }
  return keys;
}

}  // namespace kolvex
