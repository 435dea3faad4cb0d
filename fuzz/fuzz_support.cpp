// The engine, scratch folders, sample table and walks the fuzz targets share.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/components/engine_instance.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/rounding.h"
#include "engine/cursor/cursor.h"
#include "platform/rtl/exceptions.h"

namespace kolvex::fuzz {

namespace fs = std::filesystem;

namespace {

// The process's own folder under the system's temporary folder, removed at exit.
const fs::path& ProcessFolder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() / ("morvix-fuzz-" + std::to_string(::getpid()));
    // A folder left by an earlier process that had the same process id goes first, so the run
    // starts empty.
    fs::remove_all(p);
    fs::create_directories(p);
    // The path is built again here because exit handlers run in reverse order: this one is
    // registered before the static folder is complete, so it runs after that object is destroyed.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("morvix-fuzz-" + std::to_string(::getpid())),
                     ignored);
    });
    return p;
  }();
  return folder;
}

TKOLVEXFieldDefinition Field(const char* Name, uint8_t Type, uint16_t Length = 0,
                             uint8_t SubType = sdtNone) {
  TKOLVEXFieldDefinition f;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = SubType;
  f.Length = Length;
  return f;
}

// A walk visits no more records than this; a damaged table must not make it endless.
constexpr int kMaxSteps = 200000;
// BLOB values are read up to this size.
constexpr int32_t kMaxBlobRead = 4 << 20;

// Gives every BLOB field its own guard, so a refusal on one doesn't keep the next from being read.
// Field numbers start at 1.
void ReadBlobs(TKOLVEXCursor& C, uint8_t* Record) {
  for (uint16_t n = 1; n <= C.FieldCount(); ++n) {
    const TKOLVEXFieldDefinition* f = C.GetFieldDefinition(n);
    if (f == nullptr || f->DataType != dtBlob) continue;
    Refused([&] {
      bool blank = true;
      C.GetField(n, Record, nullptr, blank);
      if (blank) return;
      int32_t size = 0;
      C.Blobs().OpenBlob(n, Record, bomRead, false, false, size);
      // The size comes from the table and may be damaged: -5 becomes 0 and skips GetBlob, while 10
      // MB is cut to 4194304 bytes.
      std::vector<uint8_t> value(size_t(std::clamp(size, 0, kMaxBlobRead)));
      int32_t got = 0;
      if (!value.empty())
        C.Blobs().GetBlob(n, Record, 0, value.data(), int32_t(value.size()), got, false);
      // A count outside the buffer means GetBlob broke its bounds; that is a finding, not a
      // refusal, hence the trap.
      if (got < 0 || got > int32_t(value.size())) __builtin_trap();
    });
    // Runs after a blank value or a refused read too, since the return above leaves only the
    // lambda.
    Refused([&] { C.Blobs().FreeBlob(n, Record, false, false); });
  }
}

// Forward walk, backward walk and count are guarded separately, so damage that stops one still
// lets the others run. An order that can't be selected is skipped. BLOBs are read on the way
// forward only.
void WalkOrder(TKOLVEXCursor& C, uint8_t IndexPos) {
  std::vector<uint8_t> r(C.RecordSize() + 64u, 0);
  if (Refused([&] { C.SetIndexPos(IndexPos); })) return;
  Refused([&] {
    C.SetToBegin();
    int steps = 0;
    while (C.GetNextRecord(r.data()) == 0) {
      // The 200001st record traps. A trap is no exception, so the surrounding Refused can't
      // swallow it.
      if (++steps > kMaxSteps) __builtin_trap();
      ReadBlobs(C, r.data());
    }
  });
  Refused([&] {
    C.SetToEnd();
    int steps = 0;
    while (C.GetPriorRecord(r.data()) == 0)
      if (++steps > kMaxSteps) __builtin_trap();
  });
  Refused([&] { (void)C.RecordCount(); });
}

}  // namespace

// The static initializer runs on the first call only; later calls answer the same session. An
// engine that is already initialized is kept, but its lock timeouts are still set before the
// session starts.
TKOLVEXSessionManager& Session() {
  static TKOLVEXSessionManager* session = [] {
    TKOLVEXEngineManager& e = *GetEngineManager();
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    e.Settings().ReadLockTimeout = e.Settings().WriteLockTimeout = e.Settings().TransLockTimeout = 1;
    TKOLVEXSessionManager* s = nullptr;
    e.StartSession(s);
    return s;
  }();
  return *session;
}

