// Repair and verify over real table files damaged by the tests: each kind of damage is
// reported by a verify with its exact log lines and without a byte of the table changing,
// mended by a repair, and a second verify then finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/swap_intent.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/repair_report.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "testing/child_process.h"

namespace kolvex {
namespace {

using testing_cursor::Field;
using testing_maintenance::AppendItem;
using testing_cursor::DeleteById;
using testing_maintenance::FolderBytes;
using testing_maintenance::Findings;
using testing_maintenance::MaintenanceCursor;
using testing_maintenance::PatchBytes;
using testing_maintenance::PatchInt32;
using testing_maintenance::ReadInt32At;
using testing_maintenance::ItemsTable;
using testing_maintenance::RunLog;

// Note of record i (empty for some).
std::string NoteOf(int32_t I) {
  if (I == 3) return "";
  std::string s;
  for (int32_t k = 0; s.size() < size_t(I == 2 || I == 4 ? 100 + 20 * I : 10); ++k)
    s += char('a' + (I * 7 + k) % 26);
  return s;
}

class RepairTest : public testing_cursor::CursorTestBase {
 public:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("items", ItemsTable());
    auto c = Open("items");
    for (int32_t i = 1; i <= 6; ++i) AppendItem(*c, i, "name" + std::to_string(i), NoteOf(i));
    // Record 5 deleted: a free slot and free BLOB blocks.
    DeleteById(*c, 5);
    c->CloseCursor(false);
    ReadLayout();
  }


  // Where things are in the closed files.
  void ReadLayout() {
    const std::vector<uint8_t> bytes = testing_old::ReadWholeFile(Dat());
    ReadDataHeader(bytes.data(), header_);
    for (uint16_t i = 0; i < header_.FieldCount; ++i) {
      TKOLVEXFieldDefinition f;
      ReadFieldDefinition(bytes.data() + DataHeaderSize + i * FieldDefinitionSize, f);
      fields_.push_back(f);
    }
  }
  std::string Dat() const { return dir_.str() + "/items.dat"; }
  std::string Idx() const { return dir_.str() + "/items.idx"; }
  std::string Blb() const { return dir_.str() + "/items.blb"; }
  int64_t SlotOffset(int32_t Slot) const {
    return DataHeaderSize + int64_t(FieldDefinitionSize) * header_.FieldCount +
           int64_t(Slot - 1) * header_.RecordLength;
  }
  int64_t FieldOffset(int32_t Slot, int Field) const { return SlotOffset(Slot) + fields_[size_t(Field - 1)].Offset; }
  int32_t FirstBlockOf(int32_t Slot) const { return ReadInt32At(Dat(), FieldOffset(Slot, 3) + 1); }
  int64_t BlockOffset(int32_t Block) const { return BlobHeaderSize + int64_t(Block - 1) * 64; }
  int32_t RecordIDOf(int32_t Slot) const { return ReadInt32At(Dat(), SlotOffset(Slot) + 5); }

  // Runs RepairTable on items and answers its findings.
  std::vector<std::string> Run(bool VerifyOnly, bool* Result = nullptr, bool Force = false,
                               bool Recover = false) {
    RunLog log;
    auto c = MaintenanceCursor(db_.get(), "items", log);
    const bool result = c->Structure().RepairTable(VerifyOnly, false, false, false, Force, Recover);
    if (Result != nullptr) *Result = result;
    EXPECT_FALSE(c->IsOpen());
    return Findings(log, VerifyOnly ? "Verification" : "Repair", "items");
  }

  // The live records read through the primary index: ID, name and note.
  std::vector<std::tuple<int32_t, std::string, std::string>> Records() {
    std::vector<std::tuple<int32_t, std::string, std::string>> out;
    auto c = Open("items");
    std::vector<uint8_t> r(c->RecordSize(), 0);
    c->SetToBegin();
    while (c->GetNextRecord(r.data()) == 0) {
      int32_t id = 0;
      char name[21] = {};
      bool blank = false;
      c->GetField(1, r.data(), &id, blank);
      c->GetField(2, r.data(), name, blank);
      const std::string note = testing_maintenance::ReadMemo(*c, 3, r.data());
      out.emplace_back(id, name, note);
    }
    return out;
  }

  void DeleteItem(int32_t Id) {
    auto c = Open("items");
    DeleteById(*c, Id);
  }

  // The last of the four blocks of record Slot's note reads as a free block (no signature,
  // no data) linked to the free chain's head; with OnFreeChain the header names it as the
  // head as well.
  void LeaveLastNoteBlockUnwritten(int32_t Slot, bool OnFreeChain) {
    const int32_t last = FirstBlockOf(Slot) + 3;
    const int64_t at = BlockOffset(last);
    PatchInt32(Blb(), at + 4, ReadInt32At(Blb(), 25));
    const uint8_t empty[2] = {0, 0};
    PatchBytes(Blb(), at + 8, empty, 2);
    PatchInt32(Blb(), at + 10, 0);
    PatchInt32(Blb(), at + 14, 0);
    if (OnFreeChain) PatchInt32(Blb(), 25, last);
  }
  // After the repair of LeaveLastNoteBlockUnwritten(2, ...): the note keeps the bytes of
  // its three written blocks, and the record can be deleted (its chain holds no free block).
  void CheckNoteCutToThreeBlocksAndDeletable() {
    const auto records = Records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(std::get<2>(records[1]), NoteOf(2).substr(0, 3 * 46));
    DeleteItem(2);
    bool result = false;
    EXPECT_TRUE(Run(true, &result).empty());
    EXPECT_TRUE(result);
  }

