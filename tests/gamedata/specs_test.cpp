/*
 * Checks the vehicle figures and equipment data built from game definitions, using a small made-up
 * installation whose numbers can be worked out by hand. add_ussr fills a GameInstall with guns,
 * shells, engines, a vehicle list and vehicle files; after write() puts them on disk,
 * build_vehicle_specs turns them into JSON keyed by tank id, and write_vehicle_specs saves the
 * result to a folder. The vehicles draw on shared gun and shell texts, so changing one number
 * there can move several expected values. Number parsing is tested apart, through child_number.
 */
#include <gtest/gtest.h>

#include "core/gamedata/extract_common.h"
#include "core/gamedata/specs.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::gamedata {
namespace {

using testing::GameInstall;
using testing::TempDir;

// _GONE has no entry in kShells, so the three shots of _76mm_S-54 yield two shells. For _auto, the
// reload of 2.5 + 2.5 + 3 and two gaps of 60 / 60 s make a 10 s cycle: 3 * 150 * 60 / 10 = 2700
// damage a minute.
const char* kGuns = R"(<guns.xml><shared>
  <_76mm_S-54><reloadTime>7.67</reloadTime><aimingTime>2.3</aimingTime><shotDispersionRadius>0.38</shotDispersionRadius>
    <shots><_AP><speed>800</speed><piercingPower>150 120</piercingPower></_AP><_HE><speed>600</speed><piercingPower>40</piercingPower></_HE><_GONE><speed>1</speed></_GONE></shots>
  </_76mm_S-54>
  <_clipgun><reloadTime>20</reloadTime><clip><count>4</count><rate>30</rate></clip><shots><_APc/></shots></_clipgun>
  <_single><reloadTime>20</reloadTime><clip><count>1</count><rate>30</rate></clip><shots><_APc/></shots></_single>
  <_half><reloadTime>20</reloadTime><clip><count>0.5</count></clip><shots><_APc/></shots></_half>
  <_auto><clip><count>3</count><rate>60</rate></clip><autoreload><reloadTime>2.5 2.5 x 3</reloadTime></autoreload><shots><_APc/></shots></_auto>
  <_ghost><reloadTime>5</reloadTime><shots><_AP/></shots></_ghost>
</shared></guns.xml>)";

// _APc has no caliber, which comes out as 0.0; the blanks around the kind of _AP are trimmed.
const char* kShells = R"(<shells.xml><icons><x/></icons>
  <_AP><kind> ARMOR_PIERCING </kind><caliber>76</caliber><damage><armor>390</armor><devices>390</devices></damage></_AP>
  <_HE><kind>HIGH_EXPLOSIVE</kind><caliber>76</caliber><damage><armor>500</armor></damage></_HE>
  <_APc><kind>ARMOR_PIERCING</kind><damage><armor>150</armor></damage></_APc>
</shells.xml>)";

const char* kEngines = R"(<engines.xml><shared><V-2><power>500</power></V-2></shared></engines.xml>)";

std::string vehicle(const std::string& name, const std::string& body) {
  return "<" + name + ".xml>" + body + "</" + name + ".xml>";
}

// No hull is given, so a vehicle made this way has the turret's 100 as its whole hp.
std::string turret_with(const std::string& gun_xml) {
  return "<turrets0><T><maxHealth>100</maxHealth><guns>" + gun_xml + "</guns></T></turrets0>";
}

