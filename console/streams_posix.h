#ifndef QUICKPICK_CONSOLE_STREAMS_POSIX_H_
#define QUICKPICK_CONSOLE_STREAMS_POSIX_H_

// The fill and drain of the POSIX standard streams, over any descriptor, so
// tests can run them on pipes of their own. `context` points at the int
// descriptor.
//
// A descriptor may arrive non-blocking: the file description is shared with
// whoever started us, and its flags are theirs, so they are never changed
// here. Where a read or a write would block, these wait with poll(2) until
// the descriptor is ready and go on; nothing is lost or written twice.

#include <cstddef>

namespace quickpick {

// Reads up to `capacity` bytes, waiting for at least one. Returns 0 at the
// end of input, and on a read error (other than an interrupted call), which
// ends the input just the same.
std::size_t FillFromDescriptor(void* context, unsigned char* into, std::size_t capacity);

// Writes all `size` bytes, taking up after short writes where they stopped.
// Returns false once a write fails (a full disk, a reader gone, a closed
// descriptor); the bytes not yet written are then lost.
bool DrainToDescriptor(void* context, const char* bytes, std::size_t size);

}  // namespace quickpick

#endif  // QUICKPICK_CONSOLE_STREAMS_POSIX_H_
