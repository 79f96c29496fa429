// Build-time helper: packs the interface files into a C++ source holding a sorted table of
// Brotli-compressed entries (`vantrel::shell::embedded_assets()`).
// usage: vantrel-pack-assets OUTPUT PAGE-PATH=FILE... | @LIST
// (a LIST file holds one PAGE-PATH=FILE a line; the interface's bundle step writes it)
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/mime.h"

namespace {

// One interface file ready to be written out; raw_size is the length before compression and goes
// into the table beside the packed bytes.
struct Packed {
  std::string path;
  std::string mime;
  std::vector<unsigned char> data;
  std::size_t raw_size = 0;
};

// Writes s as a C++ string literal. Other bytes become octal escapes of three digits, because an
// octal escape ends there while a hex one would swallow following hex digits: byte 0xE9 before "1"
// gives \3511, read back as \351 and then 1.
std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// Returns 2 for wrong arguments and 1 for a failed read, compression or write. The output is
// opened after every input has been packed and checked, so a failure before that leaves an earlier
// output file untouched.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantrel-pack-assets OUTPUT PAGE-PATH=FILE...\n");
    return 2;
  }
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Lists are expanded in place and one level deep: a line inside a list that begins with '@' is
    // not opened and later fails as a bad entry.
    if (arg.empty() || arg[0] != '@') {
      args.push_back(arg);
      continue;
    }
    std::ifstream list(arg.substr(1));
    if (!list) {
      std::fprintf(stderr, "vantrel-pack-assets: cannot read %s\n", arg.c_str() + 1);
      return 1;
    }
    for (std::string line; std::getline(list, line);) {
      // getline keeps the carriage return of a CRLF file, which would otherwise end up in the file
      // name.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) args.push_back(line);
    }
  }
  std::vector<Packed> entries;
  for (const std::string& arg : args) {
    auto eq = arg.find('=');
    // The first '=' splits the entry, so "/a.js=out/b=c.js" reads the file "out/b=c.js". The
    // leading slash also rules out an empty page path.
    if (eq == std::string::npos || arg.empty() || arg[0] != '/') {
      std::fprintf(stderr, "vantrel-pack-assets: bad entry %s\n", arg.c_str());
      return 2;
    }
    Packed p;
    p.path = arg.substr(0, eq);
    std::string file = arg.substr(eq + 1);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vantrel-pack-assets: cannot read %s\n", file.c_str());
      return 1;
    }
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    p.raw_size = raw.size();
    // The type follows the page path, not the name of the file on disk.
    p.mime = std::string(vantrel::shell::mime_for_path(p.path));
    std::size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
    // Brotli gives 0 when its bound does not fit a size_t; the raw size plus some room is tried
    // instead.
    if (out_size == 0) out_size = raw.size() + 1024;
    p.data.resize(out_size);
    // out_size goes in as the buffer's capacity and comes back as the packed length, which the
    // resize below trims to.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const std::uint8_t*>(raw.data()), &out_size, p.data.data())) {
      std::fprintf(stderr, "vantrel-pack-assets: cannot compress %s\n", file.c_str());
      return 1;
    }
    p.data.resize(out_size);
    entries.push_back(std::move(p));
  }
  // Orders the paths byte by byte, which also puts equal paths side by side, so comparing
  // neighbours finds each duplicate.
  std::sort(entries.begin(), entries.end(), [](const Packed& a, const Packed& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].path == entries[i - 1].path) {
      std::fprintf(stderr, "vantrel-pack-assets: %s given twice\n", entries[i].path.c_str());
      return 2;
    }
  }

  std::ofstream out(argv[1], std::ios::binary);
  out << "// Written by vantrel-pack-assets.\n#include \"app/shell/assets.h\"\n\n"
         "namespace vantrel::shell {\nnamespace {\n";
  // The index names the array, and the table below refers to it by the same index, so entries must
  // not be reordered between the two loops. Even an empty file packs to at least one byte, so no
  // array is empty.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "const unsigned char packed_" << i << "[] = {";
    for (std::size_t j = 0; j < entries[i].data.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      // Without the cast the stream would write the byte as a character, not as a number.
      out << static_cast<unsigned>(entries[i].data[j]) << ",";
    }
    out << "\n};\n";
  }
  out << "const AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << cxx_string(entries[i].path) << ", " << cxx_string(entries[i].mime) << ", packed_" << i
        << ", sizeof packed_" << i << ", " << entries[i].raw_size << "},\n";
  }
  // C++ has no empty arrays, so a filler row is written; the span's count, taken from
  // entries.size(), is then 0 and hides it.
  if (entries.empty()) out << "    {\"\", \"\", nullptr, 0, 0},\n";
  out << "};\n}  // namespace\n\nconst AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table(std::span<const AssetEntry>(kEntries, " << entries.size() << "));\n"
      << "  return table;\n}\n\n}  // namespace vantrel::shell\n";
  return out ? 0 : 1;
}
