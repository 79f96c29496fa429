// The battle snapshot: every filter applied in memory gives the rows the loader's SQL gives, and
// the pages' rows come from the thread's source when one is set.
#include "core/db/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/db/context.h"
#include "core/db/database.h"
#include "core/db/loader.h"
#include "tests/support/sql_battles.h"

namespace vantrel::db {
namespace {

using testing::BattleSpec;
using testing::FixtureDb;
using testing::ScopedTz;

// What a page sees of a row, beyond its place in the list.
std::string signature(const BattleRow& r) {
  std::string s = r.arena_id + " " + r.play_day + " " + r.tank_name + " " + std::to_string(r.tier) + " " + r.tank_type +
                  " " + (r.wn8 ? std::to_string(*r.wn8) : "-") + " " +
                  (r.exp_damage ? std::to_string(*r.exp_damage) : "-") + " " + std::to_string(r.tanks.size());
  for (const auto& l : r.lives) s += " " + l;
  return s;
}

std::vector<std::string> signatures(const std::vector<BattleRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(signature(r));
  return out;
}

std::vector<std::string> signatures(const BattleRefs& rows) {
  std::vector<std::string> out;
  for (const auto* r : rows) out.push_back(signature(*r));
  return out;
}

// A benchmark-style database in small: 240 battles over about two weeks, spaced so that runs of
// battles cross midnight and the 08:00 cut-off (some chained into the day before, some not), with
// every field a filter tests varied, platoon mates, respawn battles, clan replays and tanks that
// the tanks list does not know.
class SnapshotFilters : public ::testing::Test {
 protected:
  static constexpr int kBattles = 240;
  static constexpr std::int64_t kStart = 1704067200;  // 2024-01-01 00:00 UTC
  static constexpr std::int64_t kSteps[] = {3000, 4100, 9000, 5200, 6600};

  void fill() {
    f.tank(1, "T-34", 5);
    f.tank(2, "IS-3", 8, "heavyTank");
    f.tank(3, "Hellcat", 7, "AT-SPG", "usa");
    f.tank(4, "M44", 7, "SPG", "usa");
    f.tank(5, "", 0);  // known, without a short name, tier 0
    f.expected(1, 1.0, 1.0, 1.0, 800, 50);
    f.expected(2, 1.0, 1.0, 1.0, 1600, 50);
    f.expected(3, 1.0, 1.0, 1.0, 1300, 50);
    static const std::int64_t kBonus[] = {1, 1, 1, 22, 24, 20};
    static const char* kFamilies[] = {"random", "ranked", nullptr, "event"};
    std::int64_t ts = kStart;
    for (int i = 0; i < kBattles; ++i) {
      ts += kSteps[i % 5];
      BattleSpec b;
      b.arena_id = std::to_string(5000 + i);
      b.ts = ts;
      b.tank_id = 1 + i % 7;  // 6 and 7 are not in the tanks list
      b.tank_tag = "ussr:R" + std::to_string(b.tank_id) + "_Tank_" + std::to_string(b.tank_id);
      b.map_name = i % 11 == 0 ? "" : "map_" + std::to_string(i % 4);
      b.bonus_type = kBonus[i % 6];
      b.result = i % 3 == 0 ? "loss" : "win";
      b.damage = 300 + (i * 37) % 2500;
      b.kills = i % 4;
      if (i % 5 == 0) {
        b.platoon_id = 100 + i;
        b.platoon_size = i % 10 == 0 ? 3 : 2;
      }
      b.clan_import = i % 13 == 0 ? 1 : 0;
      if (i % 9 == 0) b.difficulty = "hard";
      if (i % 9 == 3) b.difficulty = "easy";
      if (kFamilies[i % 4]) b.family = kFamilies[i % 4];
      f.battle(b);
      if (i % 5 == 0) {
        f.player(b.arena_id, 500, 1, b.platoon_id, b.tank_id, b.tank_tag);
        // Mate 900 in the user's platoon; mate 901 in the battle but in another platoon.
        if (i % 3 != 2) f.player(b.arena_id, 900, 2, b.platoon_id, 2, "ussr:R2_Tank_2");
        f.player(b.arena_id, 901, 3, i % 2 ? b.platoon_id : b.platoon_id + 1, 3, "usa:A3_Tank_3");
      }
      if (i % 17 == 0) {
        f.tank_row(b.arena_id, 0, 1, 400, 1, 1, 1);
        f.tank_row(b.arena_id, 1, i % 2 ? 2 : 7, 700, 0, 2, 2);
      }
    }
    last_ts = ts;
  }

