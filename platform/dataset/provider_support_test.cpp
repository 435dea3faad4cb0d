// The framework's defaults of the provider interface: a dataset that answers nothing of
// its own leaves every change to the provider and refuses statements.
#include "platform/dataset/provider_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/dataset/memory_dataset_for_tests.h"

namespace db {
namespace {

TEST(ProviderSupport, TheDefaultsLeaveEveryChangeToTheProviderAndRefuseStatements) {
  struct Plain : IProviderSupport {
  } plain;
  testing::MemoryDataSet delta({{"ID", ftInteger}});
  delta.Open();
  EXPECT_FALSE(plain.PSUpdateRecord(ukModify, delta));
  EXPECT_THROW(plain.PSExecuteStatement("DELETE FROM t", nullptr, nullptr), rtl::EDatabaseError);
  EXPECT_THROW(plain.PSExecute(), rtl::EDatabaseError);
  EXPECT_EQ(plain.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(plain.PSGetParams(), nullptr);

  // An update error keeps the message and takes the code of the one reported before.
  const EUpdateError prior("first", 5, 0);
  const EUpdateError plainCause = plain.PSGetUpdateException(std::runtime_error("disk full"), &prior);
  EXPECT_EQ(plainCause.Message(), "disk full");
  EXPECT_EQ(plainCause.ErrorCode(), 0);
  EXPECT_EQ(plainCause.PreviousError(), 5);
  const EUpdateError again = plain.PSGetUpdateException(EUpdateError("locked", 9, 0), nullptr);
  EXPECT_EQ(again.ErrorCode(), 9);
  EXPECT_EQ(again.PreviousError(), 0);
}

}  // namespace
}  // namespace db
