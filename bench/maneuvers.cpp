// The Maneuvers pages on their kept database (bench/maneuvers_db.h: the 50,000 synthetic battles
// and 2,000 clan skirmishes), through the program's command path:
//   loader                    the statistics context and every stored battle, clan battles
//                             included (the filter the classification reads with)
//   cold/maneuvers_classify   the view cache emptied before every call (the snapshot kept)
//   first/maneuvers_classify  the snapshot dropped as well: the first page after a change
//   warm/maneuvers_classify   answered from the cache
//   cold/, first/, warm/maneuvers_commander  the same for the commander view (default filter and kind)
//   facts/shown               the facts of every battle the commander view shows, one after another
//   cold/, first/, warm/maneuvers  the same for the team review of every play day (session "all")
//   facts/reviewed            the facts of every battle that review analyses, one after another
//   warm/maneuvers-latest-day the review's first request (the newest play day) from the cache
//   export/pack               500 skirmishes written as a pack (into a folder of the run's own)
//   export/reads              the same rows read plainly, and the same bytes deflated at level 6
//                             by the same encoders (each track's points, then the dump)
// Targets: the classification cold at most 1.5 times the loader of the same run, the commander
// view at most 1.3 times the loader and the facts of its battles, the team review at most 1.5 times
// the loader and the facts of its battles; warm under 1 ms; the export at most 2 times its plain
// reads.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/state.h"
#include "app/view_cache.h"
#include "bench/command_env.h"
#include "bench/maneuvers_db.h"
#include "core/db/context.h"
#include "core/db/database.h"
#include "core/db/loader.h"
#include "core/db/tracks.h"
#include "core/import/maneuvers_pack.h"
#include "core/import/pack_format.h"
#include "core/maneuvers/facts.h"
#include "core/maneuvers/pack_export.h"
#include "core/maneuvers/verdict.h"
#include "core/util/zip.h"

namespace vantrel {
namespace {

constexpr double kColdSeconds = 2;
constexpr double kColdFactor = 1.5;
constexpr double kWarmLimitMs = 1;
constexpr double kExportFactor = 2;
constexpr int kExported = 500;
constexpr double kImportFactor = 2;

class Env {
 public:
  static Env& get() {
    static Env e;
    return e;
  }
  app::AppState& state() { return env_.state(); }
  db::Connection& reader() { return *reader_; }
  app::CommandReply call(const std::string& name) {
    // The commander view with the interface's first request: no filter, the default kind.
    Json args = Json::object();
    if (name == "maneuvers_commander") args = Json{{"filter", Json::object()}, {"kind", nullptr}};
    if (name == "maneuvers") args = Json{{"filter", Json::object()}, {"session", "all"}};
    return env_.call(name, args);
  }
  app::CommandReply call_with(const std::string& name, const Json& args) { return env_.call(name, args); }

