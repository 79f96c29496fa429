/*
 * Turns the stored goal text into checked goals and measures each of them against the database.
 * The text must parse, repeat no key and read as a list in which every goal is valid; otherwise
 * the progress list is empty, and no error is raised for it. Goals with a metric other than "mark"
 * are narrowed in memory from one shared load of battles, while each "mark" goal asks for its
 * tank's mark history. The earliest start has to be found and the shared load made before progress
 * is computed, because the statistic goals read from it. A database error ends the whole
 * computation.
 */
#include "core/pages/goals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>

#include "core/analytics/stats.h"
#include "core/db/snapshot.h"
#include "core/pages/marks.h"

namespace vantrel::pages {
namespace {

constexpr std::int64_t kRandomBattle = 1;

// The fields in declaration order: the order of the array form.
constexpr std::array<std::string_view, 8> kGoalFields = {"id",      "metric", "target",  "since",
                                                         "battles", "until",  "tank_id", "label"};
// The first four names of kGoalFields must be present and not null, so reordering that array moves
// this border as well as the case numbers in read_goal_field.
constexpr std::size_t kRequiredFields = 4;

// Checks one value and stores it in the member that `field`, a position in kGoalFields, stands
// for. A null optional field leaves the member unset.
Status read_goal_field(Goal& g, std::size_t field, const Json& v) {
  const std::string_view name = kGoalFields[field];
  if (v.is_null()) {
    if (field < kRequiredFields) return make_error("invalid type: null for field `{}`", name);
    return {};
  }
  switch (field) {
    case 0:
    case 1:
    case 7: {
      if (!v.is_string()) return make_error("field `{}` is not a string", name);
      std::string text = v.get<std::string>();
      if (field == 0) g.id = std::move(text);
      if (field == 1) g.metric = std::move(text);
      if (field == 7) g.label = std::move(text);
      return {};
    }
    case 2:
      if (!v.is_number()) return make_error("field `target` is not a number");
      g.target = v.get<double>();
      return {};
    // Fields 3 to 6 are all whole numbers and share one check.
    default: {
      const auto n = json_exact_i64(v);
      if (!n) return make_error("field `{}` is not a whole number that fits 64 bits", name);
      if (field == 3) g.since = *n;
      if (field == 4) g.battles = *n;
      if (field == 5) g.until = *n;
      if (field == 6) g.tank_id = *n;
      return {};
    }
  }
}

// Progress in percent of a quotient of the target reached, at most 100 (a target of 0 is reached).
double capped_progress(double current, double target) {
  if (target == 0) return 100.0;
  return std::min(100.0, 100.0 * current / target);
}

// The metric name is not checked when a goal is read, so an unknown one ends here as 0, as does a
// missing wn8.
double metric_value(const std::string& metric, const analytics::BattleStats& s) {
  if (metric == "winrate") return s.winrate;
  if (metric == "wn8") return s.wn8.value_or(0.0);
  if (metric == "damage") return s.damage;
  if (metric == "survival") return s.survival;
  if (metric == "battles") return static_cast<double>(s.battles);
  return 0.0;
}

Json tank_name_of(const db::StatsContext& context, const std::optional<std::int64_t>& tank_id) {
  if (!tank_id) return nullptr;
  const auto it = context.tanks.find(*tank_id);
  if (it == context.tanks.end()) return nullptr;
  return it->second.short_name.empty() ? it->second.name : it->second.short_name;
}

Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The figures of the statistic goals' spans over the shared load of random battles since the
// earliest goal began (newest first), each span narrowed to its tank and time exactly as its own
// load would be; goals of one span (the same start, end, tank and number of battles) share them.
class SpanStats {
 public:
  // Keeps references only: the context and the rows must outlive this object.
  SpanStats(const db::StatsContext& context, const db::BattleRefs& rows) : context_(context), rows_(rows) {}

