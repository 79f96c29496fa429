/*
 * Opens ZIP archives from a file or from memory through libzip and reads their entries by index.
 * Opening passes ownership along a chain, from descriptor to FILE to libzip source to archive, and
 * each failure releases what the chain holds so far. Reading a whole entry first weighs its
 * declared sizes against the archive's size, the compression method and a limit, then holds the
 * inflated data to the declared size. A moved-from archive has a null handle and no entries, so
 * lookups on it find nothing and reads return an error.
 */
#include "core/util/zip.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/util/text.h"

namespace vantrel {
namespace {

// The largest expansion DEFLATE allows (about 1032 to 1), with room for tiny entries.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kDeflateSlack = 1024;
// Entries claiming more than this multiple of their compressed bytes are read without
// reserving the claimed size up front, so a damaged size never costs memory by itself.
constexpr std::uint64_t kTrustedRatio = 16;

std::string zip_error_text(int code) {
  if (code == ZIP_ER_CRC) return "Invalid checksum";
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The message may live inside `error`, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string zip_error_text(zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_CRC) return "Invalid checksum";
  return zip_error_strerror(error);
}

// The error of opening an entry: where libzip only says that a seek or read inside the archive
// went wrong, the entry's headers point outside its data.
std::string open_error_text(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_INVAL:
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
    case ZIP_ER_EOF:
    case ZIP_ER_INCONS:
      return std::string("damaged entry: ") + zip_error_strerror(error);
    default:
      return zip_error_text(error);
  }
}

// Closes a libzip file handle on every path.
struct EntryHandle {
  zip_file_t* file = nullptr;
  ~EntryHandle() {
    // The handle is null when zip_fopen_index failed; callers return their error with such an
    // entry still in scope.
    if (file) zip_fclose(file);
  }
};

}  // namespace

// Takes ownership of `archive`, which the destructor discards. `file_size` becomes the bound for
// the compressed sizes entries declare.
ZipArchive::ZipArchive(zip* archive, std::filesystem::path path, std::uint64_t file_size)
    : zip_(archive), path_(std::move(path)), file_size_(file_size) {
  const zip_int64_t n = zip_get_num_entries(zip_, 0);
  count_ = n > 0 ? static_cast<std::size_t>(n) : 0;
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : zip_(other.zip_),
      memory_(std::move(other.memory_)),
      path_(std::move(other.path_)),
      file_size_(other.file_size_),
      count_(other.count_) {
  // Leaves one owner: otherwise both destructors would discard the same archive.
  other.zip_ = nullptr;
  other.count_ = 0;
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    // The old archive goes before memory_ is replaced, since it may still read from the bytes that
    // the assignment frees.
    if (zip_) zip_discard(zip_);
    zip_ = other.zip_;
    memory_ = std::move(other.memory_);
    path_ = std::move(other.path_);
    file_size_ = other.file_size_;
    count_ = other.count_;
    other.zip_ = nullptr;
    other.count_ = 0;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  // Members are destroyed after this body, so memory_ still holds its bytes while libzip lets go
  // of them.
  if (zip_) zip_discard(zip_);
}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path, OpenFailure* failure) {
  // Set ahead of the steps it describes, so every early return already carries the right kind:
  // `file` until the FILE exists, `archive` until libzip has read it, then `none`.
  if (failure) *failure = OpenFailure::file;
  // Non-blocking, so that a FIFO in the packages folder never makes the open wait; then regular
  // files only (a link to a device or a FIFO is refused).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error(std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Error(std::strerror(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Opening a directory for reading succeeds, so the system's error for it is made here by hand.
    return Error(std::strerror(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("not a regular file");
  }
  // From here the FILE owns the descriptor; only when fdopen fails must it be closed directly.
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    const int err = errno;
    ::close(fd);
    return Error(std::strerror(err));
  }
  if (failure) *failure = OpenFailure::archive;
  zip_error_t error;
  zip_error_init(&error);
  // The range 0, -1 is the whole file. Until the source exists, the FILE has to be closed here;
  // afterwards the source closes it.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (!source) {
    std::fclose(file);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return Error(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);  // also closes the file
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return Error(std::move(text));
  }
  zip_error_fini(&error);
  if (failure) *failure = OpenFailure::none;
  return ZipArchive(archive, path, static_cast<std::uint64_t>(st.st_size));
}

Result<ZipArchive> ZipArchive::open_memory(std::string bytes) {
  // The bytes sit behind a pointer so that their address survives moves of the ZipArchive. A short
  // std::string keeps its characters inside itself, and moving it would leave libzip with a stale
  // pointer.
  auto memory = std::make_unique<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  // libzip refuses a null buffer even when it is empty; an empty archive is no archive anyway.
  static const char kNothing = 0;
  const void* data = memory->empty() ? static_cast<const void*>(&kNothing) : memory->data();
  // The 0 tells libzip not to free the buffer, which stays with `memory`.
  zip_source_t* source = zip_source_buffer_create(data, memory->size(), 0, &error);
  if (!source) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return Error(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return Error(std::move(text));
  }
  zip_error_fini(&error);
  // Taken before `memory` is moved into the result.
  const std::uint64_t size = memory->size();
  ZipArchive result(archive, {}, size);
  result.memory_ = std::move(memory);
  return result;
}

