// Damaged game files under the armour model and the tank look: the fixture tank's vehicle list,
// definition, .model, .visual, .primitives and DDS textures truncated and with bytes flipped give
// a model or a look (with errors or textures left out) or an error, never a crash or a read
// outside the data (run under the sanitizers by scripts/sanitize.sh).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/armour/armour_model.h"
#include "core/armour/look_textures.h"
#include "core/armour/primitives.h"
#include "core/armour/tank_look.h"
#include "core/armour/visual.h"
#include "core/gamedata/package_index.h"
#include "tests/support/dds_writer.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::armour {
namespace {

namespace fs = std::filesystem;

TEST(ArmourRobustness, DamagedFilesGiveAModelOrAnError) {
  testing::TempDir dir;
  testing::GameInstall game(dir / "game");
  testing::add_fixture_tank(game, {.triangles = 40});
  game.write();
  const fs::path root = game.root();
  const std::string folder = "vehicles/poland/Pl21_CS_63/collision_client/";
  const std::vector<std::string> targets = {"scripts/item_defs/vehicles/poland/list.xml",
                                            "scripts/item_defs/vehicles/poland/Pl21_CS_63.xml", folder + "Hull.model",
                                            folder + "Hull.visual_processed", folder + "Hull.primitives_processed"};
  std::size_t models = 0, errors = 0;
  for (const std::string& target : targets) {
    auto original = gamedata::read_game_file(root, target);
    ASSERT_TRUE(original.ok()) << original.error().message();
    const std::string bytes = *original;
    const fs::path loose = root / "res" / target;
    fs::create_directories(loose.parent_path());
    std::vector<std::string> variants;
    const std::size_t step = std::max<std::size_t>(1, bytes.size() / 40);
    for (std::size_t cut = 0; cut < bytes.size(); cut += step) variants.push_back(bytes.substr(0, cut));
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      for (unsigned char mask : {0x01, 0x80, 0xff}) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ mask);
        variants.push_back(std::move(flipped));
      }
    }
    for (const std::string& v : variants) {
      testing::write_file(loose, v);
      auto model = build_armour_model(root, testing::kFixtureTankId);
      if (model.ok()) {
        ++models;
        EXPECT_TRUE((*model)["parts"].is_array());
        for (const Json& part : (*model)["parts"]) {
          const std::size_t vertices = part["positions"].size() / 3;
          for (const Json& i : part["indices"]) ASSERT_LT(i.get<std::uint64_t>(), vertices) << target;
        }
      } else {
        ++errors;
        EXPECT_FALSE(model.error().message().empty());
      }
      // The readers alone, on the damaged bytes as they stand.
      if (target.ends_with(".primitives_processed")) {
        if (auto table = read_section_table(v); table.ok()) {
          for (const auto& [name, span] : *table) {
            auto bytes_of = section_bytes(v, span);
            if (!bytes_of) continue;
            (void)read_vertex_section(*bytes_of);
            (void)read_index_section(*bytes_of);
          }
        }
      }
    }
    fs::remove(loose);
  }
  EXPECT_GT(models, 0u);
  EXPECT_GT(errors, 0u);
}

// Cuts at every step through the bytes, and each step's byte flipped three ways.
std::vector<std::string> damaged(const std::string& bytes, std::size_t parts) {
  std::vector<std::string> variants;
  const std::size_t step = std::max<std::size_t>(1, bytes.size() / parts);
  for (std::size_t cut = 0; cut < bytes.size(); cut += step) variants.push_back(bytes.substr(0, cut));
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    for (unsigned char mask : {0x01, 0x80, 0xff}) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ mask);
      variants.push_back(std::move(flipped));
    }
  }
  return variants;
}

// Every index within its part's vertices, every group within its indices, every texture index
// within the textures.
void expect_consistent(const Json& look, const std::string& what) {
  for (const Json& part : look["parts"]) {
    const std::size_t vertices = part["positions"].size() / 3;
    ASSERT_EQ(part["uvs"].size(), 2 * vertices) << what;
    for (const Json& i : part["indices"]) ASSERT_LT(i.get<std::uint64_t>(), vertices) << what;
    for (const Json& g : part["groups"]) {
      ASSERT_LE(g["start"].get<std::uint64_t>() + g["count"].get<std::uint64_t>(), part["indices"].size()) << what;
      if (!g["tex"].is_null()) {
        ASSERT_LT(g["tex"].get<std::uint64_t>(), look["textures"].size()) << what;
      }
    }
  }
}

TEST(ArmourRobustness, DamagedLookFilesGiveALookOrAnError) {
  testing::TempDir dir;
  testing::GameInstall game(dir / "game");
  testing::FixtureTankOptions options{.look = true};
  // Small textures, so that each damaged look decodes little.
  const std::string hull_dds = "vehicles/poland/Pl21_CS_63/textures/hull_AM.dds";
  options.texture_files = {{hull_dds, testing::dds_fourcc(16, 8, "DXT1", std::string(64, '\x35'))},
                           {testing::kTurretTexture, testing::dds_fourcc(8, 8, "DXT5", std::string(64, '\x5a'))}};
  testing::add_fixture_tank(game, options);
  game.write();
  const fs::path root = game.root();
  const std::string lod0 = "vehicles/poland/Pl21_CS_63/normal/lod0/";
  std::size_t looks = 0, with_errors = 0, failures = 0;
  for (const std::string& target :
       {lod0 + "Turret_skin.visual_processed", lod0 + "Gun_skin.primitives_processed", lod0 + "Hull_skin.model"}) {
    auto original = gamedata::read_game_file(root, target);
    ASSERT_TRUE(original.ok()) << original.error().message();
    const fs::path loose = root / "res" / target;
    for (const std::string& v : damaged(*original, 30)) {
      testing::write_file(loose, v);
      auto look = build_tank_look(root, testing::kFixtureTankId);
      if (!look.ok()) {
        ++failures;
        EXPECT_FALSE(look.error().message().empty());
        continue;
      }
      ++looks;
      if (!(*look)["errors"].empty()) ++with_errors;
      expect_consistent(*look, target);
    }
    fs::remove(loose);
  }
  EXPECT_GT(looks, 0u);
  EXPECT_GT(with_errors, 0u);
  EXPECT_EQ(failures, 0u);  // the other parts always build

  // Damaged textures: an image or none.
  for (const auto& [path, bytes] : options.texture_files) {
    std::size_t images = 0;
    for (const std::string& v : damaged(bytes, 60)) {
      if (auto url = texture_data_url(v)) {
        ++images;
        EXPECT_TRUE(url->starts_with("data:image/jpeg;base64,"));
      }
    }
    EXPECT_GT(images, 0u) << path;
  }
}

}  // namespace
}  // namespace vantrel::armour
