/*
 * Checks the in-memory index page and the packing functions beneath it against byte images and
 * against sums and sizes worked out a second way. A test usually builds a page on an index file
 * object that is never opened, inserts keys, writes the page to a buffer, and then compares the
 * bytes or reads them into a second page of the same key format. Positions on a page count from 1.
 * On leaves, the compression upkeep runs after an insert and before a delete, because it needs the
 * entry in place both times. Random tests use fixed seeds, so a failure comes back on the next
 * run.
 */
#include "engine/core/storage/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/table_file_testing.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {


// Key statistics stay on unless the last argument says otherwise, so only the tests about upper
// pages without counts have to name it.
TKOLVEXPageKeyFormat Format(uint16_t keySize, bool unique, uint8_t compression,
                            bool noStatistics = false) {
  TKOLVEXPageKeyFormat f;
  f.KeySize = keySize;
  f.KeyUnique = unique;
  f.KeyCompressionType = compression;
  f.NoKeyStatistics = noStatistics;
  return f;
}

// An index file object (never opened) holding one definition at position 1 with the key
// format, and a page of that index. DataSize is the page size less its header.
struct PageBench {
  PageBench(uint32_t dataSize, const TKOLVEXPageKeyFormat& f) {
    // The file's page size includes the header, so the header length is added back: 51 data bytes
    // make a 64-byte page.
    file.FPageSize = int32_t(dataSize + PageHeaderLength);
    TKOLVEXIndexDefinition d;
    d.IndexName = "Page";
    d.KeySize = f.KeySize;
    d.KeyUnique = f.KeyUnique;
    d.KeyCompressionType = f.KeyCompressionType;
    d.NoKeyStatistics = f.NoKeyStatistics;
    // The definition has to be stored before the page is initialized for position 1, since the
    // page takes its key format from there.
    file.SetIndexDefinition(1, d);
    page = std::make_unique<TKOLVEXPage>(file);
    page->Initialize(1);
  }
  // The order of these members matters. The file is built from the owner and the page from the
  // file, and destruction runs the other way, so the page goes first while both are still alive.
  testing_files::TestTableOwner owner;
  TKOLVEXIndexFile file{owner};
  std::unique_ptr<TKOLVEXPage> page;
};

// Inserts a key at its place by plain byte order, with the compression upkeep.
void InsertSorted(TKOLVEXPage& page, const std::vector<uint8_t>& key, int32_t pointer) {
  // Ends as the number of keys smaller than the new one, which is the position the new key goes
  // behind; 0 puts it in front of all others. GetKey counts from 1, hence the at + 1 in the
  // search.
  int32_t at = 0;
  const uint16_t ks = page.KeyFormat().KeySize;
  while (at < page.NumberOfKeys() && std::memcmp(page.GetKey(at + 1), key.data(), ks) < 0) ++at;
  // InsertKey moves at on to the new entry. Inserting behind position 0 leaves at as 1, so the two
  // calls below work on the entry just made.
  page.InsertKey(key.data(), at);
  page.SetRecordNumber(at, pointer);
  // Runs last because the counts come from comparing the entry with its neighbours. The entry
  // after the new one now has a different predecessor, so its shared prefix may change too.
  page.UpdateKeyCompression(at, true, false);
}

std::vector<uint8_t> WritePage(TKOLVEXPage& page, uint32_t pageSize) {
  // Filled with a non-zero byte so that anything Write leaves unset shows up where a test expects
  // zeros.
  std::vector<uint8_t> disk(pageSize, 0xEE);
  page.Write(disk.data());
  return disk;
}

TEST(IndexPage, DuplicateByteLeafPacksSharedPrefix) {
  const uint32_t pageSize = 64;
  PageBench bench_page(pageSize - PageHeaderLength, Format(3, true, icDuplicateByte));
  TKOLVEXPage& page = *bench_page.page;
  page.SetPageType(ptExternal);
  InsertSorted(page, {0x41, 0x42, 0x44}, 0x22222222);
  // The smaller key comes second and lands in front, so the entry already there has to gain a
  // leading count of 2 for the shared bytes 41 42.
  InsertSorted(page, {0x41, 0x42, 0x43}, 0x11111111);
  // The first key takes 1 count byte + 3 key bytes + 4 pointer bytes = 8. The second stores only
  // its last key byte, 1 + 1 + 4 = 6, and together they make 14.
  EXPECT_EQ(page.CompressedSize(), 14);
  std::vector<uint8_t> disk = WritePage(page, pageSize);
  // Each packed key is its leading count, the key bytes not shared with the key before it, then
  // the pointer. The second key is therefore 02, 44 and four bytes of 22.
  const std::vector<uint8_t> expected = {0x00, 0x41, 0x42, 0x43, 0x11, 0x11, 0x11,
                                         0x11, 0x02, 0x44, 0x22, 0x22, 0x22, 0x22};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), disk.begin() + PageHeaderLength));
  // Slack after the packed keys is zero, and the header says what was packed.
  EXPECT_TRUE(std::all_of(disk.begin() + PageHeaderLength + 14, disk.end(),
                          [](uint8_t b) { return b == 0; }));
  // Header offsets follow from the field sizes: type 1 byte, key count 2, left and right 4 each,
  // packed size 2. The key count thus starts at 1 and the packed size at 11.
  EXPECT_EQ(GetLE16(disk.data() + 11), 14);
  EXPECT_EQ(GetLE16(disk.data() + 1), 2);
}