  FixtureDb f;
  std::int64_t last_ts = 0;
};

TEST_F(SnapshotFilters, EveryFilterGivesTheLoadersRows) {
  fill();
  // A mid-run battle start, a midnight and an 08:00 of the fixture's days.
  const std::int64_t mid = kStart + 7 * 86400;
  const std::string since_mid = std::to_string(mid);
  const std::string midnight = std::to_string(kStart + 9 * 86400);
  const std::string cutoff = std::to_string(kStart + 9 * 86400 + 8 * 3600);
  const std::vector<std::string> filters = {
      "{}",
      R"({"days":1})",
      R"({"days":2})",
      R"({"days":3})",
      R"({"days":7})",
      R"({"days":30})",
      R"({"days":0})",
      "{\"since\":" + since_mid + "}",
      "{\"until\":" + midnight + "}",
      "{\"since\":" + midnight + ",\"until\":" + cutoff + "}",
      "{\"since\":" + cutoff + ",\"until\":" + midnight + "}",
      R"({"bonus_types":[1]})",
      R"({"bonus_types":[22,24]})",
      R"({"bonus_types":[]})",
      R"({"tank_id":2})",
      R"({"tank_id":6})",
      R"({"map":"map_1"})",
      R"({"map":""})",
      R"({"platoon":"solo"})",
      R"({"platoon":"platoon"})",
      R"({"platoon":"squad"})",
      R"({"tier":7})",
      R"({"tier":0})",
      R"({"mate":900})",
      R"({"mate":901})",
      R"({"mate":500})",
      R"({"mate":4})",
      R"({"difficulties":["hard"]})",
      R"({"difficulties":["hard","easy"]})",
      R"({"difficulties":[]})",
      R"({"clan":true})",
      R"({"family":"random"})",
      R"({"family":""})",
      R"({"family":"event","clan":true})",
      R"({"days":7,"bonus_types":[1],"platoon":"platoon"})",
      R"({"days":3,"tank_id":1,"map":"map_1","clan":true})",
      "{\"since\":" + since_mid + ",\"until\":" + cutoff + ",\"family\":\"ranked\",\"tier\":8}",
      R"({"mate":900,"platoon":"platoon","days":30})",
      R"({"difficulties":["hard"],"clan":true,"bonus_types":[1,22]})",
      R"({"days":2,"platoon":"solo","tier":5,"difficulties":["easy","hard"],"family":"random"})",
  };
  // Play days and the window's first day move with the time zone.
  int telling = 0;
  for (const char* tz : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    ScopedTz zone(tz);
    for (const std::int64_t now : {last_ts + 600, last_ts + 3 * 3600, last_ts + 2 * 86400}) {
      auto snapshot = load_battle_snapshot(f.conn(), now);
      ASSERT_TRUE(snapshot.ok()) << snapshot.error().to_string();
      auto ctx = load_stats_context(f.conn(), now);
      ASSERT_TRUE(ctx.ok());
      ASSERT_EQ((*snapshot)->context.today, ctx->today);
      ASSERT_EQ((*snapshot)->rows.size(), static_cast<std::size_t>(kBattles));
      for (const auto& text : filters) {
        SCOPED_TRACE(std::string(tz) + " " + std::to_string(now) + " " + text);
        auto filter = read_filter(Json::parse(text));
        ASSERT_TRUE(filter.ok()) << filter.error().message();
        auto loaded = load_battles(f.conn(), *ctx, *filter);
        ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
        auto selected = select_battles(f.conn(), **snapshot, *filter);
        ASSERT_TRUE(selected.ok()) << selected.error().to_string();
        EXPECT_EQ(signatures(*selected), signatures(*loaded));
        if (!loaded->empty() && loaded->size() < static_cast<std::size_t>(kBattles)) ++telling;
      }
      // The table tells the rows apart: most filters keep some battles and leave out others.
      EXPECT_GE(telling, 30);
      telling = 0;
    }
  }
}

TEST_F(SnapshotFilters, TodayMovesOnWithTheClock) {
  fill();
  auto snapshot = load_battle_snapshot(f.conn(), last_ts + 600);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_TRUE((*snapshot)->current_at(last_ts + 900));
  EXPECT_FALSE((*snapshot)->current_at(last_ts + 2 * 86400));
}

// A source that counts its calls and reads a fresh snapshot each time.
class CountingSource : public BattleSource {
 public:
  explicit CountingSource(std::int64_t now) : now_(now) {}
  Result<BattleSnapshotHandle> snapshot(Connection& conn) override {
    ++calls;
    return load_battle_snapshot(conn, now_);
  }
  int calls = 0;

