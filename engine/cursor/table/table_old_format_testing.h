// A writer of tables in the older formats (1.00 to 3.00), built from the old layouts of
// table_old_format.h, for the tests of the upgrade. Used only by tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/os/os_files.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/table/table_old_format.h"

namespace kolvex::testing_old {

// One record of an old table: a value per field, in the form of its field's old slot
// bytes after the flag (nullopt: NULL), except BLOB fields, whose value is the content to
// store in the BLOB file.
struct OldRecord {
  // A deleted record still gets its field values and BLOB blocks written.
  bool Deleted = false;
  int32_t ID = 0;
  // Needs an entry for each field of the table, as the writer indexes it by field position. A
  // value other than a BLOB is copied at its full length, so it must not be longer than its
  // field's place in the slot.
  std::vector<std::optional<std::string>> Values;
};

struct OldIndex {
  TKOLVEXOldIndexDefinition Definition;
};

// The defaults describe an unencrypted 3.00 table without fields or records.
struct OldTable {
  uint8_t Version = tvVersion300;
  std::string Description = "old table";
  uint16_t LanguageID = 0, SortID = 0;
  uint16_t UserMajorVersion = 2, UserMinorVersion = 7;
  // Must be larger than the 18-byte block header; 64 leaves 46 bytes of content per block.
  int32_t BlobBlockSize = 64;
  // Sets the header flag and a fixed password text only. The writer scrambles nothing, so the
  // description and records are stored as given.
  bool Encrypted = false;
  std::vector<TKOLVEXFieldDefinition> Fields;  // name, types, length, decimals, texts
  std::vector<OldRecord> Records;              // slot 1, 2, ...
  // Written as it stands and not derived from Indexes, so a test has to set both.
  uint8_t IndexCount = 0;                      // secondary indexes
  // The header has room for 32 definitions.
  std::vector<TKOLVEXOldIndexDefinition> Indexes;  // slot 0, 1, ...
  bool AutoPrimary = false;                    // byte 3978 (1.08 and later)
  std::vector<uint16_t> TextFields;            // full-text key fields (3.00)
  std::vector<std::string> TextParamPages;     // raw 4,096-byte parameter pages (3.00)
  int32_t FreeBlobBlocks = 0;                  // unused blocks chained at the end of the BLOB file
  bool WriteIndexFile = true;
};

// Raw values.
inline std::string Int32Value(int32_t V) {
  std::string s(4, '\0');
  PutLE32(s.data(), uint32_t(V));
  return s;
}
inline std::string Int16Value(int16_t V) {
  std::string s(2, '\0');
  PutLE16(s.data(), uint16_t(V));
  return s;
}
inline std::string DoubleValue(double V) {
  std::string s(8, '\0');
  PutLEDouble(s.data(), V);
  return s;
}
inline std::string Int64Value(int64_t V) {
  std::string s(8, '\0');
  PutLE64(s.data(), uint64_t(V));
  return s;
}
// A string zero-filled to its field's size (Length + 1).
inline std::string StringValue(const std::string& V, uint16_t Length) {
  // The extra byte stays zero even when V is cut to Length: "abc" with Length 5 gives those three
  // characters and three zero bytes.
  std::string s(size_t(Length) + 1, '\0');
  std::memcpy(s.data(), V.data(), std::min<size_t>(V.size(), Length));
  return s;
}

// Throws when the file cannot be created, so that a test does not go on without its input.
inline void WriteWholeFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  const OSHandle h = OSCreateFile(Name, false, false);
  if (h <= 0) throw std::runtime_error("cannot create " + Name);
  OSWriteFile(h, Bytes.data(), int32_t(Bytes.size()));
  OSCloseFile(h);
}

