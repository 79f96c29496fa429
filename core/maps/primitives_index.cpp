/*
 * Builds and caches the lookup from a packaged model file to the package that holds it.
 * load_primitives_index locks the slot, returns the stored index when the folder matches, and
 * otherwise lists and sorts the packages, has read_all gather their entries in parallel and merges
 * the results on the calling thread. The lock is held for the whole build, so
 * cached_primitives_index waits while one is running. Callers share the finished index as a
 * shared_ptr to const, which stays valid after the slot moves on to another folder.
 */
#include "core/maps/primitives_index.h"

#include "core/gamedata/game_paths.h"
#include "core/util/parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::maps {

namespace fs = std::filesystem;
using gamedata::PrimitivesIndex;

namespace {

struct IndexSlot {
  std::mutex lock;
  fs::path game_folder;
  std::shared_ptr<const PrimitivesIndex> index;
};

IndexSlot& slot() {
  static IndexSlot s;
  return s;
}

// Each package's wanted entries, the packages shared out over a few threads.
std::vector<std::vector<gamedata::PackageEntryPair>> read_all(const std::vector<fs::path>& packages) {
  std::vector<std::vector<gamedata::PackageEntryPair>> found(packages.size());
  const std::vector<std::string> wanted = {"primitives_processed"};
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter hands each index to one thread, and found already has its full size, so
    // the threads write to separate elements and need no lock.
    for (std::size_t i = next++; i < packages.size(); i = next++) {
      found[i] = gamedata::index_package_entries(packages[i], wanted);
    }
  };
  const std::size_t threads = std::min<std::size_t>(packages.size(), usable_cpus());
  if (threads <= 1) {
    work();
    return found;
  }
  std::vector<std::jthread> workers;
  workers.reserve(threads - 1);
  // The calling thread takes a share too: with four threads wanted, three are started here.
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  return found;  // the workers are joined as the vector ends
}

}  // namespace

Result<std::shared_ptr<const PrimitivesIndex>> load_primitives_index(const fs::path& game_folder) {
  IndexSlot& s = slot();
  std::lock_guard guard(s.lock);
  if (s.index && gamedata::same_folder(s.game_folder, game_folder)) return s.index;

  const fs::path folder = game_folder / "res" / "packages";
  auto listing = gamedata::PackageFileListing::open(folder);
  if (!listing) return std::move(listing).error().context("Cannot read " + folder.string());
  auto index = std::make_shared<PrimitivesIndex>();
  while (auto next = listing->next_package_file()) index->packages.push_back(std::move(*next));
  // A folder listing has no order of its own: sorting makes "the last package wins" repeatable.
  std::sort(index->packages.begin(), index->packages.end());

  // The package list must be final by now, because the position i in it is what each entry stores
  // as its package number. Merging in ascending i makes a later package overwrite an earlier one.
  auto found = read_all(index->packages);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (auto& entry : found[i]) {
      index->entries.insert_or_assign(std::move(entry.key),
                                      PrimitivesIndex::Entry{static_cast<std::uint32_t>(i), std::move(entry.name)});
    }
  }
  s.game_folder = game_folder;
  s.index = std::move(index);
  return s.index;
}

std::shared_ptr<const PrimitivesIndex> cached_primitives_index() {
  IndexSlot& s = slot();
  std::lock_guard guard(s.lock);
  return s.index;
}

}  // namespace vantrel::maps
