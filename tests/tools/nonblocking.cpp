// nonblocking COMMAND...: runs COMMAND with O_NONBLOCK set on standard output,
// as a careless parent process may leave it on a shared pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: nonblocking COMMAND...\n", stderr);
    return 2;
  }
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) < 0) {
    std::perror("nonblocking: fcntl");
    return 2;
  }
  execvp(argv[1], argv + 1);
  std::perror("nonblocking: exec");
  return 2;
}
