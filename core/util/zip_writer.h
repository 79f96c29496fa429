// Writing a ZIP archive in memory through libzip: entries in the order added, every one dated
// 1980-01-01 00:00:00, so the same entries always give the same bytes. An entry is stored as it is
// (ZIP_CM_STORE) or deflated at level 6 with the Unix file mode 0100644.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace vantrel {

class ZipWriter {
 public:
  enum class Method { Stored, Deflated };
  // Adds an entry named as given ("/" separated, a trailing "/" for a folder entry). Errors: an
  // empty name, a name over 65535 bytes, a name met before, or an entry of 4 GiB or more.
  Status add(std::string_view name, std::string_view data, Method method = Method::Stored);
  // The archive: local headers with the data, the central directory, the end record; empty
  // when libzip cannot write it (no memory).
  std::string finish() const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    std::string data;
    Method method = Method::Stored;
  };
  std::vector<Entry> entries_;
};

}  // namespace vantrel
