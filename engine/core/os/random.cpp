// The process's pseudo-random generator.
#include "engine/core/os/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace kolvex {
namespace {

// Draws whole numbers from one Mersenne Twister shared by the process; seeding and drawing take
// the same mutex.
std::mutex& GeneratorLock() {
  static std::mutex lock;
  return lock;
}

// Use only with GeneratorLock held; until Randomize runs, the default seed repeats the same
// sequence every run.
std::mt19937& Generator() {
  static std::mt19937 generator;
  return generator;
}

}  // namespace

// Folds the clock count's upper half into the low 32 bits, all the seed keeps.
void Randomize() {
  const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::lock_guard<std::mutex> guard(GeneratorLock());
  Generator().seed(static_cast<std::mt19937::result_type>(now ^ (now >> 32)));
}

int32_t Random(int32_t Range) {
  if (Range <= 0) return 0;
  std::uniform_int_distribution<int32_t> draw(0, Range - 1);
  std::lock_guard<std::mutex> guard(GeneratorLock());
  return draw(Generator());
}

}  // namespace kolvex
