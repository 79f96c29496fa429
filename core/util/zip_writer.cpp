#include "core/util/zip_writer.h"

#include <zip.h>

#include <cstdint>

namespace vantrel {
namespace {

// 1980-01-01 00:00:00 in the DOS form of ZIP headers.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

// The file mode of a deflated entry: a regular file, rw-r--r--, in the high half of the external
// attributes as Unix writers put it.
constexpr zip_uint32_t kFileMode = 0100644;
constexpr int kDeflateLevel = 6;

// Adds one entry with the fixed date; false when libzip refuses it.
bool add_entry(zip_t* archive, const std::string& name, const std::string& data, ZipWriter::Method method) {
  zip_int64_t index = -1;
  if (name.back() == '/') {
    index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!source) return false;
    index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return false;
    }
  }
  if (index < 0) return false;
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0) return false;
  if (method == ZipWriter::Method::Stored) return zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) == 0;
  return zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) == 0 &&
         zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kFileMode << 16) == 0;
}

// The bytes libzip wrote into the buffer source.
std::string source_bytes(zip_source_t* buffer) {
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return out;
  if (zip_source_open(buffer) != 0) return out;
  out.resize(static_cast<std::size_t>(st.size));
  zip_int64_t got = out.empty() ? 0 : zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  if (got != static_cast<zip_int64_t>(out.size())) out.clear();
  return out;
}

}  // namespace

Status ZipWriter::add(std::string_view name, std::string_view data, Method method) {
  if (name.empty()) return Error("a ZIP entry needs a name");
  if (name.size() > 0xffff) return Error("ZIP entry name too long");
  if (data.size() >= 0xffffffffull) return make_error("ZIP entry {} too large", name);
  for (const Entry& e : entries_) {
    if (e.name == name) return make_error("ZIP entry {} added twice", name);
  }
  entries_.push_back(Entry{std::string(name), std::string(data), method});
  return {};
}

std::string ZipWriter::finish() const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) {
    zip_error_fini(&error);
    return {};
  }
  // Kept past zip_close, which writes the archive into it.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  std::string bytes;
  if (archive) {
    bool added = true;
    for (const Entry& e : entries_) added = added && add_entry(archive, e.name, e.data, e.method);
    if (added && zip_close(archive) == 0) {
      bytes = source_bytes(buffer);
    } else {
      zip_discard(archive);
    }
  }
  zip_source_free(buffer);
  return bytes;
}

}  // namespace vantrel
