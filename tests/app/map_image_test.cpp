// map_image through vantrel-invoke on a fresh HOME: the replays folder inside a generated game
// folder (m1's minimap, terrain and scenery), m1's bounds in arenas.json; the composed picture
// with its sidecar, the cached answers and the plain minimap when nothing can be composed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <filesystem>

#include "core/util/base64.h"
#include "core/util/json.h"
#include "tests/support/invoke.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/map_picture_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::TempDir;

// Checks map_image by decoding the data URL it answers and comparing the bytes with the files in
// the maps folder. A test first writes a game folder, then makes it known through the replay_dir
// setting; clearing that setting later takes the game away but leaves the cached files, which
// separates an answer from the cache from a newly made one. The digest is computed here
// independently, to be held against the one in the sidecar.
std::string sha256_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

class MapImageCommand : public ::testing::Test {
 protected:
  fs::path game() const { return dir.path() / "World_of_Tanks"; }
  fs::path maps() const { return home.path() / ".local/share/Vantrel/maps"; }
  Outcome invoke(std::vector<std::string> args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  // The terrain flag decides which path a test takes: with it a picture can be composed, without
  // it only the minimap is left. The game stays unknown to the command until set_replay_dir is
  // called.
  void write_game(bool terrain) {
    testing::MapPictureGame spec;
    spec.minimap = testing::solid_rgba_dds(256, 256, 120, 140, 90, 255);
    spec.terrain = terrain;
    // The sidecar is expected to hold only the dotted number, without the "v." before it and the
    // "#1234" after it.
    spec.version_xml = "<version.xml><version> v.1.24.1.0 #1234</version></version.xml>";
    testing::write_map_picture_game(game(), spec);
    fs::create_directories(game() / "replays");
    testing::write_file(home.path() / ".local/share/Vantrel/game/arenas.json",
                        R"({"m1":{"bounds":[-500,-500,500,500]}})");
  }
  // An empty value unsets the folder.
  void set_replay_dir(const std::string& value) {
    Outcome saved = invoke({"save_settings", Json{{"values", {{"replay_dir", value}}}}.dump()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  // The answer for a map: the data URL, or "null".
  std::string answer(const std::string& map) {
    // Parsing without exceptions gives a discarded value for bad JSON. That is neither a string
    // nor null, so the raw output comes back with a marker and shows up in the failed comparison.
    Outcome r = invoke({"map_image", Json{{"map", map}}.dump()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Json reply = Json::parse(r.out, nullptr, false);
    if (reply.is_string()) return reply.get<std::string>();
    return reply.is_null() ? "null" : "(not a reply) " + r.out;
  }
  // A wrong prefix or bad Base64 gives a marked text instead of stopping, so the caller's
  // comparison fails and prints what arrived.
  static std::string payload(const std::string& url, const std::string& prefix) {
    if (url.substr(0, prefix.size()) != prefix) return "(another kind) " + url.substr(0, 40);
    auto bytes = base64_decode(url.substr(prefix.size()));
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(not base64)";
  }
  TempDir home, io, dir;
};

TEST_F(MapImageCommand, ComposesOnceWithItsSidecarThenAnswersFromTheFile) {
  write_game(true);
  set_replay_dir((game() / "replays").string());
  const std::string first = answer("m1");
  const std::string jpeg = payload(first, "data:image/jpeg;base64,");
  auto picture = testing::read_jpeg(jpeg);
  // Must be fatal, as the picture is dereferenced next.
  ASSERT_TRUE(picture) << jpeg.substr(0, 60);
  EXPECT_EQ(picture->width, 2048u);
  EXPECT_EQ(picture->height, 2048u);

  ASSERT_TRUE(fs::exists(maps() / "m1.hd4-2048.jpg"));
  EXPECT_EQ(testing::read_file(maps() / "m1.hd4-2048.jpg"), jpeg);
  const std::string text = testing::read_file(maps() / "m1.hd4-2048.json");
  const Json sidecar = Json::parse(text);
  EXPECT_EQ(sidecar.dump(), text);  // compact, keys in byte order
  // The digest covers the decoded JPEG bytes, not the data URL.
  EXPECT_EQ(sidecar["sha256"], sha256_of(jpeg));
  EXPECT_TRUE(sidecar["made"].get<std::string>().ends_with("+00:00")) << sidecar["made"];
  EXPECT_EQ(sidecar["client_version"], "1.24.1.0");
  EXPECT_EQ(sidecar["px"], 2048);
  EXPECT_EQ(sidecar["recipe"], 4);
  EXPECT_EQ(sidecar["map"], "m1");
  EXPECT_EQ(sidecar["format"], "jpeg");
  // arenas.json holds whole numbers, but the sidecar writes them as floating point, hence the
  // ".0".
  EXPECT_EQ(sidecar["arena_bounds"].dump(), "[-500.0,-500.0,500.0,500.0]");
  EXPECT_EQ(sidecar["layers"].size(), 3u);
  EXPECT_FALSE(fs::exists(maps() / "m1.png"));

  // With the replays folder unset the same answer comes from the file, and the file is what is
  // served: nothing is composed again.
  set_replay_dir("");
  EXPECT_EQ(answer("m1"), first);
  set_replay_dir((game() / "replays").string());
  // These bytes are no JPEG and no longer match the sidecar's digest, yet they are served as they
  // stand even with the game available again.
  testing::write_file(maps() / "m1.hd4-2048.jpg", "SERVED");
  EXPECT_EQ(payload(answer("m1"), "data:image/jpeg;base64,"), "SERVED");
}

TEST_F(MapImageCommand, WithoutTerrainThePlainMinimapThenCachedFiles) {
  write_game(false);
  set_replay_dir((game() / "replays").string());
  const std::string png = payload(answer("m1"), "data:image/png;base64,");
  // The eight bytes of the PNG signature.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(testing::read_file(maps() / "m1.png"), png);
  EXPECT_FALSE(fs::exists(maps() / "m1.hd4-2048.jpg"));
  EXPECT_FALSE(fs::exists(maps() / "m1.hd4-2048.json"));

  // With no game to read, only files in the maps folder can answer. They are removed one at a time
  // to show the order: PNG, then WebP, then null.
  set_replay_dir("");
  testing::write_file(maps() / "m1.webp", "RIFF....WEBP");
  EXPECT_EQ(payload(answer("m1"), "data:image/png;base64,"), png);  // m1.png wins
  fs::remove(maps() / "m1.png");
  EXPECT_EQ(payload(answer("m1"), "data:image/webp;base64,"), "RIFF....WEBP");
  fs::remove(maps() / "m1.webp");
  EXPECT_EQ(answer("m1"), "null");
  // No file was ever written for m2.
  EXPECT_EQ(answer("m2"), "null");
}

TEST_F(MapImageCommand, NamesThatAreNoFileNameAnswerNull) {
  write_game(true);
  set_replay_dir((game() / "replays").string());
  // A name that cannot be a file name is not an error: answer also expects exit code 0 here.
  for (const char* name : {"..", "a\\b", "a/b"}) EXPECT_EQ(answer(name), "null") << name;
  // The game was set and could be composed from, so a missing folder shows that the names were
  // turned away before anything was written.
  EXPECT_FALSE(fs::exists(maps()));
  // Leaving the key out altogether does fail, unlike a bad name.
  Outcome missing = invoke({"map_image", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
}

}  // namespace
}  // namespace vantrel
