// The data file on real files: creating, writing slots through the cache and reading
// them back, the open checks, the header check and repair, counters, byte locks,
// enciphered slots, and a failed write through the operating system.
#include "engine/core/storage/data_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/table_file_testing.h"
#include "platform/rtl/date_time.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_files::TestCacheCursor;
using testing_files::TestTableOwner;
using testing_support::TempDir;


// Fills in DataSize but not Offset, which depends on the fields in front; AssignFieldOffsets has
// to run over the whole list before the definitions describe a valid record.
TKOLVEXFieldDefinition Field(uint16_t num, const std::string& name, uint8_t type,
                             uint16_t length = 0, uint8_t subType = sdtNone) {
  TKOLVEXFieldDefinition d;
  d.FieldNum = num;
  d.FieldName = name;
  d.DataType = type;
  d.SubType = subType;
  d.Length = length;
  SetFieldDataSize(d);
  return d;
}

// ID integer, Name string(20), Amount money, Posted date: 72-byte slots.
std::vector<TKOLVEXFieldDefinition> SampleFields() {
  // The fields start at 25, 30, 52 and 61: the integer takes 4 + 1 bytes, the string 21 + 1 with
  // its terminator, and the money value 8 + 1. The end is then rounded up to 72.
  std::vector<TKOLVEXFieldDefinition> f = {Field(1, "ID", dtInteger), Field(2, "Name", dtString, 20),
                                           Field(3, "Amount", dtFloat, 0, sdtMoney),
                                           Field(4, "Posted", dtDate)};
  AssignFieldOffsets(f);
  return f;
}

// Each test gets its own directory, registry and owner, because googletest builds a new fixture
// per test. The files made here hold on to the owner and the registry, so they must not outlive
// the fixture; the tests keep them in local variables.
class DataFileTest : public ::testing::Test {
 protected:
  DataFileTest() : registry(hooks) {
    GetEngineSettings().SetStartLimits();
  }

  std::string Name() const { return dir.file("Ledger.dat"); }

