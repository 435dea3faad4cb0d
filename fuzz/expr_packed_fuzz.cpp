// Packed expression trees as they arrive from outside. The first byte picks the road:
//  0  the tree alone: unpacked, then (when it unpacks) verified as a filter against a
//     record of every column type and evaluated, and packed again to the same bytes;
//  1  the server's road: a filter tree a client sends, handed to a cursor's AddFilter as
//     its prepared tree, activated, and the table walked through it;
//  2  the client's road: the result-set fields a server sends (a field count, each
//     field's packed definition, a computed field's packed tree), read by a cursor's
//     UnpackResultSetFields and computed over every record. The reply items come from
//     the input, each as a four-byte length and its bytes.
// Bit 2 of the first byte makes the peer an engine of version 4.05 (old token numbers).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/expr/expr_test_record.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_verifier.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

namespace {

// A server's replies read from the input: each item a four-byte length and its bytes.
class ReplyFeed final : public TKOLVEXRemoteExchange {
 public:
  ReplyFeed(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  void StartRemoteRequest() override {}
  void EndRemoteRequest() override {}
  void CheckForConnection(bool) override {}
  void HandleReconnect() override { throw EKOLVEXEngineError(KOLVEX_REMOTEINVREQUEST); }
  void RecoverFailedExchange(bool) override { throw EKOLVEXEngineError(KOLVEX_REMOTEINVREQUEST); }
  void SetRequestCode(uint16_t) override {}
  void BeginPack() override {}
  void Pack(const void*, int32_t) override {}
  void PackString(const std::string&) override {}
  void EndPack() override {}
  void Send() override {}
  void Receive(uint8_t& CallbackType) override { CallbackType = 0; }
  uint16_t GetResultCode() const override { return 0; }
  void CheckForException() override {}
  int32_t Unpack(void* Buffer, int32_t Capacity) override {
    if (FSize - FPos < 4) throw EKOLVEXEngineError(KOLVEX_UNCOMPRESS);
    const uint32_t length = GetLE32(FData + FPos);
    FPos += 4;
    if (length > FSize - FPos || Capacity < 0 || length > uint32_t(Capacity))
      throw EKOLVEXEngineError(KOLVEX_UNCOMPRESS);
    if (length > 0) std::memcpy(Buffer, FData + FPos, length);
    FPos += length;
    return int32_t(length);
  }
  void UnpackString(std::string& Text) override {
    std::vector<char> text(4096);
    Text.assign(text.data(), size_t(Unpack(text.data(), int32_t(text.size()))));
  }
  std::vector<uint8_t> CopyRemainingReply() override {
    std::vector<uint8_t> rest(FData + FPos, FData + FSize);
    FPos = FSize;
    return rest;
  }
  std::string GetRemoteLocation() const override { return "fuzz"; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// A local database whose replies come from the feed and whose peer has a given version.
class FedDatabase final : public TKOLVEXCursorDatabase {
 public:
  FedDatabase(TKOLVEXDatabaseManager& Db, ReplyFeed& Feed, int64_t PeerVersion)
      : FLink(Db), FFeed(Feed), FPeerVersion(PeerVersion) {}
  std::string ProperDatabaseName() const override { return FLink.ProperDatabaseName(); }
  std::string GetDirectory() const override { return FLink.GetDirectory(); }
  std::string GetName() const override { return FLink.GetName(); }
  bool IsServer() const override { return false; }
  bool IsRemote() const override { return false; }
  bool IsEncrypted() const override { return false; }
  bool Connected() const override { return true; }
  bool StrictChangeDetection() const override { return FLink.StrictChangeDetection(); }
  uint8_t LockProtocol() const override { return FLink.LockProtocol(); }
  uint16_t ProgressPercent() const override { return FLink.ProgressPercent(); }
  int64_t RemoteEngineVersion() const override { return FPeerVersion; }
  int32_t RemoteEngineBuildNumber() const override { return 1; }
  int32_t RemoteID() const override { return 0; }
  TKOLVEXRemoteExchange& RemoteExchange() override { return FFeed; }
  bool InTransaction() const override { return FLink.InTransaction(); }
  void CheckTransaction() override { FLink.CheckTransaction(); }
  void MarkTransactionFailed(const std::string& Table) override { FLink.MarkTransactionFailed(Table); }
  void SetLastAutoIncID(int32_t Value) override { FLink.SetLastAutoIncID(Value); }
  TKOLVEXTableManager* OpenTable(const std::string& TableName, const std::string& ErrorTableName,
                                 bool IsExclusive, bool IsTemporary, bool IsResultSet,
                                 bool IsSourceTable, bool IsSystemOpen, bool DoHeaderChecks) override {
    return FLink.OpenTable(TableName, ErrorTableName, IsExclusive, IsTemporary, IsResultSet,
                           IsSourceTable, IsSystemOpen, DoHeaderChecks);
  }
  void CloseTable(TKOLVEXTableManager* Table, bool FreeIfTemporary, bool IsResultSet,
                  bool IsSourceTable, bool IsSystemOpen) override {
    FLink.CloseTable(Table, FreeIfTemporary, IsResultSet, IsSourceTable, IsSystemOpen);
  }
  void AddCursor(TKOLVEXCursor* Cursor) override { FLink.AddCursor(Cursor); }
  void RemoveCursor(TKOLVEXCursor* Cursor) override { FLink.RemoveCursor(Cursor); }
  TKOLVEXCursor* FindCursorByRemoteID(int32_t Id) const override { return FLink.FindCursorByRemoteID(Id); }

 private:
  TKOLVEXDatabaseManagerLink FLink;
  ReplyFeed& FFeed;
  int64_t FPeerVersion;
};

fuzz::ScratchDatabase& Items() {
  static fuzz::ScratchDatabase* db = [] {
    auto* d = new fuzz::ScratchDatabase(fuzz::KeptFolder("packed"));
    fuzz::MakeItems(d->Db(), 9);
    return d;
  }();
  return *db;
}

void TreeAlone(const uint8_t* Data, size_t Size, bool OldPeer) {
  TKOLVEXExprToken* raw = nullptr;
  ExpressionUnpack(Data, int32_t(Size), raw);
  TKOLVEXExprTree tree(raw);
  if (!tree) return;
  if (OldPeer) ExpressionFromOldTokenTypes(tree.get());
  // What unpacks packs again and unpacks to the same tree.
  std::vector<uint8_t> packed;
  const int32_t size = ExpressionPack(tree.get(), packed);
  TKOLVEXExprToken* again = nullptr;
  ExpressionUnpack(packed.data(), size, again);
  TKOLVEXExprTree copy(again);
  if (!ExpressionEquals(tree.get(), copy.get())) __builtin_trap();

  test_record::Record record;
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  verifier.VerifyExpression(tree.get(), false, true);
  ExpressionEvaluate(tree.get(), nullptr, &record, &test_record::Record::EvaluateField, 0);
}

void ServerRoad(const uint8_t* Data, size_t Size, bool OldPeer) {
  TKOLVEXExprToken* raw = nullptr;
  ExpressionUnpack(Data, int32_t(Size), raw);
  TKOLVEXExprTree tree(raw);
  if (!tree) return;
  if (OldPeer) ExpressionFromOldTokenTypes(tree.get());
  std::unique_ptr<TKOLVEXCursor> c = Items().Cursor("items");
  c->OpenCursor();
  fuzz::Refused([&] {
    int32_t handle = 0;
    // The tree stays ours (FreeTokens false) and outlives the cursor's filter.
    c->FilterSet().AddFilter(nullptr, nullptr, tree.get(), false, nullptr, false, true, false,
                             false, handle);
    c->FilterSet().ActivateFilter(handle);
    fuzz::WalkTable(*c);
    c->FilterSet().DropFilter(handle);
  });
  fuzz::Refused([&] { c->CloseCursor(false); });
}

void ClientRoad(const uint8_t* Data, size_t Size, bool OldPeer) {
  ReplyFeed feed(Data, Size);
  FedDatabase db(Items().Db(), feed, OldPeer ? 40500 : 44500);
  auto c = std::make_unique<TKOLVEXCursor>(&db, true);
  c->SetTableName("items");
  c->OpenCursor();
  fuzz::Refused([&] {
    c->UnpackResultSetFields();
    std::vector<uint8_t> r(c->RecordSize() + 64u, 0);
    c->SetToBegin();
    int steps = 0;
    while (c->GetNextRecord(r.data()) == 0 && ++steps < 1000) {
      fuzz::Refused([&] { c->CalculateFields(r.data()); });
      for (uint16_t n = 1; n <= c->FieldCount(); ++n) {
        std::vector<uint8_t> value(65536);
        bool blank = true;
        fuzz::Refused([&] { c->GetField(n, r.data(), value.data(), blank); });
      }
    }
  });
  fuzz::Refused([&] { c->CloseCursor(false); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 65536) return 0;
  const uint8_t road = Data[0] & 3;
  const bool oldPeer = (Data[0] & 4) != 0;
  // An exact copy of the rest, so that a read past the packed bytes is caught.
  const std::vector<uint8_t> rest(Data + 1, Data + Size);
  const uint8_t* bytes = rest.empty() ? Data : rest.data();
  switch (road) {
    case 0:
      fuzz::Refused([&] { TreeAlone(bytes, rest.size(), oldPeer); });
      break;
    case 1:
      fuzz::Refused([&] { ServerRoad(bytes, rest.size(), oldPeer); });
      break;
    default:
      fuzz::Refused([&] { ClientRoad(bytes, rest.size(), oldPeer); });
      break;
  }
  return 0;
}
