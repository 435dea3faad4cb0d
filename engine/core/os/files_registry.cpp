// The file registry: finding, creating, opening, closing, renaming, deleting and listing
// shared file objects under the lists' locks. Copies are in files_copy.cpp.
#include "engine/core/os/files_registry.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/core/error_codes.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_system.h"

namespace kolvex {
namespace {

// The result is a view into s, so s must outlive it. Every byte up to the space counts as blank,
// control characters included; the unsigned casts keep UTF-8 bytes from 0x80 up from being trimmed
// as negative values. A text of blanks only gives an empty view.
std::string_view Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string_view(s).substr(b, e - b);
}

// Case-folded code points of a UTF-8 text (an invalid byte stands for itself).
std::vector<UChar32> Folded(std::string_view s) {
  std::vector<UChar32> out;
  // The byte count is an upper bound, since each code point takes at least one byte and folds to
  // exactly one.
  out.reserve(s.size());
  int32_t i = 0;
  const int32_t n = int32_t(s.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // Markers for invalid input start just above the last Unicode code point, 0x10FFFF, so they
    // cannot equal a real character: byte 0xFF becomes 0x1100FF.
    out.push_back(c < 0 ? 0x110000 + static_cast<unsigned char>(s[size_t(start)])
                        : u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  return out;
}

// "*" matches any run of characters (also none); every other character matches one
// character, ignoring case.
bool WildcardMatches(const std::vector<UChar32>& name, const std::vector<UChar32>& pattern) {
  // starP is the latest "*" passed, npos while there is none, and starN is where the name text
  // after its run begins.
  size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      // On a mismatch the latest "*" takes one more character and matching resumes behind it. For
      // "aab" against "*ab", the first "a" matches, the second fails against "b", so starN becomes
      // 1 and "ab" then matches from there.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only trailing "*" may be left over once the name is used up. An empty name matches no pattern,
  // not even "*".
  return p == pattern.size() && !name.empty();
}

// The slash stays in the result, so "Memory/cust.dat" gives "Memory/" and the rest of the name
// begins at the result's length. Without a slash the folder is empty.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Only the last extension goes: "a.b.dat" becomes "a.b". The caller strips the folder first, so a
// dot in a folder name is not taken for an extension.
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// This order is the sort order of both lists, and FindFile's binary search depends on it; a change
// here must hold for lookups and insertions alike.
int CompareFileNames(const std::string& A, const std::string& B) {
  const std::vector<UChar32> a = Folded(Trimmed(A)), b = Folded(Trimmed(B));
  return a < b ? -1 : (b < a ? 1 : 0);
}

TKOLVEXFileRegistry::TKOLVEXFileRegistry(const TKOLVEXFileCompression& Compression)
    : FCompression(&Compression) {}

TKOLVEXFileRegistry::~TKOLVEXFileRegistry() { Reset(); }

void TKOLVEXFileRegistry::Reset() {
  {
    std::unique_lock<std::shared_mutex> lock(FPhysicalFileListSection);
    while (!FPhysicalFileList.empty()) {
      // The name and the flag are copied first because pop_back destroys the object that holds
      // them.
      const std::string name = FPhysicalFileList.back()->FileName();
      const bool temporary = FPhysicalFileList.back()->FTemporary;
      FPhysicalFileList.pop_back();  // closes the system file
      if (temporary) OSDeleteFile(name);
    }
  }
  // The disk list's lock is already released here, so the two list locks are not held together.
  std::unique_lock<std::shared_mutex> lock(FMemoryFileListSection);
  while (!FMemoryFileList.empty()) FMemoryFileList.pop_back();
}

bool TKOLVEXFileRegistry::FindFile(const std::string& Name, bool InMemory, int32_t& Index) const {
  const FileList& list = List(InMemory);
  int32_t lo = 0, hi = int32_t(list.size()) - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = CompareFileNames(list[size_t(mid)]->FileName(), Name);
    if (c == 0) {
      Index = mid;
      return true;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // With no match, lo is the place that keeps the list sorted. Looking for "b" among "a" and "c"
  // moves lo to 1, then hi to 0, giving Index 1; an empty list gives 0.
  Index = lo;
  return false;
}

bool TKOLVEXFileRegistry::FileExists(const std::string& Name, bool InMemory, bool) {
  // Disk files are looked up in the system, not in the list, so files nobody has opened count too
  // and no lock is taken.
  if (!InMemory) return OSFileExists(Name);
  std::shared_lock<std::shared_mutex> lock(FMemoryFileListSection);
  int32_t index;
  return FindFile(Name, true, index);
}

void TKOLVEXFileRegistry::GetFileNames(bool InMemory, const std::string& Mask, bool IncludePath,
                                       bool IncludeExtensions, std::vector<std::string>& List) {
  List.clear();
  if (!InMemory) {
    ListFiles(List, Mask, IncludeExtensions);
    if (IncludePath)
      for (std::string& name : List) name = FolderOf(Mask) + name;
    return;
  }
  const std::vector<UChar32> pattern = Folded(Trimmed(Mask));
  std::shared_lock<std::shared_mutex> lock(FMemoryFileListSection);
  for (const auto& file : FMemoryFileList) {
    const std::string full(Trimmed(file->FileName()));
    if (!WildcardMatches(Folded(full), pattern)) continue;
    const std::string folder = FolderOf(full);
    std::string name = full.substr(folder.size());
    if (!IncludeExtensions) name = WithoutExtension(name);
    List.push_back(IncludePath ? folder + name : name);
  }
}

// The name is tested but not reserved: until the caller creates the file, another call can return
// the same one.
std::string TKOLVEXFileRegistry::GetTempFileName(const std::string& Folder,
                                                 const std::string& Extension, bool InMemory,
                                                 bool Hidden) {
  std::string prefix = Folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // Widening to 64 bits before llabs keeps the most negative 32-bit id representable. An id of
  // 1234567 gives "12345", and the first name tried then ends in "123450" plus Extension.
  prefix += std::to_string(std::llabs(int64_t(int32_t(OSThreadID())))).substr(0, 5);
  for (uint32_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter) + Extension;
    if (!FileExists(name, InMemory, Hidden)) return name;
  }
}

int32_t TKOLVEXFileRegistry::CreateFile(const std::string& Name, bool InMemory,
                                        TKOLVEXFile*& NewFile, bool Temporary, bool Hidden) {
  std::unique_lock<std::shared_mutex> lock(Section(InMemory));
  FileList& list = List(InMemory);
  int32_t index;
  if (FindFile(Name, InMemory, index)) {
    TKOLVEXFile* file = list[size_t(index)].get();
    // An unused registered object is reused below, so the name keeps a single object; one in use
    // cannot be created anew.
    if (file->UseCount() > 0) return -int32_t(KOLVEX_OSEACCES);
    file->FExclusive = true;
    file->FTemporary = Temporary;
    file->FHidden = Hidden;
    file->FReadOnly = file->FMarkedReadOnly = false;
    const int32_t handle = file->CreateNew();
    if (handle > 0) NewFile = file;
    return handle;
  }
  std::unique_ptr<TKOLVEXFile> file;
  if (InMemory)
    file = std::make_unique<TKOLVEXMemoryFile>(Name);
  else
    file = std::make_unique<TKOLVEXPhysicalFile>(Name);
  file->FExclusive = true;
  file->FTemporary = Temporary;
  file->FHidden = Hidden;
  const int32_t handle = file->CreateNew();
  if (handle < 0) return handle;
  // The pointer stays valid when the list shifts or grows, because the list owns the objects
  // through unique_ptr and moves only those.
  NewFile = file.get();
  list.insert(list.begin() + index, std::move(file));
  return handle;
}

int32_t TKOLVEXFileRegistry::OpenFile(const std::string& Name, bool InMemory,
                                      TKOLVEXFile*& NewFile, bool& MarkedReadOnly,
                                      bool& ReadOnly, bool Exclusive, bool Temporary, bool Hidden) {
  std::unique_lock<std::shared_mutex> lock(Section(InMemory));
  FileList& list = List(InMemory);
  int32_t index;
  TKOLVEXFile* file;
  int32_t handle;
  if (FindFile(Name, InMemory, index)) {
    file = list[size_t(index)].get();
    // The first user sets the sharing and access modes; later users must fit in with them.
    if (file->UseCount() == 0) {
      file->FExclusive = Exclusive;
      file->FTemporary = Temporary;
      file->FHidden = Hidden;
      file->FReadOnly = ReadOnly;
      handle = file->Open();
      if (handle < 0) return handle;
      ReadOnly = file->FReadOnly;
    } else {
      // Exclusive use is refused from either side: the present user holds the file exclusively, or
      // the new one asks to.
      if (file->FExclusive || Exclusive) return -int32_t(KOLVEX_OSEACCES);
      handle = file->Open();
      if (handle < 0) return handle;
      // An in-memory file can always be written. A disk file's users share one system
      // handle: one opened for reading only cannot give a later user write access.
      if (InMemory)
        file->FReadOnly = ReadOnly;
      else
        ReadOnly = ReadOnly || file->FReadOnly;
    }
  } else {
    if (InMemory) return -int32_t(KOLVEX_OSENOENT);
    auto created = std::make_unique<TKOLVEXPhysicalFile>(Name);
    created->FExclusive = Exclusive;
    created->FTemporary = Temporary;
    created->FHidden = Hidden;
    created->FReadOnly = ReadOnly;
    handle = created->Open();
    if (handle < 0) return handle;
    file = created.get();
    // The object is listed only after it has opened, so a failed open leaves no entry. The index
    // is still right because the lock has been held since the search.
    list.insert(list.begin() + index, std::move(created));
    ReadOnly = file->FReadOnly;
  }
  MarkedReadOnly = file->FMarkedReadOnly;
  NewFile = file;
  return handle;
}

int32_t TKOLVEXFileRegistry::CloseFile(TKOLVEXFile* File, bool InMemory, int32_t Handle) {
  std::unique_lock<std::shared_mutex> lock(Section(InMemory));
  FileList& list = List(InMemory);
  int32_t index;
  // The entry found by name must be this very object. File is dereferenced for its name, so it
  // must still exist when passed in.
  if (File == nullptr || !FindFile(File->FileName(), InMemory, index) ||
      list[size_t(index)].get() != File || File->UseCount() == 0)
    return -int32_t(KOLVEX_OSENOENT);
  File->Close(Handle);
  if (File->UseCount() > 0) return 0;
  if (InMemory) {
    // In-memory files outlive their users unless temporary; the memory database lives
    // in them until they are deleted or the engine stops.
    if (File->FTemporary) list.erase(list.begin() + index);
    return 0;
  }
  // Erasing the entry destroys File, so what is needed afterwards is copied first.
  const std::string name = File->FileName();
  const bool temporary = File->FTemporary;
  list.erase(list.begin() + index);  // the system file is already closed
  if (temporary) OSDeleteFile(name);
  return 0;
}

int32_t TKOLVEXFileRegistry::RenameFile(const std::string& Name, bool InMemory,
                                        const std::string& NewName) {
  std::unique_lock<std::shared_mutex> lock(Section(InMemory));
  FileList& list = List(InMemory);
  int32_t index, newIndex;
  // Names compare without case, so a rename that changes only the case of a registered name is
  // refused here as well.
  if (FindFile(NewName, InMemory, newIndex)) return -int32_t(KOLVEX_OSEACCES);
  if (FindFile(Name, InMemory, index)) {
    if (list[size_t(index)]->UseCount() > 0) return -int32_t(KOLVEX_OSEACCES);
    // The file itself is renamed before the list changes, so a failure leaves the entry in its
    // place.
    const int32_t result = list[size_t(index)]->Rename(NewName);
    if (result < 0) return result;
    std::unique_ptr<TKOLVEXFile> file = std::move(list[size_t(index)]);
    list.erase(list.begin() + index);
    // The earlier position counted the entry just removed. Renaming "a" to "d" among "a", "b", "c"
    // first gave 3, but only two entries remain and the right place is 2.
    FindFile(NewName, InMemory, newIndex);
    list.insert(list.begin() + newIndex, std::move(file));
    return 0;
  }
  if (InMemory) return -int32_t(KOLVEX_OSENOENT);
  // A disk file without an entry is renamed through a passing object that never enters the list.
  TKOLVEXPhysicalFile onDisk(Name);
  return onDisk.Rename(NewName);
}

int32_t TKOLVEXFileRegistry::DeleteFile(const std::string& Name, bool InMemory) {
  std::unique_lock<std::shared_mutex> lock(Section(InMemory));
  FileList& list = List(InMemory);
  int32_t index;
  if (FindFile(Name, InMemory, index)) {
    if (list[size_t(index)]->UseCount() > 0) return -int32_t(KOLVEX_OSEACCES);
    // The entry goes only after the deletion succeeded; on failure the file stays registered.
    const int32_t result = list[size_t(index)]->Delete();
    if (result < 0) return result;
    list.erase(list.begin() + index);
    return 0;
  }
  if (InMemory) return -int32_t(KOLVEX_OSENOENT);
  TKOLVEXPhysicalFile onDisk(Name);
  return onDisk.Delete();
}

TKOLVEXFileRegistry* GetFileRegistry() {
  // Built on the first call, which the language makes thread-safe, and without compression until
  // SetCompression. Its destructor runs Reset at normal process exit.
  static TKOLVEXFileRegistry registry;
  return &registry;
}

}  // namespace kolvex
