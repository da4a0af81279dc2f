#ifndef QUICKPICK_APP_DECIMAL_READER_H_
#define QUICKPICK_APP_DECIMAL_READER_H_

#include <cstdint>

#include "console/streams.h"

namespace quickpick {

// Reads a decimal integer as the C library's "%d" does, minus its undefined
// overflow: white space (blank, \t \n \v \f \r) is skipped across any number
// of lines, an optional + or - follows, then digits gathered as
// value * 10 + digit modulo 2^32, so any number of digits wraps rather than
// clamps (4294967297 reads as 1, 2147483648 as -2147483648); a "-" negates
// the result at the end.
//
// Returns true and stores the value when at least one digit was read. With no
// digit (another character first, a sign alone, the end of input) it returns
// false and leaves `value` as it was. Either way the character that stopped
// the read stays unread, so the next read meets it: one byte of look-ahead.
bool ReadDecimalInteger(InputStream& in, std::int32_t& value);

}  // namespace quickpick

#endif  // QUICKPICK_APP_DECIMAL_READER_H_
