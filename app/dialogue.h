#ifndef QUICKPICK_APP_DIALOGUE_H_
#define QUICKPICK_APP_DIALOGUE_H_

#include <cstdint>

#include "console/streams.h"
#include "draw/random_source.h"

namespace quickpick {

// The whole program: reads the tick count before anything else, then holds
// the dialogue on the standard streams. Returns the exit status, always 0.
int RunDialogue();

// The dialogue on the given streams, its generator seeded with `tick_count`:
// the prompt; the count (an entry without a number counts as 0); the error
// message for a count below 1, otherwise one ticket line per ticket; the pause
// request; one more entry read and discarded. Returns 0. Stops drawing once
// `out` has failed, since no later ticket could reach anyone.
int RunDialogueOn(InputStream& in, OutputStream& out, std::uint32_t tick_count);

// The dialogue's middle: `count` ticket lines drawn from `source` and written
// to `out`, none for a count below 1. Stops drawing once `out` has failed, so
// `source` then stands one ticket past the line whose write failed.
void WriteTicketLines(OutputStream& out, RandomSource& source, std::int32_t count);

}  // namespace quickpick

#endif  // QUICKPICK_APP_DIALOGUE_H_
