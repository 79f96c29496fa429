// The personal-data search on the synthetic database of 50,000 battles with 200 copies of each
// real replay in its replays folder, against a plain read of what it searches in the same run:
// every searched column of every table stepped through once, and every replay header read.
// Target: the search takes at most 3 times the plain read. The command holds the main
// connection's lock for the whole search; its hold time is reported beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/real_replays.h"
#include "bench/report.h"
#include "bench/scratch.h"
#include "bench/synthetic.h"
#include "core/platform/folders.h"
#include "core/replay/header.h"
#include "core/status/privacy.h"
#include "core/util/text.h"

namespace vantrel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kCopies = 200;

// The copies are hard links where the file system allows (the search reads only the header),
// else copies of the header block and a little of what follows.
struct Folders {
  Folders() {
    fs::create_directories(replays);
    fs::create_directories(data / "inbox");
    const std::vector<fs::path> sources = platform::list_replays(real_replays_dir());
    if (sources.empty()) throw std::runtime_error("no real replays in " + real_replays_dir().string());
    for (int copy = 0; copy < kCopies; ++copy) {
      for (const fs::path& source : sources) {
        const fs::path target = replays / (std::to_string(copy) + "_" + source.filename().string());
        std::error_code ec;
        fs::create_hard_link(source, target, ec);
        if (ec) {
          const std::string bytes = read_all(source);
          check(write_file_replacing(target, std::string_view(bytes).substr(0, 1 << 20)), "replay copy");
        }
        ++files;
      }
    }
    // A few of the data folder's own files, as the recorder leaves them.
    for (int i = 0; i < 20; ++i) {
      check(write_file_replacing(data / "inbox" / ("battle_" + std::to_string(i) + ".json"),
                                 std::string(20000, 'x') + "\"name\":\"Player_" + std::to_string(i) + "\""),
            "inbox file");
    }
  }
  ScratchDir scratch{"privacy"};
  fs::path replays = scratch / "replays";
  fs::path data = scratch / "data";
  std::size_t files = 0;
};

Folders& folders() {
  static Folders f;
  return f;
}

db::Connection& database() { return SyntheticConnection::get(SyntheticConnection::Access::Read).conn(); }

// The columns the search reads: those declared without a type or with a text type.
std::vector<std::pair<std::string, std::string>> searched_columns(db::Connection& conn) {
  std::vector<std::pair<std::string, std::string>> out;
  auto tables = conn.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
  check(tables, "tables");
  for (const db::Row& t : *tables) {
    auto columns = conn.query("SELECT name, type FROM pragma_table_info(?1)", {t.text(0)});
    check(columns, "columns");
    for (const db::Row& c : *columns) {
      const std::string type = to_lower_ascii(c.text(1));
      if (type.empty() || type.find("text") != std::string::npos) out.emplace_back(t.text(0), c.text(0));
    }
  }
  return out;
}

std::string identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The baseline: each searched column's values fetched once as text, and each header read.
void BM_PlainRead(benchmark::State& st) {
  Folders& f = folders();
  db::Connection& conn = database();
  const auto columns = searched_columns(conn);
  for (auto _ : st) {
    std::size_t bytes = 0;
    for (const auto& [table, column] : columns) {
      auto stmt = conn.prepare("SELECT " + identifier(column) + " FROM " + identifier(table));
      check(stmt, "plain read");
      while (*(*stmt)->step()) bytes += static_cast<std::size_t>(sqlite3_column_bytes((*stmt)->raw(), 0));
    }
    for (const fs::path& path : platform::list_replays(f.replays)) {
      if (auto block = replay::read_replay_header_block(path)) bytes += block->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  st.counters["columns"] = static_cast<double>(columns.size());
  st.counters["replays"] = static_cast<double>(f.files);
}

// The search as the command runs it: under the main connection's lock, whose hold time is kept.
void BM_PrivacyFind(benchmark::State& st) {
  Folders& f = folders();
  db::Connection& conn = database();
  std::mutex lock;
  double longest_hold_ms = 0;
  std::uint64_t hits = 0;
  for (auto _ : st) {
    std::unique_lock held(lock);
    const auto start = std::chrono::steady_clock::now();
    auto answer = status::search_personal_data(conn, "gravitybomb", f.replays, f.data);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    held.unlock();
    check(answer, "privacy_find");
    longest_hold_ms = std::max(longest_hold_ms, ms);
    hits = (*answer)["hits"].size();
    benchmark::DoNotOptimize(answer);
  }
  st.counters["hold_ms"] = longest_hold_ms;
  st.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_PrivacyFind)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  return vantrel::bench::run_benchmarks(argc, argv, [](const vantrel::bench::RunTimes& t) {
    const double plain = t.ms("BM_PlainRead"), find = t.ms("BM_PrivacyFind");
    if (plain <= 0 || find <= 0) return;
    std::printf(
        "privacy_find: %.1f ms, plain read of the searched columns and headers: %.1f ms, ratio %.2f (target <= 3)\n",
        find, plain, find / plain);
    std::printf("main connection's lock held by one search: at most %.1f ms\n", t.counter("BM_PrivacyFind", "hold_ms"));
  });
}
