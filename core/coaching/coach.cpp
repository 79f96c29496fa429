/*
 * Turns the battles of a period into coaching findings ordered by impact. build_coach_report loads
 * the battles, adds the previous period when the filter has a day count, and fetches three page
 * answers side by side; coach_report then runs the rules and writes the JSON, while coach_findings
 * returns the findings themselves. Each rule appends to one list inside Rules and stays silent
 * when its input is missing or its sample too small. Impact is the common scale on which the rules
 * compete, so changing one rule's factor moves its findings against those of the others.
 */
#include "core/coaching/coach.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/coaching/insights.h"
#include "core/db/side_reads.h"
#include "core/db/snapshot.h"
#include "core/pages/platoons.h"
#include "core/pages/sessions.h"
#include "core/util/format.h"

namespace vantrel::coaching {

namespace {

constexpr const char* kTooFewNote = "Play at least 5 battles in this period for a coach report.";
// Cut-offs of the standard normal distribution: 1.96 and 2.58 are the two-sided 5% and 1% levels,
// -1.64 is the one-sided 5% level on the losing side. kMapZ lies below kSignificant, so a map is
// reported on weaker evidence than a tank.
constexpr double kSignificant = 1.96;
constexpr double kStrong = 2.58;
constexpr double kOneSided = -1.64;
constexpr double kMapZ = 1.6;
constexpr std::int64_t kGroupBattles = 15;  // a platoon-size group or a line-up
constexpr double kHabitBattles = 20;        // each side of the tilt and fatigue tests
constexpr std::size_t kNoteTanks = 8;

// The sign only tells the direction, so equal distances above and below the average get the same
// confidence word.
std::string_view word_of(double z) { return confidence_word(std::abs(z)); }

// The one-sample z value of w wins in n battles against the period's share p, signed; 0 without
// battles or without variance.
double one_sample_z(double n, double w, double p) {
  if (n < 1) return 0;
  // A period share of 0 or 1 makes this zero, and the division below would then have no finite
  // result.
  const double variance = p * (1 - p) / n;
  if (variance == 0) return 0;
  // With p = 0.5, 60 wins in 100 battles give a standard error of sqrt(0.25 / 100) = 0.05 and z =
  // 0.1 / 0.05 = 2.
  return (w / n - p) / std::sqrt(variance);
}

// The pooled two-proportion z value of group a against group b, signed; `flat` when the pooled
// share leaves no variance (z is then 0).
struct GapZ {
  double z = 0;
  bool flat = true;
};
// An empty group returns the default, z 0 and flat. Example: 60 wins of 100 against 50 of 100 pool
// to q = 0.55, the variance is 0.2475 * 0.02 = 0.00495, and z is about 1.42, which is below
// kSignificant despite the gap of ten points.
GapZ gap_z(double na, double wa, double nb, double wb) {
  if (na <= 0 || nb <= 0) return {};
  const double q = (wa + wb) / (na + nb);
  const double variance = q * (1 - q) * (1 / na + 1 / nb);
  if (variance == 0 || !std::isfinite(variance)) return {};
  return {(wa / na - wb / nb) / std::sqrt(variance), false};
}

double counted(std::int64_t v) { return static_cast<double>(v); }

// A member read as the rules read the other pages' answers: any JSON number as a float, anything
// else (or a missing member) as 0.
double number_at(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// A member that is a JSON number of whole value.
std::optional<double> whole_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // 12 and 12.0 pass, 12.5 does not; callers skip the entry instead of rounding it.
  if (!std::isfinite(v) || v != std::floor(v)) return std::nullopt;
  return v;
}

// The pointer leads into the answer itself, so it holds only while that answer is neither changed
// nor destroyed. Null stands alike for no answer, a missing key and a member that is no array.
const Json* list_at(const std::optional<Json>& answer, const char* key) {
  if (!answer || !answer->is_object()) return nullptr;
  const auto it = answer->find(key);
  if (it == answer->end() || !it->is_array()) return nullptr;
  return &*it;
}

// `impact` serves the ordering only; CoachFinding::to_json does not write it.
CoachFinding finding(Tone tone, const char* area, std::string title, std::string detail,
                     std::optional<std::string> action, std::string_view confidence, double impact) {
  return CoachFinding{tone,  area, std::move(title), std::move(detail), std::move(action), std::string(confidence),
                      impact};
}

// Holds the state of one report. It keeps a reference to the input, which must outlive it, and
// run() appends without clearing, so it should be called once per object and before findings() or
// note() are read.
class Rules {
 public:
  // The share of battles a tank or map needs grows with the period but has a floor: 1000 battles
  // ask for 30 per tank and 20 per map, 200 battles for the floors 10 and 8 instead of 6 and 4. An
  // empty period gets a win share of 0 rather than a division by zero.
  explicit Rules(const CoachInput& in)
      : in_(in),
        n_(in.stats.battles),
        p_(in.stats.battles > 0 ? counted(in.stats.wins) / counted(in.stats.battles) : 0),
        min_tank_(static_cast<std::int64_t>(std::max(0.03 * counted(n_), 10.0))),
        min_map_(static_cast<std::int64_t>(std::max(0.02 * counted(n_), 8.0))) {}

