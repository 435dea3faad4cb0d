// Connection state, its events and the registered clients.
#include "platform/dataset/custom_connection.h"

#include <algorithm>

#include "platform/dataset/dataset.h"

namespace db {

// Drives a connection through its opening and closing steps and keeps the clients that are told
// about them. SetConnected compares the request with GetConnected, which a descendant answers, and
// runs the events, the client callbacks and DoConnect or DoDisconnect in a fixed order. Each entry
// in clients_ goes with a free-notification link, so a client leaves either through
// UnRegisterClient or, when it is destroyed, through Notification.
TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

// Each round shortens clients_ by one and drops the links on both sides, so the base destructor
// does not notify these clients.
TCustomConnection::~TCustomConnection() {
  Destroying();
  while (!clients_.empty()) UnRegisterClient(clients_.back().client);
}

void TCustomConnection::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TCustomConnection::RegisterClient(TComponent* client, TConnectChangeEvent event) {
  if (client == nullptr) return;
  for (Client& c : clients_)
    if (c.client == client) {
      // Registering again keeps the client's position and replaces its callback; leaving the event
      // out clears it.
      c.event = std::move(event);
      return;
    }
  clients_.push_back({client, std::move(event)});
  FreeNotification(client);
}

void TCustomConnection::UnRegisterClient(TComponent* client) {
  auto found = std::find_if(clients_.begin(), clients_.end(),
                            [&](const Client& c) { return c.client == client; });
  // An unknown client stops here, which leaves alone any notification link made for another
  // purpose.
  if (found == clients_.end()) return;
  clients_.erase(found);
  RemoveFreeNotification(client);
}

int TCustomConnection::DataSetCount() const {
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) {
    return dynamic_cast<TDataSet*>(c.client) != nullptr;
  }));
}

TDataSet* TCustomConnection::DataSets(int index) const {
  // Counts datasets only: with clients other, ds1, ds2, index 1 skips other, counts ds1 as 0 and
  // returns ds2. An index out of range gives null.
  int seen = 0;
  for (const Client& c : clients_)
    if (auto* ds = dynamic_cast<TDataSet*>(c.client)) {
      if (seen == index) return ds;
      ++seen;
    }
  return nullptr;
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  // A client may unregister itself from its event: work on a copy.
  const std::vector<Client> told = clients_;
  for (const Client& c : told)
    if (c.event) c.event(connecting);
}

void TCustomConnection::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  // Erasing the entry is enough, since the dying component has already removed the link on both
  // sides.
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [&](const Client& c) { return c.client == component; }),
                 clients_.end());
}

}  // namespace db
