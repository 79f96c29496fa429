#include "core/analytics/map_meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "tests/support/stats_fixture.h"

namespace vantrel::analytics {
namespace {

using Clock = std::chrono::steady_clock;

// A private data folder whose game folder holds the arenas a test writes.
class MapMeta : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("APPDATA", data_.str().c_str(), 1); }
  void TearDown() override { ::unsetenv("APPDATA"); }

  std::filesystem::path game_file(const std::string& name) { return data_.path() / "Vantrel" / "game" / name; }
  // Writes the file with a modification time of its own, so that every rewrite reads as a change.
  void write(const std::string& name, const std::string& text) {
    static int stamp = 0;
    testing::write_file(game_file(name), text);
    std::filesystem::last_write_time(game_file(name),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++stamp));
  }
  void arenas(const std::string& text) { write("arenas.json", text); }
  void map_row(const std::string& name, db::Value min_x, db::Value max_x, db::Value min_z, db::Value max_z) {
    auto r = store_.conn().execute("INSERT OR REPLACE INTO map_bounds VALUES(?1,?2,?3,?4,?5)",
                                   {name, min_x, max_x, min_z, max_z});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  std::optional<MapBounds> bounds(const std::string& map) { return lookup_map_bounds(store_.conn(), map); }

  testing::TempDir data_;
  testing::StatsDb store_;
};

TEST_F(MapMeta, BoundsFromTheArenaEntryAsStored) {
  arenas(R"({"a":{"bounds":[-400,-300,400,500]},"three":{"bounds":[-400,-300,400]},)"
         R"("five":{"bounds":[-400,-300,400,500,1]},"text":{"bounds":["x",-400,-300,400,500]},)"
         R"("reals":{"bounds":[-10.5,-20.25,100,50]},"plain":{"size":3}})");
  // The table holds the same maps with other figures: the arena entry wins when it is usable.
  for (const char* m : {"a", "three", "five", "text"}) map_row(m, -620, 410, -380, 390);

  EXPECT_EQ(bounds("a"), (MapBounds{-400, -300, 800}));
  EXPECT_EQ(bounds("text"), (MapBounds{-400, -300, 800}));
  EXPECT_EQ(bounds("reals"), (MapBounds{-10.5, -20.25, 110.5}));
  // Three or five numbers are no usable entry: the table's widened box.
  EXPECT_EQ(bounds("three"), (MapBounds{-650, -550, 1100}));
  EXPECT_EQ(bounds("five"), (MapBounds{-650, -550, 1100}));
  // An entry without "bounds" is not part of the table at all.
  EXPECT_FALSE(arena_bounds_table()->contains("plain"));
  EXPECT_EQ(arena_bounds_table()->size(), 5u);
  EXPECT_EQ(bounds("plain"), std::nullopt);
}

TEST_F(MapMeta, BoundsFromTheTableWidenedToFiftyMetres) {
  struct Case {
    const char* map;
    db::Value min_x, max_x, min_z, max_z;
    std::optional<MapBounds> want;
  };
  const Case cases[] = {
      {"inside", -312.4, 288, -100, 431, MapBounds{-500, -500, 1000}},
      {"wide", -620, 410, -380, 390, MapBounds{-650, -550, 1100}},
      {"tall", -100, 100, -700, 600, MapBounds{-650, -700, 1300}},
      {"edge", -500, 500, -500, 500, MapBounds{-500, -500, 1000}},
      {"just_over", -500, 500.5, -500, 500, MapBounds{-500, -525, 1050}},
      {"integers", std::int64_t{-900}, std::int64_t{900}, std::int64_t{0}, std::int64_t{100}, MapBounds{-900, -850, 1800}},
      {"null_column", -100, 100, nullptr, 100, std::nullopt},
      {"text_column", -100, 100, "west", 100, std::nullopt},
  };
  for (const auto& c : cases) map_row(c.map, c.min_x, c.max_x, c.min_z, c.max_z);
  for (const auto& c : cases) EXPECT_EQ(bounds(c.map), c.want) << c.map;
  EXPECT_EQ(bounds("unknown"), std::nullopt);
  // The table is matched on the name as given, not on a shortened arena key.
  map_row("m_x", -620, 410, -380, 390);
  EXPECT_EQ(bounds("m_x_y"), std::nullopt);
  // A broken database gives no bounds, not a failure.
  ASSERT_TRUE(store_.conn().execute("DROP TABLE map_bounds").ok());
  EXPECT_EQ(bounds("wide"), std::nullopt);
}