  std::int64_t min_tank() const { return min_tank_; }
  std::int64_t min_map() const { return min_map_; }
  // Returned as a mutable reference so that the caller can move the list out, which leaves the
  // object without its findings but with its thresholds and note.
  std::vector<CoachFinding>& findings() { return out_; }
  const std::optional<std::string>& note() const { return note_; }

  // The order shows in the result: rank() sorts stably, so findings of equal impact stay in the
  // order of these calls.
  void run() {
    trend();
    tanks();
    maps();
    platoon_size();
    best_lineup();
    tilt();
    fatigue();
    gunnery();
    survival();
    hp_timing();
    unseen_damage();
  }

 private:
  void add(CoachFinding f) { out_.push_back(std::move(f)); }

  void trend() {
    // Both values are needed: `previous` for the comparison and `days` for the title.
    if (!in_.days || !in_.previous) return;
    const analytics::BattleStats& now = in_.stats;
    const analytics::BattleStats& before = *in_.previous;
    const std::int64_t m = before.battles;
    if (m < 10) return;
    const double z = std::abs(gap_z(counted(n_), counted(now.wins), counted(m), counted(before.wins)).z);
    const double change = now.winrate - before.winrate;
    // An unchanged win rate counts as up and so gets the good tone.
    const bool up = change >= 0;
    const char* direction = up ? "up" : "down";
    const std::string_view word = confidence_word(z);
    std::string detail = fmt::format("Win rate is {} from {} to {} ({} battles now, {} before).", direction,
                                     rate_text(before.winrate), rate_text(now.winrate), n_, m);
    if (word == "weak") detail += " With these sample sizes the change could be normal variance.";
    // The added 0.5 keeps the overall trend visible in the ranking even when z is 0.
    add(finding(up ? Tone::Good : Tone::Bad, "overall",
                fmt::format("Win rate {} {} vs the previous {} days", direction, gap_text(std::abs(change)), *in_.days),
                std::move(detail), std::nullopt, word, z + 0.5));

    if (!now.wn8 || !before.wn8) return;
    const double wn8_change = *now.wn8 - *before.wn8;
    // Written as a negated comparison so that a NaN change also ends the rule here.
    if (!(std::abs(wn8_change) >= 75)) return;
    const bool wn8_up = wn8_change > 0;
    const char* wn8_direction = wn8_up ? "up" : "down";
    // The confidence rests on sample size alone, since no z value is computed for WN8. The impact
    // grows by 1 per 200 points and is capped: a change of 150 gives 0.75, 500 or more gives 2.5.
    add(finding(wn8_up ? Tone::Good : Tone::Bad, "overall",
                fmt::format("WN8 {} {} ({} \u2192 {})", wn8_direction, format_thousands(std::abs(wn8_change)),
                            format_thousands(*before.wn8), format_thousands(*now.wn8)),
                fmt::format("Average damage went from {} to {} per battle.", format_thousands(before.damage),
                            format_thousands(now.damage)),
                std::nullopt, n_ >= 50 && m >= 50 ? "likely" : "weak", std::min(std::abs(wn8_change) / 200, 2.5)));
  }

