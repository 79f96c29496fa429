/*
 * Fills an AppServices with the functions through which commands and workers reach the database,
 * the mod, the career sync and the archive. Most slots forward to one subsystem function; the game
 * lists and the career sync also convert its outcome to the type the slot promises. Failures go
 * back to the caller inside the Result or Status.
 */
#include "app/services.h"

#include "app/tomato_archive.h"
#include "core/career/sync.h"
#include "core/db/wn8.h"
#include "core/gamedata/lists.h"
#include "core/mod/recorder.h"
#include "core/mod/status.h"
#include "core/strong/bench.h"

namespace vantrel::app {

void install_services(AppServices& s) {
  s.refresh_reference_data = [](db::Connection& conn) { return db::refresh_reference_data(conn); };
  s.run_import = [](App&, const std::filesystem::path&, const std::string&, const ImportGuardHandle&) -> Result<Json> {
    return make_error("the import pass is not built yet");
  };
  s.rebuild_bench = [](db::Connection& conn) -> Status {
    VT_TRY_STATUS(strong::rebuild_bench(conn));
    return {};
  };
  s.insert_bench_rows = strong::insert_reference_bench_rows;
  s.extract_game_lists = [](const std::filesystem::path& game_dir, db::Connection& conn,
                            bool force) -> Result<std::optional<GameLists>> {
    VT_TRY(auto outcome, gamedata::extract_game_lists(game_dir, conn, force));
    // An empty optional means nothing was extracted, which counts as success and not as an error.
    if (!outcome.extracted) return std::optional<GameLists>();
    return std::optional<GameLists>(GameLists{outcome.vehicles, outcome.maps});
  };
  s.update_recorder = [](const std::string& replay_dir, bool install_allowed) {
    return mod::update_recorder(replay_dir, install_allowed);
  };
  s.mods_version_dir = [](const std::string& replay_dir) { return mod::mods_version_dir(replay_dir); };
  s.read_mod_status = [](const std::filesystem::path& inbox) { return mod::read_mod_status(inbox); };
  s.run_career_sync = [](AppState& state, const std::string& wg_app_id, const std::string& tomato_key) -> Result<Json> {
    // Holding a shared pointer here keeps the clock alive for the whole sync, while the time
    // lambda only borrows it by reference.
    const std::shared_ptr<Clock> clock = state.view_cache.clock;
    VT_TRY(auto report, career::run_career_sync(state.main_db.lock, *state.main_db.conn, *state.http_client, wg_app_id,
                                                tomato_key, [&clock] { return clock->unix_now(); }));
    return career::career_sync_report_json(report);
  };
  s.start_tomato_archive = start_tomato_archive;

  // Stays last, so that a run_import set in there replaces the placeholder above.
  install_import_service(s);
}

}  // namespace vantrel::app
