// nonblocking [--full-error] COMMAND...: runs COMMAND with O_NONBLOCK set on
// standard output, as a careless parent process may leave it on a shared
// pipe. With --full-error, standard error is made non-blocking instead and
// filled with 'x' until it takes no more, so that COMMAND finds it full.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int descriptor = STDOUT_FILENO;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--full-error") == 0) {
    descriptor = STDERR_FILENO;
    first = 2;
  }
  if (argc <= first) {
    std::fputs("usage: nonblocking [--full-error] COMMAND...\n", stderr);
    return 2;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
    std::perror("nonblocking: fcntl");
    return 2;
  }
  if (descriptor == STDERR_FILENO) {
    char filler[4096];
    std::memset(filler, 'x', sizeof filler);
    while (write(descriptor, filler, sizeof filler) > 0 || errno == EINTR) {
    }
    // A pipe with less than a page of room left takes no whole page.
    while (write(descriptor, filler, 1) > 0 || errno == EINTR) {
    }
    if (errno != EAGAIN) {
      return 2;
    }
  }
  execvp(argv[first], argv + first);
  return 2;  // standard error may be full: nothing can be told
}