  void tanks() {
    // The ordered map visits tanks by ascending id, which fixes both the tanks named in the note
    // and the order of tanks with equal win rates.
    std::map<std::int64_t, analytics::RowRefs> by_tank;
    for (const db::BattleRow* r : in_.rows) by_tank[r->tank_id].push_back(r);
    struct Tank {
      std::int64_t id;
      const std::string* name;
      analytics::BattleStats stats;
    };
    std::vector<Tank> judged;
    std::vector<std::string> unjudged;
    for (const auto& [id, rows] : by_tank) {
      const auto size = static_cast<std::int64_t>(rows.size());
      if (size < min_tank_) {
        // Tanks with one or two battles are left out of the note too, and it names at most
        // kNoteTanks of them.
        if (size >= 3 && unjudged.size() < kNoteTanks) unjudged.push_back(rows.front()->tank_name);
        continue;
      }
      judged.push_back(Tank{id, &rows.front()->tank_name, analytics::aggregate_stats(*in_.context, rows)});
    }
    if (!unjudged.empty()) {
      note_ = fmt::format("Not judged yet (fewer than {} battles): {}.", min_tank_, fmt::join(unjudged, ", "));
    }
    std::stable_sort(judged.begin(), judged.end(),
                     [](const Tank& a, const Tank& b) { return a.stats.winrate > b.stats.winrate; });
    const double period_rate = in_.stats.winrate;
    for (const Tank& t : judged) {
      const double nt = counted(t.stats.battles);
      // When the period was all wins or all losses there is no variance to judge a tank against,
      // so no tank is reported.
      if (p_ * (1 - p_) / nt == 0) continue;
      const double z = one_sample_z(nt, counted(t.stats.wins), p_);
      const std::string wn8 = t.stats.wn8 ? ", WN8 " + format_thousands(*t.stats.wn8) : std::string();
      const std::string gap = gap_text(std::abs(t.stats.winrate - period_rate));
      // At a period share of 50%, a tank with 60 wins in 100 battles has z = 2 and is "likely"; 63
      // wins give z = 2.6 and "strong". Tanks between the two cut-offs produce no finding.
      if (z >= kSignificant) {
        add(finding(
            Tone::Good, "tanks",
            fmt::format("{} is one of your best tanks: {} wins", *t.name, rate_text(t.stats.winrate)),
            fmt::format("{} battles at {} wins vs {} overall, {} average damage{}.", t.stats.battles,
                        rate_text(t.stats.winrate), rate_text(period_rate), format_thousands(t.stats.damage), wn8),
            fmt::format("Play {} more when you want to win; it is {} above your average.", *t.name, gap),
            z >= kStrong ? "strong" : "likely", z));
      } else if (z <= -kSignificant) {
        add(finding(
            Tone::Bad, "tanks", fmt::format("{} is costing you wins: {} wins", *t.name, rate_text(t.stats.winrate)),
            fmt::format("{} battles at {} vs {} overall, {} average damage{}.", t.stats.battles,
                        rate_text(t.stats.winrate), rate_text(period_rate), format_thousands(t.stats.damage), wn8),
            fmt::format("Review your replays in {} or bench it for a while; it is {} below your average.", *t.name,
                        gap),
            word_of(z), -z));
      }
    }
  }

  void maps() {
    // The keys are views into the rows' own map names, so the rows must stay alive while this map
    // and the chosen entries are used.
    std::map<std::string_view, analytics::RowRefs> by_map;
    for (const db::BattleRow* r : in_.rows) by_map[r->map_display].push_back(r);
    struct Map {
      std::string_view name;
      analytics::BattleStats stats;
      double z = 0;
    };
    std::optional<Map> strongest;
    std::optional<Map> weakest;
    for (const auto& [name, rows] : by_map) {
      if (static_cast<std::int64_t>(rows.size()) < min_map_) continue;
      Map map{name, analytics::aggregate_stats(*in_.context, rows), 0};
      map.z = one_sample_z(counted(map.stats.battles), counted(map.stats.wins), p_);
      // The strict comparison keeps the earlier name when two maps have the same z, so the choice
      // does not depend on the order of the battles.
      if (map.z > kMapZ && (!strongest || map.z > strongest->z)) strongest = map;
      if (map.z < -kMapZ && (!weakest || map.z < weakest->z)) weakest = map;
    }
    const double period_rate = in_.stats.winrate;
    if (strongest) {
      const Map& m = *strongest;
      add(finding(Tone::Good, "maps", fmt::format("Strongest map: {} ({} wins)", m.name, rate_text(m.stats.winrate)),
                  fmt::format("{} battles, {} above your average, {} average damage.", m.stats.battles,
                              gap_text(std::abs(m.stats.winrate - period_rate)), format_thousands(m.stats.damage)),
                  std::nullopt, word_of(m.z), 0.8 * m.z));
    }
    if (weakest) {
      const Map& m = *weakest;
      // The factor is 0.9 against 0.8 for the strongest map, so at equal distance the weak map
      // ranks first: z = -2 gives 1.8, z = 2 gives 1.6. The minus sign turns the negative z into a
      // positive impact.
      add(finding(
          Tone::Bad, "maps", fmt::format("Weakest map: {} ({} wins)", m.name, rate_text(m.stats.winrate)),
          fmt::format("{} battles, {} below your average, {} HP lost per battle.", m.stats.battles,
                      gap_text(std::abs(m.stats.winrate - period_rate)), format_thousands(m.stats.damage_received)),
          fmt::format("Open Maps \u2192 {} \u2192 \"Where you lose HP\" to see which squares cost you the most.",
                      m.name),
          word_of(m.z), -0.9 * m.z));
    }
  }

