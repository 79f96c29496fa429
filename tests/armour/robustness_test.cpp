// Damaged game files under the armour model: the fixture tank's vehicle list, definition, .model,
// .visual and .primitives truncated and with bytes flipped give a model or an error, never a
// crash or a read outside the data (run under the sanitizers by scripts/sanitize.sh).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/armour/armour_model.h"
#include "core/armour/primitives.h"
#include "core/armour/visual.h"
#include "core/gamedata/package_index.h"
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

}  // namespace
}  // namespace vantrel::armour