TEST(IndexPage, NonUniqueTrailingZerosSitBeforeTheRecordIDSuffix) {
  const uint32_t pageSize = 128;
  // In a non-unique index of key size 10 the last 4 bytes are the record-ID suffix, which leaves 6
  // field bytes.
  PageBench bench_page(pageSize - PageHeaderLength, Format(10, false, icTrailingByte));
  TKOLVEXPage& page = *bench_page.page;
  page.SetPageType(ptRootExternal);
  // Field bytes ending in three zeros, record-ID suffix holding zero bytes too.
  const std::vector<uint8_t> key = {1, 7, 9, 0, 0, 0, 0x80, 0x00, 0x00, 0x00};
  InsertSorted(page, key, 42);
  // Counting starts at the last field byte and runs back over three zeros to the 9. The three
  // zeros in the suffix are not counted, or the result would mix two separate runs.
  EXPECT_EQ(page.GetTrailingCount(1), 3);
  std::vector<uint8_t> disk = WritePage(page, pageSize);
  // The count 3 comes first, then the field bytes 1 7 9, the whole suffix with its zeros, and the
  // pointer. The dropped zeros belong between the 9 and the 0x80.
  const std::vector<uint8_t> expected = {3, 1, 7, 9, 0x80, 0x00, 0x00, 0x00, 42, 0, 0, 0};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), disk.begin() + PageHeaderLength));
  // The 5 is one count byte plus the four pointer bytes, so the entry takes 12 bytes.
  EXPECT_EQ(page.CompressedSize(), 10 - 3 + 5);

  PageBench bench_back(pageSize - PageHeaderLength, page.KeyFormat());
  TKOLVEXPage& back = *bench_back.page;
  back.Read(disk.data());
  ASSERT_EQ(back.NumberOfKeys(), 1);
  // Reading must put the three zeros back in front of the suffix; added at the end of the key,
  // they would give a different key of the same length.
  EXPECT_TRUE(std::equal(key.begin(), key.end(), back.GetKey(1)));
  EXPECT_EQ(back.GetRecordNumber(1), 42);
}

TEST(IndexPage, LeadingCountStopsAt254) {
  const uint16_t ks = 300;
  const uint32_t pageSize = 4096;
  PageBench bench_page(pageSize - PageHeaderLength, Format(ks, true, icFull));
  TKOLVEXPage& page = *bench_page.page;
  page.SetPageType(ptExternal);
  std::vector<uint8_t> a(ks, 0x55), b(ks, 0x55);
  // The keys differ only in their last byte, so they share 299 bytes, more than a leading count
  // may say.
  b[ks - 1] = 0x56;
  InsertSorted(page, a, 1);
  InsertSorted(page, b, 2);
  EXPECT_EQ(page.GetLeadingCount(2), 254);
  // Full compression adds two count bytes and a pointer, 6 bytes, to each key. The first key
  // shares nothing and takes 306; the second stores 300 - 254 = 46 key bytes and takes 52.
  EXPECT_EQ(page.CompressedSize(), (ks + 6) + (ks - 254 + 6));
  std::vector<uint8_t> disk = WritePage(page, pageSize);
  PageBench bench_back(pageSize - PageHeaderLength, page.KeyFormat());
  TKOLVEXPage& back = *bench_back.page;
  back.Read(disk.data());
  // The second key is put together from 254 bytes of the first and the 46 stored ones, 45 of which
  // are equal to the first key's as well.
  EXPECT_TRUE(std::equal(b.begin(), b.end(), back.GetKey(2)));
}

TEST(IndexPage, InternalPageWithoutKeyStatistics) {
  const uint32_t pageSize = 1024;
  for (bool noStatistics : {false, true}) {
    SCOPED_TRACE(noStatistics);
    PageBench bench_page(pageSize - PageHeaderLength, Format(12, true, icFull, noStatistics));
    TKOLVEXPage& page = *bench_page.page;
    page.SetPageType(ptInternal);
    std::vector<uint8_t> key(12, 0);
    // Kept across the loop: InsertKey moves it to the new entry, so the next key goes in behind
    // that one and the keys stay in order.
    int32_t at = 0;
    for (int i = 0; i < 3; ++i) {
      key[11] = uint8_t(i + 1);
      page.InsertKey(key.data(), at);
      page.SetRecordNumber(at, 100 + i);
      // Set to 10, then up, down and up again, which leaves 11. Without key statistics all four
      // calls must leave the count reading 0.
      page.SetLowerKeyCount(at, 10);
      page.IncLowerKeyCount(at);
      page.DecLowerKeyCount(at);
      page.IncLowerKeyCount(at);
      // The upkeep may be called on an upper page too, even with full compression in the
      // definition, and must leave the packed size at 0.
      page.UpdateKeyCompression(at, true, false);
    }
    EXPECT_EQ(page.CompressedSize(), 0);  // internal pages are never compressed
    // Of the 1011 data bytes an entry takes 20 with a count and 16 without, so 50 or 63 keys fit.
    EXPECT_EQ(page.MaximumKeys(), (pageSize - 13) / (12 + (noStatistics ? 4 : 8)));
    EXPECT_EQ(page.GetLowerKeyCount(2), noStatistics ? 0 : 11);
    EXPECT_EQ(page.TotalLowerKeyCount(), noStatistics ? 0 : 33);
    // Counts what lies before position 3, the two entries in front of it: 2 * 11 = 22. The total
    // above takes in all three.
    EXPECT_EQ(page.GetPageKeyCount(3), noStatistics ? 0 : 22);
    std::vector<uint8_t> disk = WritePage(page, pageSize);
    const uint32_t per = 12 + (noStatistics ? 4 : 8);
    // The second entry starts one entry length into the data area and its pointer follows the 12
    // key bytes, so this finds 101 only if the entry length on disk is right.
    EXPECT_EQ(GetLEInt32(disk.data() + PageHeaderLength + per + 12), 101);
    EXPECT_TRUE(std::all_of(disk.begin() + PageHeaderLength + 3 * per, disk.end(),
                            [](uint8_t b) { return b == 0; }));
    PageBench bench_back(pageSize - PageHeaderLength, page.KeyFormat());
    TKOLVEXPage& back = *bench_back.page;
    back.Read(disk.data());
    EXPECT_EQ(back.GetRecordNumber(3), 102);
    EXPECT_EQ(back.TotalLowerKeyCount(), noStatistics ? 0 : 33);
  }
}

