// The map scenery commands run through vantrel-invoke on a fresh HOME, the replays folder inside
// a generated game folder and the map's bounds in the game data's arenas.json.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/util/json.h"
#include "tests/support/gzip.h"
#include "tests/support/invoke.h"
#include "tests/support/space_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_line;
using testing::gunzip;
using testing::Outcome;
using testing::TempDir;

// A reader of the blob as the 3D view reads it.
struct Blob {
  // A vertex takes three floats, while indices are counted singly, three to a triangle.
  struct Mesh {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
  };
  // The mesh number points into meshes and is not range-checked here. The last three floats of t
  // are the position, with x at t[9] and z at t[11].
  struct Instance {
    std::uint32_t mesh;
    std::array<float, 12> t;
  };
  std::vector<Mesh> meshes;
  std::vector<Instance> instances;
  // Stays false after any early return, when meshes and instances may be partly filled, so tests
  // must check it before they look at either.
  bool ok = false;

  // Reads front to back: the four-byte tag, the mesh count, then for each mesh its two counts,
  // vertices and indices, and last the instance count with 52 bytes per instance (a 4-byte mesh
  // number and 12 floats).
  explicit Blob(const std::string& b) {
    std::size_t at = 0;
    // Fails without moving on when fewer than four bytes are left. The memcpy is there because the
    // position need not be aligned for a direct read.
    auto u32 = [&](std::uint32_t& v) {
      if (at + 4 > b.size()) return false;
      std::memcpy(&v, b.data() + at, 4);
      at += 4;
      return true;
    };
    auto floats = [&](std::size_t n, float* out) {
      if (at + 4 * n > b.size()) return false;
      std::memcpy(out, b.data() + at, 4 * n);
      at += 4 * n;
      return true;
    };
    // Twelve bytes is the smallest blob: the tag and two counts of zero.
    if (b.size() < 12 || b.substr(0, 4) != "VRG1") return;
    at = 4;
    std::uint32_t n = 0;
    if (!u32(n)) return;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t v = 0, k = 0;
      if (!u32(v) || !u32(k)) return;
      Mesh m;
      m.vertices.resize(std::size_t{v} * 3);
      m.indices.resize(k);
      if (!floats(m.vertices.size(), m.vertices.data())) return;
      for (auto& idx : m.indices)
        if (!u32(idx)) return;
      meshes.push_back(std::move(m));
    }
    if (!u32(n)) return;
    for (std::uint32_t i = 0; i < n; ++i) {
      Instance inst{};
      if (!u32(inst.mesh) || !floats(12, inst.t.data())) return;
      instances.push_back(inst);
    }
    // Bytes left over after the last instance count as a fault too.
    ok = at == b.size();
  }
};

