// The engine file over the file registry: raising wrappers, strings with a length byte.
#include "engine/core/os/files_engine_file.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_files_injection.h"
#include "engine/core/os/side_work.h"

namespace kolvex {
namespace {

// The longest prefix of at most max bytes that does not end inside a UTF-8 sequence.
size_t Utf8Prefix(const std::string& s, size_t max) {
  // When s is longer than max, s[max] is the first byte cut off. If it is a continuation byte
  // (10xxxxxx), the cut would split a character, so n walks back to that character's lead byte.
  // With 254 ASCII bytes and one two-byte character, max 255 finds a continuation byte at 255 and
  // answers 254.
  if (s.size() <= max) return s.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

// The registry is only pointed to and not owned, so it has to outlive this object.
TKOLVEXEngineFile::TKOLVEXEngineFile(TKOLVEXFileRegistry* Registry)
    : FRegistry(Registry != nullptr ? Registry : GetFileRegistry()) {}

TKOLVEXEngineFile::~TKOLVEXEngineFile() {
  if (FIsOpen || FBaseFile != nullptr) {
    try {
      // Named with its class because an override in a derived class can't run any more at this
      // point: the derived part is already destroyed.
      TKOLVEXEngineFile::CloseFile();
    } catch (...) {
      // A destructor must not throw; closing only fails for a file already gone.
    }
  }
}

std::string TKOLVEXEngineFile::DisplayFileName() const { return FFileName; }

// Takes codes as the registry returns them, negative, and turns the sign back: -9217 is raised as
// 9217. The cast relies on a value below zero, which Check ensures for results.
void TKOLVEXEngineFile::Raise(int32_t NegatedCode) const {
  // The folder of a file on disk goes with its error, as the database's own errors carry
  // it: tables of one name lie in several folders, and whoever tells a refusal names the
  // folder the refused file is in.
  ErrorContext c;
  c.TableName = DisplayFileName();
  if (!FInMemory) {
    const size_t slash = FFileName.find_last_of('/');
    // "/data/sales/cust.dat" gives "/data/sales". A name without a slash, or with its only slash
    // at the start, leaves the folder empty.
    if (slash != std::string::npos && slash > 0) c.DatabaseName = FFileName.substr(0, slash);
  }
  RaiseEngineError(uint16_t(-NegatedCode), c);
}

void TKOLVEXEngineFile::OpenFile() {
  // A missing file (or one that is no file) is told as such, without a system error. On
  // disk the open finds that out itself: it is asked only when the open failed.
  auto raiseMissing = [this] {
    SetOSErrorNumber(0);
    Raise(-int32_t(KOLVEX_OSENOENT));
  };
  // A missing file in memory is refused before the old handle is closed, so this object then stays
  // as it was. On disk the old handle is already gone when the open fails.
  if (FInMemory && !Exists()) raiseMissing();
  if (FIsOpen) CloseFile();  // never leave a handle behind
  FMarkedReadOnly = false;
  TKOLVEXFile* file = nullptr;
  // Goes in as the mode asked for and comes back as the mode granted. As the result is stored in
  // FReadOnly, a later OpenFile asks for read-only again unless the caller resets the flag.
  bool readOnly = FReadOnly, marked = false;
  const int32_t handle = Registry().OpenFile(FFileName, FInMemory, file, marked, readOnly,
                                             FExclusive, FTemporary, FHidden);
  if (handle < 0 && !FInMemory && !Exists()) raiseMissing();
  // The members are set only after this, so a refused open leaves the object closed, with no
  // handle.
  Check(handle);
  FBaseFile = file;
  FHandle = handle;
  FReadOnly = readOnly;
  FMarkedReadOnly = marked;
  FIsOpen = true;
}

void TKOLVEXEngineFile::CreateFile() {
  if (FIsOpen) CloseFile();
  TKOLVEXFile* file = nullptr;
  const int32_t handle = Registry().CreateFile(FFileName, FInMemory, file, FTemporary, FHidden);
  Check(handle);
  FBaseFile = file;
  FHandle = handle;
  // A created file is writable, whatever FReadOnly was set to before the call.
  FReadOnly = FMarkedReadOnly = false;
  FIsOpen = true;
}

// Gives back the handle only; the file object is shared and stays the registry's. Clearing the
// fields makes a second call do nothing, and the other methods take a null FBaseFile as not
// attached.
void TKOLVEXEngineFile::CloseFile() {
  if (FHandle > 0 && FBaseFile != nullptr) Registry().CloseFile(FBaseFile, FInMemory, FHandle);
  FBaseFile = nullptr;
  FHandle = 0;
  FIsOpen = false;
}

// Works by name and neither closes nor clears a handle this object holds.
void TKOLVEXEngineFile::DeleteFile() { Check(Registry().DeleteFile(FFileName, FInMemory)); }

void TKOLVEXEngineFile::RenameFile(const std::string& NewName) {
  Check(Registry().RenameFile(FFileName, FInMemory, NewName));
  // Reached only when the registry has renamed the file, so after a failure the object still
  // carries the name that exists.
  FFileName = NewName;
}

void TKOLVEXEngineFile::CopyToFile(const std::string& NewName, uint8_t Level, void* ClientData,
                                   pKOLVEXCopyFileCallback Callback, int32_t ProgressStep) {
  // The file itself is the source here, so having none attached counts as a read error; in
  // CopyFromFile, where it is the target, it is a write error.
  if (FBaseFile == nullptr) Raise(-int32_t(KOLVEX_READERR));
  Check(Registry().CopyToFile(FBaseFile, FHandle, FInMemory, NewName, Level, ClientData,
                              Callback, ProgressStep));
}

void TKOLVEXEngineFile::CopyFromFile(const std::string& SourceName, void* ClientData,
                                     pKOLVEXCopyFileCallback Callback, int32_t ProgressStep) {
  const int32_t result =
      FBaseFile == nullptr
          ? -int32_t(KOLVEX_WRITEERR)
          : Registry().CopyFromFile(FBaseFile, FHandle, FInMemory, SourceName, ClientData,
                                    Callback, ProgressStep);
  // Goes past Raise: the error carries this file's full FFileName instead of DisplayFileName, also
  // when the trouble lies in the source.
  if (result < 0) RaiseTableError(uint16_t(-result), FFileName);
}

void TKOLVEXEngineFile::CopyTo(TKOLVEXEngineFile& Target, uint8_t Level, void* ClientData,
                               pKOLVEXCopyFileCallback Callback, int32_t ProgressStep) {
  if (FBaseFile == nullptr) Raise(-int32_t(KOLVEX_READERR));
  // Raised by this object, so the error names this file although the target is the one not
  // attached.
  if (Target.FBaseFile == nullptr) Raise(-int32_t(KOLVEX_WRITEERR));
  Check(Registry().CopyToHandle(FBaseFile, FHandle, Target.FBaseFile, Target.FHandle, Level,
                                ClientData, Callback, ProgressStep));
}

void TKOLVEXEngineFile::CopyFrom(TKOLVEXEngineFile& Source, int64_t TotalBytes, void* ClientData,
                                 pKOLVEXCopyFileCallback Callback, int32_t ProgressStep) {
  if (FBaseFile == nullptr) Raise(-int32_t(KOLVEX_WRITEERR));
  if (Source.FBaseFile == nullptr) Raise(-int32_t(KOLVEX_READERR));
  Check(Registry().CopyFromHandle(FBaseFile, FHandle, Source.FBaseFile, Source.FHandle,
                                  TotalBytes, ClientData, Callback, ProgressStep));
}

// This object lends only its registry and its name for errors. It need not be open, and its
// contents are not touched.
void TKOLVEXEngineFile::SkipFrom(TKOLVEXEngineFile& Source, int64_t TotalBytes) {
  if (Source.FBaseFile == nullptr) Raise(-int32_t(KOLVEX_READERR));
  Check(Registry().SkipFromHandle(Source.FBaseFile, Source.FHandle, TotalBytes));
}

int32_t TKOLVEXEngineFile::Read(void* Buffer, int32_t Count, bool IgnoreShort) {
  if (FBaseFile == nullptr) Raise(-int32_t(KOLVEX_READERR));
  const int32_t n = FBaseFile->Read(FHandle, Buffer, Count);
  if (n < 0) {
    OSError();
    Raise(-int32_t(KOLVEX_READERR));
  }
  // With 10 bytes left and a Count of 16, IgnoreShort returns 10; otherwise this raises, though
  // the 10 bytes are already in Buffer. A failed read, handled above, raises in both cases.
  if (n < Count && !IgnoreShort) Raise(-int32_t(KOLVEX_READERR));
  return n;
}

int32_t TKOLVEXEngineFile::ReadAt(int64_t Position, void* Buffer, int32_t Count, bool IgnoreShort) {
  if (FBaseFile == nullptr) Raise(-int32_t(KOLVEX_READERR));
  const int32_t n = FBaseFile->ReadAt(FHandle, Position, Buffer, Count);
  if (n < 0) {
    OSError();
    Raise(-int32_t(KOLVEX_READERR));
  }
  if (n < Count && !IgnoreShort) Raise(-int32_t(KOLVEX_READERR));
  return n;
}

bool TKOLVEXEngineFile::ReadAtMany(OSReadRequest* Requests, int32_t Count) {
  if (FBaseFile == nullptr) {
    // Marks each request as failed, so a caller who looks only at Done does not take an untouched
    // value for a count.
    for (int32_t i = 0; i < Count; ++i) Requests[i].Done = -1;
    return false;
  }
  return FBaseFile->ReadAtMany(FHandle, Requests, Count);
}

void TKOLVEXEngineFile::ReadString(std::string& Text, bool IgnoreShort) {
  uint8_t length = 0;
  Text.clear();
  // Comes back with less than one byte only under IgnoreShort, and Text is then empty.
  if (Read(&length, 1, IgnoreShort) < 1) return;
  Text.resize(length);
  const int32_t n = Read(Text.data(), length, IgnoreShort);
  // Cuts off what did not arrive: a length of 20 with 5 bytes left gives a text of 5 under
  // IgnoreShort.
  Text.resize(size_t(n));
}

void TKOLVEXEngineFile::Write(const void* Buffer, int32_t Count) {
  if (FBaseFile == nullptr) Raise(-int32_t(KOLVEX_WRITEERR));
  if (FCapture != nullptr) {
    const int64_t position = GetPos();
    FCapture->CaptureWrite(*this, position, Buffer, Count);
    // The capture does not move the file, so the position is advanced by hand and the next write
    // lands behind this one. A Count of 0 is handed over too, as a truncation, and moves nothing.
    if (Count > 0) Seek(Count, 1);
    return;
  }
  // Asked before any byte is written; a refusal ends as a write error with the file untouched by
  // this call. Temporary files skip it.
  if (!FTemporary && !OSBeforeWriteInPlace(FFileName)) RaiseWriteError(DisplayFileName());
  // A short count is a write the system stopped part way, with its number in errno.
  const int32_t n = FBaseFile->Write(FHandle, Buffer, Count);
  if (n < Count || n < 0) RaiseWriteError(DisplayFileName());
}

void TKOLVEXEngineFile::WriteAtMany(const OSWriteRequest* Requests, int32_t Count) {
  if (FBaseFile == nullptr) Raise(-int32_t(KOLVEX_WRITEERR));
  // These requests go through Seek and Write one at a time, so a capture sees each with its own
  // position.
  if (FCapture != nullptr || Count == 1) {
    // A write of no bytes writes nothing (a plain one of them would end the file).
    for (int32_t i = 0; i < Count; ++i) {
      if (Requests[i].Count == 0) continue;
      Seek(Requests[i].Position, 0);
      Write(Requests[i].Buffer, Requests[i].Count);
    }
    return;
  }
  if (Count <= 0) return;
  if (!FTemporary && !OSBeforeWriteInPlace(FFileName)) RaiseWriteError(DisplayFileName());
  if (!FBaseFile->WriteAtMany(FHandle, Requests, Count)) RaiseWriteError(DisplayFileName());
}

void TKOLVEXEngineFile::WriteAtManyOf(TKOLVEXEngineFile* const* Files, const OSWriteRequest* Requests,
                                      int32_t Count) {
  std::vector<TKOLVEXEngineFile*> distinct;
  // Runs parallel to Requests: handles[i] belongs to Requests[i]. The max keeps a negative Count
  // from turning into a huge size.
  std::vector<OSHandle> handles(size_t(std::max(Count, 0)), OS_INVALID_HANDLE);
  bool together = true;
  for (int32_t i = 0; i < Count; ++i) {
    TKOLVEXEngineFile* f = Files[i];
    if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
    // A file that is not attached also leads to the fallback, where its own WriteAtMany raises the
    // error.
    if (f->FBaseFile == nullptr || f->FCapture != nullptr) {
      together = false;
      continue;
    }
    handles[size_t(i)] = f->FBaseFile->PositionedWriteHandle();
    together = together && handles[size_t(i)] != OS_INVALID_HANDLE;
  }
  // Consecutive requests for one file are passed on as a run, which keeps their order: files A A B
  // A become A with 2, B with 1 and A with 1. A single file gains nothing from the joint call and
  // goes this way too.
  if (!together || distinct.size() < 2) {
    for (int32_t at = 0; at < Count;) {
      int32_t end = at + 1;
      while (end < Count && Files[end] == Files[at]) ++end;
      Files[at]->WriteAtMany(Requests + at, end - at);
      at = end;
    }
    return;
  }
  // All files are asked before the batch starts, so a refusal for a later file comes before an
  // earlier one has been written.
  for (TKOLVEXEngineFile* f : distinct)
    if (!f->FTemporary && !OSBeforeWriteInPlace(f->FFileName)) {
      OSError();
      f->Raise(-int32_t(KOLVEX_WRITEERR));
    }
  if (!OSWriteFilesAtMany(handles.data(), Requests, Count)) {
    OSError();
    // The batch has one result for all files, so the first one lends its name, whichever write
    // failed.
    Files[0]->Raise(-int32_t(KOLVEX_WRITEERR));
  }
  // Each file's position ends after its last write, as WriteAtMany leaves it.
  for (int32_t i = Count - 1; i >= 0; --i) {
    auto at = std::find(distinct.begin(), distinct.end(), Files[i]);
    if (at == distinct.end()) continue;
    Files[i]->Seek(Requests[i].Position + Requests[i].Count, 0);
    distinct.erase(at);
  }
}

void TKOLVEXEngineFile::WriteHeads(const uint8_t* Buffer, int32_t Count, const TKOLVEXWriteHeads& Heads,
                                   std::shared_ptr<const void> Owner) {
  // Without a capture the heads are of no use and the whole buffer is written. Write also deals
  // with a missing file and with a Count of 0, which ends the file.
  if (FCapture == nullptr || FBaseFile == nullptr || Count <= 0) {
    Write(Buffer, Count);
    return;
  }
  const int64_t position = GetPos();
  // The position is taken before the call and advanced after it, as in Write, because the capture
  // leaves the file alone. Owner is moved on, so this method keeps no share in the buffer.
  FCapture->CaptureHeadsWrite(*this, position, Buffer, Count, Heads, std::move(Owner));
  Seek(Count, 1);
}

void TKOLVEXEngineFile::WriteString(const std::string& Text) {
  // The limit of 255 is what one length byte can hold; the rest of a longer text is dropped
  // without an error.
  const uint8_t length = uint8_t(Utf8Prefix(Text, 255));
  Write(&length, 1);
  Write(Text.data(), length);
}

void TKOLVEXEngineFile::Flush() {
  if (FCapture != nullptr) return;
  if (FBaseFile != nullptr && !FBaseFile->Flush()) RaiseWriteError(DisplayFileName());
}

void TKOLVEXEngineFile::FlushTogether(const std::vector<TKOLVEXEngineFile*>& Files) {
  std::vector<TKOLVEXEngineFile*> syncing;
  // Files under a capture or not attached have nothing to sync here and are left out, as Flush
  // does for a single file.
  for (TKOLVEXEngineFile* f : Files)
    if (f->FCapture == nullptr && f->FBaseFile != nullptr) syncing.push_back(f);
  if (syncing.size() < 2) {
    for (TKOLVEXEngineFile* f : syncing) f->Flush();
    return;
  }
  struct TOutcome {
    bool Ok = true;
    int Errno = 0;
  };
  // Sized before the jobs are made: each job writes only its own slot, so they need no lock, and
  // the references they hold stay valid.
  std::vector<TOutcome> outcome(syncing.size());
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < syncing.size(); ++i)
    jobs.emplace_back([&outcome, &syncing, i] {
      outcome[i].Ok = syncing[i]->FBaseFile->Flush();
      // errno belongs to the thread that ran the sync, so it is saved there at once and put back
      // in the calling thread before raising.
      if (!outcome[i].Ok) outcome[i].Errno = errno;
    });
  RunSideBySide(jobs);
  // Runs in list order, so the first failed file in the list is raised, not the first to fail in
  // time; later failures go unreported.
  for (size_t i = 0; i < syncing.size(); ++i) {
    if (outcome[i].Ok) continue;
    // A failed sync is not tried again: the system reports a lost write only once.
    errno = outcome[i].Errno;
    RaiseWriteError(syncing[i]->DisplayFileName());
  }
}

int64_t TKOLVEXEngineFile::Seek(int64_t Position, int32_t Origin) {
  if (FBaseFile == nullptr) return 0;
  return FBaseFile->Seek(FHandle, Position, Origin);
}

int64_t TKOLVEXEngineFile::GetPos() { return Seek(0, 1); }

void* TKOLVEXEngineFile::MapShared(int64_t Offset, size_t Length) {
  return FBaseFile != nullptr ? FBaseFile->MapShared(Offset, Length) : nullptr;
}

// Finds the size by seeking to the end and back. Between these steps the handle stands at the end,
// so a transfer on the same handle must not slip in; LockFile keeps others out.
int64_t TKOLVEXEngineFile::GetSize() {
  if (FBaseFile == nullptr) return 0;
  const int64_t at = Seek(0, 1);
  const int64_t size = Seek(0, 2);
  Seek(at, 0);
  return size;
}

// Works on the shared file object without passing this object's handle.
bool TKOLVEXEngineFile::LockRegion(int64_t Offset, int64_t Length, bool LockIt) {
  if (FBaseFile == nullptr) return false;
  return LockIt ? FBaseFile->Lock(Offset, Length) : FBaseFile->Unlock(Offset, Length);
}

bool TKOLVEXEngineFile::LockRegionOver(int64_t Offset, int64_t Length, const std::vector<int64_t>& Held) {
  return FBaseFile != nullptr && FBaseFile->LockOver(Offset, Length, Held);
}

bool TKOLVEXEngineFile::UnlockRegionKeeping(int64_t Offset, int64_t Length, const std::vector<int64_t>& Keep) {
  return FBaseFile != nullptr && FBaseFile->UnlockKeeping(Offset, Length, Keep);
}

// Asks by name and flags, so it needs no open file; OpenFile relies on that.
bool TKOLVEXEngineFile::Exists() { return Registry().FileExists(FFileName, FInMemory, FHidden); }

void TKOLVEXEngineFile::LockFile() {
  if (FBaseFile != nullptr) FBaseFile->EnterFileSection();
}

// Pairs with LockFile and must come before CloseFile: once FBaseFile is null this does nothing,
// and the section entered would not be left.
void TKOLVEXEngineFile::UnlockFile() {
  if (FBaseFile != nullptr) FBaseFile->LeaveFileSection();
}

}  // namespace kolvex
