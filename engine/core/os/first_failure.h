// Steps of a clean-up that must all run even when some of them fail: the first failure is
// kept and raised once every step has had its turn.
#pragma once

#include <exception>

namespace kolvex {

class TFirstFailure {
 public:
  template <class Step>
  void Attempt(Step&& Run) {
    try {
      Run();
    } catch (...) {
      Keep();
    }
  }
  // Inside a catch handler: keeps the failure being handled unless one came first.
  void Keep() {
    if (!FFailure) FFailure = std::current_exception();
  }
  void Raise() const {
    if (FFailure) std::rethrow_exception(FFailure);
  }

 private:
  std::exception_ptr FFailure;
};

}  // namespace kolvex