 private:
  std::int64_t now_;
};

TEST_F(SnapshotFilters, PagesReadTheThreadsSourceElseTheLoader) {
  fill();
  Filter solo;
  solo.platoon = "solo";
  Filter wider;
  wider.clan = true;
  auto plain = page_battles(f.conn(), solo);
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  CountingSource source(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  {
    ScopedBattleSource scoped(&source);
    auto from_snapshot = page_battles(f.conn(), solo);
    ASSERT_TRUE(from_snapshot.ok()) << from_snapshot.error().to_string();
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(signatures(from_snapshot->rows), signatures(plain->rows));
    auto more = from_snapshot->more(f.conn(), wider);
    auto more_plain = plain->more(f.conn(), wider);
    ASSERT_TRUE(more.ok() && more_plain.ok());
    EXPECT_EQ(source.calls, 1);  // the same snapshot
    EXPECT_EQ(signatures(*more), signatures(*more_plain));
    EXPECT_EQ(more->size(), static_cast<std::size_t>(kBattles));
  }
  // Out of the scope the loader answers again.
  ASSERT_TRUE(page_battles(f.conn(), solo).ok());
  EXPECT_EQ(source.calls, 1);
}

// One damaged row would otherwise fail every page that shares the snapshot: it is left out and
// counted, and every filter gives the loader's rows less that one.
TEST_F(SnapshotFilters, AnUnreadableRowIsLeftOutAndCounted) {
  fill();
  f.exec("UPDATE battles SET damage='lots' WHERE arena_id='5007'");
  f.exec("UPDATE battles SET map_name=CAST(x'ff' AS TEXT) WHERE arena_id='5100'");  // not UTF-8
  auto snapshot = load_battle_snapshot(f.conn(), last_ts);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().to_string();
  EXPECT_EQ((*snapshot)->columns.unreadable, 2);
  EXPECT_EQ((*snapshot)->rows.size(), static_cast<std::size_t>(kBattles - 2));
  EXPECT_EQ((*snapshot)->columns.own.size(), (*snapshot)->rows.size());
  for (const BattleRow* r : (*snapshot)->rows) {
    EXPECT_NE(r->arena_id, "5007");
    EXPECT_NE(r->arena_id, "5100");
  }
  // The loader itself still reports the row to a filter that holds it, and gives the same rows
  // to one that does not.
  auto context = load_stats_context(f.conn(), last_ts);
  ASSERT_TRUE(context.ok());
  Filter every;
  every.clan = true;
  EXPECT_FALSE(load_battles(f.conn(), *context, every).ok());
  Filter recent = every;
  recent.since = (*snapshot)->rows.front()->ts - 20000;
  auto loaded = load_battles(f.conn(), *context, recent);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  auto selected = select_battles(f.conn(), **snapshot, recent);
  ASSERT_TRUE(selected.ok());
  EXPECT_FALSE(loaded->empty());
  EXPECT_EQ(signatures(*selected), signatures(*loaded));

  // The pages reading through a source, and the health report's count.
  EXPECT_EQ(unreadable_battles(f.conn()).value_or(-1), 2);
}

// The snapshot read in parts on helper connections equals the single read, row for row and in
// the filter columns; where the parts cannot be exact the single read answers.
class SnapshotParts : public SnapshotFilters {
 protected:
  std::vector<Connection*> helpers(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto c = open_read_connection(f.path());
      EXPECT_TRUE(c.ok());
      if (c.ok()) opened_.push_back(std::move(c).value());
    }
    std::vector<Connection*> out;
    for (auto& c : opened_) out.push_back(c.get());
    return out;
  }

  // Rows, their order and everything a page reads of them, with the filter columns.
  static std::vector<std::string> everything(const BattleSnapshot& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      const BattleRow& r = *s.rows[i];
      std::string line = signature(r) + " " + std::to_string(r.ts) + " " + r.tank_nation + " " + r.tank_tag + " " +
                         r.phase.value_or("-") + " " + (s.columns.own[i] ? "own" : "clan") + " " +
                         s.columns.family[i].value_or("-");
      for (const auto& t : r.tanks) line += " " + std::to_string(t.tank_id) + "/" + std::to_string(t.damage);
      out.push_back(std::move(line));
    }
    return out;
  }

