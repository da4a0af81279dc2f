// Checks the draw for every one of the 2^32 generator states. A ticket depends
// only on the state its draw starts from, so this covers every ticket the
// program can ever print. For each state, the fast DrawTicket and the plain
// rendering of the rule must give the same five numbers in the same order and
// leave the same state behind; since the generator's period is the full 2^32,
// the same state after means the same number of calls of Next.
//
// Also prints the draw's real odds over all states: how often each number is
// the first one drawn, and how many calls of Next tickets take.
//
// Usage: quickpick_exhaustive_draw [FIRST_STATE LAST_STATE]   (default: all)
// Exit status: 0 when every state agrees, 1 on the first mismatch.

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "draw/random_source.h"
#include "draw/ticket.h"
#include "draw/ticket_reference.h"

namespace quickpick {
namespace {

constexpr std::uint64_t kStates = std::uint64_t{1} << 32;
constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;  // states per unit of work
constexpr int kMaxCalls = 64;  // more calls than any state needs; checked below

struct Tally {
  std::uint64_t first[kHighestNumber + 1] = {};
  std::uint64_t calls[kMaxCalls + 1] = {};
};

struct Shared {
  std::uint64_t first_state;
  std::uint64_t end_state;  // one past the last
  std::atomic<std::uint64_t> next_chunk{0};
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> done{0};
  std::mutex report;  // serialises the mismatch report and the tally merge
  Tally total;
};

void PrintTicket(const char* label, const Ticket& ticket, std::uint32_t state_after) {
  std::printf("  %-9s", label);
  for (std::int32_t number : ticket) std::printf(" %02" PRId32, number);
  std::printf("   state after %" PRIu32 "\n", state_after);
}

void CheckChunks(Shared& shared) {
  Tally tally;
  for (;;) {
    const std::uint64_t begin = shared.first_state + shared.next_chunk.fetch_add(kChunk);
    if (begin >= shared.end_state || shared.failed.load()) break;
    const std::uint64_t end = begin + kChunk < shared.end_state ? begin + kChunk : shared.end_state;
    for (std::uint64_t state = begin; state < end; ++state) {
      RandomSource fast;
      RandomSource plain;
      Seed(fast, static_cast<std::uint32_t>(state));
      Seed(plain, static_cast<std::uint32_t>(state));
      const Ticket got = DrawTicket(fast);
      const ReferenceDraw want = DrawTicketByTheRule(plain);
      if (got != want.ticket || fast.state != plain.state || want.calls > kMaxCalls) {
        std::lock_guard<std::mutex> lock(shared.report);
        if (!shared.failed.exchange(true)) {
          std::printf("\nMISMATCH at state %" PRIu64 "\n", state);
          PrintTicket("DrawTicket", got, fast.state);
          PrintTicket("the rule", want.ticket, plain.state);
          std::printf("  the rule took %d calls of Next\n", want.calls);
        }
        return;
      }
      ++tally.first[want.drawn_first];
      ++tally.calls[want.calls];
    }
    shared.done.fetch_add(end - begin);
  }
  std::lock_guard<std::mutex> lock(shared.report);
  for (int n = 0; n <= kHighestNumber; ++n) shared.total.first[n] += tally.first[n];
  for (int c = 0; c <= kMaxCalls; ++c) shared.total.calls[c] += tally.calls[c];
}

void PrintOdds(const Tally& tally, std::uint64_t states) {
  std::printf("\nThe first number drawn, over %" PRIu64 " states:\n", states);
  std::printf("  number        states   share\n");
  for (int n = 1; n <= kHighestNumber; ++n) {
    std::printf("  %6d  %12" PRIu64 "  %.7f\n", n, tally.first[n],
                static_cast<double>(tally.first[n]) / static_cast<double>(states));
  }
  std::printf("\nCalls of Next per ticket (5 plus one per repeat):\n");
  std::printf("  calls        states   share\n");
  for (int c = 0; c <= kMaxCalls; ++c) {
    if (tally.calls[c] == 0) continue;
    std::printf("  %5d  %12" PRIu64 "  %.9f\n", c, tally.calls[c],
                static_cast<double>(tally.calls[c]) / static_cast<double>(states));
  }
}

}  // namespace
}  // namespace quickpick

int main(int argc, char** argv) {
  using namespace quickpick;
  Shared shared;
  shared.first_state = 0;
  shared.end_state = kStates;
  if (argc == 3) {
    shared.first_state = std::strtoull(argv[1], nullptr, 0);
    shared.end_state = std::strtoull(argv[2], nullptr, 0) + 1;
  }
  if (shared.first_state >= shared.end_state || shared.end_state > kStates) {
    std::fprintf(stderr, "usage: %s [FIRST_STATE LAST_STATE], within 0 to 4294967295\n", argv[0]);
    return 2;
  }
  const std::uint64_t states = shared.end_state - shared.first_state;

  const unsigned cores =
      std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < cores; ++i) workers.emplace_back(CheckChunks, std::ref(shared));

  // Progress goes to a terminal only: a log gets the result alone.
  if (isatty(STDERR_FILENO)) {
    while (shared.done.load() < states && !shared.failed.load()) {
      std::fprintf(stderr, "\r%5.1f%% of %" PRIu64 " states", 100.0 * shared.done.load() / states,
                   states);
      usleep(200'000);
    }
    std::fprintf(stderr, "\n");
  }
  for (std::thread& worker : workers) worker.join();
  if (shared.failed) return 1;

  std::printf("All %" PRIu64 " states agree: same numbers, same order, same state after.\n",
              states);
  PrintOdds(shared.total, states);
  return 0;
}
