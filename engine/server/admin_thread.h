// The admin server's connection thread: the same frames, items and request cycle as the
// main server (server_thread.h), but only the session-level requests and the
// administration requests 850 to 1250, and only for administrators on encrypted
// connections. Each administration request reads its items in order, runs the
// operation of the server's administration (server_admin.h) and packs the reply; a
// refusal or any other error becomes an error reply and the connection goes on.
//
//   CONNECTPARAMS / RECONNECT (first request only; a refusal closes the connection)
//   LOGIN (administrators; each refusal costs a second, the third closes the connection)
//   then: SESSIONPARAMS, LOGOUT, PING, 850..1250 (1171 and 1181 included)
#pragma once

#include <cstdint>
#include <string>

#include "engine/server/server_thread.h"

namespace kolvex {

class TKOLVEXAdminSession;

class TKOLVEXAdminThread final : public TKOLVEXBaseServerThread {
 public:
  TKOLVEXAdminThread(TKOLVEXServerManager* Owner, TKOLVEXServerSocketWrapper* Wrapper);
  ~TKOLVEXAdminThread() override;

 protected:
  void HandleReceive(uint16_t RequestCode, bool Callback) override;
  bool DoConnectParams() override;
  bool DoReconnect() override;
  void DoLogout() override;
  void DetachSession(int32_t Handle) override;
  uint16_t RefusedUser(const std::string& User) override;

 private:
  void DoLogin(TKOLVEXAdminSession* Session);
  // False for a code the admin server does not serve.
  bool DoAdminRequest(TKOLVEXAdminSession* Session, uint16_t Code);
  void RefuseLogin(uint16_t Code, const std::string& User);

  // Request items; a missing or short item raises 15002.
  void UnpackExact(void* Buffer, int32_t Size);
  uint8_t UnpackByte();
  bool UnpackBoolean() { return UnpackByte() != 0; }
  uint16_t UnpackUInt16();
  int32_t UnpackInt32();
  int64_t UnpackInt64();
  double UnpackDouble();
  std::string UnpackText();
  void PackUInt16(uint16_t Value);
  void PackDouble(double Value);
  void PackRaw(const void* Buffer, int32_t Size);
  void PackList(const std::vector<std::string>& List);
  void ReplyDone();
};

}  // namespace kolvex
