// Damaged input: truncated and bit-flipped packages, packed and text XML, primitives, space.bin
// arrays and catalogues give a result or an error, never a crash (this program also runs under
// AddressSanitizer and UBSan in CI).
#include "core/gamedata/game_files.h"
#include "core/gamedata/game_xml.h"
#include "core/gamedata/package_index.h"
#include "core/gamedata/packages.h"
#include "core/gamedata/primitives.h"
#include "core/gamedata/space.h"
#include "tests/support/mo_writer.h"
#include "tests/support/packed_xml_writer.h"
#include "tests/support/primitives_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace vantrel::gamedata {
namespace {

using namespace vantrel::testing;

// Copies of `bytes` truncated at `cuts` evenly spaced lengths, and `flips` copies with one byte
// changed at a random place (fixed seed).
std::vector<std::string> damaged_copies(const std::string& bytes, int cuts, int flips, unsigned seed) {
  std::vector<std::string> out;
  // Lengths run from 0 to just short of the whole: 100 bytes with 4 cuts give copies of 0, 25, 50
  // and 75 bytes. The intact input is never among the copies, so a test that needs it must read it
  // itself.
  for (int i = 0; i < cuts; ++i) out.push_back(bytes.substr(0, bytes.size() * i / cuts));
  std::mt19937 rng(seed);
  for (int i = 0; i < flips; ++i) {
    std::string copy = bytes;
    // `bytes` must not be empty, since a remainder by size 0 is undefined.
    const std::size_t at = rng() % copy.size();
    // The mask lies in 1 to 255, so the XOR always alters the byte and no flip is wasted on an
    // unchanged copy.
    copy[at] = static_cast<char>(copy[at] ^ static_cast<char>(1 + rng() % 255));
    out.push_back(std::move(copy));
  }
  return out;
}

const std::vector<ZipEntry> kEntries{
    {"spaces/alpha/space.bin", std::string(700, 's'), true},
    {"Vehicles\\A\\Hull.primitives_processed", "hull data", false},
    {"text/lc_messages/arenas.mo", std::string(2000, 'm') + "end", true},
    {"scripts/arena_defs/01.xml", "<a>1</a>", false},
};

TEST(Robustness, DamagedPackages) {
  TempDir dir;
  const auto path = dir / "a.pkg";
  const auto copies = damaged_copies(build_zip(kEntries), 64, 300, 1);
  for (const auto& bytes : copies) {
    write_file(path, bytes);
    (void)index_package_entries(path, {"primitives_processed", "bin", "mo"});
    (void)package_has_space(path, "alpha");
    auto archive = ZipArchive::open(path);
    if (!archive) continue;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
      auto data = archive->read(i);
      if (!data) {
        EXPECT_FALSE(data.error().message().empty());
        continue;
      }
      // A flip in a name may leave an entry that matches nothing here, and it is then not
      // compared. Under a known name the bytes must be exact: damaged content has to come back as
      // an error, not as altered data.
      for (const auto& e : kEntries) {
        if (archive->entry_name(i) == e.name) {
          EXPECT_EQ(*data, e.data) << "entry " << e.name;
        }
      }
    }
    std::size_t position = 0;
    // Ends only when the search reports nothing more, so a position that failed to advance on a
    // damaged archive would hang the test.
    while (next_space_file_name(*archive, position, "alpha")) {
    }
  }
}

TEST(Robustness, DamagedPackagesThroughTheIndex) {
  TempDir dir;
  const auto copies = damaged_copies(build_zip(kEntries), 16, 48, 2);
  int n = 0;
  for (const auto& bytes : copies) {
    // Every copy gets a folder of its own, game0 to game63, so nothing left by an earlier copy can
    // answer for a later one.
    const auto game = dir / ("game" + std::to_string(n++));
    write_file(game / "res/packages/a.pkg", bytes);
    auto index = load_package_index(game);
    // One unreadable package must not fail the whole index; the first copy is an empty file.
    ASSERT_TRUE(index.ok());
    for (const auto& [key, package] : (*index)->entries()) (void)read_game_file(game, key);
    (void)read_game_resource(game, "text/lc_messages/arenas.mo");
  }
}

