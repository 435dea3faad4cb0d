// Damaged table files. An input is a flags byte, the data file and the index file (each
// as a two-byte length and its bytes) and the BLOB file (the rest). The files are opened
// and everything reachable read (every index both ways, every BLOB), verified, repaired,
// verified again and read again, and a record is appended and one deleted, as a user
// would go on after a repair. Flags: bit 0 drops the index file, bit 1 fixes BLOB
// signatures, bit 2 forces an index rebuild, bit 3 recovers deleted records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/database_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

namespace {

struct Findings {
  int Lines = 0;
  bool Unfixable = false;  // a finding the repair logged as "cannot be fixed"
};

// MORVIX_FUZZ_VERBOSE set: every logged line also goes to the error output, for triage.
void CountLine(void* ClientData, const std::string& Line) {
  auto* findings = static_cast<Findings*>(ClientData);
  ++findings->Lines;
  if (Line.find("cannot be fixed") != std::string::npos) findings->Unfixable = true;
  static const bool verbose = std::getenv("MORVIX_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "  log: %s\n", Line.c_str());
}

// Verify (or repair) of the closed table; true when nothing was found.
// Raised: the run raised, or logged a finding it cannot fix.
bool Check(fuzz::ScratchDatabase& Db, bool VerifyOnly, uint8_t Flags, bool& Raised) {
  Findings findings;
  std::unique_ptr<TKOLVEXCursor> c = Db.Cursor("t", true);
  c->SetLogCallback(&findings, CountLine);
  bool clean = false;
  Raised = fuzz::Refused([&] {
    if (std::getenv("MORVIX_FUZZ_VERBOSE") != nullptr)
      std::fprintf(stderr, "%s (flags %u)\n", VerifyOnly ? "verify" : "repair", unsigned(Flags));
    clean = c->Structure().RepairTable(VerifyOnly, (Flags & 2) != 0, false, true,
                                       !VerifyOnly && (Flags & 4) != 0,
                                       !VerifyOnly && (Flags & 8) != 0);
  });
  Raised = Raised || findings.Unfixable;
  return clean;
}

void ReadAll(fuzz::ScratchDatabase& Db) {
  std::unique_ptr<TKOLVEXCursor> c = Db.Cursor("t");
  if (fuzz::Refused([&] { c->OpenCursor(); })) return;
  fuzz::WalkTable(*c);
  fuzz::Refused([&] { c->CloseCursor(false); });
}

// Appends a record with a note of several blocks and deletes the first record.
void Change(fuzz::ScratchDatabase& Db) {
  std::unique_ptr<TKOLVEXCursor> c = Db.Cursor("t");
  if (fuzz::Refused([&] { c->OpenCursor(); })) return;
  fuzz::Refused([&] {
    std::vector<uint8_t> r(c->RecordSize() + 64u, 0);
    c->InitRecord(r.data());
    const int32_t id = 999999;
    if (c->FieldCount() >= 1) c->PutField(1, r.data(), &id);
    for (uint16_t n = 1; n <= c->FieldCount(); ++n) {
      if (c->GetFieldDefinition(n)->DataType != dtBlob) continue;
      const std::string note(300, 'n');
      int32_t size = 0;
      c->Blobs().OpenBlob(n, r.data(), bomReadWrite, false, false, size);
      c->Blobs().PutBlob(n, r.data(), 0, note.data(), int32_t(note.size()), false);
    }
    c->AppendRecord(r.data());
    c->Blobs().FreeAllBlobs(true, true);
    c->SetToBegin();
    if (c->GetNextRecord(r.data()) == 0) {
      c->GetCurrentRecord(r.data(), true);
      c->DeleteRecord(r.data());
    }
  });
  fuzz::Refused([&] { c->Blobs().FreeAllBlobs(true, true); });
  fuzz::Refused([&] { c->CloseCursor(false); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 18)) return 0;
  fuzz::InputReader in(Data, Size);
  const uint8_t flags = in.Byte();
  const std::vector<uint8_t> data = in.Piece(0xFFFF);
  const std::vector<uint8_t> index = in.Piece(0xFFFF);
  const std::vector<uint8_t> blob = in.Rest();
  const std::string folder = fuzz::FreshFolder();
  fuzz::WriteFile(folder + "t.dat", data);
  if ((flags & 1) == 0) fuzz::WriteFile(folder + "t.idx", index);
  fuzz::WriteFile(folder + "t.blb", blob);

  fuzz::ScratchDatabase db(folder);
  ReadAll(db);
  bool raised = false;
  Check(db, true, flags, raised);
  Check(db, false, flags, raised);
  if (!raised) {
    // A repair that finished, with nothing it could not fix, leaves a table that verifies
    // clean, also after a change.
    bool again = false;
    if (!Check(db, true, flags, again) && !again) __builtin_trap();
    ReadAll(db);
    Change(db);
    ReadAll(db);
    if (!Check(db, true, flags, again) && !again) __builtin_trap();
  }
  return 0;
}
