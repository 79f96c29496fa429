/*
 * Picks and builds the figures for one account period. The career view is computed first and
 * supplies the lifetime figures, the Tomato figures and the recent windows; account snapshots are
 * read only when a day count is asked for and no window is used. Each builder returns either one
 * flat object with its source, label and a lifetime summary for comparison, or null when it has
 * nothing to show. A null result is therefore a normal answer, separate from an error.
 */
#include "core/career/period.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "core/career/store.h"
#include "core/career/view.h"
#include "core/online/hosts.h"

namespace vantrel::career {
namespace {

// The newest snapshot at or before the start, used as the baseline. Both queries must select their
// columns in the field order of SnapshotTotals, which is filled by position.
constexpr std::string_view kBeforeQuery =
    "SELECT battles,wins,damage,frags,spotted,survived FROM account_snapshots WHERE ts <= ?1 ORDER BY ts DESC "
    "LIMIT 1";
// Descending order makes this the newest snapshot of all those after the start, not the first one
// after it, so the difference reaches up to the latest data.
constexpr std::string_view kAfterQuery =
    "SELECT battles,wins,damage,frags,spotted,survived FROM account_snapshots WHERE ts > ?1 ORDER BY ts DESC LIMIT "
    "1";

// Lives as long as the program, so member can return a reference to it.
const Json kNull = nullptr;

// The member of an object; null when the object is not one or lacks it.
const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The first of the two values that is a JSON number, as a float; null when neither is.
Json preferred_number(const Json& first, const Json& second) {
  if (first.is_number()) return json_number(first.get<double>());
  if (second.is_number()) return json_number(second.get<double>());
  return nullptr;
}

// The type test comes first because get would throw on a value that is not a number, such as null.
bool positive_number(const Json& value) { return value.is_number() && value.get<double>() > 0; }

Json lifetime_summary(const Json& lifetime, const Json& overall) {
  if (!lifetime.is_object()) return nullptr;
  Json s = Json::object();
  s["battles"] = member(lifetime, "battles");
  s["winrate"] = member(lifetime, "winrate");
  // Tomato's WN8 is preferred, the same choice as in lifetime_figures, so the summary and the full
  // figures agree.
  s["wn8"] = preferred_number(member(overall, "wn8"), member(lifetime, "wn8"));
  s["dpg"] = member(lifetime, "damage");
  return s;
}

Json window_figures(const Json& window, std::int64_t days, const Json& summary) {
  // Starts from a copy, so every field of the window is passed on and the stored windows stay
  // unchanged; the three keys below are added or replaced.
  Json out = window;
  out["source"] = std::string(online::kTomatoName);
  out["label"] = tomato_window_label(days);
  out["lifetime"] = summary;
  return out;
}

Json tomato_overall_figures(const Json& overall, const Json& summary) {
  const Json& battles = member(overall, "battles");
  // Missing, non-numeric or zero battles all mean that there is nothing to show.
  if (!positive_number(battles)) return nullptr;
  Json out = Json::object();
  out["battles"] = json_number(battles.get<double>());
  out["winrate"] = member(overall, "winrate");
  out["wn8"] = member(overall, "wn8");
  out["wnx"] = member(overall, "wnx");
  out["dpg"] = member(overall, "dpg");
  out["tier"] = member(overall, "avg_tier");
  out["source"] = std::string(online::kTomatoName);
  out["label"] = "All random battles";
  out["lifetime"] = summary;
  return out;
}

Json lifetime_figures(const Json& lifetime, const Json& overall, const Json& summary) {
  if (!lifetime.is_object()) return nullptr;
  Json out = Json::object();
  for (const char* key : {"battles", "wins", "losses", "winrate", "assist", "blocked", "survival", "frags", "spotted",
                          "hit_rate", "damage_ratio", "max_damage", "xp"}) {
    out[key] = member(lifetime, key);
  }
  out["dpg"] = member(lifetime, "damage");
  out["wn8"] = preferred_number(member(overall, "wn8"), member(lifetime, "wn8"));
  // WNX has no lifetime counterpart here, so it is null without the overall figures, while WN8 and
  // tier fall back to the lifetime values.
  out["wnx"] = member(overall, "wnx");
  out["tier"] = preferred_number(member(overall, "avg_tier"), member(lifetime, "avg_tier"));
  out["source"] = std::string(kWargamingSource);
  out["label"] = "Lifetime · random battles";
  out["lifetime"] = summary;
  return out;
}

Json snapshot_figures(db::Connection& conn, std::int64_t days, std::int64_t now, const Json& summary) {
  // Unsigned arithmetic: the product and difference wrap around as in two's complement, where
  // signed overflow would be undefined for the extreme day counts the command accepts.
  const auto start = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) -
                                               static_cast<std::uint64_t>(days) * std::uint64_t{86400});
  const auto before = read_snapshot_totals(conn, kBeforeQuery, start);
  const auto after = read_snapshot_totals(conn, kAfterQuery, start);
  // A difference needs a snapshot on each side of the start. For 7 days at time 1000000 the start
  // is 1000000 - 604800 = 395200; one at exactly that time counts as before.
  if (!before || !after) return nullptr;
  const double d = after->battles - before->battles;
  // No new battles, or a count that went down, gives null and also keeps the divisions below from
  // dividing by zero.
  if (!(d > 0)) return nullptr;
  Json out = Json::object();
  out["battles"] = json_number(d);
  // The rate covers only the battles between the snapshots: from 1000 battles and 480 wins to 1050
  // and 507 it is 27 / 50 * 100 = 54.
  out["winrate"] = json_number((after->wins - before->wins) / d * 100);
  out["dpg"] = json_number((after->damage - before->damage) / d);
  out["frags"] = json_number((after->frags - before->frags) / d);
  out["spotted"] = json_number((after->spotted - before->spotted) / d);
  out["survival"] = json_number((after->survived - before->survived) / d * 100);
  out["source"] = std::string(kSnapshotSource);
  out["label"] = snapshot_label(days);
  out["lifetime"] = summary;
  return out;
}

}  // namespace

