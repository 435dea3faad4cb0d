// Request frames as a client sends them to the main server: maintenance, index, BLOB,
// filter, statement, stream and procedure requests with items cut from the input, over a
// real socket to a server of this process that serves a logged-in session with a database
// and a cursor open on a table. Every request must get a reply (an answer or an error),
// and the server must live on.
//
// Input: code selector (1) | flags (1) | items, each a two-byte length and its bytes.
// Flag bit 0 puts the open cursor's handle first, bit 1 the database's, bit 2 the
// statement's; the items of the input follow.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/server/server_config.h"
#include "engine/server/server_manager.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_server.h"
#include "testing/raw_frame_client.h"

using namespace kolvex;
using testing_support::AsInt32;
using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;

namespace {

const uint16_t kCodes[] = {
    REQUEST_CREATETABLE, REQUEST_ALTERTABLE, REQUEST_REPAIRTABLE, REQUEST_UPGRADETABLE,
    REQUEST_EMPTYTABLE, REQUEST_DELETETABLE, REQUEST_RENAMETABLE, REQUEST_OPTIMIZETABLE,
    REQUEST_COPYTABLE, REQUEST_IMPORTTABLE, REQUEST_EXPORTTABLE, REQUEST_LOADFROMSTREAM,
    REQUEST_SAVETOSTREAM, REQUEST_ADDPRIMARYINDEX, REQUEST_ADDSECONDARYINDEX, REQUEST_DELETEINDEX,
    REQUEST_DELETEALLINDEXES, REQUEST_OPENBLOB, REQUEST_FREEBLOB, REQUEST_FREEALLBLOBS,
    REQUEST_GETBLOB, REQUEST_PUTBLOB, REQUEST_TRUNCATEBLOB, REQUEST_GETBLOBSIZE,
    REQUEST_ADDEXPRFILTER, REQUEST_ADDCALLBACKFILTER, REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER,
    REQUEST_DEACTIVATEFILTER, REQUEST_GETFILTEROPTIMIZELEVEL, REQUEST_CALLBACKRESPONSE,
    REQUEST_CREATESTMT, REQUEST_PREPARESTMT, REQUEST_EXECUTESTMT, REQUEST_FREESTMT,
    REQUEST_SAVERESULT, REQUEST_GETSERVERNAME, REQUEST_GETSERVERDESC, REQUEST_GETDATETIME,
    REQUEST_GETUTCDATETIME, REQUEST_PROCEDURE};

// The server, its folder and one logged-in connection, made at the first input.
struct Served {
  std::string folder;
  std::unique_ptr<RawFrameClient> client;
  int32_t database = 0, cursor = 0, statement = 0;

  RawFrameClient::Reply Ask(uint16_t Code, const std::vector<std::string>& Items) {
    if (!client->Send(Code, Items)) std::abort();
    for (;;) {
      auto reply = client->Receive(60000);
      if (!reply) std::abort();  // no answer: the server hangs or died
      if (reply->code != 11284) return *reply;
      // A question of the server (a callback filter): reject, so that it goes on.
      if (!client->Send(REQUEST_CALLBACKRESPONSE, {ItemBool(false), ItemBool(false)})) std::abort();
    }
  }

  void Start() {
    folder = fuzz::KeptFolder("server");
    std::filesystem::create_directories(folder + "books");
    fuzz::BecomeServer(folder + "fuzz.scf");
    GetEngineManager()->StartMainServer();
    TKOLVEXServerManager& server = *GetEngineManager()->Server();
    TKOLVEXSessionManager* session = nullptr;
    GetEngineManager()->StartSession(session);
    fuzz::MakeItems(*session->OpenDatabase("Local", folder + "books", false, false, false), 20);
    GetEngineManager()->CloseSession(session);
    bool directoryError = false;
    server.Configuration().AddUser("fuzz", "pw", "", false, 5);
    server.Configuration().AddDatabase("Books", "", folder + "books", directoryError);
    server.Configuration().AddDatabaseUser("Books", "fuzz", KOLVEXAllDatabaseRights);
    client = std::make_unique<RawFrameClient>(uint16_t(server.MainListenPort()));
    Ask(REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(false), "FUZZ", ItemInt32(1)});
    const std::string blob = testing_support::LoginBlob("fuzz", "pw");
    Ask(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob});
    Connect();
  }

  // The database, the cursor on "items" and a statement, made again after an input
  // closed or freed them.
  void Connect() {
    auto r = Ask(REQUEST_OPENDATADIR, {"Books", ItemBool(false)});
    database = r.items.empty() ? 0 : AsInt32(r.items[0]);
    r = Ask(REQUEST_CREATECURSOR, {ItemInt32(database)});
    cursor = r.items.empty() ? 0 : AsInt32(r.items[0]);
    Ask(REQUEST_OPENCURSOR, {ItemInt32(cursor), "items", ItemBool(false), ItemBool(false)});
    r = Ask(REQUEST_CREATESTMT, {ItemInt32(database)});
    statement = r.items.empty() ? 0 : AsInt32(r.items[0]);
  }
};

Served& Server() {
  static Served* served = [] {
    auto* s = new Served;
    s->Start();
    return s;
  }();
  return *served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  Served& s = Server();
  fuzz::InputReader in(Data, Size);
  const uint16_t code = kCodes[in.Byte() % (sizeof kCodes / sizeof kCodes[0])];
  const uint8_t flags = in.Byte();
  std::vector<std::string> items;
  if (flags & 1) items.push_back(ItemInt32(s.cursor));
  if (flags & 2) items.push_back(ItemInt32(s.database));
  if (flags & 4) items.push_back(ItemInt32(s.statement));
  while (in.Left() > 0 && items.size() < 4096) {
    const std::vector<uint8_t> piece = in.Piece(1 << 20);
    items.emplace_back(piece.begin(), piece.end());
  }
  s.Ask(code, items);
  // Whatever the input closed or freed is made again; the table must still open.
  const auto open = s.Ask(REQUEST_SETTOBEGIN, {ItemInt32(s.cursor)});
  if (open.code != 0) s.Connect();
  return 0;
}
