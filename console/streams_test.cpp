#include "console/streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/memory_streams.h"

namespace quickpick {
namespace {

constexpr Text kSample = {"\x82\xA0", "\xE3\x81\x82", u"\u3042"};  // "あ"

// A UTF-16 text bypasses the byte buffer: bytes written before it must still
// arrive first, and a failed stream must drop it like any other write.
TEST(WriteTextTest, Utf16KeepsTheOrderOfBufferedBytes) {
  MemoryOutput sink;
  auto out = std::make_unique<OutputStream>();
  Destination to = ToMemory(sink);
  to.encoding = TextEncoding::kUtf16;
  OpenOutput(*out, to);
  Write(*out, "ab");
  WriteText(*out, kSample);
  Write(*out, "c");
  Flush(*out);
  EXPECT_EQ(sink.bytes, std::string("ab") + "\x42\x30" + "c");

  MemoryOutput failing;
  failing.drains_allowed = 0;
  to = ToMemory(failing);
  to.immediate = true;
  to.encoding = TextEncoding::kUtf16;
  OpenOutput(*out, to);
  WriteText(*out, kSample);
  WriteText(*out, kSample);
  EXPECT_TRUE(out->failed);
  EXPECT_EQ(failing.drains, 1);  // nothing is tried after the first failure
}

#ifndef NDEBUG
// Debug and sanitizer builds check the preconditions that, broken, would
// write past the buffer or call a drain that is not there.
TEST(OutputStreamDeathTest, BrokenPreconditionsStopADebugBuild) {
  MemoryOutput sink;
  auto out = std::make_unique<OutputStream>();
  OpenOutput(*out, ToMemory(sink));
  const std::string too_long(kOutputBufferSize + 1, 'x');
  EXPECT_DEATH(Write(*out, too_long), "kOutputBufferSize");

  Destination to = ToMemory(sink);
  to.encoding = TextEncoding::kUtf16;
  to.drain_utf16 = nullptr;
  OpenOutput(*out, to);
  EXPECT_DEATH(WriteText(*out, kSample), "drain_utf16");
}
#endif

}  // namespace
}  // namespace quickpick
