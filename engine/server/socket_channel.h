// A socket wrapper seen as the channel of remote frames, for both ends of a connection.
#pragma once

#include <functional>

#include "engine/core/remote/remote_frame.h"
#include "engine/server/socket_wrapper.h"

namespace kolvex {

class TKOLVEXSocketFrameChannel final : public TKOLVEXFrameChannel {
 public:
  // Terminated, when given, tells whether the serving thread was told to stop.
  explicit TKOLVEXSocketFrameChannel(TKOLVEXSocketWrapper& Wrapper,
                                     std::function<bool()> Terminated = nullptr)
      : FWrapper(Wrapper), FTerminated(std::move(Terminated)) {}

  bool Connected() override { return FWrapper.Connected(); }
  bool Terminated() override { return FTerminated && FTerminated(); }
  bool WaitForData(int32_t Timeout) override { return FWrapper.WaitForData(Timeout); }
  bool WaitForSend(int32_t Timeout) override { return FWrapper.WaitForSend(Timeout); }
  int32_t ReceiveData(void* Buffer, int32_t Count) override {
    return FWrapper.ReceiveBuffer(Buffer, Count);
  }
  int32_t ReceiveArrived(void* Buffer, int32_t Count) override {
    return FWrapper.ReceiveArrived(Buffer, Count);
  }
  int32_t SendData(const void* Buffer, int32_t Count) override {
    return FWrapper.SendBuffer(Buffer, Count);
  }

 private:
  TKOLVEXSocketWrapper& FWrapper;
  std::function<bool()> FTerminated;
};

}  // namespace kolvex