  // The returned reference stays valid while further spans are added, since a std::map does not
  // move its entries on insertion.
  const analytics::BattleStats& of(const Goal& g) {
    // The metric is not part of the key: a win rate goal and a damage goal over the same span use
    // one aggregation.
    const Key key{g.since, g.until, g.tank_id, g.battles};
    auto it = done_.find(key);
    if (it != done_.end()) return it->second;
    analytics::RowRefs counted;
    // Without a battle count there is no limit; a negative count is treated as 0 and takes no
    // battles.
    const std::int64_t limit =
        g.battles ? std::max<std::int64_t>(*g.battles, 0) : std::numeric_limits<std::int64_t>::max();
    // Walking the newest-first rows backwards takes the oldest matches first. With a count of 50
    // and 80 matching battles, the oldest 50 are used and later ones no longer change the figures.
    for (auto r = rows_.rbegin(); r != rows_.rend() && static_cast<std::int64_t>(counted.size()) < limit; ++r) {
      const db::BattleRow& b = **r;
      // The start is inclusive and the end exclusive: since 100 and until 200 keep 100 to 199. The
      // start is tested again because the shared load may begin earlier, for another goal.
      if (b.ts < g.since || (g.until && b.ts >= *g.until) || (g.tank_id && b.tank_id != *g.tank_id)) continue;
      counted.push_back(&b);
    }
    return done_.emplace(key, analytics::aggregate_stats(context_, counted)).first->second;
  }
  const db::StatsContext& context() const { return context_; }

