// A server's reply describing a table and a cursor's position, as a remote session's table
// manager reads it: whatever is taken must hold together (every stored field inside the
// record, key fields the table has); anything else is refused with an engine error.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/remote_table_info.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/record_layout.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

namespace {

// The database of a remote session: no folder, no lock file.
class RemoteDatabase : public TKOLVEXTableManagerOwner {
 public:
  std::string GetDirectory() const override { return ""; }
  bool InMemory() const override { return false; }
  std::string ProperDatabaseName() const override { return "Books"; }
  TKOLVEXDatabaseLockManager* LockManager() override { return nullptr; }
  bool KeepTablesOpen() const override { return false; }
  bool RestrictedTransaction() const override { return false; }
  bool IsRemote() const override { return true; }
  bool Connected() const override { return true; }
  uint8_t LockRetries() const override { return 0; }
  uint16_t LockWait() const override { return 0; }
  bool StrictChangeDetection() const override { return false; }
  bool ForceBufferFlush() const override { return false; }
  void AddPassword(const std::string&) override {}
  void DeletePassword(const std::string&) override {}
  TKOLVEXPassword* GetDataPassword(const std::string&) override { return nullptr; }
  TKOLVEXPassword* FindPasswordByDigest(const TMD5Digest&) override { return nullptr; }
  bool AskForPassword() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::Session();
  RemoteDatabase database;
  TKOLVEXTableManager table(&database, "names");
  TKOLVEXLocalReply reply;
  reply.Assign(std::vector<uint8_t>(Data, Data + Size));
  const bool refused = fuzz::Refused([&] { table.UnpackStaticTableInfo(reply, 44500); });
  if (!refused) {
    const int32_t length = table.RecordSize();
    for (int32_t pos = 1; pos <= table.FieldCount(); ++pos) {
      const TKOLVEXFieldDefinition* f = table.GetFieldDefinitionByPos(pos);
      if (f == nullptr) __builtin_trap();
      if (!f->ExpressionField && int32_t(f->Offset) + int32_t(f->DataSize) + 1 > length) __builtin_trap();
    }
    if (length > int32_t(MaxRecordLength)) __builtin_trap();
  }
  // The rest of the input as position blocks.
  fuzz::Refused([&] {
    while (reply.Remaining() > 0) {
      TKOLVEXCursorInfo info;
      ReadCursorInfo(reply, info);
      if (info.BookmarkSize < 0 || size_t(info.BookmarkSize) > info.Bookmark.size()) __builtin_trap();
      table.AssignVariableTableInfo(info);
    }
  });
  return 0;
}
