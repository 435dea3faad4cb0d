// The request budget of a server shared by its users: no user holds so much of it that
// another's ordinary request waits, whatever frames he announces, and a frame whose
// bytes stop coming gives its room back long before the connection's idle time-out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/server/remote_cursor_testing.h"
#include "testing/raw_frame_client.h"

namespace kolvex::budget_test {

using remote_testing::OpenCursor;
using remote_testing::RemoteSession;
using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;

constexpr uint16_t kNotes = 3;

// A raw connection of User logged in to the main port.
std::unique_ptr<RawFrameClient> LoggedIn(uint16_t Port, const std::string& User) {
  auto c = std::make_unique<RawFrameClient>(Port);
  if (!c->Send(REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(false), "PC0004", ItemInt32(9)})) return nullptr;
  auto shaken = c->Receive();
  if (!shaken || shaken->code != 0) return nullptr;
  const std::string blob = testing_support::LoginBlob(User, "pw");
  if (!c->Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob})) return nullptr;
  auto in = c->Receive();
  return in && in->code == 0 ? std::move(c) : nullptr;
}

// Sends the header of a request frame of Total bytes and nothing after it.
bool Announce(RawFrameClient& Client, int32_t Total) {
  std::string header(FrameHeaderSize, '\0');
  TKOLVEXFrameHeader h;
  h.Signature = MD5String(KOLVEX_ENGINE_SIGNATURE);
  h.TotalSize = Total;
  h.Code = 9999;
  h.ParamSize = Total - FrameHeaderSize;
  h.Write(reinterpret_cast<uint8_t*>(header.data()));
  return Client.SendRaw(header.data(), header.size());
}

TEST(RemoteBudgetTest, AUserAnnouncingLargeFramesStarvesNoOtherUsersSave) {
  remote_testing::ServerWithBooks server;
  // A reader on two connections announces frames of (nearly) the largest size and of
  // 64 MiB, and sends none of their bytes.
  auto first = LoggedIn(server.Port(), "reader");
  auto second = LoggedIn(server.Port(), "reader");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(Announce(*first, FrameMaxSize - 8));
  ASSERT_TRUE(Announce(*second, 64 << 20));

  // The writer saves a record with a memo of 1 MiB, and reads it back.
  const std::string memo(size_t(1) << 20, 'm');
  {
    RemoteSession writer(server.Port(), "writer");
    auto names = OpenCursor(writer.OpenBooks(), "names");
    std::vector<uint8_t> r(names->RecordSize());
    names->InitRecord(r.data());
    int32_t id = 7;
    names->PutField(1, r.data(), &id);
    int32_t size = 0;
    names->Blobs().OpenBlob(kNotes, r.data(), bomReadWrite, false, false, size);
    names->Blobs().PutBlob(kNotes, r.data(), 0, memo.data(), int32_t(memo.size()), false);
    EXPECT_EQ(EngineCode([&] { names->AppendRecord(r.data()); }), 0);
    EXPECT_EQ(writer.Reconnects(), 0);
  }
  RemoteSession again(server.Port(), "writer");
  auto names = OpenCursor(again.OpenBooks(), "names");
  std::vector<uint8_t> r(names->RecordSize());
  names->SetToBegin();
  ASSERT_EQ(names->GetNextRecord(r.data()), 0);
  int32_t size = 0;
  names->Blobs().OpenBlob(kNotes, r.data(), bomRead, false, false, size);
  std::string saved(size_t(size), '\0');
  int32_t got = 0;
  names->Blobs().GetBlob(kNotes, r.data(), 0, saved.data(), size, got, false);
  saved.resize(size_t(got));
  EXPECT_TRUE(saved == memo) << "memo of " << saved.size() << " bytes";

  // The announcing connections are dropped once their frames stalled, long before the
  // five minutes the server waits on an idle one.
  EXPECT_TRUE(first->ClosedByPeer(3 * FrameStallTimeout));
  EXPECT_TRUE(second->ClosedByPeer(FrameStallTimeout));
}

}  // namespace kolvex::budget_test