std::optional<SnapshotTotals> read_snapshot_totals(db::Connection& conn, std::string_view query, std::int64_t time) {
  auto stmt = conn.prepare(query);
  if (!stmt.ok()) return std::nullopt;
  db::Statement& s = **stmt;
  // The query must have exactly one parameter, the time; any other count gives nothing.
  if (sqlite3_bind_parameter_count(s.raw()) != 1) return std::nullopt;
  if (!s.bind({time}).ok()) return std::nullopt;
  auto stepped = s.step();
  if (!stepped.ok() || !*stepped || s.column_count() < 6) return std::nullopt;
  double v[6];
  for (int i = 0; i < 6; ++i) {
    // A NULL or non-integer in any of the six columns rejects the whole row, as a total read as 0
    // would distort the differences.
    if (s.column_type(i) != SQLITE_INTEGER) return std::nullopt;
    v[i] = static_cast<double>(s.column_i64(i));
  }
  return SnapshotTotals{v[0], v[1], v[2], v[3], v[4], v[5]};
}

const Json* find_days_window(std::int64_t days, const Json& windows) {
  if (!windows.is_array()) return nullptr;
  for (const Json& w : windows) {
    if (!w.is_object()) continue;
    const Json& kind = member(w, "kind");
    if (!kind.is_string() || kind.get_ref<const std::string&>() != "days") continue;
    // A window with a missing or non-integer n never matches. The result points into the given
    // array, so that array must outlive it.
    if (json_exact_i64(member(w, "n")) == days) return &w;
  }
  return nullptr;
}

std::string tomato_window_label(std::int64_t days) {
  return "Last " + std::to_string(days) + (days == 1 ? " day" : " days") + " · all random battles";
}

std::string snapshot_label(std::int64_t days) { return "Last " + std::to_string(days) + " days · all random battles"; }

Result<Json> compute_account_period(db::Connection& conn, std::optional<std::int64_t> days,
                                    std::optional<std::string_view> source, std::optional<std::int64_t> now) {
  VT_TRY_STATUS(ensure_career_tables(conn));
  VT_TRY(CareerView view, compute_career(conn));
  // Anything but an object is turned into null, so the builders have a single case of absence to
  // handle.
  const Json lifetime = view.lifetime.is_object() ? view.lifetime : Json(nullptr);
  const Json& overall_member = member(view.tomato, "overall");
  const Json overall = overall_member.is_object() ? overall_member : Json(nullptr);
  const Json& windows = member(view.tomato, "recents");
  const Json summary = lifetime_summary(lifetime, overall);
  // Any source other than these two names is treated like no source at all.
  const bool tomato = source && *source == "tomato";
  const bool wg = source && *source == "wg";
  const std::int64_t at =
      now ? *now
          : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();

  // Without a day count the period is the whole account, and snapshots are not used.
  if (!days) {
    if (tomato) return tomato_overall_figures(overall, summary);
    return lifetime_figures(lifetime, overall, summary);
  }
  if (tomato) {
    const Json* window = find_days_window(*days, windows);
    // When Tomato is asked for by name there is no fallback: a missing or empty window gives null
    // rather than snapshot figures.
    if (!window || !positive_number(member(*window, "battles"))) return Json(nullptr);
    return window_figures(*window, *days, summary);
  }
  if (!wg) {
    // Only the first window of these days counts: when it has no battles, later ones are not
    // looked at and the snapshots answer.
    const Json* window = find_days_window(*days, windows);
    if (window && positive_number(member(*window, "battles"))) return window_figures(*window, *days, summary);
  }
  // Reached for "wg", which skips the windows, or when no source was named and no window with
  // battles was found.
  return snapshot_figures(conn, *days, at, summary);
}

}  // namespace vantrel::career
