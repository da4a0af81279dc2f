#include "console/streams_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "console/streams.h"

namespace quickpick {
namespace {

using std::chrono_literals::operator""ms;

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

void MakeNonBlocking(int descriptor) {
  ASSERT_EQ(fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK), 0);
}

// Four times a pipe's capacity into a non-blocking pipe whose reader starts
// late: the drain meets "would block" and must wait, losing and repeating
// nothing.
TEST(DrainToDescriptorTest, WaitsForALateReaderOfANonBlockingPipe) {
  Pipe pipe;
  MakeNonBlocking(pipe.write_end);
  std::string sent(4 * kOutputBufferSize, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);

  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(200ms);
    char chunk[4096];
    for (ssize_t got; (got = read(pipe.read_end, chunk, sizeof chunk)) > 0;)
      received.append(chunk, got);
  });
  bool delivered = true;
  for (std::size_t at = 0; at < sent.size(); at += kOutputBufferSize) {
    delivered =
        delivered && DrainToDescriptor(&pipe.write_end, sent.data() + at, kOutputBufferSize);
  }
  close(pipe.write_end);
  pipe.write_end = -1;
  reader.join();
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

// An empty non-blocking pipe is not the end of input: the fill waits for the
// answer, and reports the end only once the writer has gone.
TEST(FillFromDescriptorTest, WaitsForALateWriterOfANonBlockingPipe) {
  Pipe pipe;
  MakeNonBlocking(pipe.read_end);
  std::thread writer([&] {
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(write(pipe.write_end, "3\n", 2), 2);
    std::this_thread::sleep_for(100ms);
    close(pipe.write_end);
    pipe.write_end = -1;
  });
  unsigned char bytes[16];
  const std::size_t first = FillFromDescriptor(&pipe.read_end, bytes, sizeof bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), first), "3\n");
  EXPECT_EQ(FillFromDescriptor(&pipe.read_end, bytes, sizeof bytes), 0u);
  writer.join();
}

}  // namespace
}  // namespace quickpick