// A file that cannot be opened gives an empty result, the same as an empty file, so callers cannot
// tell the two apart.
inline std::vector<uint8_t> ReadWholeFile(const std::string& Name) {
  std::vector<uint8_t> bytes;
  const OSHandle h = OSOpenFile(Name, true, false, false, false);
  if (h <= 0) return bytes;
  uint8_t buffer[65536];
  for (int32_t n; (n = OSReadFile(h, buffer, int32_t(sizeof buffer))) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  OSCloseFile(h);
  return bytes;
}

// Writes Base + ".dat", ".idx" (unless WriteIndexFile is false) and, with BLOB fields, ".blb".
inline void WriteOldTable(const std::string& Base, const OldTable& T) {
  // The order of the steps matters: field offsets fix the record length, and the BLOB chains are
  // laid out before the data file because the record slots refer to their first blocks.
  const uint8_t v = T.Version;
  // Field definitions with their old slot offsets.
  std::vector<TKOLVEXOldFieldDefinition> fields(T.Fields.size());
  // Fields start after the status byte, the 4-byte link or number and the 4-byte record ID.
  uint16_t offset = 9;
  uint16_t blobFields = 0;
  for (size_t i = 0; i < T.Fields.size(); ++i) {
    fields[i].Definition = T.Fields[i];
    fields[i].Definition.FieldNum = uint16_t(i + 1);
    // Sizes are computed on a copy, so the definition that is written keeps the values the test
    // gave.
    TKOLVEXFieldDefinition sized = fields[i].Definition;
    SetFieldDataSize(sized);
    fields[i].RecordOffset = offset;
    fields[i].StoredDecimals = sized.Decimals;
    offset = uint16_t(offset + OldFieldStoredSize(sized, v));
    if (sized.DataType == dtBlob) ++blobFields;
  }
  // Rounds the slot up to a multiple of 8: an end offset of 18 gives 24, and 24 stays 24.
  const uint16_t recordLength = uint16_t((offset + 7) & ~7);

  // BLOB file: every value a chain of consecutive blocks, in record order.
  const int32_t bs = T.BlobBlockSize;
  const int32_t capacity = bs - 18;
  std::vector<uint8_t> blob(size_t(OldBlobHeaderSize), 0);
  int32_t blocks = 0;
  // Turns a block number into the form links have in this version. With 64-byte blocks, block 2 is
  // 576 below version byte 5 and 2 from there on; 0 stays 0 in both.
  auto link = [&](int32_t Block) { return v < tvVersion300 ? OldBlobBlockToOffset(Block, bs) : Block; };
  // For each record one entry per BLOB field in field order, 0 for a NULL or empty value, so that
  // the slot loop can look it up by rank.
  std::vector<std::vector<int32_t>> firstBlocks(T.Records.size());
  for (size_t r = 0; r < T.Records.size(); ++r) {
    int32_t rank = 0;
    for (size_t i = 0; i < T.Fields.size(); ++i) {
      if (T.Fields[i].DataType != dtBlob) continue;
      ++rank;
      const auto& value = T.Records[r].Values[i];
      if (!value || value->empty()) {
        firstBlocks[r].push_back(0);
        continue;
      }
      // The slot loop below computes the same number for the reference, so both must change
      // together: the second BLOB field of the third record gets 1000 + 2 x 10 + 2 = 1022. Numbers
      // stay distinct for up to ten BLOB fields.
      const int32_t signature = v >= tvVersion200 ? int32_t(1000 + r * 10 + size_t(rank)) : 0;
      // Rounds up: 100 bytes at 46 per block take 3 blocks, holding 46, 46 and 8 bytes.
      const int32_t count = int32_t((value->size() + size_t(capacity) - 1) / size_t(capacity));
      firstBlocks[r].push_back(blocks + 1);
      for (int32_t k = 0; k < count; ++k) {
        const int32_t number = blocks + 1 + k;
        std::vector<uint8_t> block(size_t(bs), 0);
        const size_t from = size_t(k) * size_t(capacity);
        const size_t length = std::min(value->size() - from, size_t(capacity));
        PutLE32(block.data(), uint32_t(k == 0 ? 0 : link(number - 1)));
        PutLE32(block.data() + 4, uint32_t(k + 1 < count ? link(number + 1) : 0));
        PutLE16(block.data() + 8, uint16_t(length));
        PutLE32(block.data() + 10, uint32_t(signature));
        // Every block of the chain carries the size of the whole value, while the length at 8 is
        // that of its own part.
        PutLE32(block.data() + 14, uint32_t(value->size()));
        std::memcpy(block.data() + 18, value->data() + from, length);
        blob.insert(blob.end(), block.begin(), block.end());
      }
      blocks += count;
    }
  }
  // Free blocks follow the used ones, so the chain starts right after the last value's block.
  const int32_t firstFree = T.FreeBlobBlocks > 0 ? blocks + 1 : 0;
  for (int32_t k = 0; k < T.FreeBlobBlocks; ++k) {
    std::vector<uint8_t> block(size_t(bs), 0);
    const int32_t number = blocks + 1;
    // Free blocks are linked forward only; their previous link, signature and lengths stay zero.
    PutLE32(block.data() + 4, uint32_t(k + 1 < T.FreeBlobBlocks ? link(number + 1) : 0));
    blob.insert(blob.end(), block.begin(), block.end());
    ++blocks;
  }
  blob[8] = v;
  PutLE32(blob.data() + OldBlobFreeHeadOffset, uint32_t(firstFree == 0 ? 0 : link(firstFree)));
  // One past the last block, free ones included. With 64-byte blocks, 3 used and 2 free, that is
  // block 6, or offset 832 in the older form, which is also the file's size.
  PutLE32(blob.data() + OldBlobNextEndingOffset, uint32_t(link(blocks + 1)));

  // Data file.
  TKOLVEXOldDataHeader h;
  h.UpdateStamp = 17;
  h.BlobBlockSize = bs;
  h.VersionNum = v;
  h.NextEndingRecord = int32_t(T.Records.size()) + 1;
  h.RecordLength = recordLength;
  h.FieldCount = uint16_t(T.Fields.size());
  h.BlobFieldCount = blobFields;
  h.LastUpdated = 45000.5;
  h.Description = T.Description;
  h.Encrypted = T.Encrypted;
  h.Password = T.Encrypted ? "scrambled" : "";
  h.LanguageID = T.LanguageID;
  h.SortID = T.SortID;
  h.UserMajorVersion = T.UserMajorVersion;
  h.UserMinorVersion = T.UserMinorVersion;
  h.LastBlobSignature = 5000;
  int32_t lastID = 0, freeHead = 0;
  for (size_t r = T.Records.size(); r-- > 0;) {
    // Deleted records count too, so the highest ID ever given in the table is kept.
    lastID = std::max(lastID, T.Records[r].ID);
    if (T.Records[r].Deleted && freeHead == 0) freeHead = int32_t(r + 1);
  }
  h.LastAutoIncID = lastID;
  h.NextFreeRecord = freeHead;

  const int32_t defSize = OldFieldDefinitionSize(v);
  // Starts zeroed, so the padding of a slot and the value bytes of a NULL field stay zero.
  std::vector<uint8_t> data(size_t(OldDataHeaderSize) + fields.size() * size_t(defSize) +
                            T.Records.size() * recordLength, 0);
  WriteOldDataHeader(h, data.data());
  for (size_t i = 0; i < fields.size(); ++i)
    WriteOldFieldDefinition(fields[i], v, data.data() + OldDataHeaderSize + i * size_t(defSize));
  uint8_t* slots = data.data() + OldDataHeaderSize + fields.size() * size_t(defSize);
  int32_t nextDeleted = 0;
  for (size_t r = T.Records.size(); r-- > 0;) {
    uint8_t* s = slots + r * recordLength;
    const OldRecord& rec = T.Records[r];
    s[0] = rec.Deleted ? 1 : 0;
    PutLE32(s + 1, uint32_t(rec.Deleted ? nextDeleted : int32_t(r + 1)));
    if (rec.Deleted) nextDeleted = int32_t(r + 1);
    PutLE32(s + 5, uint32_t(rec.ID));
    int32_t rank = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      const TKOLVEXFieldDefinition& f = T.Fields[i];
      uint8_t* at = s + fields[i].RecordOffset;
      const auto& value = rec.Values[i];
      if (f.DataType == dtBlob) {
        // Here rank is the zero-based position among the BLOB fields; after the increment it is
        // the one-based rank the signature needs.
        const int32_t first = firstBlocks[r][size_t(rank++)];
        // An empty value counts as NULL, in step with the BLOB loop, which gives it no block.
        at[0] = value && !value->empty() ? 1 : 0;
        PutLE32(at + 1, uint32_t(v < tvVersion300 ? OldBlobBlockToOffset(first, bs) : first));
        if (v >= tvVersion200)
          PutLE32(at + 5, uint32_t(first == 0 ? 0 : 1000 + int32_t(r) * 10 + rank));
        continue;
      }
      if (f.DataType == dtInteger && f.SubType == sdtAutoInc) {
        // The value starts at the field's offset because this type has no flag byte; a NULL can
        // only show as zero bytes.
        if (value) std::memcpy(at, value->data(), value->size());
        continue;
      }
      at[0] = value ? 1 : 0;
      if (value) std::memcpy(at + 1, value->data(), value->size());
    }
  }
  WriteWholeFile(Base + ".dat", data);

  if (T.WriteIndexFile) {
    const int32_t headerSize = OldIndexHeaderSize(v);
    std::vector<uint8_t> index(size_t(headerSize), 0);
    // A fixed stamp, different from the 17 in the data file; the BLOB file's stamp stays 0.
    PutLE32(index.data(), 9);
    index[8] = v;
    index[13] = T.IndexCount;
    const int32_t size = OldIndexDefinitionSize(v);
    for (size_t p = 0; p < T.Indexes.size(); ++p)
      WriteOldIndexDefinition(T.Indexes[p], v, index.data() + OldIndexDefinitionsOffset + p * size_t(size));
    // Byte 3978 lies beyond the 2,560-byte header of version bytes 0-2, so writing it there would
    // run past the buffer.
    if (v >= tvVersion108) index[OldAutoPrimaryOffset] = T.AutoPrimary ? 1 : 0;
    if (v == tvVersion300) {
      index[OldTextKeyFieldCountOffset] = uint8_t(T.TextFields.size());
      for (size_t i = 0; i < T.TextFields.size(); ++i)
        PutLE16(index.data() + OldTextKeyFieldsOffset + 2 * i, T.TextFields[i]);
      // One unrelated page first, then the parameter chain backwards, so that the chain
      // order differs from the page order.
      const int32_t pages = int32_t(T.TextParamPages.size());
      if (pages > 0) {
        std::vector<uint8_t> filler(OldIndexPageSize, 0xEE);
        index.insert(index.end(), filler.begin(), filler.end());
        // With three pages, items 2, 1 and 0 land on pages 2, 3 and 4, and the links run 4, 3, 2,
        // 0.
        for (int32_t k = pages; k-- > 0;) {
          std::vector<uint8_t> page(OldIndexPageSize, 0);
          std::memcpy(page.data(), T.TextParamPages[size_t(k)].data(),
                      std::min<size_t>(T.TextParamPages[size_t(k)].size(), OldIndexPageSize));
          // Chain item k lies at page 2 + (pages - 1 - k).
          const int32_t next = k + 1 < pages ? 2 + (pages - 1 - (k + 1)) : 0;
          // Set after the copy, since the link takes bytes 7 to 10 of the page and replaces
          // whatever the given text has there.
          PutLE32(page.data() + OldPageNextOffset, uint32_t(next));
          index.insert(index.end(), page.begin(), page.end());
        }
        // Item 0 was appended last, so the chain starts on the last page: page 4 for three pages.
        PutLE32(index.data() + OldTextParamsPageOffset, uint32_t(2 + (pages - 1)));
      }
    }
    WriteWholeFile(Base + ".idx", index);
  }
  if (blobFields > 0) WriteWholeFile(Base + ".blb", blob);
}

}  // namespace kolvex::testing_old
