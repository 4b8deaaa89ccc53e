// The runtime's pseudo-random generator: seeded explicitly, non-negative values.
#pragma once
#include <cstdint>

void random_seed(uint32_t seed);
// The next value, 0 to 2147483646.
int32_t random_next();
