/*
 * Checks how readable names, buff keys and the combined equipment list are derived from game data.
 * The name and buff key tests work on literals, while the list tests put equipment definitions,
 * text catalogues and component groups into a made-up install in a temporary folder. That install
 * is described by chained calls, put on disk with write(), and only then is its root handed to
 * build_equipment_list. The resulting JSON is compared as a whole, so an entry that should have
 * been dropped fails the test as surely as a missing one.
 */
#include <gtest/gtest.h>

#include "core/gamedata/equipment.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/mo_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::gamedata {
namespace {

using testing::build_mo;
using testing::GameInstall;
using testing::TempDir;

// Prefixes go in the order "LS_", "hw", "buff", each as often as it repeats:
// "LS_LS_hwhwbuffbuffFooBar_level3" shrinks to "FooBar_level3". Underscores then become spaces, a
// capital inside a word starts a new one, and only the first letter stays large, giving "Foo bar
// level3". In "Empty_Slot" the underscore already separates the words, so no second space is
// added.
TEST(HumanizeName, PrefixesUnderscoresAndCapitals) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"buffHealthRegen", "Health regen"},
      {"LS_fire_support", "Fire support"},
      {"hwShellSpeed", "Shell speed"},
      {"Buff_x", "Buff x"},  // the prefixes are case-sensitive
      {"hwLS_x", "L s x"},   // "LS_" goes only at the very start, before "hw"
      {"hwArtilleryStrike", "Artillery strike"},
      {"LS_LS_hwhwbuffbuffFooBar_level3", "Foo bar level3"},
      {"smoke_epic_level_x", "Smoke epic level x"},
      {"Empty_Slot", "Empty slot"},
      {"__ab", "  ab"},
      {"a\xc3\x89toile", "A \xc3\x89toile"},  // a non-ASCII capital starts a word and stays capital
      {"buff", ""},
      {"ABC", "A b c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize_name(c.in), c.want) << c.in;
}

// The nested "one" wins over "two", which is shallower but later in the document, and its value is
// trimmed. No buffKey at all gives nullopt, whereas one that is found but blank gives an empty
// string; callers can tell the two apart.
TEST(FindBuffKey, FirstBuffKeyDepthFirst) {
  auto doc = parse_game_xml("<g><a><b><buffKey> one </buffKey></b></a><buffKey>two</buffKey></g>");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(find_buff_key(*doc), "one");
  auto none = parse_game_xml("<g><a><b>x</b></a></g>");
  EXPECT_EQ(find_buff_key(*none), std::nullopt);
  auto self = parse_game_xml("<buffKey>  <buffKey>inner</buffKey></buffKey>");
  EXPECT_EQ(find_buff_key(*self), "");  // its own value, children not searched
}