TEST(Robustness, DeclaredSizesAreCheckedBeforeReading) {
  TempDir dir;
  std::string zip = build_zip({{"stored.bin", "0123456789", false}, {"packed.bin", std::string(100, 'z'), true}});
  // Raise the uncompressed size in both headers of both entries.
  const std::uint32_t huge = 0xFFFFFFF0u;
  for (const char* magic : {"PK\x03\x04", "PK\x01\x02"}) {
    // The uncompressed size sits 22 bytes into a local file header and 24 into a central directory
    // header, which has an extra two-byte version field before it.
    const std::size_t field = std::string(magic) == "PK\x03\x04" ? 22 : 24;
    for (auto at = zip.find(magic); at != std::string::npos; at = zip.find(magic, at + 4)) {
      std::memcpy(zip.data() + at + field, &huge, 4);
    }
  }
  write_file(dir / "a.pkg", zip);
  auto archive = ZipArchive::open(dir / "a.pkg");
  // Opening must still succeed, so that the refusal comes from read(): the headers now claim
  // almost 4 GiB for entries of 10 and 100 bytes.
  ASSERT_TRUE(archive.ok());
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto data = archive->read(i);
    ASSERT_FALSE(data.ok());
    EXPECT_TRUE(data.error().message().starts_with("damaged entry")) << data.error().message();
  }
}

TEST(Robustness, DamagedPackedXml) {
  PackedElement leaf;
  leaf.own = packed_string("leaf");
  leaf.children.push_back({"f", packed_floats({1, 2, 3})});
  leaf.children.push_back({"i", packed_int(-5, 8)});
  PackedElement root;
  for (int i = 0; i < 6; ++i) {
    root.children.push_back({"child" + std::to_string(i), packed_element(leaf)});
    root.children.push_back({"b" + std::to_string(i), packed_bool(i % 2 == 0)});
  }
  const auto copies = damaged_copies(build_packed_xml(root), 64, 400, 3);
  int parsed = 0;
  for (const auto& bytes : copies) {
    if (parse_game_xml(bytes).ok()) ++parsed;
  }
  // Some flips land in values and leave the structure readable. Without this check the test would
  // also pass if the parser refused every copy outright.
  EXPECT_GT(parsed, 0);
}

TEST(Robustness, DamagedTextXml) {
  const std::string text =
      "<?xml version=\"1.0\"?><list.xml><T-34><id>1</id><tags>medium</tags></T-34>"
      "<KV-1 a=\"b\"><id>2</id><x/></KV-1><!-- c --></list.xml>";
  for (const auto& bytes : damaged_copies(text, 32, 300, 4)) (void)parse_game_xml(bytes);
}

TEST(Robustness, DamagedPrimitives) {
  const std::string file = build_primitives(
      {{"hull.vertices", vertex_section("xyznuv", 4, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}}, 24)},
       {"hull.indices", index_section("list", {0, 1, 2, 1, 2, 3}, 1)},
       {"bpvt.vertices", vertex_section("x", 2, {{1, 2, 3}, {4, 5, 6}}, 32, "set3/xyznuvtbpc")}});
  // The intact file has to read first, otherwise the damaged copies might exercise nothing but
  // early refusals.
  ASSERT_TRUE(read_vertex_positions(file, "hull.vertices").ok());
  for (const auto& bytes : damaged_copies(file, 64, 400, 5)) {
    (void)read_primitives_sections(bytes);
    (void)read_vertex_positions(bytes, "hull.vertices");
    (void)read_vertex_positions(bytes, "bpvt.vertices");
    (void)read_triangle_indices(bytes, "hull.indices");
  }
}

TEST(Robustness, DamagedSpaceArraysAndCatalogues) {
  std::mt19937 rng(6);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(rng() % 600, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    if (i % 3 == 0 && bytes.size() >= 8) {  // plausible headers with random sizes
      // Elements of 232 to 247 bytes, 0 to 3 of them: 3 of 240 need 720 bytes, more than the 599 a
      // buffer can hold, while a single one often fits. Both full reads and overruns get tried.
      const std::uint32_t elem = 232 + rng() % 16, count = rng() % 4;
      std::memcpy(bytes.data(), &elem, 4);
      std::memcpy(bytes.data() + 4, &count, 4);
    }
    ByteReader reader(bytes);
    // Each successful read has to move the reader on, or this loop would not end.
    while (!reader.at_end() && read_sized_array(reader).ok()) {
    }
    (void)read_water_section(bytes, rng() % 700);
  }
  const std::string mo = build_mo({{"a", "A"}, {"bb", "BB"}, {"ccc", "CCC"}});
  for (const auto& bytes : damaged_copies(mo, 32, 300, 7)) (void)parse_mo_catalogue(bytes);
}

}  // namespace
}  // namespace vantrel::gamedata
