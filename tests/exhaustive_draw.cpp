// Checks the draw for every one of the 2^32 generator states. A ticket depends
// only on the state its draw starts from, so this covers every ticket the
// program can ever print. For each state, the fast DrawTicket and the plain
// rendering of the rule must give the same five numbers in the same order and
// leave the same state behind; since the generator's period is the full 2^32,
// the same state after means the same number of calls of Next.
//
// It walks only the 2^31 states whose bit 31 is clear, each standing for
// itself and its twin (the state with bit 31 set), and stays a proof over all
// 2^32: both draws see the state only through the values of Next, and from
// twins Next gives the same value and leaves twins again. That last step is
// checked below for one pair, which settles it for every pair: the two states
// after a step differ by 2^31 times the multiplier, whatever they were before.
// So a twin draws the same ticket with the same calls as the state walked.
//
// Also prints the draw's real odds over all states: how often each number is
// the first one drawn, and how many calls of Next tickets take. And it counts
// how fair the draw is: how many states draw each of the C(31, 5) possible
// tickets, and how many draw a ticket holding each number. --summary writes
// those counts as the text that doc/fairness.txt holds (and doc/fairness.py
// draws); the exhaustive test compares the two.
//
// Usage: quickpick_exhaustive_draw [--summary FILE] [FIRST_STATE LAST_STATE]
//        (default: every state; a range is of states whose bit 31 is clear,
//        each counted with its twin; no summary)
// Exit status: 0 when every state agrees, 1 on the first mismatch, 2 on a
// usage or file error.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "draw/random_source.h"
#include "draw/ticket.h"
#include "draw/ticket_reference.h"

namespace quickpick {
namespace {

constexpr std::uint64_t kStates = std::uint64_t{1} << 32;
constexpr std::uint32_t kTwinBit = 0x80000000u;           // twins differ in it alone
constexpr std::uint64_t kWalked = kStates / 2;            // the states without it
constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;  // states per unit of work
constexpr int kMaxCalls = 64;  // more calls than any state needs; checked below

// C(n, k) for n up to kHighestNumber and k up to kNumbersPerTicket.
constexpr auto kBinomial = [] {
  std::array<std::array<std::uint32_t, kNumbersPerTicket + 1>, kHighestNumber + 1> table{};
  for (int n = 0; n <= kHighestNumber; ++n) {
    table[n][0] = 1;
    for (int k = 1; k <= kNumbersPerTicket && k <= n; ++k) {
      table[n][k] = table[n - 1][k - 1] + (k < n ? table[n - 1][k] : 0);
    }
  }
  return table;
}();

// The possible tickets: C(31, 5) = 169,911.
constexpr std::uint32_t kTickets = kBinomial[kHighestNumber][kNumbersPerTicket];

// A sorted ticket's rank among all tickets, 0 to kTickets - 1, in the
// combinatorial number system: sum over positions p of C(number - 1, p + 1).
std::uint32_t RankOf(const Ticket& ticket) {
  std::uint32_t rank = 0;
  for (int p = 0; p < kNumbersPerTicket; ++p) rank += kBinomial[ticket[p] - 1][p + 1];
  return rank;
}

// The ticket of `rank`, undoing RankOf: the highest position first, each the
// largest number whose binomial still fits.
Ticket TicketOfRank(std::uint32_t rank) {
  Ticket ticket{};
  int number = kHighestNumber;
  for (int p = kNumbersPerTicket - 1; p >= 0; --p) {
    while (kBinomial[number - 1][p + 1] > rank) --number;
    ticket[p] = number;
    rank -= kBinomial[number - 1][p + 1];
    --number;
  }
  return ticket;
}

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
  std::vector<std::uint64_t> per_ticket = std::vector<std::uint64_t>(kTickets);  // by rank
};

void PrintTicket(const char* label, const Ticket& ticket, std::uint32_t state_after) {
  std::printf("  %-9s", label);
  for (std::int32_t number : ticket) std::printf(" %02" PRId32, number);
  std::printf("   state after %" PRIu32 "\n", state_after);
}

void CheckChunks(Shared& shared) {
  Tally tally;
  // Walked states drawing each ticket, by rank: fewer than 2^31, so a
  // worker's count fits 32 bits.
  std::vector<std::uint32_t> per_ticket(kTickets);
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
      ++per_ticket[RankOf(want.ticket)];
    }
    shared.done.fetch_add(end - begin);
  }
  std::lock_guard<std::mutex> lock(shared.report);
  for (int n = 0; n <= kHighestNumber; ++n) shared.total.first[n] += tally.first[n];
  for (int c = 0; c <= kMaxCalls; ++c) shared.total.calls[c] += tally.calls[c];
  for (std::uint32_t t = 0; t < kTickets; ++t) shared.per_ticket[t] += per_ticket[t];
}