// The path is the same on every call, so a call wipes what the previous one handed out. Close any
// database over it first.
std::string FreshFolder() {
  const fs::path folder = ProcessFolder() / "scratch";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  return folder.string() + "/";
}

std::string KeptFolder(const std::string& Name) {
  const fs::path folder = ProcessFolder() / Name;
  fs::create_directories(folder);
  return folder.string() + "/";
}

ScratchDatabase::ScratchDatabase(const std::string& Folder) : FFolder(Folder) {
  FDb = Session().OpenDatabase("FuzzDB", Folder, false, false, false);
}

ScratchDatabase::~ScratchDatabase() {
  // An exception leaving a destructor would end the process, so a refused close is dropped here.
  try {
    Session().CloseDatabase(FDb, false);
  } catch (const rtl::Exception&) {
  }
}

std::unique_ptr<TKOLVEXCursor> ScratchDatabase::Cursor(const std::string& Table, bool Exclusive) {
  auto cursor = std::make_unique<TKOLVEXCursor>(FDb, false);
  cursor->SetTableName(Table);
  cursor->SetExclusive(Exclusive);
  return cursor;
}

TKOLVEXTableDefinition ItemsTable() {
  TKOLVEXTableDefinition d;
  d.Fields = {Field("ID", dtInteger),     Field("Name", dtString, 24),
              Field("Note", dtBlob, 0, sdtMemo), Field("Day", dtDate),
              Field("Amount", dtFloat, 0, sdtMoney), Field("Price", dtBCD),
              Field("Flag", dtBoolean),   Field("Big", dtLargeInt),
              Field("Stamp", dtTimeStamp), Field("At", dtTime)};
  d.Fields[5].Decimals = 2;
  for (size_t i = 0; i < d.Fields.size(); ++i) {
    d.Fields[i].FieldNum = uint16_t(i + 1);
    SetFieldDataSize(d.Fields[i]);
    SetFieldDataDecimals(d.Fields[i]);
  }
  AssignFieldOffsets(d.Fields);
  TKOLVEXIndexDefinition& primary = d.Indexes[0];
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  primary.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(primary.KeyFields, d.Fields)), true);
  TKOLVEXIndexDefinition& byName = d.Indexes[1];
  byName.IndexName = "ByName";
  byName.KeyFieldCount = 1;
  byName.KeyFields[0] = 2;
  byName.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(byName.KeyFields, d.Fields)), false);
  // Counts ByName alone; the primary index in d.Indexes[0] is not included.
  d.SecondaryIndexCount = 1;
  d.IndexPageSize = 1024;
  d.BlobBlockSize = 64;
  return d;
}

void MakeItems(TKOLVEXDatabaseManager& Db, int Rows) {
  TKOLVEXTableManager* t = Db.CreateTable("items", false, ItemsTable());
  Db.CloseTable(t, false, false, false, false);
  auto c = std::make_unique<TKOLVEXCursor>(&Db, false);
  c->SetTableName("items");
  c->OpenCursor();
  // "alpha" comes twice in every seven rows, giving ByName duplicate keys beside an empty and a
  // multi-byte one.
  static const char* const names[] = {"alpha", "Beta", "宗教法人", "", "gamma", "alpha", "zeta"};
  std::vector<uint8_t> r(c->RecordSize(), 0);
  for (int i = 0; i < Rows; ++i) {
    c->InitRecord(r.data());
    const int32_t id = i * 10 + 10;
    c->PutField(1, r.data(), &id);
    c->PutField(2, r.data(), names[i % 7]);
    // Rows 2, 5, 8 and so on keep a blank note. Row 1 gets 6 + 23 = 29 bytes, row 3 gets 6 + 69 =
    // 75, past the BlobBlockSize of 64.
    if (i % 3 != 2) {
      // The first notes fit one block, later ones run over several.
      const std::string note = "note " + std::to_string(i) + std::string(size_t(i * 23), 'x');
      int32_t size = 0;
      c->Blobs().OpenBlob(3, r.data(), bomReadWrite, false, false, size);
      c->Blobs().PutBlob(3, r.data(), 0, note.data(), int32_t(note.size()), false);
    }
    const int32_t day = 737425 + i;
    c->PutField(4, r.data(), &day);
    uint8_t v[64] = {};
    PutLEDouble(v, -12.5 * i);
    c->PutField(5, r.data(), v);
    CurrencyToBCD(2, v, int64_t(i) * 12345);
    c->PutField(6, r.data(), v);
    const uint16_t flag = uint16_t(i % 2);
    c->PutField(7, r.data(), &flag);
    // Row 0 gives -12000000000 and row 3 gives 0; the other rows fall outside the signed 32-bit
    // range.
    const int64_t big = int64_t(i - 3) * 4000000000LL;
    c->PutField(8, r.data(), &big);
    // The day number of field 4 in milliseconds, plus i seconds.
    PutLEDouble(v, (737425.0 + i) * 86400000.0 + 1000.0 * i);
    c->PutField(9, r.data(), v);
    const int32_t at = i * 3600000;
    c->PutField(10, r.data(), &at);
    c->AppendRecord(r.data());
    // The BLOBs are let go only after the append, and before InitRecord reuses the buffer for the
    // next row.
    c->Blobs().FreeAllBlobs(true, true);
  }
  c->CloseCursor(false);
}

