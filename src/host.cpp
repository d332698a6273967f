#include "host.h"

#include <new>

namespace readme {

Host::InputFile** Host::new_table() {
  constexpr std::size_t kEntrySize = sizeof(InputFile*);  // NOLINT(bugprone-sizeof-expression)
  auto* const files = static_cast<InputFile**>(std::malloc(kEntrySize * (kHighestFileNumber + 1)));
  if (files != nullptr) {
    for (int number = 0; number <= kHighestFileNumber; ++number) {
      files[number] = nullptr;
    }
  }
  return files;
}

void Host::delete_table(InputFile** files) {
  if (files == nullptr) {
    return;
  }
  for (int number = 0; number <= kHighestFileNumber; ++number) {
    InputFile* const file = files[number];
    if (file != nullptr) {
      close_file(*file);
      std::free(file->spelling);
      file->~InputFile();
      std::free(file);
    }
  }
  std::free(files);
}

std::string_view Host::open_entry(InputFile*& entry, std::string_view name) {
  if (entry == nullptr) {
    void* memory = std::malloc(sizeof(InputFile));
    if (memory == nullptr) {
      return std::strerror(ENOMEM);
    }
    entry = new (memory) InputFile;
  }
  InputFile& file = *entry;
  file.name = name;
  // The splitter's lines may be read a little past their end: so may the
  // block's last.
  file.block = sys::allocate_buffer(sys::kReadBlockSize + LineSplitter::kReadableAfterLine);
  if (file.block == nullptr) {
    return std::strerror(ENOMEM);
  }
  // Where the name opened is the one asked for, the spelling takes none of
  // the heap (on DOS, every byte of it is a byte of the longest line).
  if constexpr (sys::kNamesSpelledOtherwise) {
    std::free(file.spelling);
    file.spelling = static_cast<char*>(std::malloc(name.size() + 1));
    if (file.spelling == nullptr) {
      return std::strerror(ENOMEM);
    }
  }
  int error = 0;
  file.handle = sys::open_input(name, file.spelling, error);
  if (file.handle < 0) {
    close_file(file);
    return sys::reason(error);
  }
  if (file.spelling != nullptr) {
    file.name = {file.spelling, name.size()};
  }
  if (sys::output_is_input(file.handle)) {
    close_file(file);
    return "input file is output file";
  }
  file.unread = sys::readable_size(file.handle);
  file.saved = Reading{};
  file.saved.cursor = file.lines.reset();
  return {};
}

Host::Reading Host::read_until_line(InputFile& file, Reading reading, int& error) {
  while (reading.status == Status::kNeedInput) {
    const std::size_t wanted = file.unread < sys::kReadBlockSize
                                   ? static_cast<std::size_t>(file.unread)
                                   : sys::kReadBlockSize;
    const long count = wanted == 0 ? 0 : sys::read_input(file.handle, file.block, wanted, error);
    if (count < 0) {
      return reading;
    }
    file.unread -= static_cast<std::uint64_t>(count);  // kWholeFile is more than any file
    if (count == 0) {
      file.lines.finish();
    } else {
      const auto size = static_cast<std::size_t>(count);
      // Fed read-only where line ends stay as read: on DOS the rewriting
      // code is then left out.
      if constexpr (kLineEndsRewritten) {
        reading.cursor = file.lines.feed(file.block, size);
      } else {
        reading.cursor = file.lines.feed({file.block, size});
      }
    }
    LineEnd end;
    reading.status = file.lines.next_out_of_line(reading.cursor, reading.line, end);
    reading.line_joins_at = joins_at(reading.line, end);
  }
  if (reading.status != Status::kLine) {
    reading.line = kNoLine;
  }
  return reading;
}

void Host::close_file(InputFile& file) {
  if (file.handle >= 0) {
    sys::close_input(file.handle);
    file.handle = -1;
  }
  sys::release_buffer(file.block);
  file.block = nullptr;
}

}  // namespace readme