// Searches count the keys before their position on every upper page they pass, again and
// again: whatever changed the page since (counts, entries, a read, a copy) the count is
// that of the entries as they are now.
TEST(IndexPage, KeyCountsFollowEveryChangeOfAnUpperPage) {
  const uint32_t pageSize = 512;
  const TKOLVEXPageKeyFormat f = Format(4, true, icNone);
  PageBench bench_page(pageSize - PageHeaderLength, f), other(pageSize - PageHeaderLength, f);
  TKOLVEXPage& page = *bench_page.page;
  page.SetPageType(ptInternal);
  std::mt19937 rng(4711);
  // Adds the counts up afresh from the entries before position n. The second bound lets n go one
  // past the last entry, where the sum is that of the whole page.
  auto expected = [&](int32_t n) {
    int64_t sum = 0;
    for (int32_t i = 1; i < n && i <= page.NumberOfKeys(); ++i) sum += page.GetLowerKeyCount(i);
    return sum;
  };
  // Puts a random key somewhere in front of the last entry, or at 0 on an empty page, where the
  // remainder would divide by zero. Keys are in no order, which does not matter as only the counts
  // are looked at.
  auto insert = [&] {
    int32_t at = page.NumberOfKeys() == 0 ? 0 : int32_t(rng() % page.NumberOfKeys());
    const uint8_t key[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    page.InsertKey(key, at);
    page.SetLowerKeyCount(at, int32_t(rng() % 1000));
  };
  for (int i = 0; i < 20; ++i) insert();
  std::vector<uint8_t> disk;
  // The lambdas hold references to the pages, the random source and the buffer, so each runs on
  // the page as the changes before it left it.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"SetLowerKeyCount", [&] { page.SetLowerKeyCount(1 + int32_t(rng() % page.NumberOfKeys()), 5000); }},
      {"IncLowerKeyCount", [&] { page.IncLowerKeyCount(1 + int32_t(rng() % page.NumberOfKeys())); }},
      {"DecLowerKeyCount", [&] { page.DecLowerKeyCount(1 + int32_t(rng() % page.NumberOfKeys())); }},
      {"IncLowerKeyCount of the last entry", [&] { page.IncLowerKeyCount(page.NumberOfKeys()); }},
      {"DecLowerKeyCount in the back half", [&] { page.DecLowerKeyCount(page.NumberOfKeys() / 2 + 1); }},
      {"InsertKey", insert},
      {"DeleteKey", [&] { int32_t at = 1 + int32_t(rng() % page.NumberOfKeys()); page.DeleteKey(at); }},
      {"SetNumberOfKeys", [&] { page.SetNumberOfKeys(uint16_t(page.NumberOfKeys() - 1)); }},
      {"Read", [&] {
         disk = WritePage(*other.page, pageSize);
         page.Read(disk.data());
       }},
      {"Copy", [&] { page.Copy(*other.page); }},
  };
  // Later rounds start from a page that has been through the whole list, and the other page gets
  // one entry more each time, so a read or copy brings a new key count as well.
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(::testing::Message() << name << " round " << round);
      // The other page: its own keys and counts, for the read and the copy.
      other.page->Initialize(1);
      // Initialize comes first to drop the entries of the last change, and the type is then set so
      // that the page keeps counts.
      other.page->SetPageType(ptInternal);
      for (int32_t i = 0; i < 10 + round; ++i) {
        int32_t at = i;
        const uint8_t key[4] = {0, 0, uint8_t(round), uint8_t(i)};
        other.page->InsertKey(key, at);
        // Counts of 7, 14, 21 and so on make each partial sum distinct. With 10 entries in round
        // 0, a read or copy must bring the total to 7 * 55 = 385.
        other.page->SetLowerKeyCount(at, 7 * (i + 1));
      }
      while (page.NumberOfKeys() < 12) insert();
      // Counted often enough to be counted from kept sums, before and after the change.
      for (int pass = 0; pass < 3; ++pass)
        for (int32_t n = 1; n <= page.NumberOfKeys() + 1; ++n) ASSERT_EQ(page.GetPageKeyCount(n), expected(n)) << n;
      // The sums have just been asked for at every position, so a sum kept from before the change
      // and not dropped shows in the passes below.
      change();
      for (int pass = 0; pass < 3; ++pass) {
        for (int32_t n = 1; n <= page.NumberOfKeys() + 1; ++n) ASSERT_EQ(page.GetPageKeyCount(n), expected(n)) << n;
        // The total must agree with the count one position past the last entry, since both take in
        // the whole page.
        ASSERT_EQ(page.TotalLowerKeyCount(), expected(page.NumberOfKeys() + 1));
      }
    }
  }
}