// An id n becomes the key n * 256 + 1, so id 5 is 1281. The ids "12a" and "-" are no numbers,
// R_nofile has no vehicle file and R_noturret no turret: these four are left out, while the blanks
// and plus sign of " +2 " are accepted. The caller still has to call write().
void add_ussr(GameInstall& game) {
  const std::string base = "scripts/item_defs/vehicles/ussr/";
  game.packaged(base + "components/guns.xml", kGuns)
      .packaged(base + "components/shells.xml", kShells)
      .packaged(base + "components/engines.xml", kEngines)
      .packaged(base + "list.xml", R"(<list.xml>
        <R04_T-34><id>1</id></R04_T-34>
        <R_clip><id> +2 </id></R_clip>
        <R_auto><id>3</id></R_auto>
        <R_noturret><id>4</id></R_noturret>
        <R_ghost><id>5</id></R_ghost>
        <R_single><id>6</id></R_single>
        <R_half><id>7</id></R_half>
        <R_bad><id>12a</id></R_bad>
        <R_sign><id>-</id></R_sign>
        <R_nofile><id>9</id></R_nofile>
      </list.xml>)")
      .packaged(base + "R04_T-34.xml", vehicle("R04_T-34", R"(
        <hull><maxHealth>300</maxHealth></hull>
        <engines><V-1><power>400</power></V-1><V-2/></engines>
        <speedLimits><forward>54</forward><backward>20</backward></speedLimits>
        <turrets0>
          <T1><maxHealth>10</maxHealth><guns><_old/></guns></T1>
          <T2><maxHealth>20</maxHealth><circularVisionRadius>350</circularVisionRadius>
            <guns><_first/><_76mm_S-54><aimingTime>2.0</aimingTime></_76mm_S-54></guns></T2>
        </turrets0>)"))
      .packaged(base + "R_clip.xml", vehicle("R_clip", turret_with("<_clipgun/>")))
      .packaged(base + "R_auto.xml", vehicle("R_auto", turret_with("<_auto/>")))
      .packaged(base + "R_noturret.xml", vehicle("R_noturret", "<hull/>"))
      .packaged(base + "R_ghost.xml", vehicle("R_ghost", turret_with("<_ghost><shots><_NONE/></shots></_ghost>")))
      .packaged(base + "R_single.xml", vehicle("R_single", turret_with("<_single/>")))
      .packaged(base + "R_half.xml", vehicle("R_half", turret_with("<_half/>")));
}

TEST(VehicleSpecs, WorkedExamplesAndTheRulesOfEachFigure) {
  TempDir dir;
  GameInstall game(dir / "game");
  add_ussr(game);
  // Germany has guns but no shells: the nation gives nothing.
  game.packaged("scripts/item_defs/vehicles/germany/components/guns.xml", kGuns)
      .packaged("scripts/item_defs/vehicles/germany/list.xml", "<list.xml><G1><id>1</id></G1></list.xml>")
      .packaged("scripts/item_defs/vehicles/germany/G1.xml", vehicle("G1", turret_with("<_clipgun/>")));
  game.write();

  const Json specs = build_vehicle_specs(game.root());
  ASSERT_TRUE(specs.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : specs.items()) keys.push_back(k);
  // Tank ids written in decimal, sorted as text; 273 (germany) and the skipped vehicles absent.
  EXPECT_EQ(keys, (std::vector<std::string>{"1281", "1537", "1793", "257", "513", "769"}));

  // The figures come from the last-listed turret, gun and engine: hp is 300 + 20 = 320, and the
  // empty V-2 takes its 500 from the shared engines. The vehicle's own aimingTime of 2.0 beats the
  // shared 2.3. Alpha is the first shell's 390, so dpm is 390 * 60 / 7.67 = 3050.8, rounded to
  // 3051.
  const Json t34 = specs["257"];
  const Json want = Json::parse(R"({"aim":2.0,"alpha":390.0,"clip":null,"dispersion":0.38,"dpm":3051.0,
    "gun":"76mm_S-54","hp":320.0,"power":500.0,"reload":7.67,"reverse":20.0,"speed":54.0,"view":350.0,
    "shells":[{"caliber":76.0,"damage":390.0,"kind":"ARMOR_PIERCING","name":"AP","pen":150.0,"speed":800.0},
              {"caliber":76.0,"damage":500.0,"kind":"HIGH_EXPLOSIVE","name":"HE","pen":40.0,"speed":600.0}]})");
  EXPECT_EQ(t34, want) << t34.dump();

  // Clip of 4 at 30 a minute, reload 20, alpha 150: cycle 26 s, 1384.6 rounds to 1385.
  EXPECT_EQ(specs["513"]["dpm"], 1385.0);
  EXPECT_EQ(specs["513"]["clip"], 4.0);
  // R_clip has no engines or speedLimits; these gaps show as null, unlike a shell's missing
  // caliber, which is 0.0.
  EXPECT_EQ(specs["513"]["power"], nullptr);
  EXPECT_EQ(specs["513"]["speed"], nullptr);
  EXPECT_EQ(specs["513"]["hp"], 100.0);
  EXPECT_EQ(specs["513"]["shells"][0]["caliber"], 0.0);
  // Autoreload: the cycle reload is 2.5 + 2.5 + 3 (the word x passed over) plus 2 intervals of 1 s;
  // reload shows the gun's own figure, none here.
  EXPECT_EQ(specs["769"]["dpm"], 2700.0);
  EXPECT_EQ(specs["769"]["reload"], 0.0);
  EXPECT_EQ(specs["769"]["clip"], 3.0);
  // The gun's own shots win over the shared ones; naming no known shell leaves no shells.
  EXPECT_EQ(specs["1281"]["shells"], Json::array());
  // With no shell there is no damage to count, but the vehicle stays in the result, with zeros and
  // not nulls.
  EXPECT_EQ(specs["1281"]["alpha"], 0.0);
  EXPECT_EQ(specs["1281"]["dpm"], 0.0);
  // A clip of 1 and a clip of 0.5 both count as no clip: 150 * 60 / 20.
  for (const char* id : {"1537", "1793"}) {
    EXPECT_EQ(specs[id]["clip"], nullptr) << id;
    EXPECT_EQ(specs[id]["dpm"], 450.0) << id;
  }
  // Whole numbers keep a fractional part in the text.
  EXPECT_NE(to_compact(specs).find(R"("hp":320.0)"), std::string::npos);
}

