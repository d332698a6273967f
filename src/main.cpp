// readme: shows the read-me file README.ZK of the current directory on the
// screen, line by line, and ends.
#include "show_readme.h"

int main() {
  readme::Host host;
  readme::show_readme(host);
}
