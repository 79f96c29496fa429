// Package entries with a limit per kind: an entry declared over its kind's limit is refused before
// anything is inflated, one declared small that inflates past it stops at the declared size, and a
// real one is read. Each error names the entry, and a read never costs more than twice the limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/zip.h"
#include "tests/support/replay_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

using testing::le16;
using testing::le32;
using testing::TempDir;
namespace fs = std::filesystem;

// The parentheses in the limits matter little here, but the type does: every size below is a
// 64-bit product, so 256 * kMiB and its doubled value cannot overflow an int.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A raw DEFLATE stream of `size` zero bytes, made without holding them, and their CRC-32.
std::string deflated_zeros(std::uint64_t size, std::uint32_t& crc) {
  // Zeroed allocator fields make zlib use its own malloc and free. Window bits of -15 ask for a
  // bare stream without zlib header or trailer, which is the form a zip entry holds.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::vector<unsigned char> zeros(4 * kMiB, 0);
  std::vector<unsigned char> buffer(256 * 1024);
  std::string out;
  crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::uint64_t left = size;
  // The body runs at least once, so a size of 0 still gets its Z_FINISH call and yields a
  // complete, empty stream. With 5 MiB the first pass feeds 4 MiB with Z_NO_FLUSH and the second
  // feeds 1 MiB with Z_FINISH.
  do {
    const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    crc = static_cast<std::uint32_t>(crc32(crc, zeros.data(), n));
    left -= n;
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer means deflate may still hold output, so it is called again with
    // the same flush value. Space left over means this chunk is consumed and, under Z_FINISH, that
    // the stream has ended.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return out;
}

// A package of one deflated entry whose content is `real` zero bytes and whose headers declare
// `declared` bytes.
void write_package(const fs::path& file, const std::string& name, std::uint64_t real, std::uint64_t declared) {
  std::uint32_t crc = 0;
  const std::string data = deflated_zeros(real, crc);
  // The checksum and compressed size describe the real stream; only the uncompressed size comes
  // from `declared`, so it can differ from what inflates. Local header and central directory share
  // these bytes and therefore agree with each other.
  const auto sizes =
      le32(crc) + le32(static_cast<std::uint32_t>(data.size())) + le32(static_cast<std::uint32_t>(declared));
  const std::string name_length = le16(static_cast<std::uint16_t>(name.size()));
  // Local header, with flags 0 so the sizes stand here and not in a descriptor after the data, and
  // method 8 for deflate. The date 0x21 is month 1 shifted left by 5 plus day 1, the earliest
  // valid zip date.
  std::string zip = le32(0x04034b50) + le16(20) + le16(0) + le16(8) + le16(0) + le16(0x21) + sizes + name_length +
                    le16(0) + name + data;
  // The last zero before the name is the offset of the local header, which is right only because
  // the single entry starts the file.
  const std::string central = le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(8) + le16(0) + le16(0x21) +
                              sizes + name_length + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + name;
  // Taken before the directory is appended, because the end record must give the offset where the
  // directory begins.
  const auto central_at = static_cast<std::uint32_t>(zip.size());
  zip += central;
  zip += le32(0x06054b50) + le16(0) + le16(0) + le16(1) + le16(1) + le32(static_cast<std::uint32_t>(central.size())) +
         le32(central_at) + le16(0);
  testing::write_file(file, zip);
}

// The process's peak resident size so far, in bytes.
std::uint64_t peak_rss() {
  // Linux reports ru_maxrss in KiB, hence the factor. The value is a high-water mark that does not
  // fall when memory is freed, so the difference of two readings shows only growth past the
  // earlier peak.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(PackageEntryLimits, EachKindRefusesWhatIsOverItsLimitAndNamesTheEntry) {
  struct Kind {
    std::string name;
    std::uint64_t limit;
  };
  const std::vector<Kind> kinds = {
      {"spaces/01_karelia/space.bin", 256 * kMiB},
      {"content/Buildings/house/normal/lod0/house.primitives_processed", 128 * kMiB},
      {"spaces/01_karelia/0000ffff.cdata_processed", 64 * kMiB},
      {"spaces/01_karelia/mmap.dds", 128 * kMiB},
      {"vehicles/germany/G04_PzVI_Tiger_I/collision_client/Hull.primitives", 128 * kMiB},
      {"scripts/item_defs/vehicles/germany/G04_PzVI_Tiger_I.xml", 32 * kMiB},
      {"vehicles/germany/G04_PzVI_Tiger_I/normal/lod0/Hull.model", 16 * kMiB},
      {"vehicles/germany/G04_PzVI_Tiger_I/normal/lod0/Hull.visual_processed", 16 * kMiB},
      {"gui/maps/icons/map/stats/01_karelia.png", 64 * kMiB},
  };
  TempDir dir;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(package_entry_limit(kind.name), kind.limit);
    struct Case {
      const char* what;
      std::uint64_t real, declared;
      bool reads;
    };
    // For space.bin the first case declares 257 MiB and can be refused from the header. The second
    // inflates to the same 257 MiB but declares 1 MiB, so only counting during inflation can stop
    // it. The last case shows that the limit itself is still allowed.
    const std::vector<Case> cases = {
        {"declared over the limit", kind.limit + kMiB, kind.limit + kMiB, false},
        {"declared small, inflating past the limit", kind.limit + kMiB, kMiB, false},
        {"a real size", 300 * 1024, 300 * 1024, true},
        {"exactly the limit", kind.limit, kind.limit, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const fs::path file = dir / "test.pkg";
      write_package(file, kind.name, c.real, c.declared);
      auto archive = ZipArchive::open(file);
      ASSERT_TRUE(archive.ok()) << archive.error().to_string();
      // Read after the package is written and opened, so the buffers used to build it are already
      // part of the baseline. As the peak cannot fall, the unsigned subtraction below cannot wrap.
      const std::uint64_t before = peak_rss();
      auto bytes = archive->read(0);
      const std::uint64_t grew = peak_rss() - before;
      EXPECT_LT(grew, 2 * kind.limit) << "peak memory of the read";
      if (c.reads) {
        ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
        EXPECT_EQ(bytes->size(), c.real);
      } else {
        ASSERT_FALSE(bytes.ok());
        EXPECT_NE(bytes.error().to_string().find(kind.name), std::string::npos) << bytes.error().to_string();
      }
    }
  }
}

// A name that fits none of the kinds gets 64 MiB, and a limit passed to read() takes the place of
// the one chosen by name.
TEST(PackageEntryLimits, AnyOtherEntryAndACallersOwnLimit) {
  EXPECT_EQ(package_entry_limit("readme.txt"), 64 * kMiB);
  EXPECT_EQ(package_entry_limit("SPACES/X/SPACE.BIN"), 256 * kMiB) << "names compared in any letter case";
  TempDir dir;
  write_package(dir / "a.pkg", "text/notes.txt", 2 * kMiB, 2 * kMiB);
  auto archive = ZipArchive::open(dir / "a.pkg");
  ASSERT_TRUE(archive.ok());
  EXPECT_TRUE(archive->read(0).ok());
  // The same 2 MiB entry that was just read is refused at 1 MiB, so the limit belongs to the call
  // and not to the open archive.
  auto limited = archive->read(0, kMiB);
  ASSERT_FALSE(limited.ok());
  EXPECT_NE(limited.error().to_string().find("text/notes.txt is too large"), std::string::npos)
      << limited.error().to_string();
}

}  // namespace
}  // namespace vantrel
