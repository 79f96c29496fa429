#include "app/services.h"

#include <unordered_map>
#include <vector>

#include "core/career/sync.h"
#include "core/db/wn8.h"
#include "core/gamedata/lists.h"
#include "core/mod/recorder.h"
#include "core/mod/status.h"
#include "core/strong/bench.h"

namespace vantrel::app {
namespace {

// A reference battle into the bench rows: no user in it, so no row is the user's or a mate's.
Result<std::int64_t> insert_reference_bench_rows(const db::StatsContext& context, db::Connection& conn,
                                                 const replay::ReferenceBattle& battle) {
  std::vector<strong::BenchPlayer> players;
  players.reserve(battle.players.size());
  for (const replay::ReferencePlayer& p : battle.players) {
    players.push_back(
        strong::BenchPlayer{p.vehicle_id, p.account_id, p.team, p.tank_id, p.damage, p.life_time, p.survived, p.win});
  }
  // The writer asks for one vehicle at a time; each answer stays alive until the call returns.
  std::unordered_map<std::int64_t, std::vector<strong::TrackSample>> asked;
  const strong::TrackLookup tracks = [&](std::int64_t vehicle_id) -> std::span<const strong::TrackSample> {
    auto [it, fresh] = asked.try_emplace(vehicle_id);
    if (fresh) {
      for (const replay::ReferencePoint& q : replay::track_points_of(battle.tracks, vehicle_id))
        it->second.push_back(strong::TrackSample{q.t, q.x, q.z});
    }
    return it->second;
  };
  return strong::insert_bench_rows(context, conn, battle.arena_id, battle.map_name, battle.gameplay, battle.team, -1,
                                   {}, players, tracks, true);
}

}  // namespace

void install_services(AppServices& s) {
  s.refresh_reference_data = [](db::Connection& conn) { return db::refresh_reference_data(conn); };
  s.run_import = [](App&, const std::filesystem::path&, const std::string&, const ImportGuardHandle&) -> Result<Json> {
    return make_error("the import pass is not built yet");
  };
  s.rebuild_bench = [](db::Connection& conn) -> Status {
    VT_TRY_STATUS(strong::rebuild_bench(conn));
    return {};
  };
  s.insert_bench_rows = insert_reference_bench_rows;
  s.extract_game_lists = [](const std::filesystem::path& game_dir, db::Connection& conn,
                            bool force) -> Result<std::optional<GameLists>> {
    VT_TRY(auto outcome, gamedata::extract_game_lists(game_dir, conn, force));
    if (!outcome.extracted) return std::optional<GameLists>();
    return std::optional<GameLists>(GameLists{outcome.vehicles, outcome.maps});
  };
  s.update_recorder = [](const std::string& replay_dir, bool install_allowed) {
    return mod::update_recorder(replay_dir, install_allowed);
  };
  s.mods_version_dir = [](const std::string& replay_dir) { return mod::mods_version_dir(replay_dir); };
  s.read_mod_status = [](const std::filesystem::path& inbox) { return mod::read_mod_status(inbox); };
  s.run_career_sync = [](AppState& state, const std::string& wg_app_id, const std::string& tomato_key) -> Result<Json> {
    const std::shared_ptr<Clock> clock = state.view_cache.clock;
    VT_TRY(auto report, career::run_career_sync(state.main_db.lock, *state.main_db.conn, *state.http_client, wg_app_id,
                                                tomato_key, [&clock] { return clock->unix_now(); }));
    return career::career_sync_report_json(report);
  };
  s.start_tomato_archive = [](App&, bool) -> Status { return make_error("the Tomato archive is not built yet"); };

  install_import_service(s);
}

}  // namespace vantrel::app
