// The housekeeping that writes files, against plain file work on the same bytes in the same run:
// a 100 MB video saved into the recap cache and read back whole, against writing the bytes into a
// new file and reading them back; and the database backup of the synthetic 50,000-battle
// database, against a plain copy of its file. Targets: the video at most 1.5 times the plain
// write and read, the backup at most 3 times the plain copy. The backup holds the main
// connection's lock for the whole copy; its hold time is reported beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/scratch.h"
#include "bench/synthetic.h"
#include "core/recap/video_cache.h"
#include "core/status/backup.h"

namespace vantrel::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kVideoBytes = std::size_t{100} << 20;

// The scratch folder, which is also the data folder ($APPDATA) of the video cache.
ScratchDir& scratch() {
  static ScratchDir dir("housekeeping");
  static const bool pointed = setenv("APPDATA", dir.path().c_str(), 1) == 0;
  (void)pointed;
  return dir;
}

const std::vector<std::uint8_t>& video() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(kVideoBytes);
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (auto& b : v) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<std::uint8_t>(x);
    }
    return v;
  }();
  return bytes;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The baseline: the bytes written into a new file, then read back whole into memory.
void BM_PlainWriteRead(benchmark::State& st) {
  const fs::path path = scratch() / "plain.bin";
  const auto& bytes = video();
  for (auto _ : st) {
    ::unlink(path.c_str());
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 || ::write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("plain write");
    ::close(out);
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> back(bytes.size());
    std::size_t got = 0;
    while (got < back.size()) {
      const ssize_t n = ::read(in, back.data() + got, back.size() - got);
      if (n <= 0) fail("plain read");
      got += static_cast<std::size_t>(n);
    }
    ::close(in);
    benchmark::DoNotOptimize(back.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes.size() * 2));
}

// The cache as its commands use it: the save (a new .part, moved into place, the older render of
// its period removed) and the read of the whole video.
void BM_VideoSaveRead(benchmark::State& st) {
  scratch();
  const auto& bytes = video();
  int round = 0;
  for (auto _ : st) {
    const std::string name = "day-2025-03-05-" + std::to_string(++round) + ".mp4";
    if (auto saved = recap::recap_cache_save(name, bytes); !saved.ok()) fail(saved.error().to_string());
    auto back = recap::recap_cache_read(name);
    if (!back.ok() || back->size() != bytes.size()) fail("video read");
    benchmark::DoNotOptimize(back->data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes.size() * 2));
}

// A connection of the kept database that writes nothing to it: a read connection allowed the one
// statement that writes elsewhere (the backup's VACUUM INTO).
db::Connection& database() {
  static std::unique_ptr<db::Connection> conn = [] {
    auto c = db::open_read_connection(synthetic_database().path.string());
    if (!c.ok()) fail(c.error().to_string());
    if (auto s = (*c)->exec_batch("PRAGMA query_only=0"); !s.ok()) fail(s.error().to_string());
    return std::move(c).value();
  }();
  return *conn;
}

// The baseline: the database file copied as it lies.
void BM_PlainCopy(benchmark::State& st) {
  const fs::path source = synthetic_database().path;
  const fs::path target = scratch() / "copy.db";
  for (auto _ : st) {
    fs::remove(target);
    fs::copy_file(source, target);
  }
  st.counters["MB"] = static_cast<double>(fs::file_size(source)) / (1 << 20);
}

// The backup as the command runs it: under the main connection's lock, whose hold time is kept.
void BM_BackupDb(benchmark::State& st) {
  db::Connection& conn = database();
  const fs::path target = scratch() / "backup.db";
  std::mutex lock;
  double longest_hold_ms = 0;
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove(target);
    st.ResumeTiming();
    std::unique_lock held(lock);
    const auto start = std::chrono::steady_clock::now();
    const Status copied = status::backup_database(conn, target);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    held.unlock();
    if (!copied.ok()) fail(copied.error().to_string());
    longest_hold_ms = std::max(longest_hold_ms, ms);
  }
  st.counters["hold_ms"] = longest_hold_ms;
  st.counters["MB"] = static_cast<double>(fs::file_size(target)) / (1 << 20);
}

BENCHMARK(BM_PlainWriteRead)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_VideoSaveRead)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
BENCHMARK(BM_BackupDb)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  return vantrel::bench::run_benchmarks(argc, argv, [](const vantrel::bench::RunTimes& t) {
    const double plain = t.ms("BM_PlainWriteRead"), video = t.ms("BM_VideoSaveRead");
    if (plain > 0 && video > 0) {
      std::printf("100 MB video saved and read: %.1f ms, plain write and read: %.1f ms, ratio %.2f (target <= 1.5)\n",
                  video, plain, video / plain);
    }
    const double copy = t.ms("BM_PlainCopy"), backup = t.ms("BM_BackupDb");
    if (copy > 0 && backup > 0) {
      std::printf("backup_db of %.0f MB: %.1f ms, plain copy of the file: %.1f ms, ratio %.2f (target <= 3)\n",
                  t.counter("BM_PlainCopy", "MB"), backup, copy, backup / copy);
      std::printf("main connection's lock held by one backup: at most %.1f ms\n", t.counter("BM_BackupDb", "hold_ms"));
    }
  });
}
