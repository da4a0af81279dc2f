#ifndef QUICKPICK_DRAW_TICKET_REFERENCE_H_
#define QUICKPICK_DRAW_TICKET_REFERENCE_H_

// For tests and checks only: the draw rule rendered as plainly as it is stated,
// to hold the fast DrawTicket against. Keep it naive; its value is that it
// shares nothing with the fast form but RandomSource.

#include "draw/random_source.h"
#include "draw/ticket.h"

namespace quickpick {

struct ReferenceDraw {
  Ticket ticket;
  int calls;        // values taken from the source, five plus one per repeat
  int drawn_first;  // the number at position 0 before the sort
};

inline ReferenceDraw DrawTicketByTheRule(RandomSource& source) {
  ReferenceDraw draw{{}, 0, 0};
  Ticket& t = draw.ticket;
  for (int p = 0; p < kNumbersPerTicket; ++p) {
    bool repeat;
    do {
      ++draw.calls;
      t[p] = Next(source) % kHighestNumber + 1;
      repeat = false;
      for (int q = 0; q < p; ++q) {
        if (t[q] == t[p]) repeat = true;
      }
    } while (repeat);
  }
  draw.drawn_first = t[0];
  for (int i = 0; i < kNumbersPerTicket - 1; ++i) {
    for (int j = i; j < kNumbersPerTicket; ++j) {
      if (t[i] > t[j]) {
        const std::int32_t swap = t[i];
        t[i] = t[j];
        t[j] = swap;
      }
    }
  }
  return draw;
}

}  // namespace quickpick

#endif  // QUICKPICK_DRAW_TICKET_REFERENCE_H_
