// The base of connection components (a database a session opens): the Connected state
// with its four events, and the clients (datasets and other components) that work
// through the connection and want to hear when it opens or closes.
#pragma once

#include <functional>
#include <vector>

#include "platform/dataset/component.h"

namespace db {

class TDataSet;
class TCustomConnection;

using TConnectionNotifyEvent = std::function<void(TCustomConnection&)>;
// Told to a client after the connection opened (true) or before it closes (false).
using TConnectChangeEvent = std::function<void(bool connecting)>;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* owner = nullptr);
  // Clients are not owned; they only lose their registration. A descendant that holds a
  // connection closes it in its own destructor, while its DoDisconnect still exists.
  ~TCustomConnection() override;

  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool Connected() const { return GetConnected(); }
  // Connecting: BeforeConnect, DoConnect, clients told, AfterConnect. Disconnecting:
  // BeforeDisconnect, clients told, DoDisconnect, AfterDisconnect. Nothing when the
  // state does not change. A failing step stops the sequence with its error.
  virtual void SetConnected(bool value);

  // A client is registered once; it is dropped automatically when it is destroyed.
  void RegisterClient(TComponent* client, TConnectChangeEvent event = {});
  void UnRegisterClient(TComponent* client);
  int ClientCount() const { return static_cast<int>(clients_.size()); }
  TComponent* Clients(int index) const { return clients_.at(index).client; }
  // The clients that are datasets, in registration order.
  int DataSetCount() const;
  TDataSet* DataSets(int index) const;

  TConnectionNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

  std::string ClassName() const override { return "TCustomConnection"; }

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() const { return false; }
  void SendConnectEvent(bool connecting);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct Client {
    TComponent* client;
    TConnectChangeEvent event;
  };
  std::vector<Client> clients_;
};

}  // namespace db
