/*
 * Wraps one process-wide minimal-standard linear congruential generator, shifting each value down
 * by its minimum.
 */
#include "platform/random.h"

#include <random>

namespace {

std::minstd_rand generator;

}  // namespace

void random_seed(uint32_t seed) {
  generator.seed(seed);
}

int32_t random_next() {
  return static_cast<int32_t>(generator() - std::minstd_rand::min());
}