  void platoon_size() {
    analytics::RowRefs groups[3];
    const char* labels[3] = {"solo", "in a duo", "in a full platoon"};
    for (const db::BattleRow* r : in_.rows) {
      // Sizes of 1 and below count as solo, and everything above 2 falls into the full platoon
      // group.
      groups[r->platoon_size <= 1 ? 0 : r->platoon_size == 2 ? 1 : 2].push_back(r);
    }
    struct Group {
      const char* label;
      analytics::BattleStats stats;
    };
    std::vector<Group> kept;
    for (int i = 0; i < 3; ++i) {
      if (static_cast<std::int64_t>(groups[i].size()) < kGroupBattles) continue;
      kept.push_back(Group{labels[i], analytics::aggregate_stats(*in_.context, groups[i])});
    }
    // A single group with enough battles has nothing to be compared with.
    if (kept.size() < 2) return;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Group& a, const Group& b) { return a.stats.winrate > b.stats.winrate; });
    const Group& best = kept.front();
    const Group& worst = kept.back();
    // Only the best and the worst group are tested; a group between them appears in the detail
    // text but does not affect the confidence or impact.
    const double z = std::abs(gap_z(counted(best.stats.battles), counted(best.stats.wins), counted(worst.stats.battles),
                                    counted(worst.stats.wins))
                                  .z);
    const bool significant = z >= kSignificant;
    std::vector<std::string> parts;
    for (const Group& g : kept) {
      parts.push_back(fmt::format("{} {} ({} battles)", g.label, rate_text(g.stats.winrate), g.stats.battles));
    }
    add(finding(significant ? Tone::Good : Tone::Info, "platoon",
                fmt::format("You win most {}: {}", best.label, rate_text(best.stats.winrate)),
                fmt::format("Win rate {}. {}", fmt::join(parts, ", "),
                            significant ? "The gap is larger than normal variance."
                                        : "The gap is within normal variance so far."),
                significant ? std::optional<std::string>(fmt::format("Prefer playing {} when you can.", best.label))
                            : std::nullopt,
                confidence_word(z), 0.8 * z));
  }

  void best_lineup() {
    const Json* lineups = list_at(in_.platoons, "lineups");
    if (!lineups) return;
    const Json* best = nullptr;
    std::optional<double> best_rate;
    for (const Json& entry : *lineups) {
      if (!entry.is_object()) continue;
      const auto stats = entry.find("stats");
      if (stats == entry.end()) continue;
      // whole_at also returns nothing when `stats` is no object, so the code below it only runs
      // for objects.
      const std::optional<double> battles = whole_at(*stats, "battles");
      if (!battles || *battles < kGroupBattles) continue;
      std::optional<double> rate;
      if (const auto w = stats->find("winrate"); stats->is_object() && w != stats->end() && w->is_number()) {
        rate = w->get<double>();
      }
      // The highest win rate, the later entry among equal ones; no rate ranks below any rate.
      if (!best || (rate && (!best_rate || *rate >= *best_rate)) || (!rate && !best_rate)) {
        // The first entry with enough battles lands here even without a rate, so the rule can
        // still report a line-up when no entry has one.
        best = &entry;
        best_rate = rate;
      }
    }
    if (!best) return;
    std::vector<std::string> names;
    if (const auto it = best->find("names"); it != best->end() && it->is_array()) {
      for (const Json& name : *it) {
        if (name.is_string()) names.push_back(name.get<std::string>());
      }
    }
    // The lookup cannot miss, because an entry becomes `best` only after its `stats` member was
    // found.
    const Json& stats = *best->find("stats");
    const double nl = number_at(stats, "battles");
    const double wl = number_at(stats, "wins");
    const double z = one_sample_z(nl, wl, p_);
    // The line-up was picked by win rate, not by z, so z may be small or negative; the floor of
    // 0.3 then keeps the impact at 0.21. A z of 2 gives 1.4.
    add(finding(
        z > 1 ? Tone::Good : Tone::Info, "platoon",
        fmt::format("Best lineup: you + {} ({:.1f}% wins)", fmt::join(names, " + "), number_at(stats, "winrate")),
        fmt::format("{} battles together, average damage {}.", format_thousands(nl),
                    format_thousands(number_at(stats, "damage"))),
        std::nullopt, word_of(z), 0.7 * std::max(z, 0.3)));
  }

