/*
 * Lays out a .mo catalogue as a 28-byte header, a table of lengths and offsets for the msgids,
 * another for the msgstrs, then the strings themselves.
 */
#include "tests/support/mo_writer.h"

#include <cstdint>

namespace vantrel::testing {
namespace {

void put32(std::string& out, std::uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) {
    // Big-endian shifts by 24, 16, 8, 0 and little-endian by 0, 8, 16, 24.
    const int shift = big ? 8 * (3 - i) : 8 * i;
    out += static_cast<char>((v >> shift) & 0xff);
  }
}

}  // namespace

std::string build_mo(const std::vector<std::pair<std::string, std::string>>& pairs, bool big_endian) {
  const auto n = static_cast<std::uint32_t>(pairs.size());
  const std::uint32_t sources = 28;
  const std::uint32_t translations = sources + 8 * n;
  // Offset of the next string from the start of the file; with two pairs the tables begin at 28
  // and 44 and the strings at 60.
  std::uint32_t strings = translations + 8 * n;
  std::string head;
  put32(head, 0x950412de, big_endian);
  put32(head, 0, big_endian);
  put32(head, n, big_endian);
  put32(head, sources, big_endian);
  put32(head, translations, big_endian);
  put32(head, 0, big_endian);  // no hash table
  put32(head, 0, big_endian);
  std::string ids, strs, data;
  for (const auto& [id, str] : pairs) {
    put32(ids, static_cast<std::uint32_t>(id.size()), big_endian);
    put32(ids, strings, big_endian);
    data += id;
    data += '\0';
    // The offset counts the NUL, while the stored length leaves it out.
    strings += static_cast<std::uint32_t>(id.size()) + 1;
  }
  for (const auto& [id, str] : pairs) {
    put32(strs, static_cast<std::uint32_t>(str.size()), big_endian);
    put32(strs, strings, big_endian);
    data += str;
    data += '\0';
    strings += static_cast<std::uint32_t>(str.size()) + 1;
  }
  return head + ids + strs + data;
}

}  // namespace vantrel::testing
