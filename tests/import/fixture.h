// A fresh database with the real replays' key, a replays folder, and an import pass that records
// the events it sends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/import/import.h"
#include "core/replay/packet_stream.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {

namespace fs = std::filesystem;

// Has no entry in kArenaOf: a battle left before its end is stored under an id that starts with
// "left-".
inline const char* kLeftEarlyReplay = "20221106_1459_ussr-R149_Object_268_4_44_north_america.wotreplay";
// Tests pick these by index, so a new order changes which battle they work on.
inline const std::vector<std::string> kCompleteReplays = {
    "20220421_0117_china-Ch44_114_SP2_45_north_america.wotreplay",
    "20221107_2010_ussr-R119_Object_777_112_eiffel_tower_ctf.wotreplay",
    "20240519_2045_poland-Pl21_CS_63_05_prohorovka.wotreplay"};
// The keys must match kCompleteReplays, since tests look names up with at(), which throws on a
// missing one.
inline const std::map<std::string, std::string> kArenaOf = {
    {"20220421_0117_china-Ch44_114_SP2_45_north_america.wotreplay", "36643412784517925"},
    {"20221107_2010_ussr-R119_Object_777_112_eiffel_tower_ctf.wotreplay", "88846021570415095"},
    {"20240519_2045_poland-Pl21_CS_63_05_prohorovka.wotreplay", "75988117895137455"}};

// The account of the player who recorded the real left-early replay.
inline constexpr std::int64_t kJondey = 502045368;

// A battle result as the companion mod leaves it in its inbox: Jondey's, with his damage.
inline Json battle_result(std::int64_t arena, std::int64_t damage, std::int64_t team = 1,
                          Json vehicles = Json::object()) {
  // The winner is the same team as the player's, so the battle is a win whichever team is passed.
  // The start time is fixed, so two results differ only by what the caller gives.
  return Json{{"arenaUniqueID", arena},
              {"common", {{"arenaCreateTime", 1667746790}, {"duration", 420}, {"winnerTeam", team}, {"bonusType", 1}}},
              {"personal", {{"1", {{"accountDBID", kJondey}, {"damageDealt", damage}, {"team", team}}}}},
              {"players", {{std::to_string(kJondey), {{"name", "Jondey"}, {"team", team}}}}},
              {"vehicles", vehicles}};
}

struct Event {
  std::string name;
  Json payload;
};

// Sets both access and modification time, in whole seconds. A test uses it to have an already
// imported file, its bytes unchanged, read again by the next scan.
inline void set_mtime(const fs::path& path, std::int64_t secs) {
  struct utimbuf t {
    static_cast<time_t>(secs), static_cast<time_t>(secs)
  };
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

// Gives each test its own database and replays folder. The pass is handed db_path, not conn, so
// what a test writes through conn must be committed before scan().
class ImportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path = (dir / "db" / "vantrel.db").string();
    auto opened = db::open_database(db_path);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    conn = std::move(opened).value();
    ASSERT_TRUE(db::set_setting(*conn, replay::kReplayKeySetting, kRealReplayKey).ok());
    replays = dir / "replays";
    fs::create_directories(replays);
  }

  bool have_real() const { return !real_replays_dir().empty(); }
  // Needs have_real() to be true. An empty second name keeps the original one, and a file already
  // there is overwritten.
  void copy_real(const std::string& name, const std::string& as = "") {
    fs::copy_file(real_replays_dir() / name, replays / (as.empty() ? name : as), fs::copy_options::overwrite_existing);
  }

  vantrel::import::ImportHooks hooks() {
    vantrel::import::ImportHooks h;
    // The event name is copied because a string_view doesn't own its text. The push takes no lock,
    // so two events must not be sent at the same time, and the hooks must not outlive the fixture.
    h.emit = [this](std::string_view name, const Json& payload) { events.push_back({std::string(name), payload}); };
    return h;
  }
  vantrel::import::ImportSummary scan(import::ImportHooks h) {
    auto s = import::run_import_pass(db_path, replays.string(), h);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
    // A failed pass marks the test failed and yields an empty summary, so the caller can go on
    // without reading a value that isn't there.
    return s.ok() ? std::move(s).value() : import::ImportSummary{};
  }
  vantrel::import::ImportSummary scan() { return scan(hooks()); }

  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Answers -1 when the query fails or finds no row, which can't be mistaken for a count of zero.
  std::int64_t count(const std::string& sql, const db::Params& p = {}) {
    auto row = conn->query_row(sql, p);
    EXPECT_TRUE(row.ok() && row->has_value()) << sql;
    return row.ok() && row->has_value() ? (**row).i64(0) : -1;
  }
  // No row and a failed query both answer nullopt, but only the failed query marks the test
  // failed; callers must check before they read.
  std::optional<db::Row> row(const std::string& sql, const db::Params& p = {}) {
    auto r = conn->query_row(sql, p);
    EXPECT_TRUE(r.ok()) << sql;
    return r.ok() ? *r : std::nullopt;
  }

  // Declared before conn, so it is destroyed after it: the connection closes while the folder
  // object still exists.
  TempDir dir;
  std::string db_path;
  std::unique_ptr<db::Connection> conn;
  fs::path replays;
  std::vector<Event> events;
};

}  // namespace vantrel::testing
