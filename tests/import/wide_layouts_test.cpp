// The six real replays of the oldest and odd layouts (2012 to 2019) imported together: each is
// stored as its file says (the facts read from it, NULL where the file has no figure), keeps one
// player row per vehicle of its results with the results' team sums, and the user's own figures.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/replay/container.h"
#include "tests/import/fixture.h"

namespace vantrel::testing {
namespace {

class WideLayouts : public ImportFixture {
 protected:
  std::vector<Json> facts() {
    std::vector<Json> out;
    std::ifstream in(wide_replays_dir() / "facts.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
  }

  // The vehicles of a file's results with each one's result entries, and the user's own
  // results, as the file holds them: the third block where it is the full results (2013), the
  // first element of the second otherwise; the 2012 layout lists vehicles and frags apart.
  struct FileResults {
    std::int64_t damage = 0, kills = 0, spotted = 0;
    std::size_t vehicles = 0;
    Json own;
  };
  static std::int64_t num(const Json& o, const char* key) {
    if (!o.is_object() || !o.contains(key)) return 0;
    const Json& v = o[key];
    if (v.is_array()) return static_cast<std::int64_t>(v.size());  // 2012: lists of vehicle ids
    return v.is_number() ? static_cast<std::int64_t>(v.get<double>()) : 0;
  }
  static FileResults file_results(const std::vector<Json>& blocks) {
    FileResults out;
    const Json& first = blocks[1][0];
    if (!first.contains("personal") && !blocks[1][0].contains("common") && blocks.size() == 2) {
      out.own = first;
      out.vehicles = blocks[1][1].size();
      out.damage = num(first, "damageDealt");
      out.spotted = num(first, "spotted");
      for (const auto& f : blocks[1][2]) out.kills += num(f, "frags");
      return out;
    }
    const Json& results = first.contains("personal") ? first : blocks[2];
    const Json& personal = results["personal"];
    out.own = personal.contains("typeCompDescr") ? personal : Json();
    for (auto it = personal.begin(); it != personal.end() && out.own.is_null(); ++it) {
      if (it.key() != "avatar") out.own = it.value();
    }
    for (const auto& v : results["vehicles"]) {
      ++out.vehicles;
      for (const Json& e : v.is_array() ? v : Json::array({v})) {
        out.damage += num(e, "damageDealt");
        out.kills += num(e, "kills");
        out.spotted += num(e, "spotted");
      }
    }
    return out;
  }
};

TEST_F(WideLayouts, EachFileStoredAsItSays) {
  if (wide_replays_dir().empty()) GTEST_SKIP() << "the real replay files are not here";
  const std::vector<Json> all = facts();
  ASSERT_EQ(all.size(), 6u);
  for (const Json& f : all)
    fs::copy_file(wide_replays_dir() / f["file"].get<std::string>(), replays / f["file"].get<std::string>());
  // Two tanks of the 2012 battle, whose results name no tank ids.
  ASSERT_TRUE(
      conn->execute("INSERT INTO tanks VALUES (2113, 'SU-85', 'SU-85', 5, 'AT-SPG', 'ussr', 0, 'ussr:SU-85', ''), "
                    "(1, 'T-34', 'T-34', 5, 'mediumTank', 'ussr', 0, 'ussr:T-34', '')")
          .ok());
  import::ImportSummary s = scan();
  EXPECT_EQ(s.failed, 0u) << (s.errors.empty() ? "" : s.errors[0]);
  EXPECT_EQ(s.imported, 6u);
  EXPECT_EQ(s.unfinished, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 6);

  for (const Json& f : all) {
    const std::string file = f["file"];
    SCOPED_TRACE(file);
    const std::string path = (replays / file).string();
    auto ledger = row("SELECT status, arena_id, error FROM files WHERE path=?1", {path});
    ASSERT_TRUE(ledger);
    const std::string arena = ledger->text(1);
    ASSERT_FALSE(arena.empty());
    auto b =
        row("SELECT map_name, player_name, damage, duration, winner_team, bonus_type, source, account_id, xp, shots, "
            "hits_received, credits_gross, result, team FROM battles WHERE arena_id=?1",
            {arena});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text(0), f["map"].get<std::string>());
    EXPECT_EQ(b->text(1), f["player"].get<std::string>());
    if (!f.contains("arenaUniqueID")) {
      // Left within the first moments: stored as every left-early battle is.
      EXPECT_EQ(ledger->text(0), "unfinished");
      EXPECT_EQ(b->text(6), "replay-left");
      EXPECT_EQ(b->text(12), "unknown");
      EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id=?1", {arena}),
                f["players_in_meta"].get<int>());
      continue;
    }
    EXPECT_EQ(ledger->text(0), "ok");
    EXPECT_EQ(arena, std::to_string(f["arenaUniqueID"].get<std::uint64_t>()));
    EXPECT_EQ(b->i64(2), f["personal_damageDealt"].get<std::int64_t>());
    if (f.contains("common_duration")) {
      EXPECT_EQ(b->opt_i64(3), std::llround(f["common_duration"].get<double>()));
    } else {
      EXPECT_TRUE(b->is_null(3)) << "no duration in the file";
    }
    if (f.contains("winnerTeam")) {
      EXPECT_EQ(b->opt_i64(4), f["winnerTeam"].get<std::int64_t>());
      EXPECT_EQ(b->text(12), b->i64(4) == b->i64(13) ? "win" : "loss");
    } else {
      EXPECT_TRUE(b->is_null(4)) << "no winner team in the file";
    }
    EXPECT_EQ(b->i64(5), f["bonusType"].get<std::int64_t>());