  // Pools the rows for two or more losses in a row and compares them with the first row for zero
  // losses. The row for exactly one loss belongs to neither side.
  void tilt() {
    const Json* rows = list_at(in_.sessions, "tilt");
    if (!rows) return;
    double na = 0;
    double wa = 0;
    const Json* base = nullptr;
    for (const Json& row : *rows) {
      const std::optional<double> after = whole_at(row, "after_losses");
      if (!after) continue;
      const double battles = number_at(row, "battles");
      if (*after >= 2) {
        na += battles;
        // The rows hold percentages, so wins are worked back from them: 40 battles at 45% count as
        // 18 wins. The result may be fractional, which gap_z accepts.
        wa += battles * number_at(row, "winrate") / 100;
      } else if (*after == 0 && !base) {
        base = &row;
      }
    }
    if (!base) return;
    const double nb = number_at(*base, "battles");
    const double wb = nb * number_at(*base, "winrate") / 100;
    if (na < kHabitBattles || nb < kHabitBattles) return;
    const GapZ test = gap_z(na, wa, nb, wb);
    // The test is one-sided, since only a lower rate after losses means tilt.
    if (!test.flat && test.z <= kOneSided) {
      add(finding(Tone::Bad, "habits", fmt::format("You tilt: {:.1f}% wins after 2+ losses in a row", 100 * wa / na),
                  fmt::format("That is {} lower than battles not following a losing streak ({:.1f}%, {} battles).",
                              gap_text(std::abs(100 * (wa / na - wb / nb))), 100 * wb / nb, format_thousands(nb)),
                  "Take a break after two losses in a row.", word_of(test.z), -test.z));
    } else {
      // This branch also takes gaps that are negative but not significant, and flat tests, hence
      // the fixed weak confidence and low impact.
      add(finding(Tone::Good, "habits", "Losing streaks don't hurt your next battle",
                  fmt::format("{:.1f}% wins after 2+ losses vs {:.1f}% otherwise.", 100 * wa / na, 100 * wb / nb),
                  std::nullopt, "weak", 0.3));
    }
  }

  // Compares the late buckets "11-15" and "16+", added together, with the first row of bucket
  // "1-3"; the buckets between them are ignored. Both sides need kHabitBattles battles.
  void fatigue() {
    const Json* rows = list_at(in_.sessions, "fatigue");
    if (!rows) return;
    const Json* early = nullptr;
    double nl = 0;
    double wl = 0;
    for (const Json& row : *rows) {
      const auto bucket = row.is_object() ? row.find("bucket") : row.end();
      if (!row.is_object() || bucket == row.end() || !bucket->is_string()) continue;
      const auto& text = bucket->get_ref<const std::string&>();
      if (text == "1-3" && !early) early = &row;
      if (text == "11-15" || text == "16+") {
        const double battles = number_at(row, "battles");
        nl += battles;
        wl += battles * number_at(row, "winrate") / 100;
      }
    }
    if (!early) return;
    const double ne = number_at(*early, "battles");
    const double we = ne * number_at(*early, "winrate") / 100;
    if (nl < kHabitBattles || ne < kHabitBattles) return;
    const GapZ test = gap_z(nl, wl, ne, we);
    // Unlike tilt(), this rule says nothing when no significant drop is found.
    if (test.flat || test.z > kOneSided) return;
    add(finding(Tone::Bad, "habits", fmt::format("Long sessions cost you: {:.1f}% wins after battle 10", 100 * wl / nl),
                fmt::format("Versus {:.1f}% in the first three battles of a session ({} and {} battles).",
                            100 * we / ne, format_thousands(nl), format_thousands(ne)),
                "Cap sessions at about 10 battles.", word_of(test.z), -0.9 * test.z));
  }

