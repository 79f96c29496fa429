#include "core/util/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantrel {
namespace {

// 1980-01-01 00:00:00 in the DOS form of ZIP headers.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Version 2.0 (needed for folder entries); made by Unix.
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

Status ZipWriter::add(std::string_view name, std::string_view data) {
  if (name.empty()) return Error("a ZIP entry needs a name");
  if (name.size() > 0xffff) return Error("ZIP entry name too long");
  if (data.size() >= 0xffffffffull) return make_error("ZIP entry {} too large", name);
  for (const Entry& e : entries_) {
    if (e.name == name) return make_error("ZIP entry {} added twice", name);
  }
  Entry e{std::string(name), std::string(data), 0};
  e.crc = ::crc32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < e.data.size()) {
    const std::size_t chunk = std::min<std::size_t>(e.data.size() - done, std::numeric_limits<uInt>::max());
    e.crc = ::crc32(e.crc, reinterpret_cast<const Bytef*>(e.data.data() + done), static_cast<uInt>(chunk));
    done += chunk;
  }
  entries_.push_back(std::move(e));
  return {};
}

std::string ZipWriter::finish() const {
  std::string out;
  std::vector<std::uint32_t> offsets;
  for (const Entry& e : entries_) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put16(out, kVersionNeeded);
    put16(out, 0);  // flags
    put16(out, 0);  // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, static_cast<std::uint32_t>(e.crc));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);  // extra field
    out += e.name;
    out += e.data;
  }
  const std::uint32_t directory = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const bool folder = !e.name.empty() && e.name.back() == '/';
    put32(out, 0x02014b50);
    put16(out, kVersionMadeBy);
    put16(out, kVersionNeeded);
    put16(out, 0);
    put16(out, 0);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, static_cast<std::uint32_t>(e.crc));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);  // extra field
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    // Unix mode in the high half: a folder 0755, a file 0644; the DOS folder bit beside it.
    put32(out, folder ? ((040755u << 16) | 0x10u) : (0100644u << 16));
    put32(out, offsets[i]);
    out += e.name;
  }
  const std::uint32_t directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries_.size()));
  put16(out, static_cast<std::uint32_t>(entries_.size()));
  put32(out, directory_size);
  put32(out, directory);
  put16(out, 0);  // comment
  return out;
}

}  // namespace vantrel
