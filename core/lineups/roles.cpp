/*
 * Reduces a member's platoon battles to JSON figures, then reads those same objects back to choose
 * style names, advice and best tanks. score_roles groups pointers to the profile's battles by
 * class and by tank and runs role_group_stats_json over the whole set and over each group. The
 * scoring and text helpers see only the finished objects, where a missing or null figure reads as
 * absent, so a rule that needs it is skipped or works with 0. Nothing is kept between calls.
 */
#include "core/lineups/roles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "core/analytics/stats.h"
#include "core/db/sorting.h"
#include "core/db/tanks.h"

namespace vantrel::lineups {
namespace {

using analytics::json_number;
using Refs = std::vector<const RoleBattle*>;

// Both bounds are inclusive: a mean forward position of 0.42 is front line, 0.25 is back line and
// 0.3 lies between them.
constexpr double kFrontLine = 0.42;
constexpr double kBackLine = 0.25;
constexpr double kSpotter = 1.6;
// A percentage from 0 to 100, like kEarlyDeath, not a fraction.
constexpr double kSupport = 35;
constexpr double kArmour = 900;
constexpr double kEarlyDeath = 30;
// The tip text spells this limit out as 3 minutes, so the two must change together.
constexpr double kEarlyDeathSeconds = 180;
constexpr std::int64_t kBestTankBattles = 3;
constexpr std::size_t kBestTanks = 3;
constexpr std::size_t kTanks = 12;
constexpr std::int64_t kBestClassBattles = 5;

// The mean of the present values; nothing when none is present.
template <typename Get>
std::optional<double> mean_of_present(const Refs& battles, Get&& get) {
  // The divisor counts only present values: 100, nothing and 200 give 150, not 100.
  double sum = 0;
  std::size_t n = 0;
  for (const auto* b : battles) {
    if (auto v = get(*b)) {
      sum += *v;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return sum / static_cast<double>(n);
}

// A missing key, a null, a value of another type and a non-object all come back as nothing, so
// callers need no checks of their own.
std::optional<double> number_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::int64_t> integer_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_exact_i64(*it);
}

std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

// The class to name in the advice: the one with the highest score among those with at least 5
// battles, a later label winning a tie.
const Json* best_class(const Json& classes) {
  const Json* best = nullptr;
  double best_score = 0;
  for (const auto& c : classes) {
    const auto n = integer_at(c, "battles");
    if (!n || *n < kBestClassBattles) continue;
    const double score = role_row_score(c);
    // The first class with enough battles is taken whatever its score; after that an equal score
    // replaces it. The classes arrive in label order from the map in score_roles, which is what
    // makes the later label win.
    if (!best || score >= best_score) {
      best = &c;
      best_score = score;
    }
  }
  return best;
}

// The position names exclude one another, while the other names are added independently, so the
// array may hold several or none.
Json style_of(const Json& stats) {
  const auto forward = number_at(stats, "forward");
  const auto vs_expected = number_at(stats, "damage_vs_expected");
  // With 0 as the default, an absent figure stays below its threshold and adds no name.
  const double spotted = number_at(stats, "spotted").value_or(0);
  const double support = number_at(stats, "support_share").value_or(0);
  const auto survival = number_at(stats, "survival");
  const auto blocked = number_at(stats, "blocked");

  Json style = Json::array();
  if (forward) {
    if (*forward >= kFrontLine) {
      style.push_back("Aggressive / front line");
    } else if (*forward <= kBackLine) {
      style.push_back("Defensive / back line");
    } else {
      style.push_back("Second line");
    }
  }
  if (spotted >= kSpotter) style.push_back("Spotter");
  if (support >= kSupport) style.push_back("Support");
  if (blocked && *blocked >= kArmour) style.push_back("Armour tank");
  // Staying alive is not enough: the damage must also reach the expected level, and either figure
  // being absent rules the name out.
  if (vs_expected && *vs_expected >= 100 && survival && *survival >= 45) style.push_back("Survivor");
  return style;
}

Json tips_of(const Json& stats, const Json& classes) {
  const auto forward = number_at(stats, "forward");
  const auto vs_expected = number_at(stats, "damage_vs_expected");
  const double early = number_at(stats, "early_death").value_or(0);
  const double spotted = number_at(stats, "spotted").value_or(0);
  const double support = number_at(stats, "support_share").value_or(0);

  Json tips = Json::array();
  if (early >= kEarlyDeath) {
    tips.push_back("Dies in the first 3 minutes in " + fixed(early, 0) +
                   "% of battles: let a heavier tank take first contact and play the second line until the enemy "
                   "has used its shots.");
  }
  // At most one position tip is given. The gaps are deliberate results of the tests: a front-line
  // player at 90 up to but not including 105 gets none, nor does a back-line player from 95 up to
  // 105, nor anyone in between the two lines.
  if (forward && vs_expected) {
    // The tests use the unrounded ratio, so 89.6 still counts as below 90 although the sentence
    // shows 90.
    const std::string v = fixed(*vs_expected, 0);
    if (*forward >= kFrontLine && *vs_expected >= 105) {
      tips.push_back("The front-line style works (damage " + v +
                     "% of expected for the tanks played): keep leading the pushes.");
    } else if (*forward >= kFrontLine && *vs_expected < 90) {
      tips.push_back("Plays far forward but deals " + v +
                     "% of the expected damage: trade from cover instead of exposing early.");
    } else if (*forward <= kBackLine && *vs_expected < 95) {
      tips.push_back("Stays far back and deals " + v +
                     "% of expected damage: move up to the second line to get more shots in.");
    } else if (*forward <= kBackLine && *vs_expected >= 105) {
      tips.push_back("A strong back-line damage dealer (" + v +
                     "% of expected): give them TDs or snipers and cover their flank.");
    }
  }
  if (spotted >= kSpotter) {
    tips.push_back("Spots " + fixed(spotted, 1) +
                   " enemies per battle: a light tank in this platoon pays off on open maps.");
  }
  if (support >= kSupport) {
    tips.push_back(fixed(support, 0) +
                   "% of their impact is assist: pair them with a high-alpha damage dealer who can use the spots "
                   "and tracks.");
  }
  if (const Json* best = best_class(classes)) {
    const auto label = best->find("class");
    const std::string name = label != best->end() && label->is_string() ? label->get<std::string>() : std::string();
    const double winrate = number_at(*best, "winrate").value_or(0);
    // at() would throw on a missing key, but best_class only returns rows whose battle count could
    // be read.
    tips.push_back("Best class in platoon: " + name + " (" + fixed(winrate, 0) + "% wins over " +
                   best->at("battles").dump() + " battles).");
  }
  return tips;
}

}  // namespace

// Takes one pass for the sums, then divides. For an empty set the shares are 0, the mean counters
// null and the win rate range 0 to 100. The pointers must not be null.
Json role_group_stats_json(const Refs& battles) {
  const std::size_t count = battles.size();
  const double n = static_cast<double>(count);
  std::int64_t wins = 0, survived = 0, early = 0;
  double damage = 0, assist = 0, spotted = 0, kills = 0, blocked = 0, life_share = 0;
  for (const auto* b : battles) {
    if (b->win) ++wins;
    if (b->survived) ++survived;
    // The limit is strict: destroyed at 179 seconds counts, at 180 it does not. Surviving a short
    // battle never counts as an early death.
    if (!b->survived && b->life_time < kEarlyDeathSeconds) ++early;
    damage += b->damage;
    assist += b->assist;
    spotted += b->spotted;
    kills += b->kills;
    blocked += b->blocked;
    // A survivor counts as a full life, and so does a battle without a positive duration, which
    // also avoids dividing by zero. Destroyed at 210 of 420 seconds gives 0.5; the cap keeps a
    // life time beyond the duration at 1.
    life_share += b->survived || b->duration <= 0 ? 1.0 : std::min(b->life_time / b->duration, 1.0);
  }
  auto mean = [&](double sum) { return count == 0 ? Json(nullptr) : json_number(sum / n); };
  auto share = [&](std::int64_t k) { return count == 0 ? Json(0.0) : json_number(100.0 * static_cast<double>(k) / n); };

  Json o = Json::object();
  o["battles"] = static_cast<std::int64_t>(count);
  o["winrate"] = share(wins);
  if (count == 0) {
    o["winrate_lo"] = 0.0;
    o["winrate_hi"] = 100.0;
  } else {
    const auto w = analytics::wilson_interval(wins, static_cast<std::int64_t>(count));
    o["winrate_lo"] = json_number(100.0 * w.lo);
    o["winrate_hi"] = json_number(100.0 * w.hi);
  }
  o["damage"] = mean(damage);
  // This is a mean of ratios, so each battle weighs the same: 1500 of 1000 and 1000 of 2000 give
  // (150 + 50) / 2 = 100, where the totals would give 83.
  o["damage_vs_expected"] = json_number(mean_of_present(battles, [](const RoleBattle& b) -> std::optional<double> {
    // Battles without a positive expectation are left out of the mean instead of pulling it down;
    // the negated test also rejects NaN.
    if (!b.exp_damage || !(*b.exp_damage > 0)) return std::nullopt;
    return 100.0 * b.damage / *b.exp_damage;
  }));
  o["assist"] = mean(assist);
  o["spotted"] = mean(spotted);
  o["kills"] = mean(kills);
  o["blocked"] = mean(blocked);
  o["survival"] = share(survived);
  o["early_death"] = share(early);
  o["life_share"] = count == 0 ? Json(nullptr) : json_number(100.0 * life_share / n);
  o["forward"] = json_number(mean_of_present(battles, [](const RoleBattle& b) { return b.forward; }));
  // Unlike the expected-damage figure this is a ratio of totals: 1200 damage and 800 assist give
  // 40.
  o["support_share"] = damage + assist > 0 ? json_number(100.0 * assist / (damage + assist)) : Json(0.0);
  o["wn8"] = json_number(mean_of_present(battles, [](const RoleBattle& b) { return b.wn8; }));
  return o;
}

// The factor 15 puts the fallback on a scale comparable with WN8: a WN8 of 1500 with 50% wins
// scores 2000, and so does 100% of expected damage with the same win rate.
double role_row_score(const Json& row) {
  double score = 0;
  if (auto wn8 = number_at(row, "wn8")) {
    score = *wn8;
  } else if (auto vs = number_at(row, "damage_vs_expected")) {
    score = 15 * *vs;
  }
  if (auto winrate = number_at(row, "winrate")) score += 10 * *winrate;
  return score;
}

Json score_roles(const db::StatsContext& context, std::int64_t my_account_id, std::int64_t account_id,
                 const RoleProfile& profile) {
  Refs all;
  all.reserve(profile.battles.size());
  for (const auto& b : profile.battles) all.push_back(&b);
  Json stats = role_group_stats_json(all);

  // The keys are views, so the text behind role_class_label must outlive this map.
  std::map<std::string_view, Refs> by_class;
  std::map<std::int64_t, Refs> by_tank;
  for (const auto* b : all) {
    by_class[db::role_class_label(b->tank_type)].push_back(b);
    by_tank[b->tank_id].push_back(b);
  }

  Json classes = Json::array();
  for (const auto& [label, group] : by_class) {
    Json c = role_group_stats_json(group);
    c["class"] = std::string(label);
    classes.push_back(std::move(c));
  }

  std::vector<Json> tanks;
  tanks.reserve(by_tank.size());
  for (const auto& [tank_id, group] : by_tank) {
    Json t = role_group_stats_json(group);
    const auto info = context.tanks.find(tank_id);
    t["tank"] = db::tank_name(context, tank_id, "");
    t["tank_id"] = tank_id;
    t["tier"] = info == context.tanks.end() ? std::int64_t{0} : info->second.tier;
    // Each group has at least one battle, so front() exists; the tank's first battle decides its
    // class.
    t["class"] = std::string(db::role_class_label(group.front()->tank_type));
    tanks.push_back(std::move(t));
  }
  db::sort_rows_by_battles(tanks);

  // These pointers lead into tanks, which must not grow, be reordered or be moved from until
  // best_tanks is filled.
  std::vector<std::pair<double, const Json*>> ranked;
  for (const auto& t : tanks) {
    const auto n = integer_at(t, "battles");
    if (n && *n >= kBestTankBattles) ranked.emplace_back(role_row_score(t), &t);
  }
  // Being stable, the sort leaves tanks of equal score in the order sort_rows_by_battles gave
  // them.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json best_tanks = Json::array();
  // Copied, not moved, because the same tank may also belong in the list below. The ranking covers
  // all tanks, so a best tank can be missing from that list.
  for (std::size_t i = 0; i < ranked.size() && i < kBestTanks; ++i) best_tanks.push_back(*ranked[i].second);

  Json tank_list = Json::array();
  for (std::size_t i = 0; i < tanks.size() && i < kTanks; ++i) tank_list.push_back(std::move(tanks[i]));

  Json o = Json::object();
  o["account_id"] = account_id;
  o["name"] = profile.name;
  o["is_me"] = account_id == my_account_id;
  // Style and tips must be built before stats and classes are moved into the result.
  o["style"] = style_of(stats);
  o["tips"] = tips_of(stats, classes);
  o["stats"] = std::move(stats);
  o["classes"] = std::move(classes);
  o["tanks"] = std::move(tank_list);
  o["best_tanks"] = std::move(best_tanks);
  return o;
}

}  // namespace vantrel::lineups