  // Only sets the name and the sharing mode. Nothing exists or is open until the caller runs
  // CreateFile or OpenFile.
  std::unique_ptr<TKOLVEXDataFile> NewFile(bool exclusive = true) {
    auto f = std::make_unique<TKOLVEXDataFile>(owner, &registry);
    f->FFileName = Name();
    f->FExclusive = exclusive;
    return f;
  }
  // Creates the table as the table manager does and leaves it open.
  std::unique_ptr<TKOLVEXDataFile> CreateTable(std::vector<TKOLVEXFieldDefinition> fields,
                                               bool encrypted = false, bool exclusive = true) {
    // The order matters: SetFieldDefinitions settles the record length and the field counts, so it
    // has to come before the header is written. UpdateHeader sets the encryption before any
    // definitions reach the disk. Nothing is checked on the way, which lets tests create damaged
    // tables.
    auto f = NewFile(exclusive);
    f->CreateFile();
    f->UpdateHeader(0, 1, 2, encrypted, encrypted ? owner.Digest() : TMD5Digest(),
                    "General ledger", 4096, 512, 0);
    f->SetFieldDefinitions(uint16_t(fields.size()), fields.data());
    f->WriteHeader(true);
    f->WriteFieldDefinitions();
    f->InitializeBuffers();
    return f;
  }
  // Appends a slot filled from its number, as an append through the cursor would.
  static void AppendRecord(TKOLVEXDataFile& f, const std::string& name = "") {
    // The slot number drives every value, so SlotIsIntact can recompute them from n alone. The
    // name has to fit the 20 characters of the field, as the copy does not check it. A failing
    // ASSERT here ends only this helper, not the test that called it.
    TKOLVEXBuffer* b = nullptr;
    const int32_t n = f.GetNextFreeRecordNumber();
    ASSERT_TRUE(f.GetBuffer(nullptr, 0, n, false, 0, b));
    auto* r = static_cast<TKOLVEXRecord*>(b);
    r->SetStatus(rsLive);
    r->SetOriginalNumber(n);
    // In a new table that is only appended to, the record ID runs level with the slot number, and
    // SlotIsIntact relies on that.
    r->SetID(f.GetNextRecordID());
    // Copies the value and clears the blank mark together. Posted is never put, so it must stay
    // blank, and SlotIsIntact checks that too.
    const auto put = [&](int field, const void* value, size_t size) {
      const TKOLVEXFieldDefinition& d = *f.GetFieldDefinitionByPos(field);
      std::memcpy(FieldValuePtr(r->Data(), d), value, size);
      SetFieldBlank(r->Data(), d, false);
    };
    const int32_t id = n * 7;
    put(1, &id, 4);
    const std::string text = name.empty() ? "Entry " + std::to_string(n) : name;
    // The extra byte is the terminator; the readers take the field as a C string and would run on
    // without it.
    put(2, text.c_str(), text.size() + 1);
    const double amount = n * 1.25;
    put(3, &amount, 8);
    f.IncRecordCount();
    // Gives back the buffer that GetBuffer handed out. The slot itself may stay in the cache,
    // unwritten, until a flush.
    f.PutBuffer(b);
  }
  // True when slot n holds what AppendRecord put there.
  static bool SlotIsIntact(TKOLVEXDataFile& f, int32_t n, TKOLVEXCacheCursor* cursor = nullptr) {
    // Passing a cursor also turns on reading ahead. Only slots appended under the default name can
    // pass, because the text is compared with "Entry " and the number.
    TKOLVEXBuffer* b = nullptr;
    if (!f.GetBuffer(cursor, 0, n, cursor != nullptr, 1, b)) return false;
    auto* r = static_cast<TKOLVEXRecord*>(b);
    int32_t id = 0;
    double amount = 0;
    // Copied rather than read through a typed pointer, because fields are packed at offsets such
    // as 25 that need not suit the alignment of the type.
    std::memcpy(&id, FieldValuePtr(r->Data(), *f.GetFieldDefinitionByPos(1)), 4);
    std::memcpy(&amount, FieldValuePtr(r->Data(), *f.GetFieldDefinitionByPos(3)), 8);
    const std::string text(reinterpret_cast<const char*>(FieldValuePtr(r->Data(), *f.GetFieldDefinitionByPos(2))));
    // Comparing doubles with == is right here: multiples of 1.25 of this size are exact in binary,
    // so a correct slot gives back the same bits.
    const bool ok = r->Status() == rsLive && r->OriginalNumber() == n && r->ID() == n &&
                    id == n * 7 && amount == n * 1.25 && text == "Entry " + std::to_string(n) &&
                    IsFieldBlank(r->Data(), *f.GetFieldDefinitionByPos(4));
    f.PutBuffer(b);
    return ok;
  }
  // Reads through a stream of its own, past the cache, so it sees only what has been written to
  // the file.
  std::vector<uint8_t> Disk() const {
    std::ifstream in(Name(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Patch(size_t at, const std::vector<uint8_t>& bytes) const {
    // Opening for both input and output keeps the existing content; output alone would empty the
    // file before the patch.
    std::fstream io(Name(), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff(at));
    io.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The slots begin after the header and 768 bytes per definition: with four fields at 512 + 3072
  // = 3584.
  static int64_t SlotArea(size_t fields) { return DataHeaderSize + 768 * int64_t(fields); }

  TempDir dir;
  TKOLVEXCompressionHooks hooks;
  TKOLVEXFileRegistry registry;
  TestTableOwner owner;
  TestCacheCursor cursor;
};

TEST_F(DataFileTest, ANewTableHasItsHeaderAndDefinitionsAndNoSlots) {
  auto fields = SampleFields();
  // Dropping the last two fields leaves the offsets of the first two valid, so they need not be
  // assigned again.
  fields.resize(2);
  auto f = CreateTable(fields);
  EXPECT_EQ(f->GetSize(), 512 + 1536);
  EXPECT_EQ(f->Header().NextEndingRecord, 1);
  EXPECT_EQ(f->Header().NextFreeRecord, 0);
  EXPECT_EQ(f->GetNextFreeRecordNumber(), 1);
  EXPECT_EQ(f->RecordLength(), 56);  // 25 + 5 + 22 = 52, rounded up
  // Reopening makes the expectations below look at what reached the disk instead of what
  // CreateTable left in memory.
  f->CloseFile();
  f->OpenFile();
  EXPECT_NO_THROW(f->CheckHeader());
  EXPECT_EQ(f->Description(), "General ledger");
  EXPECT_EQ(f->UserMinorVersion(), 2);
  EXPECT_EQ(f->GetFieldDefinitionByPos(2)->FieldName, "Name");
  // Names are found whatever their case, and the record's own columns can be found as well
  // although they are not among the table's definitions. An unknown number gives null instead of
  // raising.
  EXPECT_EQ(f->GetFieldNumber("name"), 2);
  EXPECT_EQ(f->GetFieldNumber("recordid"), RecordIDFieldNum);
  EXPECT_EQ(f->GetFieldDefinitionByName("NAME")->FieldPos, 2);
  EXPECT_EQ(f->GetFieldDefinitionByNumber(RecordHashFieldNum)->FieldName, "RecordHash");
  EXPECT_EQ(f->GetFieldDefinitionByNumber(9), nullptr);
  const double now = rtl::Now();
  EXPECT_NEAR(f->LastUpdated(), now, 1.0);
}

TEST_F(DataFileTest, TenThousandSlotsWrittenThroughTheCacheReadBackAfterReopening) {
  constexpr int32_t kSlots = 10000;
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    auto f = CreateTable(SampleFields(), false, exclusive);
    const int32_t capacity = f->BufferCapacity();
    // 455 slots fit, so 10,000 appends overrun the cache about 22 times over.
    EXPECT_EQ(capacity, 32768 / 72);
    for (int32_t i = 0; i < kSlots; ++i) AppendRecord(*f);
    if (exclusive) {
      // Room is made by writing the dirty slots, one run at a time.
      EXPECT_GT(f->Writes(), 0);
      // With a capacity of 455 the bound is 2 * (21 + 1) = 44 writes, far from the 10,000 that
      // slot by slot writing would take.
      EXPECT_LE(f->Writes(), 2 * (kSlots / capacity + 1));
      EXPECT_LE(f->BufferCount(), capacity);
    } else {
      // A shared file never writes to make room: it grows until the flush.
      EXPECT_EQ(f->Writes(), 0);
      EXPECT_EQ(f->BufferCount(), kSlots);
    }
    // Slots first, then the header with the new counts. Only after the flush may AdjustBuffers
    // shrink the shared cache, which until then holds all 10,000 slots with unwritten changes.
    EXPECT_TRUE(f->FlushBuffers());
    EXPECT_TRUE(f->WriteHeader(false));
    f->AdjustBuffers();
    EXPECT_LE(f->BufferCount(), capacity);
    f->CloseFile();

    f->OpenFile();
    EXPECT_NO_THROW(f->CheckHeader());
    EXPECT_EQ(f->BlocksInUse(), kSlots);
    EXPECT_EQ(f->RecordCount(), kSlots);
    EXPECT_EQ(f->GetLastRecordID(), kSlots);
    EXPECT_EQ(f->GetSize(), SlotArea(4) + int64_t(kSlots) * 72);
    // More than the cache grants, so the run length comes from the cache: 455 / 4 = 113 slots,
    // which allows at most 88 + 2 = 90 reads.
    cursor.FReadAhead = 1000;
    int32_t bad = 0;
    for (int32_t n = 1; n <= kSlots; ++n)
      if (!SlotIsIntact(*f, n, &cursor)) ++bad;
    EXPECT_EQ(bad, 0);
    // Read ahead in runs of a quarter of the cache.
    EXPECT_LE(f->Reads(), kSlots / (capacity / 4) + 2);
    f->CloseFile();
  }
}

TEST_F(DataFileTest, ASlotAreaOfTheWrongSizeFailsTheCheckAndIsRepaired) {
  struct Case {
    // One byte less spoils the third slot: it is lost and the count in the header is wrong too.
    // One byte more only leaves a tail behind three good slots, so the count still fits.
    int delta;  // bytes added to or cut from a file of three slots
    int32_t slotsAfter;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {-1, 2, {"Physical records not aligned on even record size boundaries",
               "Physical record count not correct"}},
      {+1, 3, {"Physical records not aligned on even record size boundaries"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    auto f = CreateTable(SampleFields());
    for (int i = 0; i < 3; ++i) AppendRecord(*f);
    f->FlushBuffers();
    f->WriteHeader(false);
    f->CloseFile();
    // Done while the table is closed, so that the next open meets a file whose length no longer
    // agrees with its header.
    std::filesystem::resize_file(Name(), uint64_t(SlotArea(4) + 3 * 72 + c.delta));

    f->OpenFile();
    EXPECT_EQ(EngineCode([&] { f->CheckHeader(); }), KOLVEX_HEADERCORRUPT);
    cursor.FLog.clear();
    EXPECT_FALSE(f->RepairHeader(cursor, true));
    EXPECT_EQ(cursor.FLog, c.findings);
    EXPECT_EQ(f->GetSize(), SlotArea(4) + 3 * 72 + c.delta);  // verify changes nothing

    cursor.FLog.clear();
    EXPECT_FALSE(f->RepairHeader(cursor, false));
    std::vector<std::string> fixed;
    for (const std::string& s : c.findings) fixed.push_back(s + ", error fixed");
    EXPECT_EQ(cursor.FLog, fixed);
    // The cut shows in the file size before anything else is written. The mended header and
    // definitions reach the disk only through the two writes below.
    EXPECT_EQ(f->GetSize(), SlotArea(4) + c.slotsAfter * 72);
    EXPECT_EQ(f->Header().NextEndingRecord, c.slotsAfter + 1);
    f->WriteHeader(false);
    f->WriteFieldDefinitions();
    f->CloseFile();

    f->OpenFile();
    EXPECT_NO_THROW(f->CheckHeader());
    // A second verification must find nothing: mending may not leave a new finding behind.
    EXPECT_TRUE(f->RepairHeader(cursor, true));
    for (int32_t n = 1; n <= c.slotsAfter; ++n) EXPECT_TRUE(SlotIsIntact(*f, n));
    f->CloseFile();
  }
}

// These faults are refused by OpenFile itself, before CheckHeader could run, and a refused file
// must not be left open.
TEST_F(DataFileTest, ABadHeaderIsRefusedOnOpenWithoutACrash) {
  struct Case {
    const char* what;
    // Offset in the file of the bytes to overwrite. Numbers are stored with the low byte first, so
    // {1, 4} reads as 4 * 256 + 1 = 1025.
    size_t at;
    std::vector<uint8_t> bytes;
    uint16_t code;
  };
  const Case cases[] = {
      {"record length 0", 45, {0, 0}, KOLVEX_HEADERCORRUPT},
      {"record length 24", 45, {24, 0}, KOLVEX_HEADERCORRUPT},
      {"index page size 512", 59, {0, 2, 0, 0}, KOLVEX_HEADERCORRUPT},
      {"index page size 32768", 59, {0, 0x80, 0, 0}, KOLVEX_HEADERCORRUPT},
      {"BLOB block size 0", 51, {0, 0, 0, 0}, KOLVEX_HEADERCORRUPT},
      {"BLOB block size 65544", 51, {8, 0, 1, 0}, KOLVEX_HEADERCORRUPT},
      {"1,025 fields", 47, {1, 4}, KOLVEX_HEADERCORRUPT},
      {"older version", 8, {5}, KOLVEX_OLDVERSION},
      {"unknown version", 8, {7}, KOLVEX_BADSIGNATURE},
      {"foreign signature", 9, {0xAB}, KOLVEX_BADSIGNATURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary file object is gone at the end of this statement, so the patch meets a closed
    // table.
    CreateTable(SampleFields())->CloseFile();
    Patch(c.at, c.bytes);
    auto f = NewFile();
    EXPECT_EQ(EngineCode([&] { f->OpenFile(); }), c.code);
    EXPECT_FALSE(f->FIsOpen);
  }
}

TEST_F(DataFileTest, ATableWhoseLocaleIsNotInstalledFailsTheCheck) {
  struct Case {
    int32_t locale;
    // 0 is what EngineCode gives when nothing was raised.
    uint16_t code;
  };
  for (const Case& c : {Case{0, 0}, Case{1041, 0}, Case{0x7FFF, KOLVEX_CANNOTLOADLDDRV}}) {
    SCOPED_TRACE(c.locale);
    auto f = CreateTable(SampleFields());
    f->UpdateHeader(c.locale, 1, 2, false, TMD5Digest(), "", 4096, 512, 0);
    f->WriteHeader(false);
    f->CloseFile();
    f->OpenFile();
    EXPECT_EQ(EngineCode([&] { f->CheckHeader(); }), c.code);
    EXPECT_TRUE(f->RepairHeader(cursor, true));  // repair leaves the locale alone
  }
}

TEST_F(DataFileTest, AZeroRecordLengthReadLaterIsReportedWithoutDividingByIt) {
  auto f = CreateTable(SampleFields());
  for (int i = 0; i < 2; ++i) AppendRecord(*f);
  f->FlushBuffers();
  f->WriteHeader(false);
  // A length of 0 would be refused by OpenFile, so the damage is made while the table is open and
  // taken in by ReadHeader.
  Patch(45, {0, 0});
  f->ReadHeader();  // as change detection would
  EXPECT_EQ(f->RecordLength(), 0);
  EXPECT_EQ(EngineCode([&] { f->CheckHeader(); }), KOLVEX_HEADERCORRUPT);
  cursor.FLog.clear();
  EXPECT_FALSE(f->RepairHeader(cursor, true));
  // Just one finding: the area is measured with the computed 72 bytes, so 144 bytes are two whole
  // slots and agree with the stored count of 2 + 1.
  EXPECT_EQ(cursor.FLog, std::vector<std::string>{"Invalid physical record length in table header"});
  EXPECT_FALSE(f->RepairHeader(cursor, false));
  EXPECT_EQ(f->RecordLength(), 72);
  EXPECT_EQ(f->BlocksInUse(), 2);
}

TEST_F(DataFileTest, DamagedDefinitionsAreFoundAndMended) {
  struct Case {
    const char* what;
    // Applied to the second field before the table is created, so the damage is written to disk
    // like any other definition.
    std::function<void(TKOLVEXFieldDefinition&)> damage;
    std::string verified;  // the finding as verify logs it
    std::string fixed;     // and as repair logs it
    bool mendable;
  };
  const std::string in = " in table header";
  const Case cases[] = {
      {"blank name", [](auto& d) { d.FieldName = ""; },
       "Invalid field name (blank) for field # 2" + in, "Invalid field name (blank) for field # 2" + in + ", error fixed", true},
      {"first character", [](auto& d) { d.FieldName = "9Lives"; },
       "Invalid field name (first character) for field 9Lives" + in,
       "Invalid field name (first character) for field 9Lives" + in + ", error fixed", true},
      {"unknown type", [](auto& d) { d.DataType = dtUnknown; },
       "Invalid field data type (Unknown) for field Name" + in,
       "Invalid field data type (Unknown) for field Name" + in + ", error cannot be fixed", false},
      {"string too long", [](auto& d) { d.Length = 600; },
       "Invalid field length for field Name in table header (600)",
       "Invalid field length for field Name in table header (600), error fixed", true},
      {"string of length 0", [](auto& d) { d.Length = 0; },
       "Invalid field length for field Name in table header (0)",
       "Invalid field length for field Name in table header (0), error cannot be fixed", false},
      {"integer with a length", [](auto& d) { d = Field(2, "Name", dtInteger); d.Length = 4; },
       "Invalid field length for field Name" + in, "Invalid field length for field Name" + in + ", error fixed", true},
      {"bad default", [](auto& d) { d = Field(2, "Name", dtInteger); d.Default = "abc"; },
       "Invalid default value for field Name" + in, "Invalid default value for field Name" + in + ", error fixed", true},
      {"decimals", [](auto& d) { d.Decimals = 2; },
       "Invalid field decimals for field Name" + in, "Invalid field decimals for field Name" + in + ", error fixed", true},
      {"offset", [](auto& d) { d.Offset = 99; },
       "Invalid field offset for field Name" + in, "Invalid field offset for field Name" + in + ", error fixed", true},
      {"field number", [](auto& d) { d.FieldNum = 7; },
       "Invalid field number for field Name" + in, "Invalid field number for field Name" + in + ", error fixed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fields = SampleFields();
    c.damage(fields[1]);
    // Some cases swap the string for an integer, which moves the fields behind it, so the offsets
    // are assigned anew. The offset case has to skip this, or its 99 would be overwritten.
    if (std::string(c.what) != "offset") AssignFieldOffsets(fields);
    CreateTable(fields)->CloseFile();
    auto f = NewFile();
    f->OpenFile();
    EXPECT_EQ(EngineCode([&] { f->CheckHeader(); }), KOLVEX_HEADERCORRUPT);
    cursor.FLog.clear();
    EXPECT_FALSE(f->RepairHeader(cursor, true));
    ASSERT_FALSE(cursor.FLog.empty());
    // Only the first message is compared, because one damage can bring others: shortening a string
    // of length 600 moves the fields behind it and their offsets are reported next.
    EXPECT_EQ(cursor.FLog.front(), c.verified);
    cursor.FLog.clear();
    EXPECT_FALSE(f->RepairHeader(cursor, false));
    ASSERT_FALSE(cursor.FLog.empty());
    EXPECT_EQ(cursor.FLog.front(), c.fixed);
    f->WriteHeader(false);
    f->WriteFieldDefinitions();
    f->CloseFile();
    // An unknown type stays as it is through the repair, so such a table cannot be expected to
    // pass the check afterwards.
    if (c.mendable) {
      f->OpenFile();
      EXPECT_NO_THROW(f->CheckHeader());
      f->CloseFile();
    }
  }
}

TEST_F(DataFileTest, RepairRenamesTheFirstOfTwoEqualNamesAndResetsABadFreeChain) {
  auto fields = SampleFields();
  fields[0].FieldName = "Amount";
  fields[2].FieldName = "AMOUNT";
  CreateTable(fields)->CloseFile();
  // The low byte comes first: 0xFFFFFFFB is -5 as a signed 32-bit number, below the lowest pointer
  // allowed.
  Patch(25, {0xFB, 0xFF, 0xFF, 0xFF});  // NextFreeRecord -5
  auto f = NewFile();
  f->OpenFile();
  EXPECT_EQ(EngineCode([&] { f->CheckHeader(); }), KOLVEX_HEADERCORRUPT);
  cursor.FLog.clear();
  EXPECT_FALSE(f->RepairHeader(cursor, false));
  EXPECT_EQ(cursor.FLog, (std::vector<std::string>{
                             "Invalid field name (duplicate) for field Amount in table header, error fixed",
                             "Invalid next free record pointer, error fixed"}));
  // The field number in front would make the name start with a digit, which the check
  // refuses: the repaired name must pass it.
  EXPECT_EQ(f->GetFieldDefinitionByPos(1)->FieldName, "_1Amount");
  // The third field keeps its name, since by the time the walk reaches it the first one is already
  // called "_1Amount".
  EXPECT_EQ(f->GetFieldDefinitionByPos(3)->FieldName, "AMOUNT");
  EXPECT_EQ(f->Header().NextFreeRecord, 0);
  f->WriteHeader(false);
  f->WriteFieldDefinitions();
  f->CloseFile();
  f->OpenFile();
  EXPECT_NO_THROW(f->CheckHeader());
}

TEST_F(DataFileTest, CountersAndTheLimitsOfTheDefinitions) {
  auto f = CreateTable(SampleFields());
  f->WriteHeader(false);
  f->SetRecordCount(0);
  EXPECT_FALSE(f->Header().IsDirty);  // no change, no write
  f->SetLastRecordID(2147483647);
  EXPECT_TRUE(f->Header().IsDirty);
  // Past the largest 32-bit value the counter starts again at 1 and skips 0 and the negative
  // numbers.
  EXPECT_EQ(f->GetNextRecordID(), 1);
  f->SetLastBlobSignature(2147483647);
  EXPECT_EQ(f->GetNextBlobSignature(), 1);
  f->SetNextFreeRecordNumber(3);
  EXPECT_EQ(f->GetNextFreeRecordNumber(), 3);
  const int32_t stamp = f->Header().UpdateStamp;
  EXPECT_TRUE(f->WriteHeader(false));
  EXPECT_EQ(f->Header().UpdateStamp, stamp + 1);
  // The file's own write raised the stamp, but it must not look like a change made by another
  // user.
  EXPECT_FALSE(f->CheckForChanges());

  // The 257th BLOB field and a record past 65,534 bytes are refused, leaving the table.
  std::vector<TKOLVEXFieldDefinition> blobs;
  for (uint16_t i = 1; i <= 257; ++i) blobs.push_back(Field(i, "B" + std::to_string(i), dtBlob));
  EXPECT_EQ(EngineCode([&] { f->SetFieldDefinitions(257, blobs.data()); }), KOLVEX_BLOBLIMIT);
  std::vector<TKOLVEXFieldDefinition> wide;
  // Each string takes 513 + 1 bytes, so 130 of them need 25 + 130 * 514 = 66,845 bytes, over the
  // limit.
  for (uint16_t i = 1; i <= 130; ++i) wide.push_back(Field(i, testing_support::NumberedName("S", i), dtString, 512));
  EXPECT_EQ(EngineCode([&] { f->SetFieldDefinitions(130, wide.data()); }), KOLVEX_RECTOOBIG);
  EXPECT_EQ(f->FieldCount(), 4);
  EXPECT_EQ(f->RecordLength(), 72);
  // The same list without its last field: exactly 256 BLOB fields are still accepted.
  f->SetFieldDefinitions(256, blobs.data());
  EXPECT_EQ(f->BlobFieldCount(), 256);
}

TEST_F(DataFileTest, RecordTableAndSemaphoreLocksLieAtTheTopOfTheOffsets) {
  auto f = CreateTable(SampleFields(), false, false);
  // Tests a byte by trying to lock it, and releases it at once if that worked, so the probe leaves
  // no lock behind.
  const auto taken = [&](int64_t at) {
    if (!f->LockRegion(at, 1, true)) return true;
    f->LockRegion(at, 1, false);
    return false;
  };
  ASSERT_TRUE(f->LockRecord(7));
  // Record n is locked at the largest offset minus n: 7 below 0x7FFFFFFFFFFFFFFF ends in F8, and
  // the byte ending in F7 belongs to record 8.
  EXPECT_TRUE(taken(0x7FFFFFFFFFFFFFF8));
  EXPECT_FALSE(taken(0x7FFFFFFFFFFFFFF7));
  EXPECT_FALSE(f->LockRecord(7));
  EXPECT_FALSE(f->LockTable());  // covers every record
  EXPECT_TRUE(f->UnlockRecord(7));
  ASSERT_TRUE(f->LockTable());
  EXPECT_TRUE(taken(0x7FFFFFFFC46535FF));
  EXPECT_TRUE(taken(0x7FFFFFFFFFFFFFFE));  // record 1
  // The semaphore byte lies just below the lowest byte of the table lock, so semaphore 1 can be
  // taken while the table is locked.
  EXPECT_FALSE(taken(0x7FFFFFFFC46535FE));
  ASSERT_TRUE(f->LockSemaphore(1));
  EXPECT_TRUE(taken(0x7FFFFFFFC46535FE));
  EXPECT_TRUE(f->UnlockSemaphore(1));
  EXPECT_TRUE(f->UnlockTable());
  EXPECT_FALSE(taken(0x7FFFFFFFFFFFFFFE));
}

TEST_F(DataFileTest, AnEncipheredTableIsUnreadableOnDiskAndPlainInMemory) {
  owner.SetPassword("secret");
  auto f = CreateTable(SampleFields(), true);
  for (int i = 0; i < 5; ++i) AppendRecord(*f, "PLAINTEXT-MARK");
  f->FlushBuffers();
  f->WriteHeader(false);
  f->CloseFile();

  const std::vector<uint8_t> disk = Disk();
  const auto contains = [&](const std::string& s, size_t from) {
    return std::search(disk.begin() + std::ptrdiff_t(from), disk.end(), s.begin(), s.end()) != disk.end();
  };
  EXPECT_TRUE(contains("General ledger", 0));  // the header is plain
  EXPECT_EQ(disk[172], 1);
  EXPECT_FALSE(contains("PLAINTEXT-MARK", 0));
  // Searched from behind the header on, where the definitions lie: field names must be unreadable
  // as well, not only the slots.
  EXPECT_FALSE(contains("Amount", DataHeaderSize));

  f->OpenFile();
  EXPECT_EQ(owner.FVerifyCalls, 1);
  EXPECT_EQ(f->GetFieldDefinitionByPos(3)->FieldName, "Amount");
  for (int32_t n = 1; n <= 5; ++n) {
    TKOLVEXBuffer* b = nullptr;
    ASSERT_TRUE(f->GetBuffer(nullptr, 0, n, false, 0, b));
    const std::string text(reinterpret_cast<const char*>(
        FieldValuePtr(b->Data(), *f->GetFieldDefinitionByPos(2))));
    EXPECT_EQ(text, "PLAINTEXT-MARK");
    EXPECT_EQ(static_cast<TKOLVEXRecord*>(b)->OriginalNumber(), n);
    f->PutBuffer(b);
  }
  f->CloseFile();

  // Only the owner's password changes and the file stays the same, so the refusal comes from
  // verifying the password on open.
  owner.SetPassword("wrong");
  EXPECT_EQ(EngineCode([&] { f->OpenFile(); }), KOLVEX_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(f->FIsOpen);
}

// Runs in a child process whose file size limit makes writes past it fail in the
// operating system as on a full disk.
TEST_F(DataFileTest, AFailedWriteLeavesMemoryConsistentWithTheDisk) {
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "written once there is room" : "changes discarded");
    // Shared, because such a file does not write to make room: the 20 new slots wait in the cache,
    // and the first write to hit the limit is the explicit flush.
    auto f = CreateTable(SampleFields(), false, false);
    for (int i = 0; i < 10; ++i) AppendRecord(*f);
    f->FlushBuffers();
    f->WriteHeader(false);
    const int rc = testing_support::RunInChild([&]() -> int {
      // By default this signal ends the process. With it ignored, a write past the limit returns
      // an error that the engine can report.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit old{};
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit small = old;
      // Only the soft limit is lowered, so the child can raise it again later. The limit ends 30
      // bytes into slot 16, so the failing flush can leave a partial slot behind.
      small.rlim_cur = rlim_t(SlotArea(4) + 15 * 72 + 30);  // room for five and a bit
      if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 1;
      for (int i = 0; i < 20; ++i) AppendRecord(*f);
      // The child answers only through its exit code, so each check returns its own number to show
      // which one failed.
      if (EngineCode([&] { f->FlushBuffers(); }) != KOLVEX_WRITEERR) return 2;
      // Nothing claims to be written: every new slot is still dirty and queued.
      for (int32_t n = 11; n <= 30; ++n) {
        TKOLVEXBuffer* b = f->FindCachedBuffer(n);
        if (b == nullptr || !b->IsDirty() || !b->IsQueued()) return 3;
      }
      if (retry) {
        setrlimit(RLIMIT_FSIZE, &old);
        if (!f->FlushBuffers() || !f->WriteHeader(false)) return 4;
      } else {
        // What a failed commit does: memory, header and file agree again.
        f->DiscardChanges();
        setrlimit(RLIMIT_FSIZE, &old);
        if (f->BlocksInUse() != 10 || f->RecordCount() != 10 || f->BufferCount() != 0) return 5;
        // Whatever the failed flush had already written past slot 10 must be gone from the file
        // too.
        if (f->GetSize() != SlotArea(4) + 10 * 72) return 6;
      }
      return 0;
    });
    EXPECT_EQ(rc, 0);
    // The child shares this process's open file, so the disk is checked from here.
    f->CloseFile();
    f->OpenFile();
    EXPECT_NO_THROW(f->CheckHeader());
    const int32_t slots = retry ? 30 : 10;
    EXPECT_EQ(f->BlocksInUse(), slots);
    for (int32_t n = 1; n <= slots; ++n) EXPECT_TRUE(SlotIsIntact(*f, n)) << n;
    f->CloseFile();
  }
}

}  // namespace
}  // namespace kolvex
