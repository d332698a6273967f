// The screen: the program's output, queued and written.
//
// Output waits in two places: lines copied into the screen's buffer, and
// after them a stretch of a block read from a file, where lines and their
// line ends are already what the screen is to get. A block is lent to the
// screen with lend(), and only the block lent last may hold the stretch; a
// block is taken back with take_back_blocks(), which writes out everything
// queued.
// Whoever owns a block releases it before freeing or refilling it, so no
// output outlives the bytes it lies in.
//
// The queue moves with every line: it is kept in registers as host.h says,
// its calls inline and its slow paths (getting the buffer, copying a line
// that does not fit, writing) taking it by value and handing it back.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "failure.h"
#include "line_end_scan.h"
#include "line_splitter.h"
#include "system.h"

namespace readme {

class Screen {
 public:
  // Lines up to this long are copied in pieces of a fixed size, with the
  // bytes that may be read after them.
  static constexpr std::size_t kShortLine = LineSplitter::kReadableAfterLine;
  // What a copy of a short line may write after the line, besides its
  // pieces.
  static constexpr std::size_t kCopyOverrun =
      kShortLineCopy == ShortLineCopy::kAlignedWords ? kAlignedCopyOverrun : 0;

  Screen() = default;
  ~Screen() { sys::release_buffer(buffer_of(queue_)); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Gets the output buffer, where there is none yet; false where memory is
  // short.
  [[gnu::always_inline]] [[nodiscard]] bool get_buffer() {
    if (queue_.room_mark == nullptr) {
      queue_ = with_buffer(queue_);
    }
    return queue_.room_mark != nullptr;
  }

  // Lends `block`: lines read from it may wait in it until it is released.
  [[gnu::always_inline]] void lend(const char* block) {
    if (queue_.stretch_start != queue_.stretch_end) {
      queue_ = flushed(queue_);
    }
    queue_.stretch_start = queue_.stretch_end = block;
  }

  // Takes back every block lent: everything queued is written out, and
  // nothing waits in a block any more.
  [[gnu::always_inline]] void take_back_blocks() {
    queue_ = flushed(queue_);
    queue_.stretch_start = queue_.stretch_end = kNoStretch;
  }

  // Queues `line`, any bytes, and the screen's line end.
  [[gnu::always_inline]] void print(std::string_view line) {
    queue_ = copied(queue_, line, kNoStretch);
  }

  // Queues a line read and the screen's line end. `next` is where the next
  // line begins in the block lent. `joins_at` is the line's start where the
  // line lies in that block, followed there by the screen's own line end up
  // to `next`; nullptr where it is not. The kShortLine bytes from the
  // line's start may be read.
  [[gnu::always_inline]] void print_read(std::string_view line, const char* next,
                                         const char* joins_at);

  // Writes out everything queued.
  [[gnu::always_inline]] void flush() { queue_ = flushed(queue_); }

  // Writes out everything queued and closes the output.
  [[gnu::always_inline]] void close() { queue_ = closed(queue_); }

  // Writes out everything queued, then reports the failure and ends.
  [[noreturn, gnu::always_inline]] void fail(std::string_view subject, std::string_view reason) {
    failed(queue_, subject, reason);
  }

 private:
  // Where the stretch is while no block holds it: no line starts there, and
  // it is not nullptr, which print_read() takes for a line that cannot join.
  static constexpr char kNoStretch[1] = {};

  // The buffer is the Screen's: the functions that take the queue by value
  // hand it back, and only the Screen frees it.
  struct Queue {
    char* free = nullptr;  // the buffer's first free byte
    // The room mark: a short line and the screen's line end still fit when
    // `free` is before it. It stands for the buffer too, which lies at a
    // fixed distance before it (buffer_of(), limit_of()), and is nullptr
    // while there is none: the loop keeps one register for all three.
    char* room_mark = nullptr;
    const char* stretch_start = kNoStretch;
    const char* stretch_end = kNoStretch;
  };
  // How far the room mark is from the buffer's start.
  static std::size_t room_mark_offset() {
    return sys::kOutputBufferSize - (kShortLine + kCopyOverrun + sys::kScreenLineEnd.size()) + 1;
  }
  static char* buffer_of(const Queue& queue) {
    return queue.room_mark == nullptr ? nullptr : queue.room_mark - room_mark_offset();
  }
  static char* limit_of(const Queue& queue) {
    char* const buffer = buffer_of(queue);
    return buffer == nullptr ? nullptr : buffer + sys::kOutputBufferSize;
  }

  // The slow paths: each takes the queue and hands back the one to keep.
  [[nodiscard]] static Queue with_buffer(Queue queue);
  // Makes room and copies `line` and the screen's line end; the stretch
  // then starts at `next`. Never inlined: in the routine's loop its code
  // would take registers the loop's state needs (1 or 2 instructions a
  // line more, and more with every change to it).
  [[nodiscard, gnu::noinline]] static Queue copied(Queue queue, std::string_view line,
                                                   const char* next);
  // Never inlined, not even into the other slow paths: it is called from
  // many places, and one copy keeps the program small.
  [[nodiscard, gnu::noinline]] static Queue flushed(Queue queue);
  [[nodiscard]] static Queue closed(Queue queue);
  [[noreturn]] static void failed(Queue queue, std::string_view subject, std::string_view reason);

  // Copies a short line of `size` bytes and what follows it, inline, in the
  // processor's way (kShortLineCopy).
  static constexpr std::size_t kPieceSize = 8;
  using Piece [[gnu::vector_size(kPieceSize), gnu::aligned(1), gnu::may_alias]] = char;
  static void copy_short_line(char* to, const char* from, std::size_t size) {
    constexpr std::size_t kThird = kShortLine / 3;
    if constexpr (kShortLineCopy == ShortLineCopy::kFixedPieces) {
      std::memcpy(to, from, kThird);
      std::memcpy(to + kThird, from + kThird, kThird);
      std::memcpy(to + 2 * kThird, from + 2 * kThird, kThird);
    } else if constexpr (kShortLineCopy == ShortLineCopy::kThirdPieceIfLong) {
      std::memcpy(to, from, kThird);
      std::memcpy(to + kThird, from + kThird, kThird);
      if (__builtin_expect(size > 2 * kThird, 0)) {  // most lines are shorter
        std::memcpy(to + 2 * kThird, from + 2 * kThird, kThird);
      }
    } else if constexpr (kShortLineCopy == ShortLineCopy::kPiecesNeeded) {
      for (std::size_t done = 0; done < size; done += kThird) {
        std::memcpy(to + done, from + done, kThird);
      }
    } else if constexpr (kShortLineCopy == ShortLineCopy::kUnalignedPairs) {
      for (std::size_t done = 0; done < size; done += sizeof(Piece)) {
        *reinterpret_cast<Piece*>(to + done) = *reinterpret_cast<const Piece*>(from + done);
      }
    } else {
      copy_in_aligned_words(to, from, size);
    }
  }
  // What the copy relies on in the sizes: a short line is three pieces of
  // the fast copy, or a whole number of the slow one's, no more than may be
  // read after a line; and the output buffer holds one with the screen's
  // line end, so that room_mark lies in it.
  static_assert(kShortLine % 3 == 0 && kShortLine % kPieceSize == 0);
  static_assert(kShortLine <= LineSplitter::kReadableAfterLine);
  static_assert(sys::kOutputBufferSize >= kShortLine + kCopyOverrun + sys::kScreenLineEnd.size());

  Queue queue_;
};

// Called for every line: kept here, small, so that it is inlined.
inline void Screen::print_read(std::string_view line, const char* next, const char* joins_at) {
  const std::string_view line_end = sys::kScreenLineEnd;
  // A line right after the stretch, with the screen's own line end after
  // it, joins the stretch, line end and all.
  if (joins_at == queue_.stretch_end) {
    queue_.stretch_end = next;
    return;
  }
  // A short line is copied in pieces of a fixed size, bytes after it
  // included, where the buffer has room for them all.
  if (__builtin_expect(queue_.stretch_start == queue_.stretch_end, 1) &&
      __builtin_expect(line.size() <= kShortLine, 1) &&
      __builtin_expect(queue_.free < queue_.room_mark, 1)) {
    copy_short_line(queue_.free, line.data(), line.size());
    std::memcpy(queue_.free + line.size(), line_end.data(), line_end.size());
    queue_.free += line.size() + line_end.size();
    queue_.stretch_start = queue_.stretch_end = next;
    return;
  }
  queue_ = copied(queue_, line, next);
}

}  // namespace readme