TEST(BuildEquipmentList, ItemsAnomaliesAndGroupsFromTheGame) {
  TempDir dir;
  GameInstall game(dir / "game");
  // Id 10 occurs in both equipment files and the entry from the epic file replaces the first. An
  // id must be a whole number after trimming, so " +9 " becomes 9 while "7x" and a missing id drop
  // the item. The bare tag "equipment" does not qualify either.
  game.packaged("scripts/item_defs/vehicles/common/equipments.xml", R"(<equipments.xml>
      <arcade_artillery_level2><id>10</id><tags>hwEquipment</tags><userString>#eq:art</userString></arcade_artillery_level2>
      <inspire_fort><id>11</id><tags>avatar</tags></inspire_fort>
      <inspire><id>12</id><tags>foo avatar</tags></inspire>
      <big_stealth_radar><id>13</id><tags>avatar</tags></big_stealth_radar>
      <smoke_epic_level_x><id> +9 </id><tags>avatar</tags><userString>#eq:missing</userString></smoke_epic_level_x>
      <EmptySlot_abc><id>14</id><tags>hwEquipment</tags></EmptySlot_abc>
      <x_empty_slot><id>18</id><tags>hwEquipment</tags></x_empty_slot>
      <Empty_Slot><id>15</id><tags>hwEquipment</tags></Empty_Slot>
      <LS_hwbuffFooBar_level3><id>16</id><tags>LS_equipment avatar</tags></LS_hwbuffFooBar_level3>
      <noid><tags>hwEquipment</tags></noid>
      <badid><id>7x</id><tags>hwEquipment</tags></badid>
      <plain><id>17</id><tags>equipment</tags></plain>
    </equipments.xml>)")
      .packaged("scripts/item_defs/vehicles/common/equipments_epic.xml",
                "<equipments_epic.xml><x_level5><id>10</id><tags>hwEquipment</tags></x_level5></equipments_epic.xml>")
      .packaged("text/lc_messages/eq.mo", build_mo({{"art", "Artillery"}, {"missing", ""}}))
      .packaged("scripts/item_defs/dyn_components_groups.xml", R"(<dyn_components_groups.xml>
      <g1><a><nothing/></a><b><deep><buffKey> buffA </buffKey></deep></b><c><buffKey>buffC</buffKey></c></g1>
      <g2><a><buffKey></buffKey></a><b><buffKey>buffB</buffKey></b></g2>
      <g3><a/></g3>
    </dyn_components_groups.xml>)")
      .loose("text/lc_messages/battle_buffs.mo", build_mo({{"buffs/fire/header", "Fire"},
                                                           {"buffs//header", "Nameless"},
                                                           {"buffs/ice/header", ""},
                                                           {"buffs/x/desc", "no"},
                                                           {"buffs/header", "too short"}}))
      .loose("text/lc_messages/other.mo", build_mo({{"buffs/zzz/header", "Not a buffs catalogue"}}));
  game.write();

  const Json doc = build_equipment_list(game.root());
  // Item 16 has both LS_equipment and avatar and comes out as an ability, so that tag outranks
  // avatar. Item 9 has no digits after "level", hence null, and its blank translation falls back
  // to the humanized tag name. In g2 the first buffKey is empty, which drops the group instead of
  // moving on to buffB. Only a catalogue with buffs in its file name supplies anomalies, and those
  // with blank text are left out.
  const Json want = Json::parse(R"({
    "items":{
      "10":{"kind":"ability","level":5,"name":"X level5"},
      "12":{"kind":"reserve","level":null,"name":"Inspire"},
      "15":{"kind":"ability","level":null,"name":"Empty slot"},
      "16":{"kind":"ability","level":3,"name":"Foo bar level3"},
      "9":{"kind":"reserve","level":null,"name":"Smoke epic level x"}},
    "anomalies":{"":"Nameless","fire":"Fire"},
    "anomaly_groups":{"g1":"buffA"}})");
  EXPECT_EQ(doc, want) << doc.dump();
  // The items come first in the expected value above, yet the text starts with the anomalies: keys
  // are written in sorted order.
  EXPECT_TRUE(to_compact(doc).starts_with(R"({"anomalies":)"));

  // Nothing readable: three empty objects.
  TempDir empty;
  EXPECT_EQ(build_equipment_list(empty / "none"),
            Json::parse(R"({"items":{},"anomalies":{},"anomaly_groups":{}})"));
}

// The translated name wins over "A level1", which the tag name would give. The larger test cannot
// show this, because there the item with #eq:art is replaced by the epic file.
TEST(BuildEquipmentList, UserStringResolvesThroughTheCatalogue) {
  TempDir dir;
  GameInstall game(dir / "game");
  game.packaged("scripts/item_defs/vehicles/common/equipments.xml",
                "<equipments.xml><a_level1><id>1</id><tags>hwEquipment</tags><userString>#eq:art</userString>"
                "</a_level1></equipments.xml>")
      .packaged("text/lc_messages/eq.mo", build_mo({{"art", "Artillery strike"}}));
  game.write();
  EXPECT_EQ(build_equipment_list(game.root())["items"]["1"]["name"], "Artillery strike");
}

}  // namespace
}  // namespace vantrel::gamedata
