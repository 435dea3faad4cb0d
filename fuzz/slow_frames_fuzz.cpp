// Request frames sent slowly to the main server, as clients on slow links and clients that
// hold frames open send them: several logged-in connections of one user, each frame sent
// in pieces with pauses between them, some cut short and left open or closed. Every whole
// frame must get a reply or a close, and one that keeps to the floor rate (with room to
// spare for the machine's delays) a reply of its request, not a refusal for its slowness,
// however unevenly its pieces fall into the floor's windows; and afterwards a request sent
// a byte at a time, within the floor rate, on a new connection of the same user must be
// answered.
//
// Input: frames, each: connection (1) | pace (1) | kind (1) | length (2) | payload bytes.
// Pace: pieces of 1 + (pace & 7) * 600 bytes, (pace >> 3) * 50 ms apart (up to half as
// long again as the floor's window). Kind: bits 0-1 the request code, bit 2 cut (the frame
// stops halfway and stays open), bit 3 the connection closes after the frame.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/server/server_config.h"
#include "engine/server/server_manager.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_server.h"
#include "testing/raw_frame_client.h"

using namespace kolvex;
using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;

namespace {

const uint16_t kCodes[] = {REQUEST_GETDATETIME, REQUEST_GETSERVERNAME, REQUEST_GETUTCDATETIME, 9999};
constexpr int kConnections = 4;
// The most one input spends pausing between pieces.
constexpr auto kPaceBound = std::chrono::seconds(4);
// The server's floor: bytes a second, over windows of a second.
constexpr int32_t kFloorRate = 1024, kFloorWindow = 1000;

uint16_t Port() {
  static const uint16_t port = [] {
    const std::string folder = fuzz::KeptFolder("slow_frames");
    fuzz::BecomeServer(folder + "fuzz.scf");
    GetEngineManager()->StartMainServer();
    TKOLVEXServerManager& server = *GetEngineManager()->Server();
    server.Configuration().AddUser("fuzz", "pw", "", false, 64);
    // The lowest floor, over the shortest window: slow frames are given up within a second.
    server.SetFrameFloor(kFloorRate, kFloorWindow);
    return uint16_t(server.MainListenPort());
  }();
  return port;
}

// A logged-in connection of the user, or none when the server refused it.
std::unique_ptr<RawFrameClient> LoggedIn() {
  auto c = std::make_unique<RawFrameClient>(Port());
  if (!c->Send(REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(false), "FUZZ", ItemInt32(1)}))
    return nullptr;
  auto shaken = c->Receive(10000);
  if (!shaken || shaken->code != 0) return nullptr;
  const std::string blob = testing_support::LoginBlob("fuzz", "pw");
  if (!c->Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob})) return nullptr;
  auto in = c->Receive(10000);
  return in && in->code == 0 ? std::move(c) : nullptr;
}

// Sends Bytes in pieces of Piece bytes, Pause apart (no pauses once the input's bound is
// spent); false when the connection broke.
bool SendPaced(RawFrameClient& Client, const std::string& Bytes, size_t Piece,
               std::chrono::milliseconds Pause, std::chrono::steady_clock::time_point PaceEnd) {
  for (size_t at = 0; at < Bytes.size(); at += Piece) {
    if (at > 0 && std::chrono::steady_clock::now() < PaceEnd) std::this_thread::sleep_for(Pause);
    if (!Client.SendRaw(Bytes.data() + at, std::min(Piece, Bytes.size() - at))) return false;
  }
  return true;
}

// A reply, or the server's close, within the bound: open and silent, the server hangs.
void AnsweredOrClosed(RawFrameClient& Client) {
  if (Client.Receive(12000)) return;
  if (Client.Silent(0)) std::abort();
}

// The request's own reply: neither silence, nor a close, nor a refusal for its slowness.
void AnsweredInFull(RawFrameClient& Client) {
  const auto reply = Client.Receive(12000);
  if (!reply || reply->code == KOLVEX_REMOTETOOSLOW) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Port();
  fuzz::InputReader in(Data, Size);
  std::unique_ptr<RawFrameClient> connections[kConnections];
  bool open[kConnections] = {};  // a frame left half-sent
  const auto paceEnd = std::chrono::steady_clock::now() + kPaceBound;
  for (int frames = 0; in.Left() >= 5 && frames < 8; ++frames) {
    const int which = in.Byte() % kConnections;
    const uint8_t pace = in.Byte(), kind = in.Byte();
    const std::vector<uint8_t> payload = in.Piece(1 << 16);
    auto& c = connections[which];
    if (open[which] || !c) {
      c = LoggedIn();
      open[which] = false;
      if (!c) continue;
    }
    std::string frame = testing_support::FrameBytes(kCodes[kind & 3], {std::string(payload.begin(), payload.end())});
    const bool cut = (kind & 4) != 0;
    if (cut) frame.resize(frame.size() / 2);
    const size_t piece = 1 + size_t(pace & 7) * 600;
    const std::chrono::milliseconds pause((pace >> 3) * 50);
    if (!SendPaced(*c, frame, piece, pause, paceEnd)) {
      c.reset();
      continue;
    }
    // Twice the floor rate, or no pauses at all.
    const bool keepsFloor = pause.count() == 0 || int64_t(piece) * 1000 / pause.count() >= 2 * kFloorRate;
    if (cut)
      open[which] = true;
    else if (keepsFloor)
      AnsweredInFull(*c);
    else
      AnsweredOrClosed(*c);
    if (kind & 8) c.reset();
  }
  // A new connection's request, a byte a millisecond (well within the floor), is answered.
  auto last = LoggedIn();
  if (!last) std::abort();
  const std::string request = testing_support::FrameBytes(REQUEST_GETDATETIME, {});
  for (char b : request) {
    if (!last->SendRaw(&b, 1)) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto reply = last->Receive(10000);
  if (!reply || reply->code != 0) std::abort();
  return 0;
}