  // Every record the table was set up with reads back whole through its primary index.
  void CheckAllRecordsReadBack() {
    const auto records = Records();
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < records.size(); ++i) {
      const int32_t id = std::get<0>(records[i]);
      EXPECT_EQ(std::get<1>(records[i]), "name" + std::to_string(id));
      EXPECT_EQ(std::get<2>(records[i]), NoteOf(id));
    }
  }
  // The rows of the side table the repair moved records into.
  size_t SideTableRows() {
    auto c = Open("items_damaged");
    return size_t(c->TotalRecordCount());
  }

  TKOLVEXDataHeader header_;
  std::vector<TKOLVEXFieldDefinition> fields_;
};

TEST_F(RepairTest, AnUndamagedTableVerifiesAndRepairsClean) {
  bool result = false;
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_TRUE(Run(false, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_EQ(Records().size(), 5u);
}

// One kind of damage: how it is made, what a verify and a repair log, and what must hold
// afterwards.
struct Damage {
  const char* Name;
  std::function<void(RepairTest&)> Make;
  std::function<std::vector<std::string>(RepairTest&)> Findings;  // verify form
  const char* FixedTail;  // appended to each verify finding by the repair, unless listed
  std::function<std::vector<std::string>(RepairTest&)> RepairFindings;
  std::function<void(RepairTest&)> After;
};

std::string RecordPart(int32_t Slot, int32_t Id) {
  return " for physical record # " + std::to_string(Slot) + " (logical record ID of " +
         std::to_string(Id) + ")";
}

class RepairCorpusTest : public RepairTest, public ::testing::WithParamInterface<int> {};

const std::vector<Damage>& Corpus() {
  static const std::vector<Damage> corpus = {
      {"DuplicateRecordID",
       [](RepairTest& t) { PatchInt32(t.Dat(), t.SlotOffset(3) + 5, t.RecordIDOf(2)); },
       [](RepairTest&) {
         return std::vector<std::string>{"Record ID 2 for physical record # 3 is invalid",
                                         "Indexes do not match record data and are invalid"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{
             "Record ID 2 for physical record # 3 is invalid, error fixed",
             "Indexes do not match record data and are invalid, starting to fix indexes",
             "Invalid indexes fixed"};
       },
       [](RepairTest& t) {
         // The second slot keeps its ID, the third gets the table's next one.
         EXPECT_EQ(t.RecordIDOf(2), 2);
         EXPECT_EQ(t.RecordIDOf(3), 7);
         EXPECT_EQ(ReadInt32At(t.Dat(), 33), 7);  // last record ID
       }},
      {"RecordIDZero",
       [](RepairTest& t) { PatchInt32(t.Dat(), t.SlotOffset(4) + 5, 0); },
       [](RepairTest&) {
         return std::vector<std::string>{"Record ID 0 for physical record # 4 is invalid",
                                         "Indexes do not match record data and are invalid"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{
             "Record ID 0 for physical record # 4 is invalid, error fixed",
             "Indexes do not match record data and are invalid, starting to fix indexes",
             "Invalid indexes fixed"};
       },
       [](RepairTest& t) { EXPECT_EQ(t.RecordIDOf(4), 7); }},
      {"WrongCounters",
       [](RepairTest& t) {
         PatchInt32(t.Dat(), 33, 2);   // last record ID below the highest (6)
         PatchInt32(t.Dat(), 37, 1);   // last auto-increment value below the highest (6)
         PatchInt32(t.Dat(), 41, 99);  // record count
       },
       [](RepairTest&) {
         return std::vector<std::string>{"Invalid next available record ID of 2",
                                         "Invalid next available auto-increment value of 1",
                                         "Invalid total record count of 99"};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) {
         EXPECT_EQ(ReadInt32At(t.Dat(), 33), 6);
         EXPECT_EQ(ReadInt32At(t.Dat(), 37), 6);
         EXPECT_EQ(ReadInt32At(t.Dat(), 41), 5);
       }},
      {"RecordCountFarPastTheEnd",
       // A verify keeps the damaged count; its record walk must still stop at the file's
       // end instead of failing once for each of the 200,000 slots the count names.
       [](RepairTest& t) { PatchInt32(t.Dat(), 29, 200000); },
       [](RepairTest&) { return std::vector<std::string>{"Physical record count not correct"}; },
       ", error fixed", nullptr,
       [](RepairTest& t) {
         EXPECT_EQ(t.Records().size(), 5u);
         EXPECT_LT(ReadInt32At(t.Dat(), 29), 200000);
       }},
      {"ChecksumOfChangedData",
       [](RepairTest& t) {
         const char name[] = "changed";
         PatchBytes(t.Dat(), t.FieldOffset(6, 2) + 1, name, sizeof name);
       },
       [](RepairTest&) {
         return std::vector<std::string>{
             "Checksum" + RecordPart(6, 6) + " is invalid and the data is most likely corrupted",
             "Indexes do not match record data and are invalid"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{
             "Checksum" + RecordPart(6, 6) +
                 " is invalid and the data is most likely corrupted, error fixed",
             "Indexes do not match record data and are invalid, starting to fix indexes",
             "Invalid indexes fixed"};
       },
       nullptr},
      {"BrokenBlobChain",
       [](RepairTest& t) {
         // The first block of record 2's note links to a block beyond the file.
         PatchInt32(t.Blb(), t.BlockOffset(t.FirstBlockOf(2)) + 4, 9999);
       },
       [](RepairTest&) {
         return std::vector<std::string>{
             "Invalid intra-block pointer in BLOB file" + RecordPart(2, 2),
             "BLOB size mismatch in BLOB file" + RecordPart(2, 2),
             "Invalid free BLOB block chain"};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) {
         // The note keeps what its first block holds.
         const auto records = t.Records();
         ASSERT_EQ(records.size(), 5u);
         EXPECT_EQ(std::get<2>(records[1]), NoteOf(2).substr(0, 46));
       }},
      {"LoopingBlobChain",
       [](RepairTest& t) {
         // The last of record 4's four blocks links back to its first.
         const int32_t first = t.FirstBlockOf(4);
         PatchInt32(t.Blb(), t.BlockOffset(first + 3) + 4, first);
       },
       [](RepairTest&) {
         return std::vector<std::string>{"Recursive intra-block pointer in BLOB file" +
                                         RecordPart(4, 4)};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) {
         const auto records = t.Records();
         ASSERT_EQ(records.size(), 5u);
         EXPECT_EQ(std::get<2>(records[3]), NoteOf(4));
       }},
      {"BlobChainOfTwoRecords",
       [](RepairTest& t) {
         // Record 6's note points at record 4's chain.
         PatchInt32(t.Dat(), t.FieldOffset(6, 3) + 1, t.FirstBlockOf(4));
       },
       [](RepairTest&) {
         return std::vector<std::string>{"Invalid BLOB offset in BLOB file" + RecordPart(6, 6),
                                         "Invalid free BLOB block chain"};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) {
         const auto records = t.Records();
         ASSERT_EQ(records.size(), 5u);
         EXPECT_EQ(std::get<2>(records[3]), NoteOf(4));
         EXPECT_EQ(std::get<2>(records[4]), "");
       }},
      {"BlobChainWithANegativeSize",
       [](RepairTest& t) {
         // Record 4's note (four blocks) says its size is negative: a reader refuses it.
         PatchInt32(t.Blb(), t.BlockOffset(t.FirstBlockOf(4)) + 14, -1070006272);
       },
       [](RepairTest&) {
         return std::vector<std::string>{"BLOB size mismatch in BLOB file" + RecordPart(4, 4)};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) {
         // The size comes back from the chain, and the note reads whole.
         const auto records = t.Records();
         ASSERT_EQ(records.size(), 5u);
         EXPECT_EQ(std::get<2>(records[3]), NoteOf(4));
       }},
      {"BlobOffsetOutsideTheFile",
       [](RepairTest& t) { PatchInt32(t.Dat(), t.FieldOffset(1, 3) + 1, 5000); },
       [](RepairTest&) {
         return std::vector<std::string>{
             "Invalid BLOB offset into BLOB file for physical record # 1 (logical record ID of 1)",
             "Invalid free BLOB block chain"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{
             "Invalid BLOB offset into BLOB file for physical record # 1(logical record ID of 1), "
             "error fixed",
             "Invalid free BLOB block chain, error fixed"};
       },
       nullptr},
      {"DamagedIndexPage",
       [](RepairTest& t) {
         // The root of "ByName" loses its keys.
         const int32_t root = ReadInt32At(t.Idx(), 34 + 4 * 1);
         const uint8_t none[2] = {0, 0};
         PatchBytes(t.Idx(), IndexPagesOffset + int64_t(root - 1) * 4096 + 1, none, 2);
       },
       [](RepairTest&) {
         return std::vector<std::string>{"Indexes do not match record data and are invalid"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{
             "Indexes do not match record data and are invalid, starting to fix indexes",
             "Invalid indexes fixed"};
       },
       nullptr},
      {"BlobChainRunsOnIntoFreeBlocks",
       [](RepairTest& t) {
         // Record 4's note gives its last three blocks back to the free chain; the last of
         // record 2's four blocks then links onto that chain.
         t.DeleteItem(4);
         PatchInt32(t.Blb(), t.BlockOffset(t.FirstBlockOf(2) + 3) + 4, ReadInt32At(t.Blb(), 25));
       },
       [](RepairTest&) {
         return std::vector<std::string>{"Invalid intra-block pointer in BLOB file" +
                                         RecordPart(2, 2)};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) {
         const auto records = t.Records();
         ASSERT_EQ(records.size(), 4u);
         EXPECT_EQ(std::get<2>(records[1]), NoteOf(2));
         // The chain no longer leads into the free blocks: the record can go.
         t.DeleteItem(2);
         bool result = false;
         EXPECT_TRUE(t.Run(true, &result).empty());
         EXPECT_TRUE(result);
       }},
      // A crash took a block from the free chain for the last block of record 2's note and
      // lost its write: the block still reads as a free one. Either the free chain's head
      // had moved on (the header was written) or it still names the block.
      {"BlobChainEndsInABlockNeverWritten",
       [](RepairTest& t) { t.LeaveLastNoteBlockUnwritten(2, false); },
       [](RepairTest&) {
         return std::vector<std::string>{"Invalid intra-block pointer in BLOB file" + RecordPart(2, 2),
                                         "BLOB size mismatch in BLOB file" + RecordPart(2, 2),
                                         "Invalid free BLOB block chain"};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) { t.CheckNoteCutToThreeBlocksAndDeletable(); }},
      {"BlobChainEndsInTheFreeChainsHead",
       [](RepairTest& t) { t.LeaveLastNoteBlockUnwritten(2, true); },
       [](RepairTest&) {
         return std::vector<std::string>{"Invalid intra-block pointer in BLOB file" + RecordPart(2, 2),
                                         "BLOB size mismatch in BLOB file" + RecordPart(2, 2)};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) { t.CheckNoteCutToThreeBlocksAndDeletable(); }},
      {"FieldOffsetBeyondTheRecord",
       [](RepairTest& t) {
         // Note's offset lies far past the record: a verify must not read there.
         const uint8_t offset[2] = {0x60, 0xEA};
         PatchBytes(t.Dat(), DataHeaderSize + 2 * FieldDefinitionSize + 172, offset, 2);
       },
       [](RepairTest&) {
         return std::vector<std::string>{"Invalid field offset for field Note in table header"};
       },
       ", error fixed", nullptr,
       [](RepairTest& t) {
         const auto records = t.Records();
         ASSERT_EQ(records.size(), 5u);
         EXPECT_EQ(std::get<2>(records[3]), NoteOf(4));
       }},
      {"WrongDataHeader",
       [](RepairTest& t) { PatchInt32(t.Dat(), 25, 999); },  // free-chain head beyond the slots
       [](RepairTest&) { return std::vector<std::string>{"Invalid next free record pointer"}; },
       ", error fixed", nullptr,
       [](RepairTest& t) { EXPECT_EQ(ReadInt32At(t.Dat(), 25), 5); }},
      {"DamagedTextParameters",
       [](RepairTest& t) {
         // The parameter chain starts at the primary index's root, which holds keys.
         PatchInt32(t.Idx(), 162 + 4 * 31, ReadInt32At(t.Idx(), 34));
       },
       [](RepairTest&) {
         return std::vector<std::string>{"Invalid or corrupt text indexing parameters in index",
                                         "Indexes do not match record data and are invalid"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{
             "Invalid or corrupt text indexing parameters in index, error fixed",
             "Indexes do not match record data and are invalid, starting to fix indexes",
             "Invalid indexes fixed"};
       },
       nullptr},
      // The index file emptied, cut inside its definitions, overwritten at its head or
      // deleted: the records are all in the data file, and the indexes come back from them.
      {"IndexFileEmpty",
       [](RepairTest& t) { std::filesystem::resize_file(t.Idx(), 0); },
       [](RepairTest&) {
         return std::vector<std::string>{"Index file is empty or damaged and cannot be read"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{"Index file is empty or damaged and cannot be read, "
                                         "error fixed and indexes rebuilt from the record data"};
       },
       [](RepairTest& t) { t.CheckAllRecordsReadBack(); }},
      {"IndexFileShort",
       [](RepairTest& t) { std::filesystem::resize_file(t.Idx(), 3000); },
       [](RepairTest&) {
         return std::vector<std::string>{"Index file is empty or damaged and cannot be read"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{"Index file is empty or damaged and cannot be read, "
                                         "error fixed and indexes rebuilt from the record data"};
       },
       [](RepairTest& t) { t.CheckAllRecordsReadBack(); }},
      {"IndexFileGarbage",
       [](RepairTest& t) {
         std::vector<uint8_t> garbage(IndexHeaderSize);
         for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
         PatchBytes(t.Idx(), 0, garbage.data(), garbage.size());
       },
       [](RepairTest&) {
         return std::vector<std::string>{"Index file is empty or damaged and cannot be read"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{"Index file is empty or damaged and cannot be read, "
                                         "error fixed and indexes rebuilt from the record data"};
       },
       [](RepairTest& t) { t.CheckAllRecordsReadBack(); }},
      {"IndexFileMissing",
       [](RepairTest& t) { std::filesystem::remove(t.Idx()); },
       [](RepairTest&) { return std::vector<std::string>{"Index file is missing"}; },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{
             "Index file is missing, error fixed and indexes rebuilt from the record data"};
       },
       [](RepairTest& t) { t.CheckAllRecordsReadBack(); }},
      // Record 6's name fills its field to the end with no terminator: it does not read
      // back as a string. The repair moves it to the side table instead of giving it a new
      // checksum.
      {"StringWithoutItsEnd",
       [](RepairTest& t) {
         const std::string full(21, 'x');
         PatchBytes(t.Dat(), t.FieldOffset(6, 2) + 1, full.data(), full.size());
       },
       [](RepairTest&) {
         return std::vector<std::string>{
             "Invalid value in field Name" + RecordPart(6, 6),
             "Checksum" + RecordPart(6, 6) + " is invalid and the data is most likely corrupted",
             "Indexes do not match record data and are invalid"};
       },
       nullptr,
       [](RepairTest&) {
         return std::vector<std::string>{
             "Invalid value in field Name" + RecordPart(6, 6) +
                 ", error fixed and record moved to table items_damaged",
             "Invalid free BLOB block chain, error fixed",
             "Indexes do not match record data and are invalid, starting to fix indexes",
             "Invalid indexes fixed"};
       },
       [](RepairTest& t) {
         const auto records = t.Records();
         ASSERT_EQ(records.size(), 4u);
         EXPECT_EQ(std::get<0>(records.back()), 4);
         EXPECT_EQ(t.SideTableRows(), 1u);
       }},
  };
  return corpus;
}

TEST_P(RepairCorpusTest, VerifyReportsRepairMendsSecondVerifyIsClean) {
  const Damage& damage = Corpus()[size_t(GetParam())];
  SCOPED_TRACE(damage.Name);
  damage.Make(*this);
  const auto before = FolderBytes(dir_.str());

  bool result = true;
  const std::vector<std::string> expected = damage.Findings(*this);
  EXPECT_EQ(Run(true, &result), expected);
  EXPECT_FALSE(result);
  // The verify changed nothing.
  EXPECT_TRUE(FolderBytes(dir_.str()) == before);

  std::vector<std::string> repaired;
  if (damage.RepairFindings) {
    repaired = damage.RepairFindings(*this);
  } else {
    for (const std::string& line : expected) repaired.push_back(line + damage.FixedTail);
  }
  EXPECT_EQ(Run(false, &result), repaired);
  EXPECT_FALSE(result);

  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  if (damage.After) damage.After(*this);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RepairCorpusTest,
                         ::testing::Range(0, int(Corpus().size())),
                         [](const auto& info) { return std::string(Corpus()[size_t(info.param)].Name); });

// Fixing signatures must not touch a block another record's value already claimed:
// record 6's note names the first block of record 4's note.
TEST_F(RepairTest, FixingSignaturesLeavesABlockOfAnotherValueAlone) {
  PatchInt32(Dat(), FieldOffset(6, 3) + 1, FirstBlockOf(4));
  RunLog log;
  auto c = MaintenanceCursor(db_.get(), "items", log);
  EXPECT_FALSE(c->Structure().RepairTable(false, true, false, false, false, false));
  c.reset();
  const auto records = Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(std::get<2>(records[3]), NoteOf(4));
  EXPECT_EQ(std::get<2>(records[4]), "");
  bool result = false;
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
}

TEST_F(RepairTest, ForcedRebuildOfAValidTableStillReportsItValid) {
  bool result = false;
  EXPECT_TRUE(Run(false, &result, true).empty());
  EXPECT_TRUE(result);
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_EQ(Records().size(), 5u);
}

TEST_F(RepairTest, RecoveringDeletedRecordsBringsThemBackIntoTheIndexes) {
  bool result = true;
  EXPECT_EQ(Run(false, &result, false, true),
            std::vector<std::string>{"Record count adjusted to reflect undeleted records"});
  EXPECT_FALSE(result);
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  const auto records = Records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(std::get<0>(records[4]), 5);
  EXPECT_EQ(std::get<1>(records[4]), "name5");
}

TEST_F(RepairTest, ProgressStepsOfARepair) {
  RunLog log;
  auto c = MaintenanceCursor(db_.get(), "items", log);
  c->Structure().RepairTable(false, false, false, false, true);
  std::vector<std::string> steps;
  for (const auto& [step, percent] : log.Progress)
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  EXPECT_EQ(steps, (std::vector<std::string>{"Repairing headers",
                                             "Repairing record, index, and BLOB data",
                                             "Rebuilding indexes"}));
  EXPECT_EQ(log.Progress.front(), std::make_pair(std::string("Repairing headers"), uint16_t(0)));
  EXPECT_EQ(log.Progress.back().second, 100);
}

TEST_F(RepairTest, GuardsOfARepair) {
  RunLog log;
  auto c = MaintenanceCursor(db_.get(), "items", log);
  c->SetExclusive(false);
  EXPECT_EQ(testing_cursor::EngineCode(
                [&] { c->Structure().RepairTable(true, false, false, false, false); }),
            KOLVEX_NEEDEXCLACCESS);
  c->SetExclusive(true);
  c->SetReadOnly(true);
  EXPECT_EQ(testing_cursor::EngineCode(
                [&] { c->Structure().RepairTable(false, false, false, false, false); }),
            KOLVEX_OSEACCES);
  // A verify may run on a read-only cursor, and leaves it read-only.
  EXPECT_TRUE(c->Structure().RepairTable(true, false, false, false, false));
  EXPECT_TRUE(c->ReadOnly());
  auto open = Open("items");
  EXPECT_EQ(testing_cursor::EngineCode(
                [&] { open->Structure().RepairTable(true, false, false, false, false); }),
            KOLVEX_TABLEOPEN);
}

// "unique": ID integer with a unique primary index.
TEST_F(RepairTest, ARebuildKeepsTheFirstOfTwoEqualUniqueKeys) {
  TKOLVEXTableDefinition d = testing_cursor::TableOf({Field("ID", dtInteger), Field("Name", dtString, 10)});
  d.Indexes[0] = {};
  d.Indexes[0].KeyUnique = true;
  d.Indexes[0].KeyFieldCount = 1;
  d.Indexes[0].KeyFields[0] = 1;
  d.Indexes[0].KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(d.Indexes[0].KeyFields, d.Fields)), true);
  db_->CreateTable("unique", d);
  {
    auto c = Open("unique");
    for (int32_t id = 1; id <= 3; ++id) {
      std::vector<uint8_t> r(c->RecordSize(), 0);
      c->InitRecord(r.data());
      c->PutField(1, r.data(), &id);
      c->PutField(2, r.data(), ("n" + std::to_string(id)).c_str());
      c->AppendRecord(r.data());
    }
  }
  // Record 3 takes record 2's key, with a hash that matches its new data.
  const std::string dat = dir_.str() + "/unique.dat";
  std::vector<uint8_t> bytes = testing_old::ReadWholeFile(dat);
  TKOLVEXDataHeader h;
  ReadDataHeader(bytes.data(), h);
  uint8_t* slot3 = bytes.data() + DataHeaderSize + FieldDefinitionSize * h.FieldCount + 2 * h.RecordLength;
  PutLE32(slot3 + 25 + 1, 2);
  MD5DigestToBytes(MD5Buffer(slot3 + 25, h.RecordLength - 25u), slot3 + 9);
  testing_old::WriteWholeFile(dat, bytes);

  RunLog log;
  auto c = MaintenanceCursor(db_.get(), "unique", log);
  EXPECT_FALSE(c->Structure().RepairTable(false, false, false, false, false));
  EXPECT_EQ(Findings(log, "Repair", "unique"),
            (std::vector<std::string>{
                "Indexes do not match record data and are invalid, starting to fix indexes",
                "Error rebuilding index keys" + RecordPart(3, 3) +
                    ", error fixed but physical record deleted",
                "Invalid indexes fixed",
                // The deleted record leaves the table's count one too high.
                "Invalid total record count of 3, error fixed"}));
  RunLog again;
  auto v = MaintenanceCursor(db_.get(), "unique", again);
  EXPECT_TRUE(v->Structure().RepairTable(true, false, false, false, false));
  auto reader = Open("unique");
  EXPECT_EQ(reader->TotalRecordCount(), 2);
}

// Definitions whose sizes no longer add up to the records' length (Name's length 20
// became 200) cannot tell which field is wrong: verify and repair say so and read no
// record with them, and the repair changes nothing.
TEST_F(RepairTest, DefinitionsThatDoNotFitTheRecordsAreReportedAndLeftAlone) {
  const uint8_t length[2] = {200, 0};
  PatchBytes(Dat(), DataHeaderSize + 1 * FieldDefinitionSize + 166, length, 2);
  const auto before = FolderBytes(dir_.str());
  bool result = true;
  EXPECT_EQ(Run(true, &result),
            std::vector<std::string>{
                "Field definitions do not match the physical record length in table header"});
  EXPECT_FALSE(result);
  result = true;
  EXPECT_EQ(Run(false, &result),
            std::vector<std::string>{"Field definitions do not match the physical record length "
                                     "in table header, error cannot be fixed"});
  EXPECT_FALSE(result);
  EXPECT_TRUE(FolderBytes(dir_.str()) == before);
}

// A stored field size is recomputed from the type before it is used: keys are built from
// the checked definitions, not from the 16,961 bytes the damaged header claims for Name.
TEST_F(RepairTest, ADamagedStoredFieldSizeBuildsNoKeyFromIt) {
  const uint8_t size[2] = {0x41, 0x42};
  PatchBytes(Dat(), DataHeaderSize + 1 * FieldDefinitionSize + 169, size, 2);
  bool result = false;
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_TRUE(Run(false, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_EQ(Records().size(), 5u);
  EXPECT_EQ(ReadInt32At(Dat(), DataHeaderSize + 1 * FieldDefinitionSize + 169) & 0xFFFF, 21);
}

// A dropped duplicate's memo blocks go back to the free chain, and its released slot no
// longer names them: the append that reuses the slot writes a chain of its own.
TEST_F(RepairTest, ADroppedDuplicateLeavesItsSlotWithoutItsMemoBlocks) {
  TKOLVEXTableDefinition d = testing_cursor::TableOf(
      {Field("ID", dtInteger), Field("Name", dtString, 10), Field("Note", dtBlob, 0, sdtMemo)});
  d.Indexes[0] = {};
  d.Indexes[0].KeyUnique = true;
  d.Indexes[0].KeyFieldCount = 1;
  d.Indexes[0].KeyFields[0] = 1;
  d.Indexes[0].KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(d.Indexes[0].KeyFields, d.Fields)), true);
  d.BlobBlockSize = 64;
  db_->CreateTable("noted", d);
  auto note = [](int32_t Id) { return std::string(size_t(100 + Id), char('a' + Id)); };
  {
    auto c = Open("noted");
    for (int32_t id = 1; id <= 3; ++id) AppendItem(*c, id, "n" + std::to_string(id), note(id));
  }
  // Record 3 takes record 2's key, with a hash that matches its new data (the memo's
  // reference hashes as zeros).
  const std::string dat = dir_.str() + "/noted.dat";
  std::vector<uint8_t> bytes = testing_old::ReadWholeFile(dat);
  TKOLVEXDataHeader h;
  ReadDataHeader(bytes.data(), h);
  std::vector<TKOLVEXFieldDefinition> f(3);
  for (uint16_t i = 0; i < 3; ++i)
    ReadFieldDefinition(bytes.data() + DataHeaderSize + i * FieldDefinitionSize, f[i]);
  uint8_t* slot3 = bytes.data() + DataHeaderSize + FieldDefinitionSize * h.FieldCount + 2 * h.RecordLength;
  PutLE32(slot3 + f[0].Offset + 1, 2);
  std::vector<uint8_t> hashed(slot3, slot3 + h.RecordLength);
  std::memset(hashed.data() + f[2].Offset, 0, size_t(f[2].DataSize) + 1);
  MD5DigestToBytes(MD5Buffer(hashed.data() + 25, h.RecordLength - 25u), slot3 + 9);
  testing_old::WriteWholeFile(dat, bytes);

  RunLog log;
  auto c = MaintenanceCursor(db_.get(), "noted", log);
  EXPECT_FALSE(c->Structure().RepairTable(false, false, false, false, false));
  c.reset();
  {
    auto writer = Open("noted");
    for (int32_t id = 4; id <= 5; ++id) AppendItem(*writer, id, "n" + std::to_string(id), note(id));
  }
  RunLog again;
  auto v = MaintenanceCursor(db_.get(), "noted", again);
  EXPECT_TRUE(v->Structure().RepairTable(true, false, false, false, false));
  for (const std::string& line : Findings(again, "Verification", "noted")) ADD_FAILURE() << line;
  v.reset();
  auto reader = Open("noted");
  std::vector<uint8_t> r(reader->RecordSize(), 0);
  std::vector<int32_t> ids;
  reader->SetToBegin();
  while (reader->GetNextRecord(r.data()) == 0) {
    int32_t id = 0;
    bool blank = false;
    reader->GetField(1, r.data(), &id, blank);
    ids.push_back(id);
    EXPECT_EQ(testing_maintenance::ReadMemo(*reader, 3, r.data()), note(id)) << "record " << id;
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 4, 5}));
}


// --- values that do not decode ----------------------------------------------------------------

// "typed": a date, a time, a timestamp, a money amount and a BCD price; record 2 gets one
// of them damaged by each case.
struct RepairTypedCase {
  const char* Name;
  int Field;  // 1-based
  std::vector<uint8_t> Bytes;
};

std::vector<uint8_t> RepairTypedLE32(int32_t V) {
  std::vector<uint8_t> b(4);
  PutLE32(b.data(), uint32_t(V));
  return b;
}
std::vector<uint8_t> RepairTypedDouble(double V) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &V, 8);
  return b;
}

class RepairTypedTest : public RepairTest, public ::testing::WithParamInterface<RepairTypedCase> {
 public:
  void SetUp() override {
    RepairTest::SetUp();
    std::vector<TKOLVEXFieldDefinition> fields = {
        Field("Day", dtDate), Field("Clock", dtTime), Field("At", dtTimeStamp),
        Field("Amount", dtFloat, 0, sdtMoney), Field("Price", dtBCD)};
    fields[4].Decimals = 2;
    db_->CreateTable("typed", testing_cursor::TableOf(fields));
    auto c = Open("typed");
    for (int32_t i = 1; i <= 3; ++i) {
      std::vector<uint8_t> r(c->RecordSize(), 0);
      c->InitRecord(r.data());
      const int32_t day = 738000 + i, clock = 3600000 * i;
      const double at = double(day) * 86400000.0 + clock, amount = 1000.0 * i;
      uint8_t price[34] = {32, 2};
      price[2 + 14] = uint8_t(0x10 * i);  // i0.00: the last two whole digits
      c->PutField(1, r.data(), &day);
      c->PutField(2, r.data(), &clock);
      c->PutField(3, r.data(), &at);
      c->PutField(4, r.data(), &amount);
      c->PutField(5, r.data(), price);
      c->AppendRecord(r.data());
    }
  }
  std::string TypedDat() const { return dir_.str() + "/typed.dat"; }
  // Offset of Field's value (after its flag) in slot Slot of typed.dat.
  int64_t TypedValueOffset(int32_t Slot, int FieldNum) {
    const std::vector<uint8_t> bytes = testing_old::ReadWholeFile(TypedDat());
    TKOLVEXDataHeader h;
    ReadDataHeader(bytes.data(), h);
    TKOLVEXFieldDefinition f;
    ReadFieldDefinition(bytes.data() + DataHeaderSize + (FieldNum - 1) * FieldDefinitionSize, f);
    typedRecordLength_ = h.RecordLength;
    typedSlots_ = DataHeaderSize + int64_t(FieldDefinitionSize) * h.FieldCount;
    return typedSlots_ + int64_t(Slot - 1) * h.RecordLength + f.Offset + 1;
  }
  int64_t typedRecordLength_ = 0, typedSlots_ = 0;
};

TEST_P(RepairTypedTest, ARecordWhoseValueDoesNotDecodeMovesToTheSideTable) {
  const RepairTypedCase& damage = GetParam();
  PatchBytes(TypedDat(), TypedValueOffset(2, damage.Field), damage.Bytes.data(), damage.Bytes.size());
  const std::vector<uint8_t> file = testing_old::ReadWholeFile(TypedDat());
  const std::vector<uint8_t> slot2(file.begin() + typedSlots_ + typedRecordLength_,
                                   file.begin() + typedSlots_ + 2 * typedRecordLength_);
  const std::string field[] = {"Day", "Clock", "At", "Amount", "Price"};
  const std::string finding = "Invalid value in field " + field[damage.Field - 1] + RecordPart(2, 2);

  RunLog verifyLog;
  auto v = MaintenanceCursor(db_.get(), "typed", verifyLog);
  EXPECT_FALSE(v->Structure().RepairTable(true, false, false, false, false));
  const auto verified = Findings(verifyLog, "Verification", "typed");
  ASSERT_FALSE(verified.empty());
  EXPECT_EQ(verified.front(), finding);
  EXPECT_EQ(LastRepairReport().RecordsSetAside, 1);
  v.reset();

  RunLog repairLog;
  auto r = MaintenanceCursor(db_.get(), "typed", repairLog);
  EXPECT_FALSE(r->Structure().RepairTable(false, false, false, false, false));
  const auto repaired = Findings(repairLog, "Repair", "typed");
  ASSERT_FALSE(repaired.empty());
  EXPECT_EQ(repaired.front(), finding + ", error fixed and record moved to table typed_damaged");
  const TKOLVEXRepairReport report = LastRepairReport();
  EXPECT_EQ(report.RecordsKept, 2);
  EXPECT_EQ(report.RecordsSetAside, 1);
  EXPECT_EQ(report.RecordsMissing, 0);
  EXPECT_EQ(report.SideTable, "typed_damaged");
  r.reset();

  RunLog again;
  auto w = MaintenanceCursor(db_.get(), "typed", again);
  EXPECT_TRUE(w->Structure().RepairTable(true, false, false, false, false));
  EXPECT_TRUE(Findings(again, "Verification", "typed").empty());
  w.reset();

  // Records 1 and 3 read back whole; record 2's stored bytes are in the side table.
  auto c = Open("typed");
  std::vector<uint8_t> rec(c->RecordSize(), 0);
  std::vector<int32_t> days;
  c->SetToBegin();
  while (c->GetNextRecord(rec.data()) == 0) {
    int32_t day = 0;
    bool blank = false;
    c->GetField(1, rec.data(), &day, blank);
    days.push_back(day);
  }
  EXPECT_EQ(days, (std::vector<int32_t>{738001, 738003}));
  auto side = Open("typed_damaged");
  ASSERT_EQ(side->TotalRecordCount(), 1);
  std::vector<uint8_t> row(side->RecordSize(), 0);
  side->SetToBegin();
  ASSERT_EQ(side->GetNextRecord(row.data()), 0);
  int32_t number = 0;
  bool blank = false;
  side->GetField(1, row.data(), &number, blank);
  EXPECT_EQ(number, 2);
  const std::string kept = testing_maintenance::ReadMemo(*side, 5, row.data());
  EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.end()), slot2);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RepairTypedTest,
    ::testing::Values(RepairTypedCase{"DateBeforeTheCalendar", 1, RepairTypedLE32(-5)},
                      RepairTypedCase{"TimePastTheDay", 2, RepairTypedLE32(90000000)},
                      RepairTypedCase{"TimestampBeforeTheCalendar", 3,
                                      RepairTypedDouble(-739875.0 * 86400000.0)},
                      RepairTypedCase{"AmountNotANumber", 4,
                                      RepairTypedDouble(std::numeric_limits<double>::quiet_NaN())},
                      RepairTypedCase{"PriceWithANonDecimalDigit", 5,
                                      std::vector<uint8_t>{32, 2, 0xFF}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A data file cut inside its fourth slot: the three whole records stay, and the two the
// header counted past the cut are reported missing.
TEST_F(RepairTest, ACutDataFileReportsTheRecordsItLost) {
  std::filesystem::resize_file(Dat(), uint64_t(SlotOffset(4) + 10));
  RunLog log;
  auto c = MaintenanceCursor(db_.get(), "items", log);
  EXPECT_FALSE(c->Structure().RepairTable(false, false, false, false, false));
  const TKOLVEXRepairReport report = LastRepairReport();
  EXPECT_EQ(report.RecordsKept, 3);
  EXPECT_EQ(report.RecordsMissing, 2);
  EXPECT_EQ(report.RecordsSetAside, 0);
  c.reset();
  EXPECT_EQ(Records().size(), 3u);
  bool result = false;
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
}

// An index file of another table (same field numbers, other indexes): the repair builds
// this table's keys from its own records and keeps every record.
TEST_F(RepairTest, AnIndexFileOfAnotherTableLosesNoRecord) {
  db_->CreateTable("other", testing_cursor::PeopleTable());
  std::filesystem::copy_file(dir_.str() + "/other.idx", Idx(),
                             std::filesystem::copy_options::overwrite_existing);
  bool result = true;
  Run(false, &result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  CheckAllRecordsReadBack();
}

// The new index file whose rename into place the swap below never reaches.
std::string& FreshIndexOfKilledSwap() {
  static std::string name;
  return name;
}

// An optimize killed in the middle of its swap: the data and BLOB files are the new ones,
// the old index file has moved aside and the new one has not taken the live name yet.
// Verify and repair finish the swap first, as an open does: the table is whole.
TEST_F(RepairTest, AKilledSwapIsFinishedBeforeTheIndexFileIsLookedFor) {
  const std::string folder = dir_.str() + "/";
  std::vector<TKOLVEXSwapEntry> entries;
  for (const char* ext : {".dat", ".blb", ".idx"}) {
    const std::string fresh = folder + "items_new" + ext;
    std::filesystem::copy_file(folder + "items" + ext, fresh);
    entries.push_back({folder + "items" + ext, folder + "items_old" + ext, fresh});
  }
  FreshIndexOfKilledSwap() = entries.back().Fresh;
  // The live table moves on after the copies: the swap must bring the copies back.
  {
    auto c = Open("items");
    AppendItem(*c, 7, "name7", "");
  }
  ASSERT_EQ(testing_support::RunInChild([&] {
              TKOLVEXSwapIntent intent(folder, "items", "items");
              intent.Begin(entries, false);
              intent.FBeforeRename = [](const std::string& From, const std::string&) {
                if (From == FreshIndexOfKilledSwap()) std::_Exit(77);
              };
              intent.Swap();
              return 0;
            }),
            77);
  ASSERT_FALSE(std::filesystem::exists(Idx()));
  ASSERT_TRUE(std::filesystem::exists(folder + "items.ksw"));

  bool result = false;
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_FALSE(LastRepairReport().IndexFileRebuilt);
  EXPECT_FALSE(std::filesystem::exists(folder + "items.ksw"));
  EXPECT_TRUE(Run(false, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_FALSE(LastRepairReport().IndexFileRebuilt);
  EXPECT_EQ(Records().size(), 5u);
}

// A power cut during a load: the file grew over slots whose bytes never reached the disk
// (slot 2 inside the written ones, one more past the last), and the header is older than
// the records. Zeros are no record: the repair frees those slots, keeps every record that
// was written with its own ID, and leaves a table that verifies.
TEST_F(RepairTest, SlotsOfZerosAreNoRecords) {
  const std::vector<uint8_t> zeros(header_.RecordLength, 0);
  PatchBytes(Dat(), SlotOffset(2), zeros.data(), zeros.size());
  {
    std::vector<uint8_t> bytes = testing_old::ReadWholeFile(Dat());
    bytes.insert(bytes.end(), zeros.begin(), zeros.end());
    testing_old::WriteWholeFile(Dat(), bytes);
  }
  PatchInt32(Dat(), 33, 2);  // the last record ID the header knew
  bool result = true;
  const std::vector<std::string> found = Run(true, &result);
  EXPECT_FALSE(result);
  EXPECT_NE(std::find(found.begin(), found.end(), "Physical record # 2 was never written"), found.end());
  Run(false, &result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  std::vector<int32_t> ids;
  for (const auto& [id, name, note] : Records()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 4, 6}));
  for (int32_t slot : {3, 4, 6}) EXPECT_EQ(RecordIDOf(slot), slot);
}

// A record whose ID is damaged gets a new one above every ID the slots hold, not the one
// after a header's stale last ID, which a record further on still carries.
TEST_F(RepairTest, ANewRecordIDIsAboveEveryIDInTheSlots) {
  PatchInt32(Dat(), SlotOffset(3) + 5, 0);
  PatchInt32(Dat(), 33, 3);
  bool result = true;
  Run(false, &result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(Run(true, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_EQ(RecordIDOf(3), 7);
  EXPECT_EQ(RecordIDOf(4), 4);
  EXPECT_EQ(RecordIDOf(6), 6);
}

}  // namespace
}  // namespace kolvex