void PrintNumbers(std::FILE* out, const Ticket& ticket) {
  for (const std::int32_t number : ticket) std::fprintf(out, " %02" PRId32, number);
}

// Writes the fairness counts as doc/fairness.txt holds them: one fact per
// line, a keyword first, so a script can read them and a person too.
// Every count is of all states, twins included: twice the walked states'.
void WriteSummary(std::FILE* out, const Shared& shared, std::uint64_t states) {
  std::vector<std::uint64_t> counts = shared.per_ticket;
  for (std::uint64_t& count : counts) count *= 2;
  const auto [least, most] = std::minmax_element(counts.begin(), counts.end());
  const std::uint64_t never =
      static_cast<std::uint64_t>(std::count(counts.begin(), counts.end(), 0));

  std::fprintf(out,
               "# How fair is the draw? For each of the %" PRIu64
               " generator states, the\n"
               "# first ticket drawn from it, counted. Written by quickpick_exhaustive_draw\n"
               "# --summary; the exhaustive test fails when the draw no longer gives these.\n",
               states);
  std::fprintf(out, "states %" PRIu64 "\n", states);
  std::fprintf(out, "distinct-sequences %" PRIu64 "\n", states / 2);
  std::fprintf(out, "possible-tickets %" PRIu32 "\n", kTickets);
  std::fprintf(out, "even-count %.2f\n", static_cast<double>(states) / kTickets);
  std::fprintf(out, "never-drawn %" PRIu64 "\n", never);
  std::fprintf(out, "least-drawn %" PRIu64, *least);
  PrintNumbers(out, TicketOfRank(static_cast<std::uint32_t>(least - counts.begin())));
  std::fprintf(out, " tied %td\n", std::count(counts.begin(), counts.end(), *least));
  std::fprintf(out, "most-drawn %" PRIu64, *most);
  PrintNumbers(out, TicketOfRank(static_cast<std::uint32_t>(most - counts.begin())));
  std::fprintf(out, " tied %td\n", std::count(counts.begin(), counts.end(), *most));

  // The spread of the counts, against what it would be if every sequence
  // chose its ticket by chance: twins choose alike, so a count is twice a
  // binomial's over the distinct sequences, 2 * sqrt(sequences * p * (1 - p)).
  const double even = static_cast<double>(states) / kTickets;
  double squares = 0;
  for (const std::uint64_t count : counts) squares += (count - even) * (count - even);
  const double p = 1.0 / kTickets;
  std::fprintf(out, "standard-deviation %.1f by-chance %.1f\n", std::sqrt(squares / kTickets),
               2 * std::sqrt(static_cast<double>(states / 2) * p * (1 - p)));

  // Bins of kBinWidth states, from the one holding the least count to the
  // one holding the most: how many tickets fall in each.
  constexpr std::uint64_t kBinWidth = 100;
  const std::uint64_t first_bin = *least / kBinWidth;
  std::vector<std::uint64_t> bins(*most / kBinWidth - first_bin + 1);
  for (const std::uint64_t count : counts) ++bins[count / kBinWidth - first_bin];
  for (std::size_t b = 0; b < bins.size(); ++b) {
    const std::uint64_t low = (first_bin + b) * kBinWidth;
    std::fprintf(out, "bin %" PRIu64 " %" PRIu64 " tickets %" PRIu64 "\n", low, low + kBinWidth - 1,
                 bins[b]);
  }
  // States whose ticket holds each number, from the tickets' counts. Each
  // ticket holds five of the 31 numbers.
  std::uint64_t holding[kHighestNumber + 1] = {};
  for (std::uint32_t rank = 0; rank < kTickets; ++rank) {
    for (const std::int32_t number : TicketOfRank(rank)) holding[number] += counts[rank];
  }
  std::fprintf(out, "fair-holding %.2f\n",
               static_cast<double>(states) * kNumbersPerTicket / kHighestNumber);
  for (int n = 1; n <= kHighestNumber; ++n) {
    std::fprintf(out, "number %02d holding %" PRIu64 "\n", n, holding[n]);
  }
  for (int c = 0; c <= kMaxCalls; ++c) {
    if (shared.total.calls[c] != 0) {
      std::fprintf(out, "calls %d states %" PRIu64 "\n", c, 2 * shared.total.calls[c]);
    }
  }
}