 private:
  Env() : Env(bench::maneuvers_database()) {}
  explicit Env(const bench::SyntheticDb& db) : env_(db.path) {
    auto r = db::open_read_connection(db.path.string());
    if (!r.ok()) throw std::runtime_error(r.error().to_string());
    reader_ = std::move(r).value();
  }
  bench::CommandEnv env_;
  std::unique_ptr<db::Connection> reader_;
};

db::Filter every_battle() {
  db::Filter f;
  f.clan = true;
  return f;
}

void BM_Loader(benchmark::State& st) {
  bench::time_context_and_load(st, Env::get().reader(), bench::unix_now(), every_battle());
}

void report(benchmark::State& st, const app::CommandReply& reply) {
  if (reply.is_error()) {
    st.SkipWithError(reply.error.c_str());
    return;
  }
  st.counters["reply_bytes"] = static_cast<double>(reply.json.size());
}

void run_uncached(benchmark::State& st, const char* command, bool first) {
  auto& env = Env::get();
  app::CommandReply reply = env.call(command);
  for (auto _ : st) {
    if (reply.is_error()) break;
    st.PauseTiming();
    app::reset_view_cache(env.state());
    if (first) {
      db::BattleSnapshotHandle dropped;
      std::lock_guard lock(env.state().battle_snapshot.lock);
      dropped = std::move(env.state().battle_snapshot.snapshot);
    }
    st.ResumeTiming();
    reply = env.call(command);
  }
  report(st, reply);
}

void BM_Cold(benchmark::State& st, const char* command) { run_uncached(st, command, false); }
void BM_First(benchmark::State& st, const char* command) { run_uncached(st, command, true); }

void BM_Warm(benchmark::State& st, const char* command) {
  auto& env = Env::get();
  app::reset_view_cache(env.state());
  app::CommandReply reply = env.call(command);
  for (auto _ : st) {
    if (reply.is_error()) break;
    reply = env.call(command);
    benchmark::DoNotOptimize(reply.json.size());
  }
  report(st, reply);
}

// The team review as the page first asks for it: the newest play day, from the cache.
void BM_WarmLatestDay(benchmark::State& st) {
  auto& env = Env::get();
  app::reset_view_cache(env.state());
  const Json args = {{"filter", Json::object()}};
  app::CommandReply reply = env.call_with("maneuvers", args);
  for (auto _ : st) {
    if (reply.is_error()) break;
    reply = env.call_with("maneuvers", args);
    benchmark::DoNotOptimize(reply.json.size());
  }
  report(st, reply);
}

// The facts of each of `battles`, made one after another.
void time_facts(benchmark::State& st, const db::StatsContext& context, const db::BattleRefs& battles) {
  auto& env = Env::get();
  for (auto _ : st) {
    for (const db::BattleRow* b : battles) {
      auto facts = maneuvers::analyze_maneuvers_battle(env.reader(), context, *b);
      if (!facts.ok()) {
        st.SkipWithError(facts.error().to_string().c_str());
        return;
      }
      benchmark::DoNotOptimize(facts->own.size());
    }
  }
  st.counters["battles"] = static_cast<double>(battles.size());
}

// The facts of every battle the commander view shows (its default kind: here the other skirmishes,
// none of the generated ones being in a tier XI tank), made one after another.
void BM_FactsShown(benchmark::State& st) {
  auto& env = Env::get();
  auto context = db::load_stats_context(env.reader());
  bench::check(context, "context");
  db::Filter every;
  every.clan = true;
  auto rows = db::load_battles(env.reader(), *context, every);
  bench::check(rows, "battles");
  auto judged = maneuvers::load_maneuvers_context(env.reader());
  bench::check(judged, "maneuvers context");
  db::BattleRefs refs;
  for (const auto& r : *rows) refs.push_back(&r);
  const db::BattleRefs shown = maneuvers::select_kind_battles(refs, *judged, "skirmish");
  time_facts(st, *context, shown);
}

// The facts of every battle the team review of all play days analyses (the user's own battles of
// its default kind), made one after another.
void BM_FactsReviewed(benchmark::State& st) {
  auto& env = Env::get();
  auto context = db::load_stats_context(env.reader());
  bench::check(context, "context");
  auto rows = db::load_battles(env.reader(), *context, db::Filter{});
  bench::check(rows, "battles");
  auto judged = maneuvers::load_maneuvers_context(env.reader());
  bench::check(judged, "maneuvers context");
  db::BattleRefs refs;
  for (const auto& r : *rows) refs.push_back(&r);
  const std::string kind = maneuvers::default_kind(std::nullopt, maneuvers::count_kinds(refs, *judged));
  time_facts(st, *context, maneuvers::select_kind_battles(refs, *judged, kind));
}

// The pack's battles: the first 500 skirmishes, and a folder of this run's own for the packs.
struct ExportInput {
  std::vector<std::string> ids;
  std::filesystem::path folder;
  std::string dump;                 // the pack's battles.json, read back once
  std::vector<std::string> tracks;  // the text of each battle's track points, as the pack deflates it
  ~ExportInput() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
  static ExportInput& get() {
    static ExportInput input;
    return input;
  }

