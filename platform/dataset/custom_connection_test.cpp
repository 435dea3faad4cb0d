// The connection base: the order of its events and steps, and clients that come and go.
#include "platform/dataset/custom_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/memory_dataset_for_tests.h"

namespace db {
namespace {

using testing::MemoryDataSet;

// A connection that records what ran, and can be made to fail on connecting.
class Recording : public TCustomConnection {
 public:
  std::vector<std::string>* log;
  bool failConnect = false;
  explicit Recording(std::vector<std::string>* l) : log(l) {}

 protected:
  void DoConnect() override {
    log->push_back("connect");
    if (failConnect) throw rtl::EDatabaseError("no folder");
    connected_ = true;
  }
  void DoDisconnect() override {
    log->push_back("disconnect");
    connected_ = false;
  }
  bool GetConnected() const override { return connected_; }

 private:
  bool connected_ = false;
};

TEST(CustomConnectionTest, EventsStepsAndClientsRunInOrder) {
  std::vector<std::string> log;
  Recording c(&log);
  MemoryDataSet ds({{"ID", ftInteger}});
  TComponent other;
  c.BeforeConnect = [&](TCustomConnection&) { log.push_back("before connect"); };
  c.AfterConnect = [&](TCustomConnection&) { log.push_back("after connect"); };
  c.BeforeDisconnect = [&](TCustomConnection&) { log.push_back("before disconnect"); };
  c.AfterDisconnect = [&](TCustomConnection&) { log.push_back("after disconnect"); };
  const TConnectChangeEvent told = [&](bool on) { log.push_back(on ? "told on" : "told off"); };
  c.RegisterClient(&ds, told);
  c.RegisterClient(&other);
  c.RegisterClient(&ds, told);  // once only: told once
  EXPECT_EQ(c.ClientCount(), 2);
  EXPECT_EQ(c.DataSetCount(), 1);
  EXPECT_EQ(c.DataSets(0), &ds);

  c.Open();
  c.Open();  // no change, nothing runs
  c.Close();
  // Clients hear of the connection once it is made, and of its end before it goes.
  EXPECT_EQ(log, (std::vector<std::string>{"before connect", "connect", "told on",
                                           "after connect", "before disconnect", "told off",
                                           "disconnect", "after disconnect"}));
}

TEST(CustomConnectionTest, AFailedConnectStaysClosedAndSkipsAfterConnect) {
  std::vector<std::string> log;
  Recording c(&log);
  c.failConnect = true;
  c.AfterConnect = [&](TCustomConnection&) { log.push_back("after connect"); };
  EXPECT_THROW(c.Open(), rtl::EDatabaseError);
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(log, std::vector<std::string>{"connect"});
}

TEST(CustomConnectionTest, ClientsGoneEitherWayAreForgotten) {
  std::vector<std::string> log;
  auto c = std::make_unique<Recording>(&log);
  auto ds = std::make_unique<MemoryDataSet>(std::vector<testing::ColumnDef>{{"ID", ftInteger}});
  MemoryDataSet kept({{"ID", ftInteger}});
  c->RegisterClient(ds.get());
  c->RegisterClient(&kept);
  ds.reset();  // a destroyed client leaves the list
  EXPECT_EQ(c->ClientCount(), 1);
  EXPECT_EQ(c->DataSets(0), &kept);
  c.reset();  // and a destroyed connection leaves its clients intact
  kept.Open();
  EXPECT_TRUE(kept.Active());
}

}  // namespace
}  // namespace db
