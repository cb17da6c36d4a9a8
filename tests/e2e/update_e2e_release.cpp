// The release that the update end-to-end test serves: a program of the test's own system that
// shows its version, whatever it is asked.
#include <cstdio>

#include "platform/platform.h"

int main() {
  orvane::platform::prepare_console();  // a bare line feed, as the program's own output
  std::fputs("orvane-pdf 1.2.0\n", stdout);
  return 0;
}
