// The Vantrel program: opens the desktop window (or, in a build without it, says so).
#include <cstdio>

#ifdef VANTREL_WITH_SHELL
#include "app/shell/run.h"
#endif

int main() {
#ifdef VANTREL_WITH_SHELL
  vantrel::shell::run_app();
#else
  std::fprintf(stderr, "Vantrel: this build has no desktop window (VANTREL_BUILD_SHELL is off); "
                       "use vantrel-invoke to run commands.\n");
  return 1;
#endif
}
