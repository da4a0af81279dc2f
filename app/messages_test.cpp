#include "app/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>

namespace quickpick {
namespace {

// `bytes` decoded from `encoding` by the C library's iconv, as UTF-16 units;
// "<invalid>" if it does not decode.
std::u16string Decode(const char* encoding, std::string_view bytes) {
  const iconv_t converter = iconv_open("UTF-16LE", encoding);
  if (converter == reinterpret_cast<iconv_t>(-1)) return u"<no converter>";
  std::string in(bytes);
  std::u16string out(bytes.size(), u'\0');  // never more units than bytes
  char* in_next = in.data();
  std::size_t in_left = in.size();
  char* out_next = reinterpret_cast<char*>(out.data());
  std::size_t out_left = out.size() * sizeof(char16_t);
  const std::size_t converted = iconv(converter, &in_next, &in_left, &out_next, &out_left);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || in_left != 0) return u"<invalid>";
  out.resize(out.size() - out_left / sizeof(char16_t));
  return out;
}

// Each text's characters, as messages.h writes them once, in all three
// encodings; the Shift_JIS bytes are also pinned here, byte for byte, since
// readers of a pipe or a file rely on exactly these.
TEST(TextTest, EveryEncodingHoldsTheTextsCharacters) {
  struct Row {
    const char* name;
    const Text& text;
    std::string_view shift_jis;
  };
  const Row rows[] = {
      {"prompt", kPrompt, "\x89\xBD\x8C\xFB\x82\xC5\x82\xB7\x82\xA9\x3A"},
      {"count error", kCountError, "\x83\x47\x83\x89\x81\x5B\x82\xC5\x82\xB7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.text.shift_jis, row.shift_jis);
    EXPECT_EQ(Decode("CP932", row.text.shift_jis), row.text.utf16);
    EXPECT_EQ(Decode("SHIFT_JIS", row.text.shift_jis), row.text.utf16);
    EXPECT_EQ(Decode("UTF-8", row.text.utf8), row.text.utf16);
  }
}

// Every destination gets the pause request's bytes as they are.
TEST(TextTest, ThePauseRequestIsAscii) {
  for (const char c : kPauseRequest) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

}  // namespace
}  // namespace quickpick
