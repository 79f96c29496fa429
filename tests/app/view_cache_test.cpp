/*
 * Checks the cache that keeps a page's computed answer until the database changes, the answer
 * grows too old or newer keys push it out. A test asks for a page by name and key; on a miss the
 * cache hands a database connection to the test's callback and stores the result, on a hit the
 * callback does not run, so counting its runs shows which happened. Rows are written through a
 * separate connection, and age is moved with a manual clock. Tests that look into the stored
 * entries and their order hold the cache's own lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app.h"
#include "app/view_cache.h"
#include "tests/app/helpers.h"
#include "tests/support/temp_dir.h"

namespace vantrel::app {
namespace {

using testing::call;
using testing::TempDir;

class ViewCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<ManualClock>();
    app = std::make_unique<App>(clock, 2);
    db_path = dir / "vantrel.db";
    writer = std::move(db::Connection::open_raw(db_path.string()).value());
    // In WAL mode a commit goes to the -wal file first, which is why the cache stamp covers that
    // file as well as the database.
    ASSERT_TRUE(writer->exec_batch("PRAGMA journal_mode=WAL; CREATE TABLE t(x INTEGER);").ok());
    state = &testing::register_bare_state(*app, db_path, 2);
    // A cached page command standing in for the real ones: counts its computations.
    app->commands().set("data_health", [this](Call& c) -> CommandResult {
      VT_TRY(AppState * s, c.state());
      VT_TRY(JsonText v, cached_page(*s, c.name(), "null", [this](db::Connection& conn) -> Result<Json> {
               ++computed;
               VT_TRY(auto row, conn.query_row("SELECT count(*) FROM t"));
               // Runs after the count is read, so a row committed here is missing from the answer
               // being built.
               if (during) during();
               return Json{{"rows", row ? row->i64(0) : -1}};
             }));
      return CommandValue(std::move(v));
    });
  }
  // The command handler uses computed and during, which are declared after app and would otherwise
  // be destroyed before it.
  void TearDown() override { app.reset(); }
  void write_row() { ASSERT_TRUE(writer->execute("INSERT INTO t(x) VALUES(1)").ok()); }
  // Goes straight to cached_view, without a command. The entry is stored as "page:" plus the key,
  // and a run that fails is counted too.
  Result<Json> view(const std::string& key, std::function<Result<Json>()> fn) {
    return cached_view(*state, "page", key, [&](db::Connection&) {
      ++computed;
      return fn();
    });
  }

  // Declared first and so destroyed last, once the writer has closed its database file.
  TempDir dir;
  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<App> app;
  std::filesystem::path db_path;
  std::unique_ptr<db::Connection> writer;
  AppState* state = nullptr;
  std::atomic<int> computed{0};
  std::function<void()> during;
};

TEST_F(ViewCacheTest, ASecondCallIsAHitAndADatabaseWriteMakesTheNextCallCompute) {
  EXPECT_EQ(call(*app, "data_health").json, R"({"rows":0})");
  EXPECT_EQ(call(*app, "data_health").json, R"({"rows":0})");
  EXPECT_EQ(computed, 1);
  write_row();
  EXPECT_EQ(call(*app, "data_health").json, R"({"rows":1})");
  EXPECT_EQ(computed, 2);
  EXPECT_EQ(call(*app, "data_health").json, R"({"rows":1})");
  EXPECT_EQ(computed, 2);
  // Hits answer the stored text itself, never a copy: a long history's page is megabytes.
  const CommandReply a = call(*app, "data_health");
  const CommandReply b = call(*app, "data_health");
  EXPECT_EQ(a.json.data(), b.json.data());
  std::lock_guard lock(state->view_cache.lock);
  // The entry's key is the command name, a colon and the argument text.
  EXPECT_EQ(state->view_cache.cache.entries.count("data_health:null"), 1u);
}

// A page computed as its text is stored and answered as that text, and stale after a write as
// any other; a value asked under the same key is read back from the text.
TEST_F(ViewCacheTest, APageComputedAsTextIsCachedAsItsText) {
  auto page = [this]() {
    return cached_page_text(*state, "text_page", "null", [this](db::Connection& conn) -> Result<std::string> {
      ++computed;
      VT_TRY(auto row, conn.query_row("SELECT count(*) FROM t"));
      return R"({"rows":)" + std::to_string(row ? row->i64(0) : -1) + "}";
    });
  };
  auto first = page();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first->text, R"({"rows":0})");
  auto again = page();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->text, first->text);  // the stored text itself
  EXPECT_EQ(computed, 1);
  // Had this callback run, the value would be null and the count 2.
  auto value = cached_view(*state, "text_page", "null", [this](db::Connection&) -> Result<Json> {
    ++computed;
    return Json();
  });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, Json({{"rows", 0}}));
  EXPECT_EQ(computed, 1);
  write_row();
  auto after = page();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after->text, R"({"rows":1})");
  EXPECT_EQ(computed, 2);
  // The key "[1]" has no entry yet, so the callback must run and its error reaches the caller.
  auto failed = cached_page_text(*state, "text_page", "[1]",
                                 [](db::Connection&) -> Result<std::string> { return Error("no rows"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no rows");
}

TEST_F(ViewCacheTest, AWriteDuringTheComputationIsNotHidden) {
  // The write commits after the page has read; the stored answer must not count as fresh.
  during = [this] {
    during = nullptr;
    write_row();
  };
  EXPECT_EQ(call(*app, "data_health").json, R"({"rows":0})");
  // The row makes this call compute again only if the stored stamp predates the computation. A
  // stamp taken afterwards would match the files and keep serving 0.
  EXPECT_EQ(call(*app, "data_health").json, R"({"rows":1})");
  EXPECT_EQ(computed, 2);
  EXPECT_EQ(call(*app, "data_health").json, R"({"rows":1})");
  EXPECT_EQ(computed, 2);
}

TEST_F(ViewCacheTest, AnEntryIsFreshForLessThan600Seconds) {
  EXPECT_TRUE(view("[1]", [] { return Result<Json>(Json(1)); }).ok());
  clock->advance(std::chrono::milliseconds(599'900));
  EXPECT_TRUE(view("[1]", [] { return Result<Json>(Json(1)); }).ok());
  EXPECT_EQ(computed, 1);
  // Now exactly 600,000 ms old, the entry is stale. The hit at 599,900 ms did not renew its age,
  // or this call would be a hit too.
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(view("[1]", [] { return Result<Json>(Json(1)); }).ok());
  EXPECT_EQ(computed, 2);
}

TEST_F(ViewCacheTest, The49thKeyEvictsTheFirstInsertedEvenWhenItWasJustServed) {
  auto one = [] { return Result<Json>(Json(1)); };
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(view(fmt::format("[{}]", i), one).ok());
  ASSERT_TRUE(view("[0]", one).ok());  // a hit: does not refresh its place
  EXPECT_EQ(computed, 48);
  ASSERT_TRUE(view("[48]", one).ok());
  {
    std::lock_guard lock(state->view_cache.lock);
    EXPECT_EQ(state->view_cache.cache.entries.size(), 48u);
    // The order list holds each stored key once, so its size must match the map's after an
    // eviction.
    EXPECT_EQ(state->view_cache.cache.order.size(), 48u);
    EXPECT_EQ(state->view_cache.cache.entries.count("page:[0]"), 0u);
    EXPECT_EQ(state->view_cache.cache.order.front(), "page:[1]");
  }
  ASSERT_TRUE(view("[0]", one).ok());
  EXPECT_EQ(computed, 50);
  // Storing "[0]" again made 49 keys and pushed out "[1]", the oldest, so "[2]" is the oldest one
  // left.
  ASSERT_TRUE(view("[2]", one).ok());  // still cached
  EXPECT_EQ(computed, 50);
}

TEST_F(ViewCacheTest, ARecomputedStaleKeyKeepsItsPlaceInTheOrder) {
  auto one = [] { return Result<Json>(Json(1)); };
  ASSERT_TRUE(view("[a]", one).ok());
  ASSERT_TRUE(view("[b]", one).ok());
  write_row();
  ASSERT_TRUE(view("[a]", one).ok());
  EXPECT_EQ(computed, 3);
  std::lock_guard lock(state->view_cache.lock);
  // Computing "[a]" again replaces its entry without listing the key twice. It stays at the front
  // and is still the next to be evicted.
  ASSERT_EQ(state->view_cache.cache.order.size(), 2u);
  EXPECT_EQ(state->view_cache.cache.order.front(), "page:[a]");
}

TEST_F(ViewCacheTest, AFailedComputationAnswersItsOuterMessageAndLeavesTheCacheAlone) {
  ASSERT_TRUE(view("[x]", [] { return Result<Json>(Json("old")); }).ok());
  // Past the 600 seconds, so the next call has to compute instead of answering "old".
  clock->advance(std::chrono::seconds(601));
  auto failed = view("[x]", [] { return Result<Json>(Error("disk I/O error").context("Could not read battles")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "Could not read battles");
  std::lock_guard lock(state->view_cache.lock);
  EXPECT_EQ(state->view_cache.cache.entries.at("page:[x]").value, Json("old"));
}

TEST_F(ViewCacheTest, ResetEmptiesTheCache) {
  ASSERT_TRUE(view("[x]", [] { return Result<Json>(Json(1)); }).ok());
  // No time has passed and nothing was written, so only the reset can cause the second
  // computation.
  reset_view_cache(*state);
  ASSERT_TRUE(view("[x]", [] { return Result<Json>(Json(1)); }).ok());
  EXPECT_EQ(computed, 2);
}

TEST(CacheStamp, MissingFilesGiveAbsentTimesAndTheWalLength) {
  TempDir dir;
  auto s = read_cache_stamp(dir / "vantrel.db");
  EXPECT_FALSE(s.db_mtime.has_value());
  EXPECT_FALSE(s.wal_mtime.has_value());
  // A missing -wal file counts as length 0, not as an error.
  EXPECT_EQ(s.wal_len, 0u);
  testing::write_file(dir / "vantrel.db", "x");
  testing::write_file(dir / "vantrel.db-wal", "12345");
  auto t = read_cache_stamp(dir / "vantrel.db");
  EXPECT_TRUE(t.db_mtime && t.wal_mtime);
  EXPECT_EQ(t.wal_len, 5u);
  EXPECT_FALSE(s == t);
}

TEST(CachedView, TakesAFreeReadConnectionThenTheFirstThenTheMainConnection) {
  TempDir dir;
  App a(std::make_shared<SystemClock>(), 2);
  AppState& st = testing::register_bare_state(a, dir / "vantrel.db", 2);
  db::Connection* used = nullptr;
  auto probe = [&](db::Connection& c) -> Result<Json> {
    used = &c;
    return Json(nullptr);
  };
  std::string key = "0";
  // Each call makes a longer key, "00" then "000", so no request is a hit and the probe runs every
  // time.
  auto next = [&] { return key += "0"; };
  ASSERT_TRUE(cached_view(st, "p", next(), probe).ok());
  EXPECT_EQ(used, st.readers[0]->conn.get());
  {
    // The call below runs on this same thread, so it must pass over a locked reader; waiting for
    // it would never end.
    std::lock_guard busy(st.readers[0]->lock);
    ASSERT_TRUE(cached_view(st, "p", next(), probe).ok());
    EXPECT_EQ(used, st.readers[1]->conn.get());
  }
  st.readers.clear();
  ASSERT_TRUE(cached_view(st, "p", next(), probe).ok());
  EXPECT_EQ(used, st.main_db.conn.get());
}

}  // namespace
}  // namespace vantrel::app