std::string_view ZipArchive::entry_name(std::size_t index) const {
  if (!zip_ || index >= count_) return {};
  // The name belongs to libzip, so the returned view is good only while the archive stays open.
  const char* name = zip_get_name(zip_, index, ZIP_FL_ENC_RAW);
  return name ? std::string_view(name) : std::string_view();
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  // A NUL would end the C string early, and "a\0b" would find the entry "a".
  if (!zip_ || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string wanted(name);
  const zip_int64_t index = zip_name_locate(zip_, wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

Status ZipArchive::check_local_header(std::size_t index) const {
  if (!zip_ || index >= count_) return Error(zip_error_text(ZIP_ER_INVAL));
  // Opening makes libzip read the local header; the handle closes again on return.
  EntryHandle entry{zip_fopen_index(zip_, index, 0)};
  if (!entry.file) return Error(open_error_text(zip_get_error(zip_)));
  return {};
}

std::uint64_t package_entry_limit(std::string_view entry_name) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Kind {
    std::string_view extension;
    std::uint64_t limit;
  };
  static constexpr Kind kKinds[] = {
      {".bin", 256 * kMiB},                   // space.bin
      {".primitives_processed", 128 * kMiB},  // models' and maps' geometry
      {".primitives", 128 * kMiB},
      {".cdata_processed", 64 * kMiB},  // terrain chunks
      {".cdata", 64 * kMiB},
      {".dds", 128 * kMiB},  // minimaps and textures
      {".xml", 32 * kMiB},
      {".model", 16 * kMiB},
      {".visual_processed", 16 * kMiB},
      {".visual", 16 * kMiB},
  };
  // Lowered so that "MAP.DDS" gets the limit of ".dds", 128 MiB.
  const std::string lower = to_lower_ascii(entry_name);
  for (const Kind& kind : kKinds) {
    // No extension in the table is the ending of another (".visual_processed" does not end in
    // ".visual"), so the order of the rows does not matter.
    if (lower.ends_with(kind.extension)) return kind.limit;
  }
  return 64 * kMiB;
}

std::optional<std::uint64_t> ZipArchive::declared_size(std::size_t index) const {
  if (!zip_ || index >= count_) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  // `valid` tells which fields libzip filled in; st.size means nothing without its flag.
  if (zip_stat_index(zip_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return static_cast<std::uint64_t>(st.size);
}

Result<std::string> ZipArchive::read(std::size_t index) const {
  // An index out of range gives an empty name and the default limit, and the other overload then
  // refuses it.
  return read(index, package_entry_limit(entry_name(index)));
}

Result<std::string> ZipArchive::read(std::size_t index, std::uint64_t limit) const {
  if (!zip_ || index >= count_) return Error(zip_error_text(ZIP_ER_INVAL));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, index, 0, &st) != 0) return Error(zip_error_text(zip_get_error(zip_)));
  const bool known = (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_COMP_METHOD);
  if (!known) return Error(zip_error_text(ZIP_ER_INCONS));
  // The declared sizes must fit the archive before anything is reserved for them.
  if (st.comp_size > file_size_) {
    return make_error("damaged entry: {} compressed bytes declared in a {}-byte archive", st.comp_size, file_size_);
  }
  if (st.comp_method == ZIP_CM_STORE && st.size != st.comp_size) {
    return make_error("damaged entry: stored entry declares {} bytes but holds {}", st.size, st.comp_size);
  }
  // 100 compressed bytes may declare at most 100 * 1032 + 1024 = 104224.
  if (st.comp_method == ZIP_CM_DEFLATE && st.size > st.comp_size * kMaxDeflateRatio + kDeflateSlack) {
    return make_error("damaged entry: {} bytes cannot inflate to the declared {}", st.comp_size, st.size);
  }
  if (st.size > limit) {
    return make_error("entry {} is too large: {} bytes declared, at most {} read for this kind of file",
                      entry_name(index), st.size, limit);
  }
  EntryHandle entry{zip_fopen_index(zip_, index, 0)};
  if (!entry.file) return Error(open_error_text(zip_get_error(zip_)));

  std::string out;
  // With 1 MiB compressed, up to 17 MiB is reserved at once; beyond that the string grows only as
  // data arrive.
  if (st.size <= st.comp_size * kTrustedRatio + (1u << 20)) out.reserve(static_cast<std::size_t>(st.size));
  char buffer[64 * 1024];
  for (;;) {
    // The loop has to run until 0 comes back, as libzip compares the CRC-32 at the end of the data
    // and reports a mismatch as a negative count.
    const zip_int64_t n = zip_fread(entry.file, buffer, sizeof buffer);
    if (n < 0) return Error(zip_error_text(zip_file_get_error(entry.file)));
    if (n == 0) break;
    // Checked before the append, so `out` never holds more than the declared size.
    if (out.size() + static_cast<std::uint64_t>(n) > st.size) {
      return make_error("damaged entry: {}: data runs past the declared {} bytes", entry_name(index), st.size);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // Catches data that end early, without a read error.
  if (out.size() != st.size) {
    return make_error("damaged entry: {} bytes read of the declared {}", out.size(), st.size);
  }
  return out;
}

Status ZipArchive::read_prefix(std::size_t index, std::size_t limit, std::string& out) const {
  // Cleared ahead of the checks, so a failed open leaves no old content behind.
  out.clear();
  if (!zip_ || index >= count_) return Error(zip_error_text(ZIP_ER_INVAL));
  EntryHandle entry{zip_fopen_index(zip_, index, 0)};
  if (!entry.file) return Error(open_error_text(zip_get_error(zip_)));
  char buffer[64 * 1024];
  while (out.size() < limit) {
    // `limit` alone bounds the output here: 100000 asks for at most 65536 bytes and, once those
    // are in, 34464.
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const zip_int64_t n = zip_fread(entry.file, buffer, want);
    if (n < 0) return Error(zip_error_text(zip_file_get_error(entry.file)));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return Status();
}

}  // namespace vantrel
