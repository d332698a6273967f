// Fuzz target for the whole program: the display routine and its host run
// over a fake system layer that serves README.ZK from the input, in reads
// of sizes the input chooses, and may fail a read. Every byte written must
// match a plain model of the rules, and every buffer must be released by
// the end. Built with AddressSanitizer, a read of released memory stops it.
//
// Input: byte 0 gives in its low four bits the count k of read-size bytes
// that follow, and in bit 4 whether a read fails; then, where one fails, a
// byte with its number; then k bytes, each a read size of 1 to a whole block
// (fake_system.cpp); the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_system.h"
#include "model.h"
#include "show_readme.h"

namespace {

using readme::fake::Run;

[[noreturn]] void mismatch(const char* what, const Run& run, const std::string& expected) {
  std::fprintf(stderr, "host: %s (status %d, %zu bytes shown, %zu expected)\n", what, run.status,
               run.output.size(), expected.size());
  std::abort();
}

// What the screen shows of `text`: each line and the screen's line end.
std::string shown(std::string_view text) {
  std::string screen;
  for (const std::string& line : readme::model::lines_of(text)) {
    screen += line;
    screen += readme::sys::kScreenLineEnd;
  }
  return screen;
}

// Where a read fails, the lines before it are shown: all but an unended
// last one.
std::string shown_before_failure(std::string_view served) {
  const std::size_t last_end = served.find_last_of("\r\n");
  return shown(served.substr(0, last_end == std::string_view::npos ? 0 : last_end + 1));
}

void show(Run& run) {
  readme::fake::current_run() = &run;
  try {
    readme::Host host;
    readme::show_readme(host);
  } catch (const readme::fake::ProgramEnd& end) {
    run.status = end.status;
  }
  readme::fake::current_run() = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  Run run;
  std::size_t at = 1;
  if ((data[0] & 0x10) != 0 && at < size) {
    run.failing_read = std::size_t{data[at++]} + 1;
  }
  for (std::size_t count = data[0] & 0x0F; count > 0 && at < size; --count) {
    run.read_sizes.push_back(std::size_t{data[at++]} % readme::sys::kReadBlockSize + 1);
  }
  run.text = {reinterpret_cast<const char*>(data) + at, size - at};
  show(run);

  const std::string message = std::string("readme: README.ZK: ") + std::strerror(EIO) +
                              std::string(readme::sys::kScreenLineEnd);
  const std::string expected =
      run.read_failed ? shown_before_failure(run.text.substr(0, run.served)) : shown(run.text);
  if (run.output != expected) {
    mismatch("output differs from the model", run, expected);
  }
  if (run.status != (run.read_failed ? EXIT_FAILURE : EXIT_SUCCESS)) {
    mismatch("wrong status", run, expected);
  }
  if (run.messages != (run.read_failed ? message : std::string())) {
    mismatch("wrong message", run, expected);
  }
  if (run.buffers != 0) {
    mismatch("buffers not released", run, expected);
  }
  return 0;
}
