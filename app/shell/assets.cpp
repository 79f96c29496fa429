/*
 * Looks up packed interface files by binary search and unpacks them with Brotli, checking the
 * decoded size.
 */
#include "app/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace vantrel::shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // Gives the first entry not less than the path, which may be a different one, hence the equality
  // check below.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> AssetTable::decode(const AssetEntry& entry) {
  // One spare byte tells a stream that decodes to more than the recorded size.
  std::string out(entry.raw_size + 1, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(entry.size, entry.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return make_error("cannot decode packed file {}", entry.path);
  // With a raw_size of 10 the buffer holds 11: a stream of 11 bytes decodes and is refused here, a
  // longer one already fails above.
  if (decoded != entry.raw_size) {
    return make_error("packed file {} decodes to {} bytes, not {}", entry.path, decoded, entry.raw_size);
  }
  out.resize(decoded);
  return out;
}

}  // namespace vantrel::shell
