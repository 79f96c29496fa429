// The Vantrel program: starts the desktop window (not part of this build yet).
#include <cstdio>

int main() {
  std::fprintf(stderr, "Vantrel 0.53.0: the desktop window is not part of this build yet; "
                       "use vantrel-invoke to run commands.\n");
  return 1;
}