// Builds the table once per row count and copies its files for each call. The inner block closes
// the database before they are copied. copy_file fails on an existing target, so it relies on
// FreshFolder having emptied the folder.
std::string FreshItemsFolder(int Rows) {
  static std::vector<std::string> made;
  const std::string pristine = KeptFolder("items" + std::to_string(Rows));
  if (std::find(made.begin(), made.end(), pristine) == made.end()) {
    {
      ScratchDatabase db(pristine);
      MakeItems(db.Db(), Rows);
    }
    made.push_back(pristine);
  }
  const std::string folder = FreshFolder();
  for (const char* ext : {".dat", ".idx", ".blb"})
    fs::copy_file(pristine + "items" + ext, folder + "items" + ext);
  return folder;
}

bool VerifiesClean(TKOLVEXDatabaseManager& Db, const std::string& Table) {
  auto c = std::make_unique<TKOLVEXCursor>(&Db, false);
  c->SetTableName(Table);
  // The verify asks for the table exclusively, so callers end their own cursors on it first.
  c->SetExclusive(true);
  bool clean = true;
  Refused([&] { clean = c->Structure().RepairTable(true, false, false, false, false); });
  return clean;
}

void WalkTable(TKOLVEXCursor& C) {
  int32_t count = 0;
  if (Refused([&] { count = C.IndexCount(); })) return;
  // Position 0 is the primary index. A position the engine refuses merely ends that WalkOrder.
  for (int32_t pos = 0; pos <= count; ++pos) WalkOrder(C, uint8_t(pos));
  WalkOrder(C, PhysicalOrderPosition);
}

// Answers true when Body raised an rtl::Exception; what Body did before that stays done. Standard
// library exceptions, such as a failed allocation, pass through.
bool Refused(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const rtl::Exception&) {
    return true;
  }
  return false;
}

// Past the end it answers 0, so a short input reads as if followed by zeros.
uint8_t InputReader::Byte() { return FPos < FSize ? FData[FPos++] : 0; }

uint16_t InputReader::Word() {
  // The low byte is read in its own statement because the operands of | have no fixed order: 34 12
  // in hex gives 0x1234.
  const uint16_t low = Byte();
  return uint16_t(low | (Byte() << 8));
}

std::vector<uint8_t> InputReader::Piece(size_t Max) {
  // The braces evaluate left to right, so Left() is taken after Word() has used its two bytes. A
  // length of 500 with Max 100 and 30 bytes left gives 30.
  const size_t n = std::min({size_t(Word()), Max, Left()});
  std::vector<uint8_t> piece(FData + FPos, FData + FPos + n);
  FPos += n;
  return piece;
}

std::vector<uint8_t> InputReader::Rest() {
  std::vector<uint8_t> rest(FData + FPos, FData + FSize);
  FPos = FSize;
  return rest;
}

void AppendPiece(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Piece) {
  // Two length bytes hold at most 65535, so a longer piece is cut. 300 bytes are written as 2C 01
  // in hex, then the data, as Piece reads them.
  const size_t n = std::min(Piece.size(), size_t(0xFFFF));
  Out.push_back(uint8_t(n & 0xFF));
  Out.push_back(uint8_t(n >> 8));
  Out.insert(Out.end(), Piece.begin(), Piece.begin() + std::ptrdiff_t(n));
}

void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  // The temporary stream closes at the end of this statement, so the file can be opened as soon as
  // the call returns.
  std::ofstream(Path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& Path) {
  // A file that can't be opened gives an empty vector, the same as an empty file.
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kolvex::fuzz
