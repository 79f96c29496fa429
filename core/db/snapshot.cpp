#include "core/db/snapshot.h"

#include <algorithm>
#include <unordered_set>

namespace vantrel::db {

namespace {

thread_local BattleSource* current_source = nullptr;

// The loader's platoon-mate condition, on its own: the battles where that account played in the
// user's platoon.
constexpr const char* kMateBattles =
    "SELECT arena_id FROM battles b WHERE platoon_id > 0 AND EXISTS (SELECT 1 FROM battle_players p WHERE "
    "p.arena_id=b.arena_id AND p.account_id=? AND p.prebattle_id=b.platoon_id)";

Result<std::unordered_set<std::string>> mate_battles(Connection& conn, std::int64_t mate) {
  std::unordered_set<std::string> out;
  VT_TRY(auto stmt, conn.prepare(kMateBattles));
  VT_TRY_STATUS(stmt->bind({mate}));
  while (true) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    if (stmt->column_type(0) == SQLITE_TEXT) out.insert(stmt->column_text(0));
  }
  return out;
}

template <typename T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

Result<BattleSnapshotHandle> load_battle_snapshot(Connection& conn, std::int64_t now) {
  auto snapshot = std::make_shared<BattleSnapshot>();
  // One read transaction: the context's play days and the rows come from the same data.
  const std::optional<Transaction> read = begin_read_snapshot(conn);
  VT_TRY(snapshot->context, load_stats_context(conn, now, snapshot->chain));
  VT_TRY(snapshot->rows, load_every_battle(conn, snapshot->context, snapshot->columns));
  return BattleSnapshotHandle(std::move(snapshot));
}

Result<BattleRefs> select_battles(Connection& conn, const BattleSnapshot& snapshot, const Filter& f) {
  const StatsContext& ctx = snapshot.context;
  // The same bounds as the loader's: the SQL narrows `days` by time, the play day decides.
  std::optional<std::string> window_first;
  std::int64_t days_from = 0;
  if (f.days) {
    window_first = window_start_date(ctx.today, *f.days);
    const auto midnight = local_midnight(*window_first);
    days_from = midnight ? *midnight - 86400 : std::int64_t{-86400};
  }
  const bool by_family = f.family && !f.family->empty();
  const bool by_difficulty = f.difficulties && !f.difficulties->empty();
  const bool by_bonus = f.bonus_types && !f.bonus_types->empty();
  const bool platoon_only = f.platoon && *f.platoon == "platoon";
  const bool solo_only = f.platoon && *f.platoon == "solo";
  std::optional<std::unordered_set<std::string>> mates;
  if (f.mate) {
    VT_TRY(mates, mate_battles(conn, *f.mate));
  }

  BattleRefs out;
  const std::size_t n = snapshot.rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    const BattleRow& r = snapshot.rows[i];
    if (!f.clan && !snapshot.columns.own[i]) continue;
    if (f.days && (r.ts < days_from || r.play_day < *window_first)) continue;
    if (f.since && r.ts < *f.since) continue;
    if (f.until && r.ts >= *f.until) continue;
    if (by_family && snapshot.columns.family[i] != *f.family) continue;
    if (by_difficulty && (!r.difficulty || !contains(*f.difficulties, *r.difficulty))) continue;
    if (by_bonus && !contains(*f.bonus_types, r.bonus_type)) continue;
    if (f.tank_id && r.tank_id != *f.tank_id) continue;
    if (f.map && r.map_name != *f.map) continue;
    if (platoon_only && r.platoon_size <= 1) continue;
    if (solo_only && r.platoon_size > 1) continue;
    if (mates && (r.platoon_id <= 0 || !mates->count(r.arena_id))) continue;
    if (f.tier && (r.tier != *f.tier || !ctx.tanks.count(r.tank_id))) continue;
    out.push_back(&r);
  }
  return out;
}

ScopedBattleSource::ScopedBattleSource(BattleSource* source) : previous_(current_source) { current_source = source; }

ScopedBattleSource::~ScopedBattleSource() { current_source = previous_; }

Result<BattleRefs> PageBattles::more(Connection& conn, const Filter& filter) {
  if (snapshot_) return select_battles(conn, *snapshot_, filter);
  VT_TRY(std::vector<BattleRow> loaded, load_battles(conn, *own_context_, filter));
  auto held = std::make_shared<std::vector<BattleRow>>(std::move(loaded));
  BattleRefs refs;
  refs.reserve(held->size());
  for (const auto& r : *held) refs.push_back(&r);
  loads_.push_back(std::move(held));
  return refs;
}

Result<PageBattles> page_battles(Connection& conn, const Filter& filter) {
  PageBattles page;
  if (current_source) {
    VT_TRY(page.snapshot_, current_source->snapshot(conn));
  } else {
    VT_TRY(StatsContext context, load_stats_context(conn));
    page.own_context_ = std::make_shared<StatsContext>(std::move(context));
  }
  VT_TRY(page.rows, page.more(conn, filter));
  return page;
}

}  // namespace vantrel::db
