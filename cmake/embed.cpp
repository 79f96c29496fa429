// Build-time helper: writes a C++ source that holds one file's bytes as a constant table.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vantrel-embed SYMBOL INPUT OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vantrel-embed: cannot read %s\n", argv[2]);
    return 1;
  }
  // The extra parentheses around the first iterator stop this line from being read as the
  // declaration of a function.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string sym = argv[1];
  std::ofstream out(argv[3], std::ios::binary);
  out << "#include <cstddef>\n#include <span>\nnamespace vantrel::embedded {\n";
  out << "static const unsigned char data_" << sym << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Breaks the table into rows of 24 numbers; index 0 also breaks, so the first row starts below
    // the opening brace.
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(bytes[i]) << ",";
  }
  // C++ has no arrays of length zero, so an empty input gets one filler element while the span
  // below still reports length 0.
  if (bytes.empty()) out << "0";
  out << "\n};\nstd::span<const unsigned char> " << sym << "() { return {data_" << sym << ", "
      << bytes.size() << "}; }\n}\n";
  return out ? 0 : 1;
}
