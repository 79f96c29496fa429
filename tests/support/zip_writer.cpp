/*
 * Assembles ZIP archives in memory, with zlib for the compression and the checksum. build_zip()
 * passes over the entries once, appending each local header and its data to the archive while
 * collecting the matching directory records in a second string. That string goes in after the last
 * entry, followed by the end record that points back to it. Sizes and offsets are 32-bit and the
 * entry count 16-bit, with no ZIP64 records, so archives must stay within those limits.
 */
#include "tests/support/zip_writer.h"

#include "tests/support/temp_dir.h"

#include <zlib.h>

#include <stdexcept>

namespace vantrel::testing {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
// Low byte first, as ZIP requires on any host: 0x04034b50 comes out as 50 4b 03 04, the "PK"
// signature.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits ask for a bare DELATE stream with a 32 KiB window; a ZIP entry must not
  // carry the zlib header and trailer.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Room for the worst case, so that a single deflate() call with Z_FINISH can reach the end of
  // the stream.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // Released before the result is checked, so the throw below leaks nothing; total_out stays
  // readable in z.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

std::uint32_t crc32_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string build_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    const std::string stored = e.deflate ? deflate_raw(e.data) : e.data;
    const std::uint32_t method = e.deflate ? 8 : 0;
    // Taken over the uncompressed bytes, even for a deflated entry.
    const std::uint32_t crc = crc32_of(e.data);
    // Read before the header is appended: the directory record must point at the header's first
    // byte, 0 for the first entry.
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);       // time
    put16(out, 0x21);    // date: 1980-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += stored;

    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(stored.size()));
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    // Four empty fields: extra data length, comment length, disk number and internal attributes.
    // The external attributes follow as 32 bits.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice: entries on this disk, then entries in all, equal in a single-part
  // archive.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  write_file(path, build_zip(entries));
}

}  // namespace vantrel::testing