TEST_F(MapMeta, ArenaKeyResolution) {
  arenas(R"({"a_b":{"bounds":[]},"a_b_c":{"bounds":[]},"x":{"bounds":[]},"p_":{"bounds":[]},"k":{"bounds":[]}})");
  const std::pair<const char*, const char*> cases[] = {
      {"a_b_c_d", "a_b_c"}, {"a_b_x_y", "a_b"}, {"a_b", "a_b"},   {"a_bc", "a_bc"}, {"x_y", "x_y"},
      {"x", "x"},           {"p__q", "p_"},     {"k__b", "k__b"}, {"", ""},         {"A_b_c", "A_b_c"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(arena_bounds(name), key) << name;
  // The longer prefix is tried first: with only a_b present, a_b_c_d resolves to it.
  arenas(R"({"a_b":{"bounds":[]}})");
  EXPECT_EQ(arena_bounds_table(Clock::now() + std::chrono::hours(1))->size(), 1u);
  EXPECT_EQ(arena_bounds("a_b_c_d"), "a_b");
}

TEST_F(MapMeta, DescriptionOfAKnownMap) {
  arenas(R"({"05_prohorovka":{"bounds":[-500,-500,500,500],"gameplay":{)"
         R"("ctf":{"teamBasePositions":[[[1,2]],[[3,4]]],"teamSpawnPoints":[[[5,6]]],"controlPoint":null},)"
         R"("domination":{"teamBasePositions":[],"controlPoint":[7,8]}}}})");
  write("map_names.json", R"({"05_prohorovka":"Prokhorovka"})");

  Json ctf = map_meta(store_.conn(), "05_prohorovka_night");
  EXPECT_EQ(ctf, Json::parse(R"({"arena_bounds":[-500,-500,500,500],"bases":[[[1,2]],[[3,4]]],)"
                             R"("bounds":[-500.0,-500.0,1000.0],"control_point":null,"geometry":"05_prohorovka",)"
                             R"("image":null,"name":"Prokhorovka","spawns":[[[5,6]]]})"));
  Json dom = map_meta(store_.conn(), "05_prohorovka", std::string("domination"));
  EXPECT_EQ(dom["bases"], Json::array());
  EXPECT_EQ(dom["control_point"], Json::parse("[7,8]"));
  EXPECT_TRUE(dom["spawns"].is_null());
  // A gameplay the arena does not list takes the "ctf" features.
  EXPECT_EQ(map_meta(store_.conn(), "05_prohorovka", std::string("assault"))["spawns"], ctf["spawns"]);
}

TEST_F(MapMeta, DescriptionOfAnUnknownMapAndOfEntriesWithoutFeatures) {
  arenas(R"({"noctf":{"bounds":[0,0,10,10],"gameplay":{"assault":{"controlPoint":[1,1]}}},)"
         R"("flat":{"bounds":[0,0,10,10],"gameplay":[1]}})");
  Json unknown = map_meta(store_.conn(), "99_nowhere");
  EXPECT_EQ(unknown.size(), 8u);
  for (const char* key : {"bounds", "arena_bounds", "bases", "spawns", "control_point", "image", "name"})
    EXPECT_TRUE(unknown[key].is_null()) << key;
  EXPECT_EQ(unknown["geometry"], "99_nowhere");

  for (const char* map : {"noctf", "flat"}) {
    Json meta = map_meta(store_.conn(), map);
    EXPECT_EQ(meta["arena_bounds"], Json::parse("[0,0,10,10]")) << map;
    for (const char* key : {"bases", "spawns", "control_point"}) EXPECT_TRUE(meta[key].is_null()) << map << key;
  }

  // Only the table knows the map: bounds without arena bounds.
  map_row("99_nowhere", -620, 410, -380, 390);
  EXPECT_EQ(map_meta(store_.conn(), "99_nowhere")["bounds"], Json::parse("[-650.0,-550.0,1100.0]"));
}

TEST_F(MapMeta, UnusableArenaFilesGiveAnEmptyTable) {
  auto t = Clock::now() + std::chrono::hours(2);
  for (const char* text : {"", "[1,2]", "{\"a\":{\"bounds\":[]}} x", "{not json", "null"}) {
    arenas(R"({"a":{"bounds":[]}})");
    t += std::chrono::seconds(10);
    EXPECT_EQ(arena_bounds_table(t)->size(), 1u);
    arenas(text);
    t += std::chrono::seconds(10);
    EXPECT_TRUE(arena_bounds_table(t)->empty()) << text;
  }
}

TEST_F(MapMeta, FileIsLookedAtAtMostOnceEveryFiveSeconds) {
  const auto t0 = Clock::now() + std::chrono::hours(3);
  arenas(R"({"a":{"bounds":[0,0,1,1]}})");
  auto first = arena_bounds_table(t0);
  ASSERT_TRUE(first->contains("a"));

  arenas(R"({"b":{"bounds":[0,0,1,1]}})");
  EXPECT_EQ(arena_bounds_table(t0 + std::chrono::milliseconds(4999)), first);
  // A reading earlier than the last check counts as within the interval.
  EXPECT_EQ(arena_bounds_table(t0 - std::chrono::seconds(30)), first);
  auto second = arena_bounds_table(t0 + std::chrono::seconds(5));
  EXPECT_TRUE(second->contains("b"));
  EXPECT_FALSE(second->contains("a"));
  // The table handed out earlier is never changed by a reload.
  EXPECT_TRUE(first->contains("a"));

  // Unchanged file: the same table, and the check restarts the interval.
  EXPECT_EQ(arena_bounds_table(t0 + std::chrono::seconds(11)), second);
  std::filesystem::remove(game_file("arenas.json"));
  EXPECT_EQ(arena_bounds_table(t0 + std::chrono::seconds(15)), second);
  // A deleted file is seen at the next check and cached as the empty table.
  auto gone = arena_bounds_table(t0 + std::chrono::seconds(16));
  EXPECT_TRUE(gone->empty());
  EXPECT_EQ(arena_bounds_table(t0 + std::chrono::seconds(30)), gone);
}

TEST(MapHelpers, PointsAndObjects) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(point3_to_json({1.5, std::nan(""), inf}), Json::parse("[1.5,null,null]"));
  EXPECT_EQ(points3_to_json({{1, 2, 3}, {-inf, 0, 4}}), Json::parse("[[1.0,2.0,3.0],[null,0.0,4.0]]"));
  EXPECT_EQ(points3_to_json({}), Json::array());

  auto empty = parse_json_object(" \t\r\n{} \n");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Json::object());
  EXPECT_EQ(parse_json_object(R"({"a":[1]})").value()["a"][0], 1);
  for (const char* bad : {"[]", "{} x", "{}{}", "", "  ", "\"text\"", "{\"a\":}"})
    EXPECT_FALSE(parse_json_object(bad).ok()) << bad;

  std::unordered_map<std::string, std::vector<int>> lists{{"a", {1, 2}}, {"b", {}}};
  EXPECT_EQ(string_map_remove(lists, "a"), (std::vector<int>{1, 2}));
  EXPECT_FALSE(lists.contains("a"));
  EXPECT_EQ(string_map_remove(lists, "a"), std::nullopt);
  EXPECT_EQ(string_map_remove(lists, "b"), std::vector<int>{});
  EXPECT_TRUE(lists.empty());
}

}  // namespace
}  // namespace vantrel::analytics
