/*
 * Gathers the career answer in two steps: compute_career fills a CareerView from the database,
 * then career_view_json moves its members into one JSON object. Missing career tables are made
 * before the read snapshot begins, and the statements after it share that snapshot, so stored
 * answers, account points and coverage describe the same state of the database. The Wargaming
 * figures must come before the tier, type and nation breakdowns, which are built from their totals
 * and WN8 sums.
 */
#include "core/career/view.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/career/account.h"
#include "core/career/figures.h"
#include "core/career/series.h"
#include "core/career/store.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/db/wn8.h"
#include "core/util/text.h"

namespace vantrel::career {
namespace {

Json snapshot_row(const SnapshotPoint& p) {
  Json row = Json::object();
  row["battles"] = json_number(p.battles);
  row["ts"] = json_number(p.ts);
  // The floor of 1 keeps a point without battles at 0 instead of dividing by zero; 55 wins in 100
  // battles give 55.
  row["winrate"] = json_number(p.wins * 100 / std::max(p.battles, 1.0));
  row["wn8"] = json_number(p.wn8);
  return row;
}

// Random battles among the stored battles, and the time of the earliest stored battle.
Json coverage_of(db::Connection& conn) {
  Json c = Json::object();
  std::int64_t random = 0;
  if (auto row = conn.query_row("SELECT count(*) FROM battles WHERE bonus_type=1"); row.ok() && *row) {
    random = (**row).opt_i64(0).value_or(0);
  }
  c["replay_battles"] = random;
  c["replay_first"] = nullptr;
  // min() over an empty table still answers one row, holding NULL, so the value needs its own
  // check; `replay_first` then stays null.
  if (auto row = conn.query_row("SELECT min(ts) FROM battles"); row.ok() && *row) {
    if (auto first = (**row).opt_i64(0)) c["replay_first"] = *first;
  }
  return c;
}

}  // namespace

Json career_view_json(CareerView view) {
  Json out = Json::object();
  out["account"] = std::move(view.account);
  out["by_nation"] = std::move(view.by_nation);
  out["by_tier"] = std::move(view.by_tier);
  out["by_type"] = std::move(view.by_type);
  out["coverage"] = std::move(view.coverage);
  out["lifetime"] = std::move(view.lifetime);
  out["snapshots"] = std::move(view.snapshots);
  out["synced"] = std::move(view.synced);
  out["tanks"] = std::move(view.tanks);
  out["tomato"] = std::move(view.tomato);
  return out;
}

Result<CareerView> compute_career(db::Connection& conn) {
  VT_TRY_STATUS(ensure_career_tables(conn));
  // One read snapshot for every statement below (after the tables exist: a rolled-back read
  // transaction must not take a new table with it).
  const auto snapshot = db::begin_read_snapshot(conn);
  CareerView view;
  if (auto account = career::resolve_own_account(conn)) {
    view.account = Json{{"id", account->id}, {"name", account->name}};
  } else {
    view.account = nullptr;
  }

  const StoredAnswer wg_account = remote_raw_get(conn, "wg:account");
  const StoredAnswer wg_tanks = remote_raw_get(conn, "wg:tanks");
  const StoredAnswer wg_achievements = remote_raw_get(conn, "wg:achievements");
  // Unlike the stored answers, a failed read of either table ends the whole view with an error.
  VT_TRY(const db::Wn8Map expected, db::load_wn8_expected(conn));
  VT_TRY(const db::TanksMap tanks_map, db::load_tanks(conn));
  WargamingFigures wg = wargaming_career_figures(wg_account, wg_tanks, wg_achievements, tanks_map, expected);
  // Only `lifetime` and `tanks` are moved out of `wg`; its totals and WN8 sums must stay intact
  // for the three breakdowns below.
  view.lifetime = std::move(wg.lifetime);
  view.tanks = std::move(wg.tanks);
  view.by_tier = breakdown_rows(wg.totals, wg.wn8_sums, "tier");
  view.by_type = breakdown_rows(wg.totals, wg.wn8_sums, "type");
  view.by_nation = breakdown_rows(wg.totals, wg.wn8_sums, "nation");

  const StoredAnswer overall = remote_raw_get(conn, "tomato:overall");
  const StoredAnswer recents = remote_raw_get(conn, "tomato:recents");
  const StoredAnswer sessions = remote_raw_get(conn, "tomato:sessions");
  const StoredAnswer tracker = remote_raw_get(conn, "tomato:tracker");
  const StoredAnswer maps = remote_raw_get(conn, "tomato:maps");
  view.tomato = tomato_career_figures(overall, recents, sessions, tracker, maps);

  VT_TRY(auto query, conn.prepare(kSnapshotPointsSql));
  VT_TRY(const std::vector<SnapshotPoint> points, snapshot_points(*query));
  // The points are already copied into the vector, so the statement can be released before the
  // next queries run.
  query.reset();
  Json wn8_rows = Json::array();
  for (const SnapshotPoint& p : points) wn8_rows.push_back(snapshot_row(p));
  view.snapshots = Json{{"days", snapshot_intervals(points)}, {"wn8", std::move(wn8_rows)}};

  view.coverage = coverage_of(conn);
  view.synced = nullptr;
  if (auto synced = db::get_setting(conn, "career_synced")) {
    // A setting that is no whole number leaves `synced` null, just like a missing one.
    if (auto n = parse_whole_number(*synced)) view.synced = *n;
  }
  return view;
}

}  // namespace vantrel::career
