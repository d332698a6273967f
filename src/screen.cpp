#include "screen.h"

#include <cerrno>
#include <cstdlib>

namespace readme {
namespace {

[[noreturn]] void fail_output(int error) {
  if (sys::output_gone(error)) {
    sys::end_process(EXIT_FAILURE);
  }
  fail("write error", sys::reason(error));
}

void write_out(const char* bytes, std::size_t size) {
  int error = 0;
  if (!sys::write_output(bytes, size, error)) {
    fail_output(error);
  }
}

std::size_t bytes_between(const char* from, const char* to) {
  return static_cast<std::size_t>(to - from);
}

}  // namespace

Screen::Queue Screen::with_buffer(Queue queue) {
  char* const buffer = sys::allocate_buffer(sys::kOutputBufferSize);
  queue.free = buffer;
  queue.room_mark = buffer == nullptr ? nullptr : buffer + room_mark_offset();
  return queue;
}

Screen::Queue Screen::copied(Queue queue, std::string_view line, const char* next) {
  if (queue.room_mark == nullptr) {  // printed before any file was opened
    queue = with_buffer(queue);
    if (queue.room_mark == nullptr) {
      fail_output(ENOMEM);
    }
  }
  const std::string_view line_end = sys::kScreenLineEnd;
  char* const limit = limit_of(queue);
  const std::size_t stretch_size = bytes_between(queue.stretch_start, queue.stretch_end);
  // The stretch goes into the buffer ahead of the line, or out.
  if (stretch_size > bytes_between(queue.free, limit)) {
    queue = flushed(queue);
  } else if (stretch_size > 0) {
    std::memcpy(queue.free, queue.stretch_start, stretch_size);
    queue.free += stretch_size;
    queue.stretch_start = queue.stretch_end;
  }
  if (line.size() + line_end.size() > bytes_between(queue.free, limit)) {
    queue = flushed(queue);
    if (line.size() + line_end.size() > bytes_between(queue.free, limit)) {
      write_out(line.data(), line.size());  // too long for any buffer
      line.remove_prefix(line.size());
    }
  }
  if (!line.empty()) {  // a caller's empty line may be at nullptr
    std::memcpy(queue.free, line.data(), line.size());
  }
  std::memcpy(queue.free + line.size(), line_end.data(), line_end.size());
  queue.free += line.size() + line_end.size();
  queue.stretch_start = queue.stretch_end = next;
  return queue;
}

Screen::Queue Screen::flushed(Queue queue) {
  char* const copies = buffer_of(queue);
  const std::size_t copies_size = bytes_between(copies, queue.free);
  const char* const stretch = queue.stretch_start;
  const std::size_t stretch_size = bytes_between(queue.stretch_start, queue.stretch_end);
  // An empty stretch keeps its place, so the lines that follow it in the
  // block can join it.
  queue.free = copies;
  queue.stretch_start = queue.stretch_end;
  if (copies_size > 0) {
    write_out(copies, copies_size);
  }
  if (stretch_size > 0) {
    write_out(stretch, stretch_size);
  }
  return queue;
}

Screen::Queue Screen::closed(Queue queue) {
  queue = flushed(queue);
  int error = 0;
  if (!sys::close_output(error)) {
    fail_output(error);
  }
  return queue;
}

// The queue is taken by value, as by every slow path: see host.h.
// cppcheck-suppress passedByValue
void Screen::failed(Queue queue, std::string_view subject, std::string_view reason) {
  static_cast<void>(flushed(queue));  // the program ends here
  readme::fail(subject, reason);
}

}  // namespace readme
