// Admin server requests. A server engine runs in this process with its admin listener on
// 127.0.0.1; for each input a client connects encrypted, logs in as the administrator and
// sends the requests the input describes, each followed by its reply:
//
//   input   := request*
//   request := selector(1) count(1) item{count}      selector picks one admin code
//   item    := length(1) bytes{length}                 (cut short where the input ends)
//
// Items of any size and number reach every handler, short requests included. The server
// must answer every request (an error reply is an answer) and keep the connection; a
// request that goes unanswered or drops the connection is a fault. Requests that would
// create folders outside the scratch folder (add or change a database) or end the
// connection by design (logout, a second handshake) are not sent; the settings and the administrator are put back
// after each input, so that one input cannot lock the next one out.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/server/server_manager.h"
#include "fuzz/fuzz_server.h"
#include "testing/raw_frame_client.h"

using namespace kolvex;

namespace {

constexpr uint16_t kCodes[] = {
    REQUEST_SESSIONPARAMS,   REQUEST_GETUSERNAMES,      REQUEST_ADDUSER,
    REQUEST_MODIFYUSER,      REQUEST_DELETEUSER,        REQUEST_GETUSER,
    REQUEST_GETDBNAMES,      REQUEST_GETPROCNAMES,      REQUEST_DELETEDB,
    REQUEST_GETDB,           REQUEST_GETDBUSERNAMES,    REQUEST_ADDDBUSER,
    REQUEST_MODIFYDBUSER,    REQUEST_DELETEDBUSER,      REQUEST_GETDBUSER,
    REQUEST_ADDPROC,         REQUEST_MODIFYPROC,        REQUEST_DELETEPROC,
    REQUEST_GETPROC,         REQUEST_GETPROCUSERNAMES,  REQUEST_ADDPROCUSER,
    REQUEST_MODIFYPROCUSER,  REQUEST_DELETEPROCUSER,    REQUEST_GETPROCUSER,
    REQUEST_GETEVENTNAMES,   REQUEST_ADDEVENT,          REQUEST_MODIFYEVENT,
    REQUEST_DELETEEVENT,     REQUEST_GETEVENT,          REQUEST_MODIFYCONFIG,
    REQUEST_GETCONFIG,       REQUEST_GETLOGCOUNT,       REQUEST_GETLOGRECORD,
    REQUEST_GETSERVERNAME,   REQUEST_GETSERVERDESC,     REQUEST_GETUPTIME,
    REQUEST_GETMEMORYUSAGE,  REQUEST_GETMAINPORT,       REQUEST_GETADMINPORT,
    REQUEST_GETMAINADDRESS,  REQUEST_GETADMINADDRESS,   REQUEST_GETMAINTHREADCACHESIZE,
    REQUEST_GETADMINTHREADCACHESIZE, REQUEST_GETSESSIONS, REQUEST_GETCONNECTEDSESSIONS,
    REQUEST_GETSESSIONINFO,  REQUEST_DISCONNECTSESSION, REQUEST_REMOVESESSION,
    REQUEST_GETDATETIME,     REQUEST_GETUTCDATETIME,    REQUEST_LOGIN,
    840,                     9999};

// The server engine, started once; answers its admin port.
uint16_t AdminPort() {
  static const uint16_t port = [] {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("admin_fuzz_" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
    fuzz::BecomeServer(folder + "/fuzz.scf");
    GetEngineManager()->StartAdminServer();
    return uint16_t(GetEngineManager()->Server()->AdminListenPort());
  }();
  return port;
}

// Settings and the administrator as they were at the start.
void PutBack() {
  TKOLVEXEngineManager& e = *GetEngineManager();
  e.ModifyServerConfig(false, 5, 300, 30, 43200, 64, "", {"*"}, {});
  // The login time-out too: one an input shortened would close the next login out.
  e.Server()->Configuration().ModifyLoginTimeout(KOLVEXDefaultLoginTimeout);
  try {
    e.AddServerUser("Admin", "ZKHoney", "", true, 100);
  } catch (...) {
    e.ModifyServerUser("Admin", "ZKHoney", "", true, 100);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 4096) return 0;
  const uint16_t port = AdminPort();
  testing_support::TransportCipher cipher;
  {
    testing_support::RawFrameClient c(port);
    if (!c.Send(REQUEST_CONNECTPARAMS, {testing_support::ItemInt64(44500),
                                        testing_support::ItemBool(true), "FUZZ1",
                                        testing_support::ItemInt32(1)}))
      std::abort();
    auto accepted = c.Receive();
    if (!accepted || accepted->code != 0) {
      std::fprintf(stderr, "admin handshake refused: %d\n", accepted ? int(accepted->code) : -1);
      std::abort();
    }
    const std::string blob = testing_support::LoginBlob("Admin", "ZKHoney");
    if (!c.Send(REQUEST_LOGIN, {testing_support::ItemInt32(int32_t(blob.size())), blob},
                cipher.data()))
      std::abort();
    auto in = c.Receive(10000, cipher.data());
    if (!in || in->code != 0) {
      std::fprintf(stderr, "admin login refused: %d\n", in ? int(in->code) : -1);
      std::abort();
    }

    size_t at = 0;
    while (at < Size) {
      const uint16_t code = kCodes[Data[at++] % (sizeof kCodes / sizeof kCodes[0])];
      const size_t count = at < Size ? Data[at++] : 0;
      std::vector<std::string> items;
      for (size_t i = 0; i < count && at < Size; ++i) {
        const size_t length = Data[at++];
        const size_t n = std::min(length, Size - at);
        items.emplace_back(reinterpret_cast<const char*>(Data + at), n);
        at += n;
      }
      if (!c.Send(code, items, cipher.data())) {
        std::fprintf(stderr, "admin request %u could not be sent\n", unsigned(code));
        std::abort();
      }
      // Every request is answered, and the connection goes on.
      if (!c.Receive(10000, cipher.data())) {
        std::fprintf(stderr, "admin request %u went unanswered\n", unsigned(code));
        std::abort();
      }
    }
  }
  PutBack();
  return 0;
}
