// Tickets per second for the two halves of the hot path: drawing a ticket and
// formatting its line.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "app/ticket_line.h"
#include "draw/random_source.h"
#include "draw/ticket.h"

namespace quickpick {
namespace {

void BM_DrawTicket(benchmark::State& state) {
  RandomSource source;
  Seed(source, 20261213);
  for (auto _ : state) benchmark::DoNotOptimize(DrawTicket(source));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawTicket);

void BM_FormatTicketLine(benchmark::State& state) {
  // A spread of real tickets, so the field table is read as it is in a run.
  RandomSource source;
  Seed(source, 20261213);
  Ticket tickets[256];
  for (Ticket& ticket : tickets) ticket = DrawTicket(source);
  std::uint8_t next = 0;
  char line[kTicketLineSize];
  for (auto _ : state) {
    FormatTicketLineTo(tickets[next++], "\n", line);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatTicketLine);

}  // namespace
}  // namespace quickpick

BENCHMARK_MAIN();