 private:
  ExportInput() {
    auto& env = Env::get();
    auto rows =
        env.reader().query("SELECT arena_id FROM battles WHERE bonus_type=20 ORDER BY ts LIMIT ?1", {kExported});
    bench::check(rows, "skirmish ids");
    for (const auto& r : *rows) ids.push_back(r.text(0));
    folder = std::filesystem::temp_directory_path() / ("vantrel-bench-pack-" + std::to_string(::getpid()));
    auto written = maneuvers::export_maneuvers_pack(env.reader(), ids, folder, "skirmish", bench::unix_now());
    bench::check(written, "export");
    auto archive = ZipArchive::open(written->path);
    bench::check(archive, "pack");
    auto text = archive->read(1, import::kPackBattlesLimit);
    bench::check(text, "battles.json");
    dump = std::move(text).value();
    for (const std::string& id : ids) {
      auto points = db::load_track(env.reader(), id);
      bench::check(points, "track");
      tracks.push_back(import::track_points_text(*points));
    }
  }
};

void BM_Export(benchmark::State& st) {
  auto& input = ExportInput::get();
  auto& env = Env::get();
  std::uintmax_t size = 0;
  for (auto _ : st) {
    auto written =
        maneuvers::export_maneuvers_pack(env.reader(), input.ids, input.folder, "skirmish", bench::unix_now());
    if (!written.ok()) {
      st.SkipWithError(written.error().to_string().c_str());
      return;
    }
    size = std::filesystem::file_size(written->path);
  }
  st.counters["pack_bytes"] = static_cast<double>(size);
  st.counters["battles"] = static_cast<double>(input.ids.size());
}

void BM_ExportReads(benchmark::State& st) {
  auto& input = ExportInput::get();
  auto& env = Env::get();
  std::string params;
  db::Params bound;
  for (const std::string& id : input.ids) {
    if (!params.empty()) params += ',';
    params += '?';
    bound.emplace_back(id);
  }
  std::size_t cells = 0;
  std::vector<const std::string*> deflated;
  std::size_t largest = input.dump.size();
  for (const std::string& t : input.tracks) {
    deflated.push_back(&t);
    largest = std::max(largest, t.size());
  }
  deflated.push_back(&input.dump);
  std::vector<Bytef> out(compressBound(static_cast<uLong>(largest)));
  for (auto _ : st) {
    for (std::string_view table : import::kPackTables) {
      auto read = env.reader().query_each("SELECT * FROM " + std::string(table) + " WHERE arena_id IN (" + params + ")",
                                          bound, [&](const db::Statement& row) {
                                            for (int i = 0; i < row.column_count(); ++i)
                                              benchmark::DoNotOptimize(row.column_value(i));
                                            cells += static_cast<std::size_t>(row.column_count());
                                            return true;
                                          });
      if (!read.ok()) {
        st.SkipWithError(read.error().to_string().c_str());
        return;
      }
    }
    // The same bytes deflated at level 6, by the same encoders: each track's text (libdeflate),
    // then the dump (zlib, as the zip entry).
    for (const std::string& t : input.tracks) benchmark::DoNotOptimize(import::gzip_pack_text(t));
    uLongf len = static_cast<uLongf>(out.size());
    compress2(out.data(), &len, reinterpret_cast<const Bytef*>(input.dump.data()),
              static_cast<uLong>(input.dump.size()), 6);
    benchmark::DoNotOptimize(len);
  }
  st.counters["dump_bytes"] = static_cast<double>(input.dump.size());
  std::size_t track_bytes = 0;
  for (const std::string& t : input.tracks) track_bytes += t.size();
  st.counters["track_text_bytes"] = static_cast<double>(track_bytes);
}

// A fresh database for each import, in the export's folder: made (with the schema) outside the
// timed part.
struct ImportTarget {
  std::filesystem::path pack;
  std::filesystem::path path;
  std::unique_ptr<db::Connection> conn;
  static ImportTarget& get() {
    static ImportTarget target;
    return target;
  }
  void renew() {
    conn.reset();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ec);
    auto opened = db::open_database(path.string());
    bench::check(opened, "fresh database");
    conn = std::move(opened).value();
  }