 private:
  using Key =
      std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>>;
  const db::StatsContext& context_;
  const db::BattleRefs& rows_;
  std::map<Key, analytics::BattleStats> done_;
};

Json statistic_progress(const Goal& g, SpanStats& spans, std::int64_t now) {
  const analytics::BattleStats& s = spans.of(g);
  const db::StatsContext& context = spans.context();
  const std::int64_t played = s.battles;
  const double current = metric_value(g.metric, s);
  // Before any battle is played, progress is 0 even for a target of 0, which capped_progress would
  // call reached; a "battles" goal is exempt.
  const double progress = (g.metric == "battles" || played > 0) ? capped_progress(current, g.target) : 0.0;

  Json remaining = nullptr;
  Json needed = nullptr;
  if (g.battles) {
    const std::int64_t left = *g.battles - played < 1 ? 0 : *g.battles - played;
    remaining = left;
    if (g.metric == "winrate" && left > 0) {
      const double total = static_cast<double>(played + left);
      // The win rate needed in the battles left to finish on target. For 55% over 100 battles with
      // 60 played and 30 won: (55 - 30) / 40 * 100 = 62.5. A result above 100 means the target is
      // out of reach and is clamped to 100.
      const double need = (g.target / 100.0 * total - static_cast<double>(s.wins)) / static_cast<double>(left) * 100.0;
      needed = json_number(std::clamp(need, 0.0, 100.0));
    }
  }
  // A goal with neither a battle count nor an end time does not end.
  const bool ended = (g.battles && played >= *g.battles) || (g.until && now >= *g.until);
  const bool on_track = current >= g.target;

  Json p = Json::object();
  p["battles_goal"] = optional_json(g.battles);
  p["battles_played"] = played;
  p["current"] = json_number(current);
  // A battle count does not drop as more are played, so reaching it is enough; the other metrics
  // can still fall and are done only once the goal has ended.
  p["done"] = g.metric == "battles" ? on_track : on_track && ended;
  p["ended"] = ended;
  p["id"] = g.id;
  p["label"] = optional_json(g.label);
  p["metric"] = g.metric;
  p["needed_winrate"] = std::move(needed);
  p["on_track"] = on_track;
  p["progress"] = json_number(progress);
  p["remaining_battles"] = std::move(remaining);
  p["tank"] = tank_name_of(context, g.tank_id);
  p["target"] = json_number(g.target);
  return p;
}

// Uses the newest point of the history, taken as the last in the list. The goal's since, until and
// battles play no part here.
Result<Json> mark_progress(db::Connection& conn, const Goal& g) {
  VT_TRY(Json history, compute_mark_history(conn, g.tank_id.value_or(0)));
  double current = 0;
  std::int64_t marks = 0;
  const Json& points = history["points"];
  if (points.is_array() && !points.empty()) {
    const Json& last = points.back();
    // A point lacking these keys, or an empty history, leaves both figures at 0.
    if (last.contains("pct") && last["pct"].is_number()) current = last["pct"].get<double>();
    if (last.contains("marks")) marks = json_exact_i64(last["marks"]).value_or(0);
  }
  const double wanted = std::trunc(g.target);
  // A fractional target up to 3 is rounded down: 2.5 is done with 2 marks. Above 3 it is compared
  // as it stands, so 3 marks do not satisfy 3.5.
  const bool done = static_cast<double>(marks) >= g.target || (g.target <= 3 && static_cast<double>(marks) >= wanted);
  const double threshold = wanted == 1 ? 65.0 : wanted == 2 ? 85.0 : 95.0;

  Json p = Json::object();
  p["current"] = json_number(current);
  p["done"] = done;
  p["id"] = g.id;
  p["label"] = optional_json(g.label);
  p["marks"] = marks;
  p["metric"] = g.metric;
  // Held at 99 until the marks themselves are there: 68 against the threshold 85 gives 80, and 90
  // with one mark still gives 99. Once done it is 100, whatever the current percentage.
  p["progress"] = done ? 100.0 : std::min(99.0, 100.0 * current / threshold);
  p["tank"] = history["name"];
  p["target"] = json_number(g.target);
  return p;
}

}  // namespace

Result<Goal> read_goal(const Json& value) {
  Goal g;
  if (value.is_object()) {
    // Looking up the known names, not walking the object, is what lets unknown keys pass.
    for (std::size_t i = 0; i < kGoalFields.size(); ++i) {
      const auto it = value.find(kGoalFields[i]);
      if (it == value.end()) {
        if (i < kRequiredFields) return make_error("missing field `{}`", kGoalFields[i]);
        continue;
      }
      VT_TRY_STATUS(read_goal_field(g, i, *it));
    }
    return g;
  }
  if (value.is_array()) {
    // The array form has no way to omit a field: an absent optional value must be written as null
    // in its place.
    if (value.size() != kGoalFields.size()) {
      return make_error("invalid length {}, expected a goal of {} values", value.size(), kGoalFields.size());
    }
    for (std::size_t i = 0; i < kGoalFields.size(); ++i) VT_TRY_STATUS(read_goal_field(g, i, value[i]));
    return g;
  }
  return make_error("a goal is an object or an array");
}

Result<std::vector<Goal>> read_goals(const Json& value) {
  if (!value.is_array()) return make_error("the goal list is not an array");
  std::vector<Goal> goals;
  goals.reserve(value.size());
  for (const Json& item : value) {
    VT_TRY(Goal g, read_goal(item));
    goals.push_back(std::move(g));
  }
  return goals;
}

Result<Json> compute_goals(db::Connection& conn, const std::optional<std::string>& stored, std::int64_t now) {
  Json raw = Json::array();
  std::vector<Goal> goals;
  if (stored) {
    // A text that does not parse leaves `raw` an empty array; one that parses but is refused below
    // is still returned in `raw`.
    if (auto parsed = parse_json(*stored, "the stored goals"); parsed.ok()) raw = std::move(parsed).value();
    // The parsed value keeps one of two equal keys: a goal that names a field twice is refused
    // from the text. The interface never writes one, so any repeated key drops the list.
    if (raw.is_array() && !raw.empty() && !first_repeated_key(*stored)) {
      if (auto read = read_goals(raw); read.ok()) goals = std::move(read).value();
    }
  }

  // The statistic goals share one load: the random battles since the earliest of them began.
  std::optional<db::PageBattles> page;
  // Declared after `page`, and so destroyed before it, because it refers to the page's context and
  // rows.
  std::optional<SpanStats> spans;
  std::optional<std::int64_t> earliest;
  for (const Goal& g : goals) {
    // Mark goals do not count here; if there are no others, `earliest` stays empty and no battles
    // are loaded.
    if (g.metric != "mark") earliest = std::min(earliest.value_or(g.since), g.since);
  }
  if (earliest) {
    db::Filter own_random;
    own_random.bonus_types = std::vector<std::int64_t>{kRandomBattle};
    own_random.since = earliest;
    VT_TRY(db::PageBattles loaded, db::page_battles(conn, own_random));
    // The page is moved to its final place before SpanStats takes references into it.
    page.emplace(std::move(loaded));
    spans.emplace(page->context(), page->rows);
  }

  Json progress = Json::array();
  for (const Goal& g : goals) {
    if (g.metric == "mark") {
      VT_TRY(Json p, mark_progress(conn, g));
      progress.push_back(std::move(p));
    } else {
      // `spans` is set whenever this branch runs, since any goal that is not a mark goal has set
      // `earliest`.
      progress.push_back(statistic_progress(g, *spans, now));
    }
  }
  Json out = Json::object();
  out["goals"] = std::move(progress);
  out["raw"] = std::move(raw);
  return out;
}

}  // namespace vantrel::pages