  std::vector<std::unique_ptr<Connection>> opened_;
};

TEST_F(SnapshotParts, EqualTheSingleRead) {
  fill();
  // Equal start times across the parts' bounds, kept in the single read's order.
  f.exec(
      "UPDATE battles SET ts=(SELECT ts FROM battles ORDER BY ts LIMIT 1 OFFSET 120) WHERE arena_id IN "
      "(SELECT arena_id FROM battles ORDER BY ts LIMIT 6 OFFSET 117)");
  auto single = load_battle_snapshot(f.conn(), last_ts + 600);
  ASSERT_TRUE(single.ok()) << single.error().to_string();
  for (std::size_t n : {1, 2, 3, 7}) {
    SCOPED_TRACE(n);
    opened_.clear();
    int asked = 0;
    auto parts = load_battle_snapshot(f.conn(), last_ts + 600, helpers(n), [&] { return ++asked > 0; });
    ASSERT_TRUE(parts.ok()) << parts.error().to_string();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ((*parts)->storage.size(), n);  // really read in parts
    EXPECT_EQ((*parts)->context.today, (*single)->context.today);
    EXPECT_EQ(everything(**parts), everything(**single));
  }
}

TEST_F(SnapshotParts, FallBackToTheSingleReadWhereThePartsCannotBeExact) {
  fill();
  auto single = load_battle_snapshot(f.conn(), last_ts + 600);
  ASSERT_TRUE(single.ok());
  // A write between the connections' reads.
  auto moved = load_battle_snapshot(f.conn(), last_ts + 600, helpers(3), [] { return false; });
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ((*moved)->storage.size(), 1u);
  EXPECT_EQ(everything(**moved), everything(**single));

  // A battle without a time falls outside every part: the single read leaves it out and counts it.
  f.exec("UPDATE battles SET ts=NULL WHERE arena_id='5100'");
  auto alone = load_battle_snapshot(f.conn(), last_ts + 600);
  auto in_parts = load_battle_snapshot(f.conn(), last_ts + 600, helpers(3), [] { return true; });
  ASSERT_TRUE(alone.ok()) << alone.error().to_string();
  ASSERT_TRUE(in_parts.ok()) << in_parts.error().to_string();
  EXPECT_EQ((*in_parts)->storage.size(), 1u);
  EXPECT_EQ((*alone)->columns.unreadable, 1);
  EXPECT_EQ((*in_parts)->columns.unreadable, 1);
  EXPECT_EQ(everything(**in_parts), everything(**alone));
}

TEST_F(SnapshotParts, UnreadableRowsAreLeftOutAlikeInParts) {
  fill();
  // Bad rows in the newest and an older part.
  f.exec(
      "UPDATE battles SET damage='lots' WHERE arena_id=(SELECT arena_id FROM battles ORDER BY ts LIMIT 1 OFFSET 30)");
  f.exec(
      "UPDATE battles SET result=NULL WHERE arena_id=(SELECT arena_id FROM battles ORDER BY ts DESC LIMIT 1 OFFSET 5)");
  auto alone = load_battle_snapshot(f.conn(), last_ts + 600);
  auto in_parts = load_battle_snapshot(f.conn(), last_ts + 600, helpers(3), [] { return true; });
  ASSERT_TRUE(alone.ok()) << alone.error().to_string();
  ASSERT_TRUE(in_parts.ok()) << in_parts.error().to_string();
  EXPECT_EQ((*in_parts)->storage.size(), 3u);  // still read in parts
  EXPECT_EQ((*alone)->columns.unreadable, 2);
  EXPECT_EQ((*in_parts)->columns.unreadable, 2);
  EXPECT_EQ((*in_parts)->rows.size(), static_cast<std::size_t>(kBattles - 2));
  EXPECT_EQ(everything(**in_parts), everything(**alone));
}

// What pages work out once per snapshot: one making per key, the others that need it waiting for
// it; different keys made side by side; a failure kept, an exception not.
TEST(SnapshotDerived, OneMakingPerKeyAndOtherKeysSideBySide) {
  BattleSnapshot snapshot;
  std::mutex lock;
  std::condition_variable changed;
  bool b_begun = false;
  bool met = false;
  std::thread a([&] {
    auto v = snapshot.derived<int>("a", [&]() -> Result<int> {
      std::unique_lock guard(lock);
      met = changed.wait_for(guard, std::chrono::seconds(20), [&] { return b_begun; });
      return 1;
    });
    EXPECT_EQ(**v, 1);
  });
  std::thread b([&] {
    auto v = snapshot.derived<int>("b", [&]() -> Result<int> {
      std::lock_guard guard(lock);
      b_begun = true;
      changed.notify_all();
      return 2;
    });
    EXPECT_EQ(**v, 2);
  });
  a.join();
  b.join();
  EXPECT_TRUE(met) << "the second key waited for the first one's making";

  std::atomic<int> makings{0};
  std::vector<std::thread> same;
  std::vector<const int*> seen(6);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    same.emplace_back([&, i] {
      auto v = snapshot.derived<int>("c", [&]() -> Result<int> {
        ++makings;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 3;
      });
      seen[i] = v->get();
    });
  }
  for (auto& t : same) t.join();
  EXPECT_EQ(makings.load(), 1);
  for (const int* p : seen) EXPECT_EQ(p, seen.front());

  int failed = 0;
  for (int i = 0; i < 2; ++i) {
    auto v = snapshot.derived<int>("e", [&]() -> Result<int> {
      ++failed;
      return Error("no rows");
    });
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "no rows");
  }
  EXPECT_EQ(failed, 1);

  int thrown = 0;
  const auto throwing = [&]() -> Result<int> {
    if (++thrown == 1) throw std::runtime_error("out of memory");
    return 4;
  };
  EXPECT_THROW((void)snapshot.derived<int>("t", throwing), std::runtime_error);
  auto again = snapshot.derived<int>("t", throwing);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(**again, 4);
}

}  // namespace
}  // namespace vantrel::db