// The path of appends: the last entry counted, then its count raised, over and over, with
// now and then a change further forward; each count must see every change before it.
TEST(IndexPage, CountsUpToTheLastEntryFollowItsChanges) {
  const uint32_t pageSize = 512;
  PageBench bench_page(pageSize - PageHeaderLength, Format(4, true, icNone));
  TKOLVEXPage& page = *bench_page.page;
  page.SetPageType(ptRoot);
  for (int32_t i = 0; i < 20; ++i) {
    int32_t at = i;
    const uint8_t key[4] = {0, 0, 0, uint8_t(i)};
    page.InsertKey(key, at);
    // The counts run from 10 to 29. At first the 19 entries before the last add up to 361, and the
    // whole page to 390.
    page.SetLowerKeyCount(at, 10 + i);
  }
  auto expected = [&](int32_t n) {
    int64_t sum = 0;
    for (int32_t i = 1; i < n; ++i) sum += page.GetLowerKeyCount(i);
    return sum;
  };
  const int32_t n = page.NumberOfKeys();
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE(step);
    // Position n leaves the last entry out and n + 1 takes it in, so the two sums differ by
    // exactly the count that is raised in each step.
    ASSERT_EQ(page.GetPageKeyCount(n), expected(n));
    ASSERT_EQ(page.GetPageKeyCount(n + 1), expected(n + 1));
    // Entries 2 and n - 1 both lie in front of the last one, so these changes alter both sums.
    // Steps 3, 10, 17 and on raise the one, steps 5, 16, 27 and on lower the other.
    if (step % 7 == 3) page.IncLowerKeyCount(2);
    if (step % 11 == 5) page.DecLowerKeyCount(n - 1);
    // Alters the sum at n + 1 but not the one at n, so a sum kept up to the last entry stays right
    // here and must still be dropped for the changes above.
    page.IncLowerKeyCount(n);
  }
  // After 60 raises of the last entry, 9 of entry 2 and 5 lowerings of entry n - 1, the total is
  // 390 + 60 + 9 - 5 = 454.
  EXPECT_EQ(page.TotalLowerKeyCount(), expected(n + 1));
  // A position far in front of those asked for in the loop: entries 1 and 2 give 10 + (11 + 9) =
  // 30.
  EXPECT_EQ(page.GetPageKeyCount(3), expected(3));
}

// Uncompressed pages of every entry size read back as they were written, also into a page
// that held other entries before: keys, pointers, counts, and nothing left of the old ones.
TEST(IndexPage, UncompressedEntriesOfEverySizeReadBackWhole) {
  const uint32_t pageSize = 1024;
  struct Case {
    uint16_t KeySize;
    uint8_t Type;
    bool NoStatistics;
  };
  std::vector<Case> cases;
  for (uint16_t keySize : {4, 5, 8, 9, 12, 13, 41})
    for (const auto& [type, noStatistics] : {std::pair{ptExternal, false}, std::pair{ptInternal, false},
                                             std::pair{ptInternal, true}})
      cases.push_back({keySize, uint8_t(type), noStatistics});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.KeySize << " type " << int(c.Type) << " no statistics "
                                    << c.NoStatistics);
    const TKOLVEXPageKeyFormat format = Format(c.KeySize, true, icNone, c.NoStatistics);
    PageBench written(pageSize - PageHeaderLength, format);
    TKOLVEXPage& page = *written.page;
    page.SetPageType(c.Type);
    // Fills the page to its limit, so the last entry ends close to the end of the data area: with
    // 4-byte keys a leaf holds 1011 / 8 = 126 entries.
    const int32_t count = int32_t(page.MaximumKeys());
    std::vector<uint8_t> key(c.KeySize);
    for (int32_t i = 0; i < count; ++i) {
      for (uint16_t b = 0; b < c.KeySize; ++b) key[b] = uint8_t(i * 31 + b * 7 + 1);
      // The first two bytes hold the entry's number, high byte first, so the keys are distinct and
      // ascending whatever the other bytes are.
      key[0] = uint8_t(i >> 8);
      key[1 % c.KeySize] = uint8_t(i);
      int32_t at = i;
      page.InsertKey(key.data(), at);
      page.SetRecordNumber(at, 1000 + i);
      page.SetLowerKeyCount(at, 7 * i + 3);
    }
    std::vector<uint8_t> disk = WritePage(page, pageSize);
    PageBench read(pageSize - PageHeaderLength, format);
    TKOLVEXPage& back = *read.page;
    // The page first holds other entries of every byte 0xFF.
    back.SetPageType(c.Type);
    // Bytes of 0xFF, and -1 for pointer and count, so that whatever a read fails to overwrite
    // stands out.
    std::vector<uint8_t> other(c.KeySize, 0xFF);
    for (int32_t i = 0; i < count; ++i) {
      int32_t at = i;
      back.InsertKey(other.data(), at);
      back.SetRecordNumber(at, -1);
      back.SetLowerKeyCount(at, -1);
    }
    back.Read(disk.data());
    ASSERT_EQ(back.NumberOfKeys(), count);
    for (int32_t i = 1; i <= count; ++i) {
      ASSERT_EQ(std::memcmp(back.GetKey(i), page.GetKey(i), c.KeySize), 0) << i;
      ASSERT_EQ(back.GetRecordNumber(i), 1000 + i - 1) << i;
      // Compared with the written page rather than with 7 * i + 3, since a leaf entry counts as 1
      // and a page without statistics gives 0, whatever was set.
      ASSERT_EQ(back.GetLowerKeyCount(i), page.GetLowerKeyCount(i)) << i;
    }
    // Takes in the whole entries, with the overhead bytes that the getters do not show for this
    // page type, so leftovers of the old entries are found there too.
    EXPECT_EQ(std::memcmp(back.Data(), page.Data(), size_t(count) * format.EntrySize()), 0);
  }
}

