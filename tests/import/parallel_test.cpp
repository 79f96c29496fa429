// The pass with parse jobs on a pool: the same summary and the same rows in every table as the
// pass that reads each file itself, whatever the pool does with the jobs; hostile entries among
// good files; a write failure part way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>

#include "core/db/writer.h"
#include "core/replay/container.h"
#include "tests/import/fixture.h"
#include "tests/support/db_rows.h"
#include "tests/support/replay_writer.h"

namespace vantrel::testing {
namespace {

using import::ImportSummary;

// The real replays, new battles made from them, a second copy of a stored battle (so the order of
// the two matters), left-early copies, the file the game is still writing, and 25 files that do
// not parse (of which only the first 20 in listing order are listed), in the folder and in a
// subfolder.
void fill_mixed_folder(const fs::path& replays) {
  for (const auto& name : kCompleteReplays) fs::copy_file(real_replays_dir() / name, replays / name);
  fs::copy_file(real_replays_dir() / kLeftEarlyReplay, replays / kLeftEarlyReplay);
  fs::copy_file(real_replays_dir() / kLeftEarlyReplay, replays / "zz-left-again.wotreplay");
  for (const auto& e : fs::directory_iterator(older_replays_dir())) {
    if (e.path().extension() == ".wotreplay") fs::copy_file(e.path(), replays / e.path().filename());
  }
  fs::create_directories(replays / "sub");
  for (int i = 0; i < 30; ++i) {
    const std::string bytes = read_file(real_replays_dir() / kCompleteReplays[i % kCompleteReplays.size()]);
    write_file(replays / (i % 2 ? "sub" : ".") / fmt::format("new{:02}.wotreplay", i), with_arena_id(bytes, 9000 + i));
  }
  fs::copy_file(real_replays_dir() / kCompleteReplays[1], replays / "sub" / "copy.wotreplay");
  fs::copy_file(real_replays_dir() / kCompleteReplays[2], replays / "TEMP.WOTREPLAY");
  const std::string whole = read_file(real_replays_dir() / kCompleteReplays[0]);
  for (int i = 0; i < 25; ++i) {
    const fs::path p = replays / (i % 3 ? "." : "sub") / fmt::format("bad{:02}.wotreplay", i);
    write_file(p, i % 2 ? whole.substr(0, 200 + 50 * i) : std::string("not a replay ") + std::to_string(i));
  }
}

// A pool of threads for the parse jobs.
struct Pool {
  explicit Pool(unsigned threads) : pool(threads) {}
  ~Pool() { pool.join(); }
  std::function<void(std::function<void()>)> spawn() {
    return [this](std::function<void()> job) { asio::post(pool, std::move(job)); };
  }
  asio::thread_pool pool;
};

class ParallelImport : public ImportFixture {
 protected:
  // A database beside the fixture's with the same key and, like it, a battle first stored from
  // the recorder.
  std::string other_db(const std::string& name) {
    const std::string path = (dir / "db" / name).string();
    auto opened = db::open_database(path);
    EXPECT_TRUE(opened.ok());
    EXPECT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, kRealReplayKey).ok());
    store_mod_battle(**opened);
    return path;
  }
  void store_mod_battle(db::Connection& c) {
    auto parsed = replay::parse_replay_file(read_file(real_replays_dir() / kCompleteReplays[2]),
                                            replay::replay_key_from_setting(std::string(kRealReplayKey)));
    ASSERT_TRUE(parsed.ok() && parsed->has_value());
    ASSERT_TRUE(db::save_battle(c, **parsed, "mod:battle_75988117895137455.json").ok());
  }
  ImportSummary pass_on(const std::string& db, import::ImportHooks h) {
    auto s = import::run_import_pass(db, replays.string(), h);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
    return s.ok() ? std::move(s).value() : ImportSummary{};
  }
};