  void gunnery() {
    const analytics::BattleStats& s = in_.stats;
    // Accuracy or penetration of 0 ends the rule, so a period without such figures is not judged.
    // The impact grows as penetration falls below 72: a rate of 60 gives (72 - 60) / 6 = 2.
    if (!(s.accuracy > 0 && s.battles >= 20 && s.pen_rate > 0 && s.pen_rate < 72)) return;
    add(finding(Tone::Bad, "gunnery", fmt::format("Only {}% of your hits penetrate", whole_text(s.pen_rate)),
                fmt::format("Accuracy is {}% but {}% of hits bounce or don't penetrate.", whole_text(s.accuracy),
                            whole_text(100 - s.pen_rate)),
                "Aim at weak spots or carry more premium rounds for frontal targets.", "likely",
                (72 - s.pen_rate) / 6));
  }

  void survival() {
    const analytics::BattleStats& s = in_.stats;
    if (!(s.battles >= 30 && s.survival < 30)) return;
    // Converting a non-finite or huge double to an integer is undefined, so the value is replaced
    // or clamped first. A life time of 125.7 seconds becomes 125 and prints as 2:05.
    const double life = std::isfinite(s.life_time) ? std::trunc(s.life_time) : 0;
    const auto seconds = static_cast<std::int64_t>(std::clamp(life, 0.0, 1e15));
    // Each point of survival below 30 adds 0.125, so 22% gives an impact of 1.
    add(finding(Tone::Bad, "survival", fmt::format("You survive only {}% of battles", whole_text(s.survival)),
                fmt::format("Average life time is {}:{:02}.", seconds / 60, seconds % 60),
                "Trade HP more carefully in the first minutes; see \"When you lose HP\" in Dashboard \u2192 "
                "Breakdown.",
                "likely", (30 - s.survival) * 0.125));
  }

  void hp_timing() {
    if (!in_.insights || !in_.insights->is_object()) return;
    double total = 0;
    double early = 0;
    if (const Json* rows = list_at(in_.insights, "hp_timing")) {
      for (const Json& row : *rows) {
        const double hp = number_at(row, "hp");
        total += hp;
        if (number_at(row, "t") < 180) early += hp;
      }
    }
    const auto battles = in_.insights->find("hp_battles");
    if (battles == in_.insights->end() || !battles->is_number()) return;
    const double hp_battles = battles->get<double>();
    // The negated test stops a total of zero, and NaN as well, before the division by it.
    if (!(total > 0) || hp_battles < 20) return;
    const double share = early / total * 100;
    if (!(share >= 35)) return;
    // The impact is measured from 30 although the rule starts at 35, so the smallest one is about
    // 0.83. If 800 of 2000 HP are lost early, the share is 40 and the impact about 1.67.
    add(finding(Tone::Bad, "survival",
                fmt::format("{}% of the HP you lose goes in the first 3 minutes", whole_text(share)),
                fmt::format("Measured over {} battles with replays: about {} HP per battle before 3:00.",
                            format_thousands(hp_battles), format_thousands(early)),
                "Early trades decide your HP pool; take less exposed opening positions.", "likely", (share - 30) / 6));
  }

  void unseen_damage() {
    analytics::RowRefs usable;
    std::map<std::int64_t, analytics::RowRefs> by_tank;
    for (const db::BattleRow* r : in_.rows) {
      // Battles without a known unseen amount, or without damage taken, say nothing about the
      // share. They are dropped from both lists, so a tank and its comparison group follow the
      // same rule.
      if (!r->damage_unseen || r->damage_received <= 0) continue;
      usable.push_back(r);
      by_tank[r->tank_id].push_back(r);
    }
    std::optional<UnseenShare> worst;
    for (const auto& [id, rows] : by_tank) {
      if (rows.size() < 20) continue;
      UnseenShare s = unseen_share_of(usable, id, rows);
      // Keeps a single tank, the one with the widest gap, and only from 15 percentage points
      // upwards; on a tie the lower tank id stays.
      if (s.diff >= 15 && (!worst || s.diff > worst->diff)) worst = std::move(s);
    }
    if (!worst) return;
    const bool many = worst->rows >= 40;
    // Fewer than 40 battles halve the impact as well as lowering the confidence: a gap of 20
    // points gives 2.5 with 40 battles and 1.25 with 30.
    add(finding(Tone::Bad, "survival", fmt::format("In the {} you're often shot by enemies you can't see", worst->name),
                fmt::format("{}% of the damage you take in it comes from unseen enemies, against {}% in your other "
                            "tanks ({} battles).",
                            whole_text(worst->share), whole_text(worst->others), format_thousands(worst->rows)),
                "Its view range or your positions leave you outspotted: play it closer to cover or behind team-mates "
                "who spot.",
                many ? "likely" : "weak", worst->diff * 0.125 * (many ? 1 : 0.5)));
  }

