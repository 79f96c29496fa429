/*
 * Builds the JSON row of one player from the battles that player took part in. evaluate_member
 * passes over the battles once, summing results and filling tallies per class, tank and opening
 * square, and afterwards turns the sums into means and the tallies into lists. The same tallies go
 * to recommendation, which ranks them by member_score so that a short lucky record does not
 * outrank a long good one too easily. lineup_text stands apart and only counts the classes of a
 * side.
 */
#include "core/maneuvers/members.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/util/format.h"

namespace vantrel::maneuvers {

namespace {

// `damage` is a sum over the battles; the mean is formed only when the record is written.
struct Tally {
  std::uint64_t battles = 0;
  std::uint64_t wins = 0;
  double damage = 0;
  void add(bool won, double dmg) {
    ++battles;
    if (won) ++wins;
    damage += dmg;
  }
};

struct SquareTally {
  std::uint64_t battles = 0;
  std::uint64_t wins = 0;
};

// A fraction from the part and the whole, not a percentage. A side total of 0 gives 0 instead of a
// division by zero.
double share(double part, double whole) { return whole > 0 ? part / whole : 0.0; }

// Assisted damage counts half and blocked damage a quarter: 2000 damage, 1000 assist and 800
// blocked give 2000 + 500 + 200 = 2700.
double output_of(const ManeuversPlayer& p) { return p.damage + 0.5 * p.assist + 0.25 * p.blocked; }

// The value cut toward zero, held within the 64-bit range; NaN gives 0.
std::int64_t truncate_saturating(double v) {
  // NaN has to go first, as it would fail both range tests below and reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  // 2^63 is one above the largest 64-bit integer, hence >= here; -2^63 itself still fits, hence
  // the strict < below.
  if (v >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Divides by the battle count, so the tally needs at least one battle. Tallies are created
// together with their first add, which ensures it.
Json record_json(const Tally& t) {
  Json out = Json::object();
  out["battles"] = t.battles;
  out["wins"] = t.wins;
  out["damage"] = json_number(t.damage / static_cast<double>(t.battles));
  out["winrate"] = json_number(static_cast<double>(t.wins) / static_cast<double>(t.battles) * 100.0);
  return out;
}

std::string tank_type_of(const db::TanksMap& tanks, std::int64_t tank_id) {
  const auto it = tanks.find(tank_id);
  return it == tanks.end() ? std::string() : it->second.type;
}

// The recommended class and tank, or null when no class has 2 or more battles.
Json recommendation(const db::StatsContext& context, double prior, const std::map<std::string, Tally>& classes,
                    const std::map<std::int64_t, Tally>& tanks) {
  const std::pair<const std::string, Tally>* best = nullptr;
  const std::pair<const std::string, Tally>* worst = nullptr;
  double best_score = 0, worst_score = 0;
  for (const auto& entry : classes) {
    // A class played once can be neither best nor worst, though it still appears in the row's
    // class list.
    if (entry.second.battles < 2) continue;
    const double score = member_score(entry.second.wins, entry.second.battles, prior);
    // Ties go to the later class for best and to the earlier one for worst. If Heavy and Medium
    // score the same, best is Medium and worst is Heavy, so two qualifying classes never collapse
    // into one.
    if (best == nullptr || score >= best_score) {
      best = &entry;
      best_score = score;
    }
    if (worst == nullptr || score < worst_score) {
      worst = &entry;
      worst_score = score;
    }
  }
  // best and worst are set by the same first qualifying class, so past this point `worst` is not
  // null either.
  if (best == nullptr) return nullptr;
  std::optional<std::int64_t> best_tank;
  double best_tank_score = 0;
  for (const auto& [tank_id, t] : tanks) {
    // Only tanks of the chosen class compete, and here a single battle is enough. On equal scores
    // the higher tank id wins.
    if (!tank_in_class(context.tanks, best->first, tank_id)) continue;
    const double score = member_score(t.wins, t.battles, prior);
    if (!best_tank || score >= best_tank_score) {
      best_tank = tank_id;
      best_tank_score = score;
    }
  }
  const Tally& b = best->second;
  const std::string average = format_int_thousands(truncate_saturating(b.damage / static_cast<double>(b.battles)));
  std::string why;
  // The same entry is best and worst only when a single class qualified, so there is nothing to
  // compare it with.
  if (worst->first == best->first) {
    why = std::to_string(b.wins) + " of " + std::to_string(b.battles) + " won, " + average + " average damage";
  } else {
    const Tally& w = worst->second;
    why = std::to_string(b.wins) + " of " + std::to_string(b.battles) + " won in " + class_plural(best->first) + " (" +
          average + " average damage), against " + std::to_string(w.wins) + " of " + std::to_string(w.battles) +
          " in " + class_plural(worst->first);
  }
  Json out = Json::object();
  out["class"] = best->first;
  // From five battles in the class on, the recommendation is marked as sure.
  out["sure"] = b.battles >= 5;
  out["tank"] = best_tank ? Json(db::tank_name(context, *best_tank, "")) : Json(nullptr);
  out["tank_id"] = best_tank ? Json(*best_tank) : Json(nullptr);
  out["why"] = why;
  return out;
}

}  // namespace

bool tank_in_class(const db::TanksMap& tanks, std::string_view label, std::int64_t tank_id) {
  return class_label(tank_type_of(tanks, tank_id)) == label;
}

std::string class_plural(std::string_view label) {
  if (label == "Heavy") return "heavies";
  if (label == "Medium") return "mediums";
  if (label == "Light") return "lights";
  if (label == "TD") return "TDs";
  if (label == "Artillery") return "artillery";
  return "other tanks";
}

// With a prior of 50, 2 wins in 2 battles score (2 + 2) / (2 + 4) = 66.7, the same as 6 wins in 8:
// (6 + 2) / (8 + 4). No battles at all give the prior itself.
double member_score(std::uint64_t wins, std::uint64_t battles, double prior_winrate) {
  return (static_cast<double>(wins) + prior_winrate / 100.0 * 4.0) / (static_cast<double>(battles) + 4.0) * 100.0;
}

Json evaluate_member(const db::StatsContext& context, double prior_winrate,
                     const std::map<std::int64_t, status::PlayerMarks>& marks,
                     const std::vector<const ManeuversBattleFacts*>& analysed, std::int64_t account_id,
                     const std::vector<MemberBattle>& battles, std::optional<std::int64_t> own_account) {
  // Divides the sums below, which is why the member needs at least one battle.
  const double n = static_cast<double>(battles.size());
  std::uint64_t wins = 0, survived = 0;
  std::int64_t first_deaths = 0, lone_deaths = 0;
  double damage = 0, assist = 0, blocked = 0, kills = 0, spotted = 0, taken = 0, life = 0, dropped = 0;
  // These add up one ratio per battle, so each battle weighs the same however much damage it saw.
  // 1000 of 10000 and 3000 of 5000 give (10 + 60) / 2 = 35 percent, not the 26.7 percent of the
  // totals.
  double damage_share = 0, contribution = 0, spot_share = 0;
  std::map<std::string, Tally> classes;
  std::map<std::int64_t, Tally> tanks;
  std::map<std::string, std::map<std::string, SquareTally>> openings;
  for (const auto& [facts, line] : battles) {
    const bool won = facts->won;
    if (won) ++wins;
    if (line->survived) ++survived;
    damage += line->damage;
    assist += line->assist;
    blocked += line->blocked;
    kills += line->kills;
    spotted += line->spotted;
    taken += line->damage_received;
    life += line->life_time;
    dropped += line->dropped_cap;
    double side_damage = 0, side_output = 0, side_spotted = 0;
    // The side totals include the member's own line, so the shares of a whole side add up to 1.
    for (const ManeuversPlayer& p : facts->own) {
      side_damage += p.damage;
      side_output += output_of(p);
      side_spotted += p.spotted;
    }
    damage_share += share(line->damage, side_damage);
    // Already in percent, unlike the two shares beside it, so the mean written below is not
    // multiplied by 100 again.
    contribution += side_output > 0 ? output_of(*line) / side_output * 100.0 : 0.0;
    spot_share += share(line->spotted, side_spotted);
    if (facts->first_loss && *facts->first_loss == account_id) ++first_deaths;
    if (std::find(facts->lone_deaths.begin(), facts->lone_deaths.end(), account_id) != facts->lone_deaths.end()) {
      ++lone_deaths;
    }
    classes[class_label(line->tank_type)].add(won, line->damage);
    tanks[line->tank_id].add(won, line->damage);
    for (const OpeningSquare& square : facts->openings) {
      // A battle without a known position at 1:30 adds nothing here, so the battles over a map's
      // squares can be fewer than those played on it.
      if (square.account_id != account_id) continue;
      const std::string map = facts->battle != nullptr ? facts->battle->map_name : std::string();
      SquareTally& t = openings[map][square.square];
      ++t.battles;
      if (won) ++t.wins;
    }
  }

  Json row = Json::object();
  row["account_id"] = account_id;
  row["battles"] = static_cast<std::int64_t>(battles.size());
  row["wins"] = wins;
  row["winrate"] = json_number(static_cast<double>(wins) / n * 100.0);
  row["damage"] = json_number(damage / n);
  row["assist"] = json_number(assist / n);
  row["blocked"] = json_number(blocked / n);
  row["kills"] = json_number(kills / n);
  row["spotted"] = json_number(spotted / n);
  row["taken"] = json_number(taken / n);
  row["life"] = json_number(life / n);
  row["dropped_cap"] = json_number(dropped / n);
  row["survival"] = json_number(static_cast<double>(survived) / n * 100.0);
  row["damage_share"] = json_number(damage_share / n * 100.0);
  row["contribution"] = json_number(contribution / n);
  row["spot_share"] = json_number(spot_share / n * 100.0);
  row["first_deaths"] = first_deaths;
  row["lone_deaths"] = lone_deaths;

  Json class_rows = Json::array();
  for (const auto& [label, t] : classes) {
    Json r = record_json(t);
    r["class"] = label;
    class_rows.push_back(std::move(r));
  }
  row["classes"] = std::move(class_rows);
  Json tank_rows = Json::array();
  // std::map iterates by key, so tanks come out by ascending id and classes by label; the order
  // does not reflect results.
  for (const auto& [tank_id, t] : tanks) {
    Json r = record_json(t);
    r["tank_id"] = tank_id;
    r["name"] = db::tank_name(context, tank_id, "");
    r["class"] = class_label(tank_type_of(context.tanks, tank_id));
    tank_rows.push_back(std::move(r));
  }
  row["tanks"] = std::move(tank_rows);
  row["recommend"] = recommendation(context, prior_winrate, classes, tanks);

  Json opening_maps = Json::object();
  for (const auto& [map, squares] : openings) {
    Json list = Json::array();
    for (const auto& [square, t] : squares)
      list.push_back({{"battles", t.battles}, {"square", square}, {"wins", t.wins}});
    opening_maps[map] = std::move(list);
  }
  row["openings"] = std::move(opening_maps);

  // A player without marks gets null, which keeps them apart from one whose marks sum to zero.
  if (const auto it = marks.find(account_id); it != marks.end()) {
    Json reasons = Json::object();
    for (const auto& [reason, sum] : it->second.reasons) reasons[reason] = sum;
    row["marks"] = {{"bad", it->second.bad}, {"good", it->second.good}, {"reasons", std::move(reasons)}};
  } else {
    row["marks"] = nullptr;
  }

  std::optional<std::int64_t> me = own_account;
  if (!me && !analysed.empty() && analysed.front()->battle != nullptr) me = analysed.front()->battle->account_id;
  row["is_me"] = me.has_value() && *me == account_id;
  // The name comes from the first battle in the list, so the caller's order decides which one
  // shows if the player was renamed.
  row["name"] = battles.empty() ? std::string() : battles.front().second->name;
  return row;
}

std::string lineup_text(const std::vector<ManeuversPlayer>& side) {
  std::map<std::string, std::int64_t> counts;
  // Unlisted tanks are counted under "Other", but kOrder has no such label. Three heavies, one
  // artillery and one unlisted tank give "3 Heavy · 1 Artillery".
  for (const ManeuversPlayer& p : side) ++counts[class_label(p.tank_type)];
  static constexpr std::array<std::string_view, 5> kOrder = {"Heavy", "Medium", "TD", "Light", "Artillery"};
  std::string out;
  for (std::string_view label : kOrder) {
    const auto it = counts.find(std::string(label));
    if (it == counts.end() || it->second <= 0) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += std::to_string(it->second) + " " + std::string(label);
  }
  return out;
}

}  // namespace vantrel::maneuvers
