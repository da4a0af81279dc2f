#ifndef QUICKPICK_DRAW_RANDOM_SOURCE_H_
#define QUICKPICK_DRAW_RANDOM_SOURCE_H_

#include <bit>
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
static_assert(std::has_single_bit(unsigned{kValueCount}), "values are whole bits of the state");
inline constexpr std::uint32_t kValueMask = kValueCount - 1;

// Advances the state by exactly one step and returns bits 16 to 30 of the new
// state: a value from 0 to kValueCount - 1.
//
// The low 16 bits are the weak ones of a power-of-two LCG (bit k repeats
// every 2^(k+1) steps) and never reach the caller. Bit 31 is the strongest,
// yet the rule drops it too, and since the multiplier is odd, two states
// 2^31 apart stay 2^31 apart after every step: seeds s and s ^ 0x80000000
// (tick counts 24 days 20:31:23.648 apart) give the same values forever.
// There are 2^31 distinct sequences, not 2^32.
inline int Next(RandomSource& source) {
  source.state = source.state * 214013u + 2531011u;  // modulo 2^32 by unsigned wrap
  return static_cast<int>((source.state >> 16) & kValueMask);
}

}  // namespace quickpick

#endif  // QUICKPICK_DRAW_RANDOM_SOURCE_H_
