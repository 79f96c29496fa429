// The interface files packed into the program at build time: each entry holds its page path, media
// type and Brotli-compressed bytes; `AssetTable` finds an entry and decodes it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace vantrel::shell {

struct AssetEntry {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t raw_size;  // size after decoding
};

class AssetTable {
 public:
  // Entries sorted by path (the packer writes them so).
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry of exactly this path, or nullptr.
  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

  // The decoded bytes of an entry; an error when its stream is damaged or its size is not the
  // recorded one.
  static Result<std::string> decode(const AssetEntry& entry);

 private:
  std::span<const AssetEntry> entries_;
};

// The program's own interface, packed from ui/.
const AssetTable& embedded_assets();

}  // namespace vantrel::shell
