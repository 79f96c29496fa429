/*
 * Checks how a game installation turns into the tank table and the JSON files of a data folder.
 * The first tests feed small inputs to the single steps: coordinates, one vehicle entry, one arena
 * definition and the folder signature. The fixture tests then run extract_game_lists_into on
 * generated installations with a temporary database. The signature kept in the game_lists setting
 * links one run to the next: while it matches, the full extraction is skipped, so it must be
 * stored only after a run that really read the lists.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/gamedata/lists.h"
#include "tests/support/dds_writer.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/mo_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::gamedata {
namespace {

using testing::build_mo;
using testing::GameInstall;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Text that does not parse fails the test and yields an empty node, so the remaining checks still
// run.
XmlNode xml(const std::string& text) {
  auto r = parse_game_xml(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : XmlNode{};
}

TEST(ParseXy, DecimalCommasAndWordsThatAreNoNumbers) {
  using P = std::optional<std::pair<double, double>>;
  // A comma is a decimal sign and never separates the pair, so "1,2" is the single number 1.2 and
  // gives nullopt. Words that are not numbers are passed over, "0x10" among them, and the first
  // two numbers win: the 99 after a complete pair is ignored.
  struct Case {
    const char* text;
    P want;
  } cases[] = {
      {"1,5 2,5", std::pair{1.5, 2.5}},
      {"1,2", std::nullopt},
      {"x 3 y 4", std::pair{3.0, 4.0}},
      {"  -10.5\t+20e1 99 ", std::pair{-10.5, 200.0}},
      {"\xe3\x80\x80" "7\xe3\x80\x80" "8", std::pair{7.0, 8.0}},  // ideographic spaces
      {"", std::nullopt},
      {"5", std::nullopt},
      {"0x10 1 2", std::pair{1.0, 2.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_xy(c.text), c.want) << c.text;
  // NaN stands outside the table because it is unequal to itself, so comparing it with an expected
  // pair would fail even for the right answer.
  const auto nan = parse_xy("nan 1");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->first));
}

TEST(VehicleFromList, IdsNamesTiersClassesAndPremium) {
  TempDir dir;
  GameInstall game(dir / "game");
  game.packaged("text/lc_messages/ussr_vehicles.mo", build_mo({{"T-34", "T-34"}, {"T-34_short", "T-34s"}, {"empty", ""}}));
  game.write();
  // The catalogues read from the folder on disk, so game.write() has to come first.
  TextCatalogues texts{game.root(), {}};

  auto t34 = vehicle_from_list(xml(R"(<R04_T-34><id> +7 </id><userString>#ussr_vehicles:T-34</userString>
      <shortUserString>#ussr_vehicles:T-34_short</shortUserString><level> 5 </level>
      <tags>mediumTank  premium</tags></R04_T-34>)"), 0, texts);
  ASSERT_TRUE(t34);
  // The id 7 of nation 0 gives 7 * 256 + 1 = 1793. The plus sign and the blanks around the number
  // in the list do no harm.
  EXPECT_EQ(t34->tank_id, 1793);
  EXPECT_EQ(t34->name, "T-34");
  EXPECT_EQ(t34->short_name, "T-34s");
  EXPECT_EQ(t34->tier, 5);
  EXPECT_EQ(t34->type, "mediumTank");
  EXPECT_EQ(t34->nation, "ussr");
  EXPECT_TRUE(t34->is_premium);
  EXPECT_EQ(t34->tag, "R04_T-34");
  // The list entry names no image, so the field stays empty here.
  EXPECT_EQ(t34->image, "");

  auto unnamed = vehicle_from_list(xml("<ab_cd_ef><id>5</id><userString>#ussr_vehicles:empty</userString>"
                                       "<tags>heavyTank lightTank</tags><price>100<gold/></price></ab_cd_ef>"),
                                   1, texts);
  ASSERT_TRUE(unnamed);
  // Worked out: 5 * 256 + 1 * 16 + 1 = 1297, where the 1 before the 16 is the nation number passed
  // in.
  EXPECT_EQ(unnamed->tank_id, 1297);  // id 5 of germany
  // The translation is empty, so the name comes from the element: the part up to the first
  // underscore is dropped and the other underscores become blanks, which turns ab_cd_ef into "cd
  // ef".
  EXPECT_EQ(unnamed->name, "cd ef");
  EXPECT_EQ(unnamed->short_name, "cd ef");
  EXPECT_EQ(unnamed->tier, 0);
  // The entry has two class tags and the first one is not simply taken.
  EXPECT_EQ(unnamed->type, "lightTank");
  // There is no premium tag here; the gold element inside the price is enough.
  EXPECT_TRUE(unnamed->is_premium);

  // The edges of the same rules: a name without an underscore is kept whole, and one that ends at
  // its first underscore becomes empty. Tags must match as whole words and in exact case, so
  // "mediumTanks" gives no type and "Premium" no premium. Gold in a second price element does not
  // count.
  struct Case {
    const char* xml;
    const char* name;
    const char* type;
    bool premium;
  } cases[] = {
      {"<abc><id>1</id><tags>SPG AT-SPG</tags></abc>", "abc", "AT-SPG", false},
      {"<abc_><id>1</id><tags>mediumTanks</tags></abc_>", "", "", false},
      {"<a_b><id>1</id><price>5</price><price><gold/></price></a_b>", "b", "", false},
      {"<a_b><id>1</id><tags>Premium</tags></a_b>", "b", "", false},
  };
  for (const auto& c : cases) {
    auto t = vehicle_from_list(xml(c.xml), 2, texts);
    ASSERT_TRUE(t) << c.xml;
    EXPECT_EQ(t->name, c.name) << c.xml;
    EXPECT_EQ(t->type, c.type) << c.xml;
    EXPECT_EQ(t->is_premium, c.premium) << c.xml;
  }
  // An entry without a usable id is refused as a whole. The ids here are missing, followed by a
  // letter, empty, a bare sign and far above the 32-bit range.
  for (const char* bad : {"<a><tags>x</tags></a>", "<a><id>12a</id></a>", "<a><id></id></a>", "<a><id>-</id></a>",
                          "<a><id>99999999999999999</id></a>"})
    EXPECT_FALSE(vehicle_from_list(xml(bad), 0, texts)) << bad;
}

TEST(ArenaFromDefinition, BoundsGameplayAndDisplayName) {
  TempDir dir;
  GameInstall game(dir / "game");
  game.packaged("text/lc_messages/arenas.mo", build_mo({{"01_karelia/name", "Karelia"}}));
  game.write();
  TextCatalogues texts{game.root(), {}};

  auto full = arena_from_definition(xml(R"(<01_karelia.xml>
      <name>#arenas:01_karelia/name</name>
      <boundingBox><bottomLeft>-500 -400,5</bottomLeft><upperRight>500 400</upperRight></boundingBox>
      <gameplayTypes>
        <ctf>
          <teamBasePositions><team1><position1>1 2</position1></team1><team2>9 9<position1>3 4</position1><p>bad</p></team2><team3><p>x</p></team3></teamBasePositions>
          <teamSpawnPoints><team1><a>5 6</a><b>7 8</b></team1></teamSpawnPoints>
        </ctf>
        <domination><controlPoint>0 0</controlPoint><teamSpawnPoints><team1>nothing</team1></teamSpawnPoints></domination>
        <assault/>
      </gameplayTypes></01_karelia.xml>)"), texts);
  // The entry and the display name are separate results, because a map without usable bounds can
  // still have a name.
  ASSERT_TRUE(full.entry);
  EXPECT_EQ(full.display_name, "Karelia");
  // Bounds are lower left x and y, then upper right x and y. The own text of team2, "9 9", becomes
  // its first point and the unreadable "bad" is left out. Teams and groups without a single point
  // vanish, such as team3 and the spawn points of domination, but a gameplay type without content
  // stays as an empty object. A control point is one pair, not a list of pairs.
  EXPECT_EQ(*full.entry, Json::parse(R"({"bounds":[-500.0,-400.5,500.0,400.0],"gameplay":{
      "assault":{},
      "ctf":{"teamBasePositions":{"team1":[[1.0,2.0]],"team2":[[9.0,9.0],[3.0,4.0]]},
             "teamSpawnPoints":{"team1":[[5.0,6.0],[7.0,8.0]]}},
      "domination":{"controlPoint":[0.0,0.0]}}})"))
      << full.entry->dump();

  auto no_upper = arena_from_definition(
      xml("<m><name>#arenas:01_karelia/name</name><boundingBox><bottomLeft>1 2</bottomLeft></boundingBox></m>"), texts);
  // One missing corner is enough to lose the entry, while the name is still found.
  EXPECT_FALSE(no_upper.entry);
  EXPECT_EQ(no_upper.display_name, "Karelia");
  auto single = arena_from_definition(
      xml("<m><boundingBox><bottomLeft>1</bottomLeft><upperRight>3 4</upperRight></boundingBox></m>"), texts);
  // A corner with a single number is no point, so it counts like a missing corner.
  EXPECT_FALSE(single.entry);
  EXPECT_FALSE(single.display_name);
  auto no_gameplay = arena_from_definition(
      xml("<m><boundingBox><bottomLeft>1 2</bottomLeft><upperRight>3 4</upperRight></boundingBox></m>"), texts);
  ASSERT_TRUE(no_gameplay.entry);
  // A map without gameplay types still gets the key, with an empty object as its value.
  EXPECT_EQ((*no_gameplay.entry)["gameplay"], Json::object());

  EXPECT_EQ(map_identifier("scripts/arena_defs/01_karelia.xml"), "01_karelia");
  // The identifier is the file name without its folder and without the .xml ending, even when that
  // ending is doubled. The _default_ file belongs to no map and has no identifier.
  EXPECT_EQ(map_identifier("scripts/arena_defs/02_x.xml.xml"), "02_x");
  EXPECT_EQ(map_identifier("scripts/arena_defs/_default_.xml"), std::nullopt);
}

TEST(GameSignature, FolderTextAndTheBytesOfVersionXml) {
  TempDir dir;
  // A folder without version.xml still gets a signature, with 0 as its number.
  EXPECT_EQ(game_signature(dir / "a"), (dir / "a").string() + ":0");
  write_file(dir / "a" / "version.xml", "ab");
  write_file(dir / "b" / "version.xml", "ab");
  EXPECT_EQ(game_signature(dir / "a"), (dir / "a").string() + ":197");  // 2 + 97 + 98
  // Both files hold the same bytes, so only the folder text can make the signatures differ.
  EXPECT_NE(game_signature(dir / "a"), game_signature(dir / "b"));
  write_file(dir / "a" / "version.xml", std::string("\xff\xff", 2));
  // Worked out: 2 + 255 + 255 = 512. Read as signed bytes the sum would be 2 - 1 - 1 = 0, the same
  // number as for a missing file.
  EXPECT_EQ(game_signature(dir / "a"), (dir / "a").string() + ":512");  // bytes count unsigned
}

// A generated game: two vehicles of ussr, one of germany, an arena with bounds, one without, a
// skipped arena, the text catalogues and a minimap.
void write_game(GameInstall& game) {
  // This only describes the installation; the tests call game.write() afterwards. R_noid has no id
  // and 02_steppes has no upper corner, so that the counts can show what is left out.
  game.version("<version.xml><version>v.1.23.0</version></version.xml>")
      .packaged("scripts/item_defs/vehicles/ussr/list.xml", R"(<list.xml>
        <R04_T-34><id>+7</id><userString>#ussr_vehicles:T-34</userString><level>5</level><tags>mediumTank</tags></R04_T-34>
        <R_Heavy_One><id>8</id><level>8</level><tags>heavyTank premium</tags></R_Heavy_One>
        <R_noid><level>1</level></R_noid>
      </list.xml>)")
      .packaged("scripts/item_defs/vehicles/germany/list.xml",
                "<list.xml><G_Tiger><id>5</id><level>7</level><tags>heavyTank</tags></G_Tiger></list.xml>")
      .packaged("text/lc_messages/ussr_vehicles.mo", build_mo({{"T-34", "T-34"}}))
      .packaged("text/lc_messages/arenas.mo", build_mo({{"01_karelia/name", "Karelia"}, {"02_steppes/name", "Steppes"}}))
      .packaged("scripts/arena_defs/01_karelia.xml", R"(<01_karelia.xml><name>#arenas:01_karelia/name</name>
        <boundingBox><bottomLeft>-500 -500</bottomLeft><upperRight>500 500</upperRight></boundingBox>
        <gameplayTypes><ctf><teamBasePositions><team1><p>1 2</p></team1></teamBasePositions></ctf></gameplayTypes>
        </01_karelia.xml>)")
      .packaged("scripts/arena_defs/02_steppes.xml",
                "<02_steppes.xml><name>#arenas:02_steppes/name</name><boundingBox><bottomLeft>0 0</bottomLeft>"
                "</boundingBox></02_steppes.xml>")
      .packaged("scripts/arena_defs/_default_.xml",
                "<_default_.xml><boundingBox><bottomLeft>0 0</bottomLeft><upperRight>1 1</upperRight></boundingBox>"
                "</_default_.xml>")
      .packaged("spaces/01_karelia/mmap.dds", testing::solid_rgba_dds(4, 4, 10, 20, 30, 255))
      .packaged("scripts/item_defs/vehicles/common/equipments.xml",
                "<equipments.xml><arty_level2><id>3</id><tags>hwEquipment</tags></arty_level2></equipments.xml>")
      .loose("text/lc_messages/battle_buffs.mo", build_mo({{"buffs/fire/header", "Fire"}}));
}

// Gives each test its own folder and an open database inside it, so no stored signature or tank
// carries over from another test.
class ExtractGameLists : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_database((dir / "vantrel.db").string());
    // A failed assertion in SetUp keeps the test body from running, so conn is never used while
    // empty.
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    conn = std::move(*opened);
  }
  // Members are destroyed in reverse order. With dir declared first, the connection closes before
  // the temporary folder object goes away.
  TempDir dir;
  std::unique_ptr<db::Connection> conn;
};

TEST_F(ExtractGameLists, FillsTanksWritesTheFilesAndThenAnswersUnchanged) {
  GameInstall game(dir / "World_of_Tanks");
  write_game(game);
  game.write();
  const auto data = dir / "data" / "game";
  // A stored row of the same tank keeps its image; arenas.json keeps a map the game no longer has.
  ASSERT_TRUE(db::store_tanks(*conn, {db::TankInfo{1793, "old", "old", 1, "SPG", "ussr", false, "x", "t34.png"}}).ok());
  write_file(data / "arenas.json", R"({"99_gone":{"bounds":[0,0,1,1],"gameplay":{}},"01_karelia":{"old":1}})");

  auto first = extract_game_lists_into(game.root(), *conn, false, data);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_TRUE(first->extracted);
  // These are T-34, Heavy One and G_Tiger; R_noid is left out for want of an id.
  EXPECT_EQ(first->vehicles, 3u);
  // Only 01_karelia has both corners. The old 99_gone stays in the file but is not counted as read
  // from this game.
  EXPECT_EQ(first->maps, 1u);

  auto tanks = db::load_tanks(*conn);
  ASSERT_TRUE(tanks.ok());
  ASSERT_EQ(tanks->size(), 3u);
  const auto& t34 = tanks->at(1793);
  EXPECT_EQ(t34.name, "T-34");
  EXPECT_EQ(t34.tier, 5);
  EXPECT_EQ(t34.type, "mediumTank");
  EXPECT_EQ(t34.image, "t34.png");
  // The entry has no userString, so R_Heavy_One loses its first part and becomes "Heavy One". Its
  // id is 8 * 256 + 1 = 2049.
  EXPECT_EQ(tanks->at(8 * 256 + 1).name, "Heavy One");
  EXPECT_TRUE(tanks->at(8 * 256 + 1).is_premium);
  EXPECT_EQ(tanks->at(1297).nation, "germany");

  // The entry for 01_karelia is replaced as a whole, so its "old" key is gone, while 99_gone comes
  // through with its numbers as they were. The comparison is on the exact text, so key order and
  // number format count too.
  EXPECT_EQ(read_file(data / "arenas.json"),
            R"({"01_karelia":{"bounds":[-500.0,-500.0,500.0,500.0],"gameplay":{"ctf":{"teamBasePositions":)"
            R"({"team1":[[1.0,2.0]]}}}},"99_gone":{"bounds":[0,0,1,1],"gameplay":{}}})");
  // 02_steppes has a name here although it is absent from arenas.json, since names do not depend
  // on bounds.
  EXPECT_EQ(read_file(data / "map_names.json"), R"({"01_karelia":"Karelia","02_steppes":"Steppes"})");
  // The list gives neither a level nor a name for id 3; both come from the element name
  // arty_level2. The anomaly comes from the loose battle_buffs catalogue.
  EXPECT_EQ(read_file(data / "equipment.json"),
            R"({"anomalies":{"fire":"Fire"},"anomaly_groups":{},"items":{"3":{"kind":"ability","level":2,"name":"Arty level2"}}})");
  EXPECT_EQ(db::get_setting(*conn, "game_lists"), std::optional(game_signature(game.root())));

  // Unchanged game: nothing is read again.
  std::filesystem::remove(data / "map_names.json");
  // The deleted file serves as the probe: a run that extracted again would have written it back.
  auto second = extract_game_lists_into(game.root(), *conn, false, data);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->extracted);
  EXPECT_FALSE(std::filesystem::exists(data / "map_names.json"));
  // Forced: extracted again.
  auto forced = extract_game_lists_into(game.root(), *conn, true, data);
  // The signature still matches at this point, so only the force argument can have caused the new
  // extraction.
  ASSERT_TRUE(forced.ok());
  EXPECT_TRUE(forced->extracted);
  EXPECT_TRUE(std::filesystem::exists(data / "map_names.json"));
}

TEST_F(ExtractGameLists, UnchangedSignatureRepairsOnlyTheSpecsAndEquipmentFiles) {
  GameInstall game(dir / "game");
  game.version("v")
      .packaged("scripts/item_defs/vehicles/common/equipments.xml",
                "<equipments.xml><a><id>1</id><tags>hwEquipment</tags></a></equipments.xml>");
  game.write();
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  // Storing the current signature beforehand makes the very first run take the unchanged path.
  ASSERT_TRUE(db::set_setting(*conn, "game_lists", game_signature(game.root())).ok());
  write_file(data / "specs.json", "{}");
  write_file(data / "equipment.json", R"({"items":{}})");  // an old file without anomaly groups
  auto r = extract_game_lists_into(game.root(), *conn, false, data);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Rewriting a single outdated file does not count as an extraction.
  EXPECT_FALSE(r->extracted);
  EXPECT_NE(read_file(data / "equipment.json").find("anomaly_groups"), std::string::npos);
  // arenas.json was never there, and the unchanged path does not create it.
  EXPECT_FALSE(std::filesystem::exists(data / "arenas.json"));
}

TEST_F(ExtractGameLists, AFailedReadDoesNotStoreTheSignature) {
  // Tanks already known from elsewhere, but the game yields nothing: the signature stays unset, so
  // the next refresh tries again.
  ASSERT_TRUE(db::store_tanks(*conn, {db::TankInfo{1, "a", "a", 1, "SPG", "ussr", false, "a", ""}}).ok());
  GameInstall game(dir / "broken");
  game.version("v");
  game.write();
  auto r = extract_game_lists_into(game.root(), *conn, false, dir / "data");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(r->extracted);
  // The 1 is the row stored beforehand, since this installation has no vehicle list. A count above
  // zero is therefore no proof that the game was read.
  EXPECT_EQ(r->vehicles, 1u);
  EXPECT_EQ(r->maps, 0u);
  EXPECT_EQ(db::get_setting(*conn, "game_lists"), std::nullopt);
}

TEST_F(ExtractGameLists, AnUnwritableDataFolderFailsTheRunWithTheSystemMessage) {
  GameInstall game(dir / "game");
  write_game(game);
  game.write();
  write_file(dir / "file", "x");
  // The parent of the data folder is a regular file, so the folder cannot be created below it. The
  // expected message is the system's text for that error.
  auto r = extract_game_lists_into(game.root(), *conn, true, dir / "file" / "game");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Not a directory");
  // The tanks went in before the folder step; the signature did not.
  EXPECT_EQ(db::load_tanks(*conn)->size(), 3u);
  // With the setting still unset, the next run extracts again even without being forced.
  EXPECT_EQ(db::get_setting(*conn, "game_lists"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::gamedata
