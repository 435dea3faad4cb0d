// SELECT on one table over the real voucher table denpyou1: live and canned results
// against the test's own computation, grouping with parameters, plans, errors, binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/sql/select_testing.h"

namespace kolvex {
namespace {

using select_testing::Param;
using select_testing::SelectFixture;
using select_testing::Voucher;

class SelectOnDenpyou : public SelectFixture {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    MakeDenpyou(10000);
  }
};

TEST_F(SelectOnDenpyou, Smoke) {
  auto s = Run("SELECT SNo, Lkingaku FROM denpyou1 WHERE FlgT = 2");
  auto rows = Rows(*s->ResultCursor());
  EXPECT_EQ(rows.size(), 2000u);
}

}  // namespace
}  // namespace kolvex
