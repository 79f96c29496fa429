/*
 * Runs the extraction stages in a fixed order: lists, minimap index, minimaps, armour models. An
 * atomic flag guards the whole job, so a second call gets an error at once instead of waiting.
 * List failures are dropped, but an error returned by the index or by a later stage ends the job.
 * Within the models stage, a tank whose model fails or is incomplete only adds an error line and
 * the loop goes on. That stage can also be called alone, and then it does not touch the flag.
 */
#include "core/gamedata/extract.h"

#include <atomic>

#include "core/db/database.h"
#include "core/db/wn8.h"
#include "core/gamedata/extract_common.h"
#include "core/gamedata/lists.h"

namespace vantrel::gamedata {
namespace {

std::atomic<bool> g_job_running{false};

// The exchange returns the old value, so only the call that turned the flag from false to true has
// acquired set. The destructor checks it because a refused call would otherwise clear the flag of
// the job still running.
struct RunningFlag {
  bool acquired;
  RunningFlag() : acquired(!g_job_running.exchange(true)) {}
  ~RunningFlag() {
    if (acquired) g_job_running.store(false);
  }
};

// An empty result may mean a missing key, a value that is no array, an empty array, a first entry
// that is not text, or a first entry that is an empty string.
std::string first_text(const Json& model, const char* key) {
  const auto it = model.find(key);
  if (it == model.end() || !it->is_array() || it->empty() || !it->front().is_string()) return {};
  return it->front().get<std::string>();
}

bool non_empty_array(const Json& model, const char* key) {
  const auto it = model.find(key);
  return it != model.end() && it->is_array() && !it->empty();
}

}  // namespace

Json GameDataSummary::to_json() const { return Json{{"minimaps", minimaps.to_json()}, {"models", models.to_json()}}; }

Result<StageCounts> run_models_stage(const std::vector<std::int64_t>& tank_ids, const std::filesystem::path& game_folder,
                                     const std::filesystem::path& models_folder, const ArmourModelBuilder& build_model,
                                     const ProgressSink& progress) {
  std::error_code ec;
  // An existing folder is no error here. The folder is made before the builder is checked, so it
  // appears even when no models are built.
  std::filesystem::create_directories(models_folder, ec);
  if (ec) return Error(ec.message());
  StageCounts counts;
  if (!build_model) return counts;
  std::uint64_t j = 0;
  for (const std::int64_t id : tank_ids) {
    // Sent before the tank is handled, so three tanks give done 0, 1 and 2, and skipped tanks are
    // reported too.
    if (progress) progress(Json{{"stage", "models"}, {"done", j}, {"total", tank_ids.size()}});
    ++j;
    const auto file = models_folder / fmt::format("{}.json", id);
    std::error_code st_ec;
    // Only presence counts, not content: an existing model is kept even when the job overwrites
    // minimaps. symlink_status does not follow links, so a dangling link also counts as present.
    if (std::filesystem::symlink_status(file, st_ec).type() != std::filesystem::file_type::not_found && !st_ec) {
      ++counts.already;
      continue;
    }
    auto model = build_model(game_folder, id);
    if (!model) {
      counts.errors.push_back(fmt::format("{}: {}", id, model.error().message()));
      continue;
    }
    // An incomplete model is not written, so the next run finds no file and builds it again.
    if (non_empty_array(*model, "errors") || non_empty_array(*model, "warnings")) {
      const auto tag = model->find("tag");
      std::string detail = first_text(*model, "errors");
      // Warnings are consulted only when errors gave no text entry. With errors [] and warnings
      // ["x"] the detail is "x"; with errors [""] it stays empty.
      if (detail.empty() && !(non_empty_array(*model, "errors") && model->at("errors").front().is_string()))
        detail = first_text(*model, "warnings");
      counts.errors.push_back(fmt::format("{} ({}): incomplete: {}", id,
                                          tag != model->end() && tag->is_string() ? tag->get<std::string>() : "?",
                                          detail));
      continue;
    }
    // A failed write ends the stage and its counts are lost, but files written earlier stay and
    // count as already present next time.
    VT_TRY_STATUS(write_file_replacing(file, to_compact(*model)));
    ++counts.added;
  }
  return counts;
}

Result<GameDataSummary> extract_game_data_job(const GameDataJob& job, const ProgressSink& progress) {
  RunningFlag running;
  if (!running.acquired) return Error("A game data extraction is already running");

  // Lists: a connection of its own; every failure here is passed over.
  if (auto conn = db::open_database(job.db_path.string())) {
    (void)extract_game_lists_into(job.game_folder, **conn, true, job.data_dir);
    (void)db::refresh_reference_data(**conn);
  }

  // Kept apart from the summary because the minimap stage's result replaces summary.minimaps as a
  // whole.
  std::vector<std::string> unreadable;
  VT_TRY(auto index, build_minimap_index(job.game_folder, &unreadable));
  GameDataSummary summary;
  VT_TRY(summary.minimaps, run_minimap_stage(index, job.maps_folder, job.overwrite, progress));
  // A package that cannot be read is an error line of its own, never a silent success.
  summary.minimaps.errors.insert(summary.minimaps.errors.begin(), unreadable.begin(), unreadable.end());
  VT_TRY(summary.models,
         run_models_stage(job.tank_ids, job.game_folder, job.data_dir / "models4", job.build_model, progress));
  // Sent only on success; a stage that returns early sends no "done" event.
  if (progress) progress(Json{{"stage", "done"}});
  return summary;
}

std::uint64_t count_files_by_extension(const std::filesystem::path& folder, const std::vector<std::string>& extensions) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A listing error part way keeps the count reached so far.
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    for (const auto& e : extensions)
      if (ext == e) {
        ++n;
        // Stops at the first match so that an extension listed twice counts the entry once.
        break;
      }
  }
  return n;
}

}  // namespace vantrel::gamedata