 private:
  ImportTarget() {
    auto& input = ExportInput::get();
    for (const auto& entry : std::filesystem::directory_iterator(input.folder)) {
      if (entry.path().extension() == ".zip") pack = entry.path();
    }
    path = input.folder / "import.db";
  }
};

// The pack's battles.json parsed, and every row of it inserted as it stands in one transaction:
// the least an import of the pack does.
Status plain_pack_inserts(db::Connection& conn, const std::string& text) {
  VT_TRY(Json dump, parse_json(text, "battles.json", import::kPackBattlesLimit));
  VT_TRY(db::Transaction tx, db::Transaction::begin(conn, "BEGIN IMMEDIATE"));
  for (std::string_view table : import::kPackTables) {
    const Json& t = dump[std::string(table)];
    std::string names, marks;
    for (const Json& c : t["cols"]) {
      names += (names.empty() ? "\"" : ",\"") + c.get<std::string>() + "\"";
      marks += marks.empty() ? "?" : ",?";
    }
    VT_TRY(auto insert, conn.prepare("INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")"));
    db::Params values;
    for (const Json& row : t["rows"]) {
      values.clear();
      for (const Json& cell : row) values.push_back(import::pack_cell_value(cell));
      VT_TRY_STATUS(insert->run(values));
    }
  }
  return tx.commit();
}

void BM_Import(benchmark::State& st) {
  auto& target = ImportTarget::get();
  std::uint64_t battles = 0;
  for (auto _ : st) {
    st.PauseTiming();
    target.renew();
    st.ResumeTiming();
    auto r = import::import_maneuvers_pack(*target.conn, target.pack);
    if (!r.ok()) {
      st.SkipWithError(r.error().to_string().c_str());
      return;
    }
    battles = r->new_battles;
  }
  st.counters["battles"] = static_cast<double>(battles);
}

void BM_ImportPlain(benchmark::State& st) {
  auto& target = ImportTarget::get();
  for (auto _ : st) {
    st.PauseTiming();
    target.renew();
    st.ResumeTiming();
    // The entry's read is part of both: the archive and its inflating.
    auto archive = ZipArchive::open(target.pack);
    bench::check(archive, "pack");
    auto text = archive->read(1, import::kPackBattlesLimit);
    bench::check(text, "battles.json");
    auto done = plain_pack_inserts(*target.conn, *text);
    if (!done.ok()) {
      st.SkipWithError(done.error().to_string().c_str());
      return;
    }
  }
}

std::size_t status_kb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  const std::size_t n = std::strlen(field);
  std::size_t kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::strtoull(line + n + 1, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

// The peak resident growth of one run of `fn` (the peak reset first), in MB.
template <typename Fn>
double peak_growth_mb(Fn&& fn) {
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
  const std::size_t before = status_kb("VmRSS");
  fn();
  const std::size_t peak = status_kb("VmHWM");
  return static_cast<double>(peak > before ? peak - before : 0) / 1024.0;
}

void report_import_peaks() {
  auto& target = ImportTarget::get();
  target.renew();
  const double pack = peak_growth_mb([&] { (void)import::import_maneuvers_pack(*target.conn, target.pack); });
  target.renew();
  const double plain = peak_growth_mb([&] {
    auto archive = ZipArchive::open(target.pack);
    if (!archive.ok()) return;
    auto text = archive->read(1, import::kPackBattlesLimit);
    if (text.ok()) (void)plain_pack_inserts(*target.conn, *text);
  });
  std::printf("import_maneuvers_pack of %d battles: peak resident growth %.1f MB (plain parse and inserts %.1f MB)\n",
              kExported, pack, plain);
}

// The console table, then each page line against its targets.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (bench::summary_run(r)) ms_[r.run_name.function_name] = bench::run_ms(r);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double loader = ms_.count("loader") ? ms_["loader"] : 0;
    if (loader > 0) std::printf("loader alone (every battle, clan battles included): %.1f ms\n", loader);
    for (const char* command : {"maneuvers_classify", "maneuvers_commander", "maneuvers"}) {
      const std::string name(command);
      if (ms_.count("first/" + name)) {
        std::printf("%s: first %.1f ms (%.2fx the loader)\n", command, ms_["first/" + name],
                    ms_["first/" + name] / loader);
      }
      if (name == "maneuvers_classify" && ms_.count("cold/" + name) && loader > 0) {
        const double ratio = ms_["cold/" + name] / loader;
        std::printf("%s: cold %.1f ms, %.2fx the loader (limit %.1fx): %s\n", command, ms_["cold/" + name], ratio,
                    kColdFactor, ratio <= kColdFactor ? "within" : "OVER");
      }
      if (ms_.count("warm/" + name)) {
        const double warm = ms_["warm/" + name];
        std::printf("%s: warm %.3f ms (limit %.0f ms): %s\n", command, warm, kWarmLimitMs,
                    warm < kWarmLimitMs ? "within" : "OVER");
      }
    }
    if (ms_.count("cold/maneuvers_commander") && ms_.count("facts/shown") && loader > 0) {
      const double base = loader + ms_["facts/shown"];
      const double ratio = ms_["cold/maneuvers_commander"] / base;
      std::printf(
          "maneuvers_commander: cold %.1f ms, %.2fx the loader and its battles' facts (%.1f ms; limit 1.3x): %s\n",
          ms_["cold/maneuvers_commander"], ratio, base, ratio <= 1.3 ? "within" : "OVER");
    }
    if (ms_.count("cold/maneuvers") && ms_.count("facts/reviewed") && loader > 0) {
      const double base = loader + ms_["facts/reviewed"];
      const double ratio = ms_["cold/maneuvers"] / base;
      std::printf(
          "maneuvers (every play day): cold %.1f ms, %.2fx the loader and its battles' facts (%.1f ms; limit "
          "%.1fx): %s\n",
          ms_["cold/maneuvers"], ratio, base, kColdFactor, ratio <= kColdFactor ? "within" : "OVER");
    }
    if (ms_.count("warm/maneuvers-latest-day")) {
      const double warm = ms_["warm/maneuvers-latest-day"];
      std::printf("maneuvers (newest play day): warm %.3f ms (limit %.0f ms): %s\n", warm, kWarmLimitMs,
                  warm < kWarmLimitMs ? "within" : "OVER");
    }
    if (ms_.count("export/pack") && ms_.count("export/reads")) {
      const double ratio = ms_["export/pack"] / ms_["export/reads"];
      std::printf(
          "maneuvers_export_pack of %d battles: %.1f ms, %.2fx its plain reads and deflate (%.1f ms; limit %.1fx): "
          "%s\n",
          kExported, ms_["export/pack"], ratio, ms_["export/reads"], kExportFactor,
          ratio <= kExportFactor ? "within" : "OVER");
    }
    if (ms_.count("import/pack") && ms_.count("import/plain")) {
      const double ratio = ms_["import/pack"] / ms_["import/plain"];
      std::printf(
          "import_maneuvers_pack of %d battles into a fresh database: %.1f ms, %.2fx parsing its battles.json and "
          "plain inserts (%.1f ms; limit %.1fx): %s\n",
          kExported, ms_["import/pack"], ratio, ms_["import/plain"], kImportFactor,
          ratio <= kImportFactor ? "within" : "OVER");
      report_import_peaks();
    }
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("loader", BM_Loader)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  for (const char* command : {"maneuvers_classify", "maneuvers_commander", "maneuvers"}) {
    const std::string name(command);
    benchmark::RegisterBenchmark(("first/" + name).c_str(), BM_First, command)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kColdSeconds)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("cold/" + name).c_str(), BM_Cold, command)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kColdSeconds)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("warm/" + name).c_str(), BM_Warm, command)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("facts/shown", BM_FactsShown)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  benchmark::RegisterBenchmark("warm/maneuvers-latest-day", BM_WarmLatestDay)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("facts/reviewed", BM_FactsReviewed)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  benchmark::RegisterBenchmark("export/pack", BM_Export)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  benchmark::RegisterBenchmark("export/reads", BM_ExportReads)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  benchmark::RegisterBenchmark("import/pack", BM_Import)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  benchmark::RegisterBenchmark("import/plain", BM_ImportPlain)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
