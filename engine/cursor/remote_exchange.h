// The session's request/reply exchange with a database server as a cursor uses it, and the
// exchange of a program without the server, which refuses every request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/remote_table_info.h"

namespace kolvex {

// The session's request/reply exchange with a database server. Every remote operation of a
// cursor brackets its use with StartRemoteRequest and EndRemoteRequest (the end also on
// failure); values are packed and unpacked in the order each operation states, each as a
// 32-bit length followed by its bytes.
class TKOLVEXRemoteExchange : public TKOLVEXReplyReader {
 public:
  virtual ~TKOLVEXRemoteExchange() = default;

  virtual void StartRemoteRequest() = 0;
  virtual void EndRemoteRequest() = 0;
  // Nothing when connected; otherwise reconnects (Interactive: asking the session's
  // reconnect callback first). Raises when no connection can be made.
  virtual void CheckForConnection(bool Interactive) = 0;
  // After a failed exchange: asks whether to reconnect (aborting when not) and does.
  virtual void HandleReconnect() = 0;
  // After a failed exchange: reconnects (asking first) and returns when the request may
  // be sent again (its frame never completely reached the server, or Repeatable: running
  // it twice changes nothing); otherwise raises 11276, the outcome being unknown.
  virtual void RecoverFailedExchange(bool Repeatable) = 0;
  virtual void SetRequestCode(uint16_t Code) = 0;
  virtual void BeginPack() = 0;
  virtual void Pack(const void* Buffer, int32_t BufferSize) = 0;
  virtual void PackString(const std::string& Text) = 0;
  virtual void EndPack() = 0;
  // Sends the packed request (11276 when it cannot be sent).
  virtual void Send() = 0;
  // The next reply; a server callback the session does not serve itself comes back with
  // result code 11284 and its type in CallbackType.
  virtual void Receive(uint8_t& CallbackType) = 0;
  virtual uint16_t GetResultCode() const = 0;
  // Raises the engine error the last reply carries, if any.
  virtual void CheckForException() = 0;
  // The next reply item into Buffer (at most Capacity bytes); its length. 15002 when the
  // reply is shorter than the item or the item does not fit.
  int32_t Unpack(void* Buffer, int32_t Capacity) override = 0;
  void UnpackString(std::string& Text) override = 0;
  // Copies the reply's items not read yet (the reader is left at the reply's end). An
  // exchange that cannot keep replies aside says it is not connected.
  virtual std::vector<uint8_t> CopyRemainingReply();
  // The server's host name or address, for messages.
  virtual std::string GetRemoteLocation() const = 0;
};

// The exchange of a program without the database server: every request fails with
// 11280, the server cannot be reached.
class TKOLVEXNoServerExchange final : public TKOLVEXRemoteExchange {
 public:
  void StartRemoteRequest() override {}
  void EndRemoteRequest() override {}
  [[noreturn]] void CheckForConnection(bool Interactive) override;
  [[noreturn]] void HandleReconnect() override;
  [[noreturn]] void RecoverFailedExchange(bool Repeatable) override;
  void SetRequestCode(uint16_t) override {}
  void BeginPack() override {}
  void Pack(const void*, int32_t) override {}
  void PackString(const std::string&) override {}
  void EndPack() override {}
  [[noreturn]] void Send() override;
  [[noreturn]] void Receive(uint8_t& CallbackType) override;
  uint16_t GetResultCode() const override { return 0; }
  void CheckForException() override {}
  [[noreturn]] int32_t Unpack(void* Buffer, int32_t Capacity) override;
  [[noreturn]] void UnpackString(std::string& Text) override;
  std::string GetRemoteLocation() const override { return ""; }

 private:
  [[noreturn]] static void RaiseNotConnected();
};

}  // namespace kolvex