  // Members are initialised in the order declared here, and the thresholds are computed from `n_`,
  // so `n_` must stay above them.
  const CoachInput& in_;
  std::int64_t n_;
  double p_;
  std::int64_t min_tank_;
  std::int64_t min_map_;
  std::vector<CoachFinding> out_;
  std::optional<std::string> note_;
};

// Each page of the report reads the same snapshot: the thread's own when it is current at `now`,
// else one read here at `now` (kept for the whole report).
class ReportSource : public db::BattleSource {
 public:
  ReportSource(db::BattleSource* outer, std::int64_t now) : outer_(outer), now_(now) {}
  Result<db::BattleSnapshotHandle> snapshot(db::Connection& conn) override {
    // The first successful call decides for the whole report. `kept_` has no lock, so that call
    // must have returned before several threads ask.
    if (kept_) return kept_;
    if (outer_) {
      // An error of the outer source is passed on; only a snapshot that is not current at `now_`
      // leads to a fresh load.
      VT_TRY(db::BattleSnapshotHandle shared, outer_->snapshot(conn));
      if (shared->current_at(now_)) kept_ = std::move(shared);
    }
    if (!kept_) {
      VT_TRY(kept_, db::load_battle_snapshot(conn, now_));
    }
    return kept_;
  }

 private:
  db::BattleSource* outer_;
  std::int64_t now_;
  db::BattleSnapshotHandle kept_;
};

// Drops the error on purpose: a page that fails only silences the rules reading it, and the report
// still appears.
template <typename T>
std::optional<Json> answer_or_none(Result<T> answer) {
  if (!answer.ok()) return std::nullopt;
  return std::move(answer).value();
}

std::vector<CoachFinding> rank(std::vector<CoachFinding> findings) {
  for (CoachFinding& f : findings) {
    // NaN compares false with everything, which breaks the ordering std::stable_sort requires, so
    // it is replaced before sorting.
    if (std::isnan(f.impact)) f.impact = 0;
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const CoachFinding& a, const CoachFinding& b) { return a.impact > b.impact; });
  return findings;
}

}  // namespace

// Applies the same minimum as coach_report but gives up the note and the thresholds.
std::vector<CoachFinding> coach_findings(const CoachInput& input) {
  if (input.stats.battles < kCoachMinBattles) return {};
  Rules rules(input);
  rules.run();
  return rank(std::move(rules.findings()));
}

Json CoachFinding::to_json() const {
  Json out = Json::object();
  out["action"] = action ? Json(*action) : Json(nullptr);
  out["area"] = area;
  out["confidence"] = confidence;
  out["detail"] = detail;
  out["title"] = title;
  out["tone"] = std::string(tone_word(tone));
  return out;
}

CoachInput CoachInput::of(const db::StatsContext& context, analytics::RowRefs rows) {
  CoachInput in;
  // Only the address is stored, so the context must outlive the input. The statistics have to be
  // computed before `rows` is moved away below.
  in.context = &context;
  in.stats = analytics::aggregate_stats(context, rows);
  in.rows = std::move(rows);
  return in;
}