// The error line of standard error (events, when any, come before it as JSON lines).
class MapGeometryCommands : public ::testing::Test {
 protected:
  // Only the game folder is made here. The settings stay empty until use_game, which lets a test
  // ask for the refusal that comes before it.
  void SetUp() override {
    testing::write_scenery_game(game());
    fs::create_directories(game() / "replays");
  }
  fs::path game() const { return dir / "World_of_Tanks"; }
  fs::path mapgeo() const { return home.path() / ".local/share/Vantrel/game/mapgeo"; }
  Outcome invoke(std::vector<std::string> args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  // A failed ASSERT in here ends only this helper, and the calling test runs on.
  void use_game() {
    Outcome saved = invoke({"save_settings", Json{{"values", {{"replay_dir", (game() / "replays").string()}}}}.dump()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    testing::write_file(home.path() / ".local/share/Vantrel/game/arenas.json",
                        R"({"m1":{"bounds":[-100,-100,100,100]}})");
  }
  TempDir home, io, dir;
};

TEST_F(MapGeometryCommands, TheBlobIsBuiltCachedAndServedWithoutTheModels) {
  use_game();
  Outcome first = invoke({"map_geometry", R"({"map":"m1"})"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const Blob blob(gunzip(first.out));
  ASSERT_TRUE(blob.ok);
  ASSERT_EQ(blob.meshes.size(), 2u);
  // 24 floats are 8 corners of 3, and 36 indices are 12 triangles.
  EXPECT_EQ(blob.meshes[0].vertices.size(), 24u);
  EXPECT_EQ(blob.meshes[0].indices.size(), 36u);
  EXPECT_FLOAT_EQ(blob.meshes[1].vertices[3 * 7], 20.0f);  // the wall's far corner
  // The wall at x 300 is outside the arena's bounds and their 120 m margin.
  ASSERT_EQ(blob.instances.size(), 3u);
  EXPECT_EQ(blob.instances[1].mesh, 0u);
  EXPECT_FLOAT_EQ(blob.instances[1].t[0], 2.0f);
  EXPECT_FLOAT_EQ(blob.instances[1].t[9], 50.0f);
  EXPECT_FLOAT_EQ(blob.instances[1].t[11], -60.0f);  // z written negated
  // The negated z shows in the matrix part as well: the scale is 2 at t[0] and -2 here.
  EXPECT_FLOAT_EQ(blob.instances[1].t[8], -2.0f);
  EXPECT_EQ(blob.instances[2].mesh, 1u);
  EXPECT_FLOAT_EQ(blob.instances[2].t[11], 20.0f);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(mapgeo())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.starts_with("m1.v1.") && name.ends_with(".vrg")) << name;
  // The cache holds the compressed bytes exactly as they are served.
  EXPECT_EQ(testing::read_file(files[0]), first.out);

  // Without these packages the models cannot be read again, so an equal second answer has to come
  // from the cached file.
  fs::remove(game() / "res" / "packages" / "models_a.pkg");
  fs::remove(game() / "res" / "packages" / "models_b.pkg");
  Outcome second = invoke({"map_geometry", R"({"map":"m1"})"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
}

TEST_F(MapGeometryCommands, RefusalsAndTheirMessages) {
  Outcome no_folder = invoke({"map_geometry", R"({"map":"m1"})"});
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_EQ(error_line(no_folder), "Set your replays folder in Settings first (the game folder is found from it).");
  Outcome no_folder_report = invoke({"map_geometry_diagnostics", R"({"map":null})"});
  EXPECT_EQ(no_folder_report.exit_code, 1);
  EXPECT_EQ(error_line(no_folder_report), error_line(no_folder));

  use_game();
  Outcome bad = invoke({"map_geometry", R"({"map":".."})"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(error_line(bad), "bad map name ..");
  // The name is refused before the cache folder is created.
  EXPECT_FALSE(fs::exists(mapgeo()));
  // "zz" is acceptable as a name, so it gets as far as the search in the packages.
  Outcome missing = invoke({"map_geometry", R"({"map":"zz"})"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(error_line(missing), "no spaces/zz/space.bin in the game packages");
}

TEST_F(MapGeometryCommands, TheGeometryTestReport) {
  use_game();
  // No battles stored: the default map, which the fixture holds.
  Outcome r = invoke({"map_geometry_diagnostics", R"({"map":null})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json report = Json::parse(r.out);
  EXPECT_EQ(report["ok"], true) << r.out;
  EXPECT_EQ(report["map"], "05_prohorovka");
  EXPECT_EQ(report["meshes"], 2);
  // One more than for m1 above. use_game gives bounds to m1 alone, where the wall at x 300 lies
  // past 100 + 120 = 220 and is dropped.
  EXPECT_EQ(report["instances"], 4);
  EXPECT_EQ(report["triangles"], 24);
  // Timings differ from run to run, so only their presence and type are checked.
  EXPECT_TRUE(report.contains("index_ms"));
  EXPECT_TRUE(report["ms"].is_number_unsigned());

  Outcome failed = invoke({"map_geometry_diagnostics", R"({"map":"zz"})"});
  // The report treats a map that cannot be built as a result: exit code 0 with the error inside,
  // where map_geometry exits with 1 for the same name.
  ASSERT_EQ(failed.exit_code, 0) << failed.err;
  Json f = Json::parse(failed.out);
  // The time is copied from the reply because it cannot be predicted. Comparing whole objects also
  // rules out extra keys.
  EXPECT_EQ(
      f,
      (Json{{"ok", false}, {"map", "zz"}, {"error", "no spaces/zz/space.bin in the game packages"}, {"ms", f["ms"]}}));
  EXPECT_FALSE(fs::exists(mapgeo()));  // the test writes nothing
}

}  // namespace
}  // namespace vantrel
