// The release that the update end-to-end test serves: a program of the test's own system that
// shows its version, whatever it is asked.
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // a bare line feed, as the program's own output
#endif
  std::fputs("orvane-pdf 1.2.0\n", stdout);
  return 0;
}
