/*
 * Builds the career, per-tank and recent-form figures as one JSON object. The career view supplies
 * the first two and the Tomato windows; recent form then tries one source after another and stops
 * at the first with enough battles. Each source has its own block builder, which renames the
 * fields to a common set of keys and adds source, label and window texts. Failures of the tables
 * or the view go to the caller, while a failing later source only moves the search on.
 */
#include "core/career/reference.h"

#include <cmath>
#include <cstdint>

#include "core/career/period.h"
#include "core/career/store.h"
#include "core/career/view.h"
#include "core/online/hosts.h"

namespace vantrel::career {
namespace {

// One threshold for the three recent-form sources, so that a short run of battles does not pose as
// form.
constexpr double kMinRecentBattles = 50;

// `member` hands out references to this value, so it has to live as long as the program.
const Json kNull = nullptr;

// The result refers into `object`, so do not pass a temporary whose member is used after the
// statement.
const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

Json overall_block(const Json& lifetime, const Json& overall) {
  const Json& battles = member(lifetime, "battles");
  // Written as a negated comparison so that NaN is refused along with zero and negative counts.
  if (!battles.is_number() || !(battles.get<double>() > 0)) return nullptr;
  Json b = Json::object();
  b["source"] = std::string(kWargamingSource);
  b["label"] = "career";
  b["window"] = "all random battles";
  b["battles"] = battles;
  b["winrate"] = member(lifetime, "winrate");
  b["dpg"] = member(lifetime, "damage");
  b["assist"] = member(lifetime, "assist");
  b["survival"] = member(lifetime, "survival");
  const Json& tomato_wn8 = member(overall, "wn8");
  // Tomato's WN8 goes first and the view's own value is the fallback. The key is set in either
  // case, to null when neither is a number.
  const Json& own_wn8 = member(lifetime, "wn8");
  if (tomato_wn8.is_number()) {
    b["wn8"] = json_number(tomato_wn8.get<double>());
  } else if (own_wn8.is_number()) {
    b["wn8"] = json_number(own_wn8.get<double>());
  } else {
    b["wn8"] = nullptr;
  }
  return b;
}

// The caller has already checked the window's battle count; members it lacks are copied as null.
Json tomato_window_block(const Json& window) {
  Json b = Json::object();
  b["source"] = std::string(online::kTomatoName);
  b["label"] = "recent";
  const Json& text = member(window, "window");
  b["window"] = "last " + (text.is_string() ? text.get<std::string>() : std::string());
  for (const char* key : {"battles", "winrate", "dpg", "assist", "survival", "wn8"}) b[key] = member(window, key);
  return b;
}

// The window text is fixed and has to agree with the 90 days that `compute_reference_stats` asks
// for. This block has no `assist` key.
Json period_block(const Json& period) {
  Json b = Json::object();
  b["source"] = member(period, "source");
  b["label"] = "recent";
  b["window"] = "last 90 days";
  for (const char* key : {"battles", "winrate", "dpg", "survival", "wn8"}) b[key] = member(period, key);
  return b;
}

std::optional<Json> own_battles_block(db::Connection& conn) {
  // The inner query cuts to the newest 1000 rows before averaging; a LIMIT on the outer query
  // would act on its single result row. In SQLite result='win' is 1 or 0, so 27 wins in 50 battles
  // average 0.54 and give 54.
  auto row = conn.query_row(
      "SELECT count(*), avg(result='win')*100.0, avg(damage), avg(survived)*100.0 FROM (SELECT result, damage, "
      "survived FROM battles WHERE bonus_type=1 ORDER BY ts DESC LIMIT 1000)");
  if (!row.ok() || !*row) return std::nullopt;
  const db::Row& r = **row;
  const auto count = r.opt_i64(0);
  // An aggregate query answers one row even for an empty table, so having no battles shows up here
  // as a count of 0.
  if (!count || *count < static_cast<std::int64_t>(kMinRecentBattles)) return std::nullopt;
  Json b = Json::object();
  b["source"] = "your replays";
  b["label"] = "recent";
  b["window"] = "last " + std::to_string(*count) + " battles Vantrel has";
  b["battles"] = *count;
  // avg is NULL when it meets no non-NULL value; such a figure is written as 0.
  b["winrate"] = json_number(r.opt_f64(1).value_or(0));
  b["dpg"] = json_number(r.opt_f64(2).value_or(0));
  b["survival"] = json_number(r.opt_f64(3).value_or(0));
  return b;
}

}  // namespace

std::optional<Json> find_tomato_window(std::initializer_list<std::int64_t> targets, const Json& windows,
                                       std::string_view kind) {
  if (!windows.is_array()) return std::nullopt;
  // Targets form the outer loop, so their order beats the list's: for {1000, 500} a 1000 window
  // wins even when listed after the 500 one. If it has only 40 battles, the 500 window gets its
  // turn.
  for (const std::int64_t target : targets) {
    for (const Json& w : windows) {
      if (!w.is_object()) continue;
      const Json& k = member(w, "kind");
      if (!k.is_string() || k.get_ref<const std::string&>() != kind) continue;
      // An `n` that is not an integer gives an empty optional, which compares unequal to every
      // target.
      if (json_exact_i64(member(w, "n")) != target) continue;
      const Json& battles = member(w, "battles");
      if (!battles.is_number() || !(battles.get<double>() >= kMinRecentBattles)) continue;
      return w;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, Json>> tank_reference_entries(const Json& rows) {
  std::vector<std::pair<std::string, Json>> out;
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    const auto id = json_exact_i64(member(row, "tank_id"));
    if (!id) continue;
    Json entry = Json::object();
    entry["battles"] = member(row, "battles");
    entry["dpg"] = member(row, "damage");
    entry["winrate"] = member(row, "winrate");
    entry["wn8"] = member(row, "wn8");
    out.emplace_back(std::to_string(*id), std::move(entry));
  }
  return out;
}

Result<Json> compute_reference_stats(db::Connection& conn) {
  // Goes before the view, which reads the career data.
  VT_TRY_STATUS(ensure_career_tables(conn));
  VT_TRY(CareerView view, compute_career(conn));
  const Json& lifetime = view.lifetime;
  // Refers into `view`, which therefore has to stay alive and unchanged below.
  const Json& overall = member(view.tomato, "overall");

  Json out = Json::object();
  out["overall"] = overall_block(lifetime, overall.is_object() ? overall : kNull);

  Json tanks = Json::object();
  // Should a tank id occur twice, the later row replaces the earlier one.
  for (auto& [name, entry] : tank_reference_entries(view.tanks)) tanks[name] = std::move(entry);
  out["tanks"] = std::move(tanks);

  const Json& recents = member(view.tomato, "recents");
  const Json windows = recents.is_array() ? recents : Json::array();
  // Windows counted in battles are preferred to those counted in days; either kind needs the
  // minimum battle count.
  std::optional<Json> window = find_tomato_window({1000, 500}, windows, "battles");
  if (!window) window = find_tomato_window({90, 60}, windows, "days");
  if (window) {
    out["recent"] = tomato_window_block(*window);
    return out;
  }
  // An error or a null answer here is not passed on; the user's own battles are tried next.
  if (auto period = compute_account_period(conn, 90, std::nullopt); period.ok() && period->is_object()) {
    const Json& battles = member(*period, "battles");
    if (battles.is_number() && battles.get<double>() >= kMinRecentBattles) {
      out["recent"] = period_block(*period);
      return out;
    }
  }
  if (auto own = own_battles_block(conn)) {
    out["recent"] = std::move(*own);
    return out;
  }
  // The key is present even without any source, as an explicit null.
  out["recent"] = nullptr;
  return out;
}

}  // namespace vantrel::career
