// For the documentation check only: the dialogue as the program holds it, but
// seeded with a tick count given on the command line, as on a terminal (the
// texts in UTF-8, every write at once). The answers come from standard input;
// what the program would write goes to standard output.
// Usage: quickpick_doc_session TICK_COUNT < answers

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dialogue.h"
#include "console/memory_streams.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quickpick_doc_session TICK_COUNT < answers\n", stderr);
    return 2;
  }
  const auto tick_count = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  std::string answers;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stdin)) != 0;)
    answers.append(chunk, got);

  using namespace quickpick;
  MemoryInput input{.text = answers};
  MemoryOutput output;
  static InputStream in;
  static OutputStream out;
  OpenMemoryInput(in, input);
  Destination terminal = ToMemory(output);
  terminal.immediate = true;
  terminal.encoding = TextEncoding::kUtf8;
  OpenOutput(out, terminal);
  RunDialogueOn(in, out, tick_count);
  std::fwrite(output.bytes.data(), 1, output.bytes.size(), stdout);
  return 0;
}