// `tally` is of the walked states; the odds are of all, twins included.
void PrintOdds(const Tally& tally, std::uint64_t states) {
  std::printf("\nThe first number drawn, over %" PRIu64 " states:\n", states);
  std::printf("  number        states   share\n");
  for (int n = 1; n <= kHighestNumber; ++n) {
    std::printf("  %6d  %12" PRIu64 "  %.7f\n", n, 2 * tally.first[n],
                static_cast<double>(2 * tally.first[n]) / static_cast<double>(states));
  }
  std::printf("\nCalls of Next per ticket (5 plus one per repeat):\n");
  std::printf("  calls        states   share\n");
  for (int c = 0; c <= kMaxCalls; ++c) {
    if (tally.calls[c] == 0) continue;
    std::printf("  %5d  %12" PRIu64 "  %.9f\n", c, 2 * tally.calls[c],
                static_cast<double>(2 * tally.calls[c]) / static_cast<double>(states));
  }
}

}  // namespace
}  // namespace quickpick

int main(int argc, char** argv) {
  using namespace quickpick;
  const char* summary = nullptr;
  if (argc >= 3 && std::strcmp(argv[1], "--summary") == 0) {
    summary = argv[2];
    argc -= 2;
    argv += 2;
  }
  Shared shared;
  shared.first_state = 0;
  shared.end_state = kWalked;
  if (argc == 3) {
    shared.first_state = std::strtoull(argv[1], nullptr, 0);
    shared.end_state = std::strtoull(argv[2], nullptr, 0) + 1;
  }
  if ((argc != 1 && argc != 3) || shared.first_state >= shared.end_state ||
      shared.end_state > kWalked) {
    std::fprintf(stderr,
                 "usage: quickpick_exhaustive_draw [--summary FILE] [FIRST_STATE LAST_STATE], "
                 "within 0 to 2147483647\n");
    return 2;
  }
  // Each walked state stands for its twin as well.
  const std::uint64_t states = 2 * (shared.end_state - shared.first_state);

  // The twins' step, for one pair and so for every pair (see the top).
  RandomSource state;
  RandomSource twin;
  Seed(state, 0);
  Seed(twin, kTwinBit);
  if (Next(state) != Next(twin) || (state.state ^ twin.state) != kTwinBit) {
    std::printf("States 2^31 apart no longer step to the same value and to twins\n");
    return 1;
  }

  // The ranks must number the tickets one to one, or the counts would land
  // on the wrong tickets (or outside the table).
  for (std::uint32_t rank = 0; rank < kTickets; ++rank) {
    const Ticket ticket = TicketOfRank(rank);
    const bool ascending = std::is_sorted(ticket.begin(), ticket.end()) &&
                           std::adjacent_find(ticket.begin(), ticket.end()) == ticket.end();
    if (!ascending || ticket[0] < 1 || ticket[4] > kHighestNumber || RankOf(ticket) != rank) {
      std::printf("The ticket ranks do not number the tickets: rank %" PRIu32 "\n", rank);
      return 1;
    }
  }

  const unsigned cores =
      std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < cores; ++i) workers.emplace_back(CheckChunks, std::ref(shared));

  // Progress goes to a terminal only: a log gets the result alone.
  if (isatty(STDERR_FILENO)) {
    while (2 * shared.done.load() < states && !shared.failed.load()) {
      std::fprintf(stderr, "\r%5.1f%% of %" PRIu64 " states", 200.0 * shared.done.load() / states,
                   states);
      usleep(200'000);
    }
    std::fprintf(stderr, "\n");
  }
  for (std::thread& worker : workers) worker.join();
  if (shared.failed) return 1;

  std::printf("All %" PRIu64
              " states agree: same numbers, same order, same state after (half of them walked,"
              " each with its twin).\n",
              states);
  PrintOdds(shared.total, states);
  if (summary != nullptr) {
    std::FILE* out = std::fopen(summary, "w");
    if (out == nullptr) {
      std::perror(summary);
      return 2;
    }
    WriteSummary(out, shared, states);
    if (std::fclose(out) != 0) {
      std::perror(summary);
      return 2;
    }
    std::printf("\nThe fairness counts are in %s.\n", summary);
  }
  return 0;
}
