// pipe_size: reads standard input, a pipe, to its end, and prints the size
// its writer left it at (that of the first byte's arrival on), in bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main() {
  char block[65536];
  long size = -1;
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, block, sizeof block);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    if (size < 0) {
      size = fcntl(STDIN_FILENO, F_GETPIPE_SZ);
      if (size < 0) {
        std::perror("pipe_size: F_GETPIPE_SZ");
        return 2;
      }
    }
  }
  std::printf("%ld\n", size);
  return 0;
}