    auto container = replay::read_replay_container(read_file(replays / file));
    ASSERT_TRUE(container.ok());
    const FileResults r = file_results(container->blocks);
    EXPECT_EQ(r.vehicles, f.contains("vehicles_in_results") ? f["vehicles_in_results"].get<std::size_t>() : r.vehicles);
    EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id=?1", {arena}),
              static_cast<std::int64_t>(r.vehicles));
    auto sums = row("SELECT sum(damage), sum(kills), sum(spotted) FROM battle_players WHERE arena_id=?1", {arena});
    ASSERT_TRUE(sums);
    EXPECT_EQ(sums->i64(0), r.damage);
    EXPECT_EQ(sums->i64(1), r.kills);
    EXPECT_EQ(sums->i64(2), r.spotted);

    const Json& own = r.own;
    EXPECT_EQ(b->i64(8), num(own, "xp"));
    EXPECT_EQ(b->i64(9), num(own, "shots"));
    EXPECT_EQ(b->i64(10),
              own.contains("directHitsReceived") ? num(own, "directHitsReceived") : num(own, "shotsReceived"));
    EXPECT_EQ(b->i64(11), num(own, "credits") > 0 ? num(own, "credits") : num(own, "factualCredits"));
    EXPECT_GT(b->i64(7), 0) << "the user's account";
    EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id=?1 AND account_id=?2", {arena, b->i64(7)}), 1);
  }

  // The 2012 file: the outcome from the user's own "isWinner"; the 2013 one: a clan battle whose
  // 30 vehicles have their players' names though the meta block lists 15.
  EXPECT_EQ(row("SELECT result FROM battles WHERE arena_id='251065544438464236'")->text(0), "win");
  EXPECT_EQ(row("SELECT tank_id FROM battles WHERE arena_id='251065544438464236'")->i64(0), 2113);
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id='251065544438464236' AND tank_id=1"),
            count("SELECT count(*) FROM battle_players WHERE arena_id='251065544438464236' AND tank_tag='ussr:T-34'"));
  EXPECT_GT(count("SELECT count(*) FROM battle_players WHERE arena_id='251065544438464236' AND tank_id=1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id='697372415283770182' AND name<>''"), 30);
  // The 1.4.1 file: the 14 vehicles without an account are players of their own, named.
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id='1248441173700736' AND account_id<0 AND "
                  "name<>''"),
            14);
}

}  // namespace
}  // namespace vantrel::testing
