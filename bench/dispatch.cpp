// The in-process round trip of a cached page command: dispatch, task start on a worker, cache
// hit (two file-attribute reads, one look-up, one copy), reply. Target: under 100 us per call.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/db/connection.h"

namespace {

using namespace vantrel;

// Hand-over slot between the benchmark thread and the reply callback; mu guards done and reply.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  app::CommandReply reply;
};

void BM_CachedRoundTrip(benchmark::State& st) {
  const int kMembers = static_cast<int>(st.range(0));
  auto dir = std::filesystem::temp_directory_path() / "vantrel-bench-dispatch";
  // A run that was cut short may have left its database here, so each run starts from an empty
  // directory.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto db_path = dir / "vantrel.db";
  {
    app::App a;
    auto state = std::make_unique<app::AppState>(a.clock_handle());
    state->db_path = db_path;
    state->main_db.conn = std::move(db::Connection::open_raw(db_path.string()).value());
    (void)state->main_db.conn->exec_batch("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(x);");
    a.manage(std::move(state));
    // A page-sized answer: a few hundred members.
    Json answer = Json::object();
    // With 200 members the keys run from key0 to key199 and wr from 0.5 to 0.699.
    for (int i = 0; i < kMembers; ++i) answer[fmt::format("key{}", i)] = {{"battles", i}, {"wr", 0.5 + i / 1000.0}};
    a.commands().set("data_health", [answer](app::Call& c) -> app::CommandResult {
      VT_TRY(app::AppState * s, c.state());
      VT_TRY(app::JsonText v,
             app::cached_page(*s, c.name(), "null", [&](db::Connection&) -> Result<Json> { return answer; }));
      return app::CommandValue(std::move(v));
    });
    Waiter w;
    auto once = [&] {
      {
        // Cleared before the invoke; a true left by the previous call would end the wait before
        // this reply arrives.
        std::lock_guard lock(w.mu);
        w.done = false;
      }
      a.invoke("data_health", Json::object(), {}, [&w](app::CommandReply r) {
        std::lock_guard lock(w.mu);
        w.reply = std::move(r);
        w.done = true;
        w.cv.notify_one();
      });
      std::unique_lock lock(w.mu);
      // The predicate covers a reply that arrives before the wait starts, when its notify finds
      // nobody waiting.
      w.cv.wait(lock, [&] { return w.done; });
    };
    once();  // fills the cache
    for (auto _ : st) {
      once();
      benchmark::DoNotOptimize(w.reply.json.size());
    }
    if (w.reply.is_error()) st.SkipWithError(w.reply.error.c_str());
    st.counters["reply_bytes"] = static_cast<double>(w.reply.json.size());
  }
  // The App and the state it manages were destroyed with the block above, before their database
  // directory goes.
  std::filesystem::remove_all(dir);
}
// One member against 200 shows how much the reply's size costs. Real time is needed because this
// thread sleeps while a worker runs the command.
BENCHMARK(BM_CachedRoundTrip)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