TEST_F(ParallelImport, GivesTheSerialPassesSummaryAndRowsWhateverThePoolDoes) {
  if (!have_real()) GTEST_SKIP() << real_replays_skip_reason();
  fill_mixed_folder(replays);
  const std::string serial_db = other_db("serial.db");
  const ImportSummary serial = pass_on(serial_db, hooks());
  ASSERT_EQ(serial.found, 65u);
  ASSERT_EQ(serial.failed, 25u);
  ASSERT_EQ(serial.errors.size(), 20u);
  ASSERT_EQ(serial.new_battles, 36u) << "every made battle is a battle of its own";
  const std::string serial_json = import::serialize_import_summary(serial);
  const auto serial_rows = table_rows(serial_db);
  ASSERT_NE(serial_rows.at("battles"), "");
  events.clear();

  struct Case {
    const char* name;
    unsigned threads;  // pool threads; 0: a pool that never runs a job
    unsigned tasks;    // parse jobs at once
  };
  const std::vector<Case> cases = {{"one job at a time", 1, 1},
                                   {"more jobs than threads", 2, 6},
                                   {"as many as cores", 0, 0},
                                   {"a pool that never runs them", 0, 4}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = other_db(fmt::format("parallel{}.db", n++));
    std::optional<Pool> pool;
    std::vector<std::function<void()>> dropped;
    std::mutex dropped_lock;
    vantrel::import::ImportHooks h = hooks();
    if (c.threads == 0 && c.tasks != 0) {
      h.spawn = [&](std::function<void()> job) {
        std::lock_guard lock(dropped_lock);
        dropped.push_back(std::move(job));
      };
    } else {
      pool.emplace(c.threads == 0 ? std::max(2u, std::thread::hardware_concurrency()) : c.threads);
      h.spawn = pool->spawn();
    }
    h.parse_tasks = c.tasks;
    ASSERT_NE(import::parse_task_count(h), 0u);
    events.clear();
    const ImportSummary s = pass_on(db, h);
    EXPECT_EQ(import::serialize_import_summary(s), serial_json);
    EXPECT_EQ(differing_tables(table_rows(db), serial_rows), "");
    // Progress ends with every file done, and the data changed once.
    const auto progress = named("scan-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().payload, (Json{{"done", 65}, {"total", 65}}));
    EXPECT_EQ(named("data-changed").size(), 1u);
    // A job run after its pass ended does nothing.
    for (auto& job : dropped) job();
  }
}

TEST_F(ParallelImport, HostileEntriesAreOneErrorLineEachAndEveryGoodBattleIsStored) {
  if (!have_real()) GTEST_SKIP() << real_replays_skip_reason();
  std::vector<std::string> arenas;
  for (int i = 0; i < 24; ++i) {
    const std::string bytes = read_file(real_replays_dir() / kCompleteReplays[i % kCompleteReplays.size()]);
    write_file(replays / fmt::format("good{:02}.wotreplay", i), with_arena_id(bytes, 5000 + i));
    arenas.push_back(std::to_string(5000 + i));
  }
  const std::string whole = read_file(real_replays_dir() / kCompleteReplays[0]);
  std::string corrupted = whole;
  for (std::size_t at = 8; at < corrupted.size(); at += 97) corrupted[at] = static_cast<char>(corrupted[at] ^ 0x5a);
  // Cut inside its JSON blocks (a cut in the packet stream only loses the telemetry).
  write_file(replays / "good03-truncated.wotreplay", whole.substr(0, 3000));
  write_file(replays / "good07-corrupted.wotreplay", corrupted);
  write_file(replays / "good11-empty.wotreplay", "");
  fs::create_directories(replays / "good15-folder.wotreplay");
  ASSERT_EQ(::mkfifo((replays / "good19-fifo.wotreplay").c_str(), 0600), 0) << std::strerror(errno);
  const std::vector<std::string> bad = {"good03-truncated.wotreplay", "good07-corrupted.wotreplay",
                                        "good11-empty.wotreplay", "good15-folder.wotreplay", "good19-fifo.wotreplay"};

  Pool pool(4);
  vantrel::import::ImportHooks h = hooks();
  h.spawn = pool.spawn();
  h.parse_tasks = 4;
  // The pass must end: a hang fails here instead of stalling the run.
  auto running = std::async(std::launch::async, [&] { return import::run_import_pass(db_path, replays.string(), h); });
  if (running.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the pass did not end";
    std::abort();
  }
  auto result = running.get();
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  const ImportSummary& s = *result;
  EXPECT_EQ(s.found, 29u);
  EXPECT_EQ(s.imported, 24u);
  EXPECT_EQ(s.new_battles, 24u);
  EXPECT_EQ(s.failed, 5u);
  ASSERT_EQ(s.errors.size(), 5u) << fmt::format("{}", fmt::join(s.errors, "\n"));
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_NE(s.errors[i].find(bad[i] + ": "), std::string::npos) << s.errors[i];
  }
  EXPECT_EQ(s.errors[3], (replays / bad[3]).string() + ": Is a directory");
  EXPECT_EQ(s.errors[4], (replays / bad[4]).string() + ": not a regular file");
  for (const auto& arena : arenas) {
    EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id=?1", {arena}), 1) << arena;
    EXPECT_GT(count("SELECT count(*) FROM battle_players WHERE arena_id=?1", {arena}), 0) << arena;
  }
}

TEST_F(ParallelImport, AFailingWriteStopsThePassAndTheJobsAheadOfItComeToNothing) {
  if (!have_real()) GTEST_SKIP() << real_replays_skip_reason();
  for (int i = 0; i < 12; ++i) {
    const std::string bytes = read_file(real_replays_dir() / kCompleteReplays[i % kCompleteReplays.size()]);
    write_file(replays / fmt::format("r{:02}.wotreplay", i), with_arena_id(bytes, 7000 + i));
  }
  // The fourth battle cannot be stored.
  ASSERT_TRUE(conn->exec_batch("CREATE TRIGGER no_7003 BEFORE INSERT ON battles WHEN NEW.arena_id='7003' "
                               "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;")
                  .ok());
  Pool pool(3);
  vantrel::import::ImportHooks h = hooks();
  h.spawn = pool.spawn();
  h.parse_tasks = 3;
  auto s = import::run_import_pass(db_path, replays.string(), h);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "disk says no");
  EXPECT_TRUE(named("data-changed").empty());
  // What was stored before it stays; nothing after it was stored.
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM files"), 3);
  pool.pool.join();
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 3);
}

}  // namespace
}  // namespace vantrel::testing
