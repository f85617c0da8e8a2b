// A window module from another build: its entry points are the right ones,
// but its stamp is not the program's. The program must refuse it without
// running it.
#include <cstddef>
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) const char* kavra_window_stamp(void) {
  return "0.0.0+another-build";
}

__attribute__((visibility("default"))) int kavra_window_run(void*, int, char*, size_t) {
  std::abort();  // never reached when the stamp is checked first
}
}