TEST(IndexPage, LeafCountsAndDeletingTheLastEntryClamps) {
  PageBench bench_page(1000, Format(4, true, icNone));
  TKOLVEXPage& page = *bench_page.page;
  page.SetPageType(ptExternal);
  // On an empty page the pointer and the count of position 1 read as 0 and raise nothing, unlike
  // GetKey past the last entry at the end of this test.
  EXPECT_EQ(page.GetRecordNumber(1), 0);  // no keys
  EXPECT_EQ(page.GetLowerKeyCount(1), 0);
  for (uint8_t i = 1; i <= 3; ++i) InsertSorted(page, {0, 0, 0, i}, i);
  // A leaf stores no counts, so each entry stands for one key: one for entry 2, two before
  // position 3, three in all.
  EXPECT_EQ(page.GetLowerKeyCount(2), 1);
  EXPECT_EQ(page.GetPageKeyCount(3), 2);
  EXPECT_EQ(page.TotalLowerKeyCount(), 3);
  int32_t at = 3;
  page.DeleteKey(at);
  // With the last entry gone, position 3 no longer exists, so DeleteKey moves at back to the new
  // last entry and the caller can go on using it.
  EXPECT_EQ(at, 2);
  EXPECT_EQ(page.NumberOfKeys(), 2);
  EXPECT_EQ(page.GetRecordNumber(at), 2);
  EXPECT_EQ(EngineCode([&] { page.GetKey(3); }), KOLVEX_INDEXCORRUPT);
}

TEST(IndexPage, OverflowByCountOrByPackedBytes) {
  const uint32_t dataSize = 100;
  for (uint8_t compression : {icNone, icDuplicateByte}) {
    SCOPED_TRACE(int(compression));
    PageBench bench_page(dataSize, Format(16, true, compression));
    TKOLVEXPage& page = *bench_page.page;
    page.SetPageType(ptExternal);
    std::vector<uint8_t> key(16, 0x31);
    int keys = 0;
    // Stops only after the key that no longer fits has gone in: a page may hold too much in memory
    // for a while, and only writing it is refused.
    while (!page.PageDataOverflowed()) {
      key[15] = uint8_t(keys);
      InsertSorted(page, key, keys++);
    }
    // Uncompressed: 5 keys of 20 bytes fit; compressed: 21 + 6 per further key.
    EXPECT_EQ(keys, compression == icNone ? 6 : 15);
    std::vector<uint8_t> disk(dataSize + PageHeaderLength);
    EXPECT_EQ(EngineCode([&] { page.Write(disk.data()); }), KOLVEX_INDEXCORRUPT);
    int32_t at = keys;
    // Comes before the delete because the upkeep has to take the entry's packed bytes off the size
    // while the entry is still there.
    page.UpdateKeyCompression(at, false, false);
    page.DeleteKey(at);
    EXPECT_FALSE(page.PageDataOverflowed());
    EXPECT_EQ(EngineCode([&] { page.Write(disk.data()); }), 0);
  }
}

TEST(IndexPage, RawDataPageKeepsItsBytes) {
  const uint32_t pageSize = 256;
  PageBench bench_page(pageSize - PageHeaderLength, Format(0, false, icNone));
  TKOLVEXPage& page = *bench_page.page;
  page.SetPageType(ptRawData);
  // No key is ever inserted on a raw page and its bytes are set directly through Data, so the
  // buffer has to be there first.
  page.AllocateBuffer();
  page.SetRightNumber(7);
  // The values wrap at 256, so byte 85 is 255 and byte 86 is 2. No value repeats within the 243
  // bytes, so a shifted or cut copy cannot pass.
  for (uint32_t i = 0; i < page.DataSize(); ++i) page.Data()[i] = uint8_t(i * 3);
  std::vector<uint8_t> disk = WritePage(page, pageSize);
  PageBench bench_back(pageSize - PageHeaderLength, Format(0, false, icNone));
  TKOLVEXPage& back = *bench_back.page;
  back.Read(disk.data());
  EXPECT_EQ(back.PageType(), ptRawData);
  EXPECT_EQ(back.RightNumber(), 7);
  EXPECT_EQ(std::memcmp(back.Data(), page.Data(), page.DataSize()), 0);
}

