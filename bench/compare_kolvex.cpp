// KOLVEX side of the comparison. The cursor is not built yet, so every workload says
// so instead of producing a figure.
#include "bench/compare_kolvex.h"

#include <stdexcept>

namespace bench {

namespace {

class TKOLVEXTarget final : public TCompareTarget {
 public:
  std::string Name() const override { return "KOLVEX"; }
  std::string NotMeasurable(int) const override { return "not yet measurable: the cursor is not built yet"; }

  void Create(const std::string&) override { Missing(); }
  void Open(const std::string&) override { Missing(); }
  void Close() override {}
  void AppendInOneTransaction(const std::vector<TBenchRecord>&) override { Missing(); }
  void AppendEachCommitted(const std::vector<TBenchRecord>&) override { Missing(); }
  TReadResult ReadByKey() override { Missing(); }
  TReadResult ReadByName() override { Missing(); }
  TReadResult LookUp(const std::vector<int32_t>&) override { Missing(); }
  int64_t CountDateRanges(const std::vector<std::pair<int32_t, int32_t>>&) override { Missing(); }
  int64_t CountNameFilter(const std::string&, const std::string&) override { Missing(); }
  int64_t CountAmountFilter(int64_t) override { Missing(); }
  void ModifyDates(const std::vector<std::pair<int32_t, int32_t>>&) override { Missing(); }

 private:
  [[noreturn]] static void Missing() { throw std::logic_error("the cursor is not built yet"); }
};

}  // namespace

std::unique_ptr<TCompareTarget> MakeKOLVEXTarget() { return std::make_unique<TKOLVEXTarget>(); }

}  // namespace bench