UnseenShare unseen_share_of(const analytics::RowRefs& usable, std::int64_t tank_id,
                            const analytics::RowRefs& tank_rows) {
  const auto share_of = [](std::int64_t unseen, std::int64_t received) {
    // Treating a received total below 1 as 1 avoids a division by zero.
    return static_cast<double>(unseen) / static_cast<double>(std::max<std::int64_t>(received, 1)) * 100;
  };
  // Damage is summed before dividing, so battles with much damage weigh more than in an average of
  // percentages. With 300 unseen of 1000 here and 1000 of 10000 in other tanks, the shares are 30
  // and 10 and `diff` is 20.
  std::int64_t unseen = 0;
  std::int64_t received = 0;
  for (const db::BattleRow* r : tank_rows) {
    unseen += r->damage_unseen.value_or(0);
    received += r->damage_received;
  }
  std::int64_t other_unseen = 0;
  std::int64_t other_received = 0;
  bool others = false;
  for (const db::BattleRow* r : usable) {
    // `usable` holds this tank's battles too, and counting them on both sides would shrink the
    // difference.
    if (r->tank_id == tank_id) continue;
    others = true;
    other_unseen += r->damage_unseen.value_or(0);
    other_received += r->damage_received;
  }
  UnseenShare out;
  out.share = share_of(unseen, received);
  // Without battles in other tanks this is 0, so `diff` equals the tank's own share.
  out.others = others ? share_of(other_unseen, other_received) : 0;
  out.diff = out.share - out.others;
  out.rows = static_cast<double>(tank_rows.size());
  if (!tank_rows.empty()) out.name = tank_rows.front()->tank_name;
  return out;
}

Json coach_report(const CoachInput& input) {
  Json out = Json::object();
  out["battles"] = input.stats.battles;
  // The short answer has no `winrate` and no thresholds, so readers must not expect those members
  // when this note is given.
  if (input.stats.battles < kCoachMinBattles) {
    out["findings"] = Json::array();
    out["note"] = kTooFewNote;
    return out;
  }
  Rules rules(input);
  rules.run();
  Json list = Json::array();
  for (const CoachFinding& f : rank(std::move(rules.findings()))) list.push_back(f.to_json());
  out["findings"] = std::move(list);
  out["min_map_battles"] = rules.min_map();
  out["min_tank_battles"] = rules.min_tank();
  out["note"] = rules.note() ? Json(*rules.note()) : Json(nullptr);
  out["winrate"] = json_number(input.stats.winrate);
  return out;
}

Result<Json> build_coach_report(db::Connection& conn, db::Filter filter, std::int64_t now) {
  // The source in force until now is read before `scoped` installs the new one, so the report can
  // reuse its snapshot.
  ReportSource source(db::current_battle_source(), now);
  db::ScopedBattleSource scoped(&source);
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  // The rows are copied, not moved, because `page.rows` is needed again for the previous period.
  // They are pointers, so `page` has to live as long as `input` is used.
  CoachInput input = CoachInput::of(page.context(), page.rows);
  // Ends before the previous period and the three pages are computed, as coach_report would not
  // use them.
  if (input.stats.battles < kCoachMinBattles) return coach_report(input);

  if (filter.days) {
    // The previous period: the battles of the doubled window that are not in the current one.
    db::Filter doubled = analytics::clone_filter(filter);
    constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / 2;
    // The cap keeps the doubling from overflowing; a filter of 30 days becomes 60.
    doubled.days = std::min(*filter.days, kMaxDays) * 2;
    VT_TRY(analytics::RowRefs wide, page.more(conn, doubled));
    std::unordered_set<std::string_view> current;
    current.reserve(page.rows.size());
    for (const db::BattleRow* r : page.rows) current.insert(r->arena_id);
    analytics::RowRefs before;
    for (const db::BattleRow* r : wide) {
      // Battles are told apart by arena id: if the doubled window holds 500 battles and 200 of
      // them are current, the previous period has 300.
      if (!current.count(r->arena_id)) before.push_back(r);
    }
    // Set together with `previous`, since trend() needs both.
    input.days = filter.days;
    input.previous = analytics::aggregate_stats(page.context(), before);
  }
  // The three pages the rules read, side by side (each over the snapshot kept above): the
  // insights' single reads on the page's own connection, the platoons page splitting its own.
  db::run_parts_side_by_side(
      conn,
      {[&](db::Connection& c) { input.insights = answer_or_none(build_insights(c, analytics::clone_filter(filter))); },
       [&](db::Connection& c) {
         // Each part writes a different member of `input` and works on its own copy of the filter,
         // so the parts need no lock between them.
         input.platoons = answer_or_none(pages::compute_platoons(c, analytics::clone_filter(filter)));
       },
       [&](db::Connection& c) {
         input.sessions =
             answer_or_none(pages::compute_sessions(c, analytics::clone_filter(filter), kCoachSessionGapHours));
       }});
  return coach_report(input);
}

}  // namespace vantrel::coaching
