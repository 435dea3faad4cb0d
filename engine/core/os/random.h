// The process's pseudo-random generator: seeded from the clock when the engine starts,
// drawn from by the lock managers for their random read-lock slots. Thread-safe.
#pragma once

#include <cstdint>

namespace kolvex {

// Seeds the generator from the clock.
void Randomize();
// A whole number from 0 to Range - 1; 0 when Range is not above 0.
int32_t Random(int32_t Range);

}  // namespace kolvex