TEST(VehicleSpecs, ChildNumberTakesTheFirstWordOfTheValue) {
  auto node = parse_game_xml(R"(<n><a> 150 120 </a><b></b><c>abc</c><d>inf</d><e>+1e2</e><f>1,5</f></n>)");
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(child_number(&*node, "a"), 150.0);
  EXPECT_EQ(child_number(&*node, "b"), std::nullopt);
  EXPECT_EQ(child_number(&*node, "c"), std::nullopt);
  EXPECT_EQ(child_number(&*node, "missing"), std::nullopt);
  // A null node gives the same answer as a missing child.
  EXPECT_EQ(child_number(nullptr, "a"), std::nullopt);
  EXPECT_TRUE(std::isinf(*child_number(&*node, "d")));
  EXPECT_EQ(child_number(&*node, "e"), 100.0);
  // The whole first word has to be a number: 1,5 is not cut down to 1.
  EXPECT_EQ(child_number(&*node, "f"), std::nullopt);
  // JSON has no infinity, so json_number turns it into null.
  EXPECT_EQ(json_number(*child_number(&*node, "d")), nullptr);
}

TEST(WriteVehicleSpecs, WritesSpecsThenEquipmentAndReportsWriteErrors) {
  TempDir dir;
  GameInstall game(dir / "game");
  add_ussr(game);
  game.write();
  const auto out = dir / "data" / "game";
  // The output folder does not exist yet; writing the specs creates it.
  ASSERT_TRUE(write_vehicle_specs(game.root(), out).ok());
  const auto specs = parse_json(testing::read_file(out / "specs.json"));
  ASSERT_TRUE(specs.ok());
  EXPECT_EQ(specs->size(), 6u);
  // No equipment definitions: no equipment file.
  EXPECT_FALSE(std::filesystem::exists(out / "equipment.json"));

  // No vehicles but equipment: specs.json is not written; equipment.json needs the folder.
  TempDir dir2;
  GameInstall eq(dir2 / "game");
  eq.packaged("scripts/item_defs/vehicles/common/equipments.xml",
              "<equipments.xml><x_level2><id>3</id><tags>hwEquipment</tags></x_level2></equipments.xml>");
  eq.write();
  auto missing = write_vehicle_specs(eq.root(), dir2 / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  std::filesystem::create_directories(dir2 / "out");
  // The old text shows whether the file is touched: with no vehicles it has to stay, neither
  // emptied nor replaced by an empty object.
  testing::write_file(dir2 / "out" / "specs.json", "old");
  ASSERT_TRUE(write_vehicle_specs(eq.root(), dir2 / "out").ok());
  EXPECT_EQ(testing::read_file(dir2 / "out" / "specs.json"), "old");
  // The definition holds only an id and a tag, so the level 2 and the name "X level2" come from
  // the element name x_level2.
  EXPECT_EQ(testing::read_file(dir2 / "out" / "equipment.json"),
            R"({"anomalies":{},"anomaly_groups":{},"items":{"3":{"kind":"ability","level":2,"name":"X level2"}}})");
}

}  // namespace
}  // namespace vantrel::gamedata