// A private copy of a page (the cursor's position) is kept while its stamp says the
// page still holds what was copied: every kind of change must renew the stamp.
TEST(IndexPage, EveryChangeRenewsTheStampACopyCarries) {
  const uint32_t pageSize = 256;
  const TKOLVEXPageKeyFormat f = Format(4, false, icDuplicateByte);
  std::vector<uint8_t> disk;
  // Each change works on a page of three keys. Some leave the entries as they were, such as
  // reading back the page's own image, and must renew the stamp all the same.
  const std::vector<std::pair<const char*, std::function<void(TKOLVEXPage&)>>> changes = {
      {"InsertKey", [](TKOLVEXPage& p) { InsertSorted(p, {2, 2, 2, 2}, 9); }},
      {"DeleteKey", [](TKOLVEXPage& p) { int32_t at = 1; p.DeleteKey(at); }},
      {"UpdateKey", [](TKOLVEXPage& p) { const uint8_t k[4] = {1, 1, 1, 0}; p.UpdateKey(k, 1); }},
      {"SetRecordNumber", [](TKOLVEXPage& p) { p.SetRecordNumber(2, 77); }},
      {"SetLeadingCount", [](TKOLVEXPage& p) { p.SetLeadingCount(2, 0); }},
      {"SetTrailingCount", [](TKOLVEXPage& p) { p.SetTrailingCount(2, 0); }},
      {"SetNumberOfKeys", [](TKOLVEXPage& p) { p.SetNumberOfKeys(1); }},
      {"SetPageType", [](TKOLVEXPage& p) { p.SetPageType(ptRootExternal); }},
      {"SetLeftNumber", [](TKOLVEXPage& p) { p.SetLeftNumber(5); }},
      {"SetRightNumber", [](TKOLVEXPage& p) { p.SetRightNumber(6); }},
      {"UpdateKeyCompression", [](TKOLVEXPage& p) { p.UpdateKeyCompression(2, true, false); }},
      {"Initialize", [](TKOLVEXPage& p) { p.Initialize(1); }},
      {"Read", [&](TKOLVEXPage& p) { p.Read(disk.data()); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    PageBench live(pageSize - PageHeaderLength, f), copy(pageSize - PageHeaderLength, f);
    live.page->SetNumber(3);
    live.page->SetPageType(ptExternal);
    InsertSorted(*live.page, {1, 1, 1, 1}, 1);
    InsertSorted(*live.page, {1, 1, 1, 2}, 2);
    InsertSorted(*live.page, {1, 1, 2, 0}, 3);
    // Taken before the change, so the Read entry brings back the same keys and only the stamp can
    // tell that the page was read again.
    disk = WritePage(*live.page, pageSize);
    EXPECT_FALSE(copy.page->SameContents(*live.page));
    copy.page->Copy(*live.page);
    ASSERT_TRUE(copy.page->SameContents(*live.page));
    change(*live.page);
    EXPECT_FALSE(copy.page->SameContents(*live.page));
    // A fresh copy takes over the renewed stamp, so the two match again after any of the changes.
    copy.page->Copy(*live.page);
    EXPECT_TRUE(copy.page->SameContents(*live.page));
    // A change to the copy itself parts it from the page as well.
    copy.page->SetRecordNumber(1, 55);
    EXPECT_FALSE(copy.page->SameContents(*live.page));
  }
  // Another page number with the same stamp is another page.
  PageBench a(pageSize - PageHeaderLength, f), b(pageSize - PageHeaderLength, f);
  b.page->Copy(*a.page);
  b.page->SetNumber(a.page->Number() + 1);
  EXPECT_FALSE(b.page->SameContents(*a.page));
}

// Random keys that share prefixes and end in zeros, so every form has work to do.
std::vector<uint8_t> RandomKey(std::mt19937& rng, uint16_t ks, bool unique) {
  std::vector<uint8_t> k(ks, 0);
  // A non-unique key keeps its last 4 bytes for the record-ID suffix, so such a key size must be
  // at least 4. The shared prefix and the zero tail stay within the field bytes.
  uint32_t fields = unique ? ks : ks - 4;
  uint32_t shared = rng() % (fields + 1);
  // The byte depends only on its place (01 41 42 01 44 40 and on), so two keys agree at least as
  // far as the shorter of their shared parts.
  for (uint32_t i = 0; i < shared; ++i) k[i] = uint8_t(i % 3 == 0 ? 1 : 0x40 + i % 5);
  // Bytes from here to the end of the fields stay zero and give the trailing count its work. The +
  // 1 keeps the divisor above zero when the whole key is shared.
  uint32_t used = shared + rng() % (fields - shared + 1);
  for (uint32_t i = shared; i < used; ++i) k[i] = uint8_t(rng() % 4 == 0 ? 0 : rng());
  if (!unique)
    for (uint32_t i = fields; i < ks; ++i) k[i] = uint8_t(rng() % 3 == 0 ? 0 : rng());
  return k;
}

TEST(IndexPage, RandomLeavesPackAsTheUpkeepPredicts) {
  struct Case { uint16_t keySize; bool unique; uint32_t pageSize; };
  // The sizes 300 and 520 are longer than a count may say, so long shared prefixes and zero tails
  // run into the limit of 254.
  const Case cases[] = {{6, true, 1024}, {9, false, 1024}, {40, false, 4096},
                        {300, true, 8192}, {520, false, 16384}};
  std::mt19937 rng(20240611);
  for (const Case& c : cases) {
    for (uint8_t compression : {icNone, icDuplicateByte, icTrailingByte, icFull}) {
      SCOPED_TRACE(::testing::Message() << "key " << c.keySize << " unique " << c.unique
                                        << " form " << int(compression));
      const uint32_t dataSize = c.pageSize - PageHeaderLength;
      PageBench bench_page(dataSize, Format(c.keySize, c.unique, compression));
      TKOLVEXPage& page = *bench_page.page;
      page.SetPageType(rng() % 2 ? ptExternal : ptRootExternal);
      // The keys' bytes as text: a set of byte vectors makes GCC 12 at -O3 warn that their
      // comparison may read past any object (-Wstringop-overread), which it cannot.
      std::set<std::string> keys;
      for (int step = 0; step < 400; ++step) {
        // One step in three deletes, and so does each step on an overflowed page, so a page is
        // never more than one insert beyond what fits.
        if (!keys.empty() && (rng() % 3 == 0 || page.PageDataOverflowed())) {
          // Delete a random entry with the upkeep done first.
          int32_t at = int32_t(rng() % page.NumberOfKeys()) + 1;
          // The key is taken out of the set first, while GetKey still finds it on the page.
          keys.erase(std::string(page.GetKey(at), page.GetKey(at) + c.keySize));
          page.UpdateKeyCompression(at, false, false);
          page.DeleteKey(at);
        } else {
          std::vector<uint8_t> k = RandomKey(rng, c.keySize, c.unique);
          // A key the set already holds is not inserted again, so the page and the set keep the
          // same keys.
          if (keys.emplace(k.begin(), k.end()).second) InsertSorted(page, k, int32_t(rng()));
        }
        // An overflowed page cannot be packed, so its checks wait until a delete has made it fit.
        if (page.PageDataOverflowed()) continue;
        PageBench freshBench(dataSize, page.KeyFormat());
        TKOLVEXPage& fresh = *freshBench.page;
        fresh.Copy(page);
        // Works the packed size out anew on a copy, so the size that page has carried along
        // through its inserts and deletes is checked without being replaced.
        fresh.CalcCompressedSize();
        ASSERT_EQ(fresh.CompressedSize(), page.CompressedSize());
        std::vector<uint8_t> data(dataSize);
        int32_t used = page.PackKeys(data.data());
        ASSERT_GE(used, 0);
        // Without compression CompressedSize stays 0 while packing still returns the bytes used,
        // so the two can be compared only for the compressed forms.
        if (compression != icNone) {
          ASSERT_EQ(used, page.CompressedSize());
        }
      }
      // The last step may have been the insert that went too far, and Write would refuse such a
      // page.
      while (page.PageDataOverflowed()) {
        int32_t at = page.NumberOfKeys();
        page.UpdateKeyCompression(at, false, false);
        page.DeleteKey(at);
      }
      ASSERT_GT(page.NumberOfKeys(), 0);
      std::vector<uint8_t> disk = WritePage(page, c.pageSize);
      PageBench bench_back(dataSize, page.KeyFormat());
      TKOLVEXPage& back = *bench_back.page;
      back.Read(disk.data());
      ASSERT_EQ(back.NumberOfKeys(), page.NumberOfKeys());
      EXPECT_EQ(back.CompressedSize(), page.CompressedSize());
      for (int32_t i = 1; i <= page.NumberOfKeys(); ++i) {
        ASSERT_EQ(std::memcmp(back.GetKey(i), page.GetKey(i), c.keySize), 0) << i;
        ASSERT_EQ(back.GetRecordNumber(i), page.GetRecordNumber(i));
        ASSERT_EQ(back.GetLeadingCount(i), page.GetLeadingCount(i));
        ASSERT_EQ(back.GetTrailingCount(i), page.GetTrailingCount(i));
      }
      EXPECT_EQ(WritePage(back, c.pageSize), disk);  // same keys, same bytes
    }
  }
}

// Pages without leaf compression unpack entry by entry into fixed-size entries: key,
// pointer and (root and internal pages with key statistics) count as they lie on disk,
// every other byte zero, whatever the entries' memory held before. Key sizes around every
// size the unpacking treats alike, page types with and without counts, the data area cut
// to the keys' exact bytes (nothing past it may be read) and a few keys only.
TEST(IndexPage, FixedFormsUnpackEveryByteOfEveryEntry) {
  std::mt19937 rng(20261212);
  for (const uint16_t keySize : {1, 4, 5, 8, 11, 12, 13, 20, 23, 24, 28, 29, 55, 56, 57, 60, 61, 100}) {
    for (const uint8_t type : {ptExternal, ptRootExternal, ptInternal, ptRoot}) {
      for (const bool noStatistics : {false, true}) {
        for (const uint32_t count : {1u, 2u, 3u, 37u}) {
          SCOPED_TRACE(::testing::Message() << "key " << keySize << " type " << int(type)
                                            << " no statistics " << noStatistics << " keys " << count);
          const TKOLVEXPageKeyFormat f = Format(keySize, true, icNone, noStatistics);
          // Only root and internal pages with key statistics carry the count on disk.
          const bool counted = !IsLeafPage(type) && !noStatistics;
          // Starts as zeros, and only the fields that go to disk are filled. The rest must come
          // back as zero, so whole entries can be compared at the end.
          std::vector<uint8_t> entries(size_t(count) * f.EntrySize(), 0);
          for (uint32_t i = 0; i < count; ++i) {
            uint8_t* e = entries.data() + size_t(i) * f.EntrySize();
            for (uint16_t b = 0; b < keySize; ++b) e[b] = uint8_t(rng());
            for (uint32_t b = 0; b < 4; ++b) e[keySize + EntryPointerOffset + b] = uint8_t(rng());
            if (counted)
              for (uint32_t b = 0; b < 4; ++b) e[keySize + EntryCountOffset + b] = uint8_t(rng());
          }
          // The data area is exactly as long as the packed keys: 37 counted entries with 4-byte
          // keys make 37 * 12 = 444 bytes.
          const int32_t bytes = int32_t(count) * int32_t(PackedKeyLength(f, type, 0, 0));
          std::vector<uint8_t> data(static_cast<size_t>(bytes), 0);
          ASSERT_EQ(PackPageKeys(f, type, entries.data(), count, data.data(), uint32_t(bytes)), bytes);
          std::vector<uint8_t> back(entries.size(), 0xEE);
          ASSERT_EQ(UnpackPageKeys(f, type, data.data(), uint32_t(bytes), back.data(), count), bytes);
          EXPECT_EQ(back, entries);
        }
      }
    }
  }
}

// The fixed forms packed against the disk layout written out here byte by byte (key,
// pointer, and the count on counted upper pages, then zeros to the end of the data area),
// for data areas with no room to spare, a little and much; the bytes after the data area
// are never touched and a page that does not fit is refused.
TEST(IndexPage, FixedFormsPackToTheirDiskLayout) {
  std::mt19937 rng(20261217);
  for (const uint16_t keySize : {1, 4, 5, 6, 8, 12, 13, 23, 24, 31, 55, 60, 61, 100}) {
    for (const uint8_t type : {ptExternal, ptRootExternal, ptInternal, ptRoot}) {
      for (const bool noStatistics : {false, true}) {
        const TKOLVEXPageKeyFormat f = Format(keySize, true, icNone, noStatistics);
        const bool counted = !IsLeafPage(type) && !noStatistics;
        // Worked out here rather than taken from PackedKeyLength, so a wrong length there cannot
        // hide itself: a 13-byte key takes 21 bytes with a count and 17 without.
        const uint32_t packed = keySize + (counted ? 8u : 4u);
        for (const uint32_t count : {0u, 1u, 2u, 3u, 9u, 37u}) {
          for (const uint32_t slack : {0u, 1u, 7u, 100u}) {
            SCOPED_TRACE(::testing::Message() << "key " << keySize << " type " << int(type) << " no statistics "
                                              << noStatistics << " keys " << count << " slack " << slack);
            std::vector<uint8_t> entries(size_t(count) * f.EntrySize());
            for (uint8_t& b : entries) b = uint8_t(rng());  // the counts' bytes too: never packed
            const uint32_t dataSize = count * packed + slack;
            // The 16 bytes after the data area keep 0xEE in the expected image, so a write past
            // the end fails the comparison.
            std::vector<uint8_t> expected(dataSize + 16, 0xEE);
            std::fill_n(expected.begin(), dataSize, 0);
            for (uint32_t i = 0; i < count; ++i) {
              const uint8_t* e = entries.data() + size_t(i) * f.EntrySize();
              uint8_t* d = expected.data() + size_t(i) * packed;
              std::copy_n(e, keySize, d);
              std::copy_n(e + keySize + EntryPointerOffset, 4, d + keySize);
              if (counted) std::copy_n(e + keySize + EntryCountOffset, 4, d + keySize + 4);
            }
            std::vector<uint8_t> data(dataSize + 16, 0xEE);
            // The data area starts with another non-zero byte than the guard behind it, so slack
            // that packing does not clear shows up.
            std::fill_n(data.begin(), dataSize, 0xA5);
            ASSERT_EQ(PackPageKeys(f, type, entries.data(), count, data.data(), dataSize),
                      int32_t(count * packed));
            EXPECT_EQ(data, expected);
            // With no keys, one byte less than nothing would wrap around to a huge unsigned size.
            if (count > 0) {
              std::vector<uint8_t> tooSmall(dataSize + 16, 0xEE);
              // One byte short of what the keys need: the call must return -1, and the bytes from
              // that point on must keep their fill.
              const uint32_t less = count * packed - 1;
              EXPECT_EQ(PackPageKeys(f, type, entries.data(), count, tooSmall.data(), less), -1);
              EXPECT_TRUE(std::all_of(tooSmall.begin() + less, tooSmall.end(), [](uint8_t b) { return b == 0xEE; }));
            }
          }
        }
      }
    }
  }
}

// A damaged page is an error, never a read outside the page: the page image is exactly
// one page in its own allocation so that the sanitizer sees any overrun.
TEST(IndexPage, DamagedPagesRaiseIndexCorrupt) {
  const uint32_t pageSize = 64;
  const uint32_t dataSize = pageSize - PageHeaderLength;
  // Builds a page with a sound header and the given data at the start of its data area; the rest
  // is zero. The data may be 51 bytes at most, or the copy would run past the page.
  auto image = [&](uint8_t type, uint16_t keys, std::vector<uint8_t> data) {
    std::vector<uint8_t> page(pageSize, 0);
    TKOLVEXPageHeader h;
    h.PageType = type;
    h.NumberOfKeys = keys;
    WritePageHeader(h, page.data());
    std::copy(data.begin(), data.end(), page.begin() + PageHeaderLength);
    return page;
  };
  struct Case { const char* what; TKOLVEXPageKeyFormat format; std::vector<uint8_t> page; };
  // The data area has 51 bytes. Five keys of 8 + 4 or 4 + 4 + 4 bytes need 60. The stream's keys
  // take 13 bytes each, so the fourth would end at 52. A leading count of 9, a trailing count of
  // 200, and 5 + 4 together all exceed the key size of 8. With a suffix of 4 only 4 field bytes
  // are left, so 5 trailing zeros cannot fit.
  const Case cases[] = {
      {"key count above capacity", Format(8, true, icNone), image(ptExternal, 5, {})},
      {"huge key count", Format(8, true, icFull), image(ptExternal, 65535, {})},
      {"internal count above capacity", Format(4, true, icNone), image(ptInternal, 5, {})},
      {"stream past the end", Format(8, true, icDuplicateByte),
       image(ptExternal, 7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"leading count above key size", Format(8, true, icDuplicateByte),
       image(ptExternal, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9})},
      {"trailing count above key size", Format(8, true, icTrailingByte),
       image(ptExternal, 1, {200})},
      {"counts together above key size", Format(8, true, icFull),
       image(ptExternal, 2, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1, 1, 5, 4})},
      {"zeros would overlap the suffix", Format(8, false, icTrailingByte),
       image(ptExternal, 1, {5, 1, 2, 3, 4})},
      {"unknown page type", Format(8, true, icNone), image(9, 0, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto disk = std::make_unique<uint8_t[]>(pageSize);
    std::copy(c.page.begin(), c.page.end(), disk.get());
    PageBench bench_page(dataSize, c.format);
    TKOLVEXPage& page = *bench_page.page;
    EXPECT_EQ(EngineCode([&] { page.Read(disk.get()); }), KOLVEX_INDEXCORRUPT);
    // A refused read must leave the page with no keys, not with those unpacked before the damage
    // was met.
    EXPECT_EQ(page.NumberOfKeys(), 0);
  }
}

TEST(IndexPage, StaleCountsAreNotPackedIntoAnotherKey) {
  PageBench bench_page(100, Format(4, true, icDuplicateByte));
  TKOLVEXPage& page = *bench_page.page;
  page.SetPageType(ptExternal);
  InsertSorted(page, {1, 2, 3, 4}, 1);
  InsertSorted(page, {1, 2, 3, 5}, 2);
  const uint8_t other[4] = {9, 9, 9, 9};
  page.UpdateKey(other, 2);  // the counts still claim three shared bytes
  std::vector<uint8_t> data(100);
  // Packing by the stale count would store only the last 9, and the key would read back as 1 2 3
  // 9. The shared bytes are compared with the key before, so the mismatch is refused.
  EXPECT_EQ(page.PackKeys(data.data()), -1);
}

}  // namespace
}  // namespace kolvex
