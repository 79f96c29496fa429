// vantrel-invoke COMMAND [JSON]: runs one command without a window and prints its reply.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantrel-invoke COMMAND [JSON]\n");
    return 2;
  }
  std::fprintf(stderr, "unknown command `%s`\n", argv[1]);
  return 1;
}
