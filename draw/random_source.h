#ifndef QUICKPICK_DRAW_RANDOM_SOURCE_H_
#define QUICKPICK_DRAW_RANDOM_SOURCE_H_

#include <cstdint>

namespace quickpick {

// The program's only source of chance: a 32-bit linear congruential generator.
// Its recurrence and output bits decide which tickets a given seed produces, so
// they are fixed and must never change. A plain value: whoever draws from it
// takes it by reference; copying it forks the sequence.
struct RandomSource {
  std::uint32_t state = 1;  // the value before any Seed
};

// Makes `seed` the state, unchanged. Produces nothing.
inline void Seed(RandomSource& source, std::uint32_t seed) { source.state = seed; }

inline constexpr int kValueCount = 32768;  // Next returns 0 to kValueCount - 1

// Advances the state by exactly one step and returns bits 16 to 30 of the new
// state: a value from 0 to 32767. Bit 31 and the low 16 bits, the weakest of
// a power-of-two LCG, never reach the caller.
inline int Next(RandomSource& source) {
  source.state = source.state * 214013u + 2531011u;  // modulo 2^32 by unsigned wrap
  return static_cast<int>((source.state >> 16) & 0x7FFFu);
}

}  // namespace quickpick

#endif  // QUICKPICK_DRAW_RANDOM_SOURCE_H_
