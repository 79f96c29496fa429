// The line-up advice: eight rules over the line-up's figures, each adding at most one sentence to
// "What you do well together" and one to "What to improve".
#include <fmt/format.h>

#include <limits>
#include <optional>

#include "core/lineups/lineup.h"

namespace vantrel::lineups {
namespace {

// Stands in for a missing figure when rows are ranked. It lies below every finite number, so a row
// without the figure loses a search for the highest value and wins a search for the lowest.
constexpr double kLowest = -std::numeric_limits<double>::infinity();

// The number under `key` (any JSON number), else nothing.
std::optional<double> number_at(const Json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The integer under `key` (a JSON integer only), else nothing.
std::optional<std::int64_t> integer_at(const Json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  return json_exact_i64(*it);
}

// Falls back when the row is no object, the key is absent or the value is not a string, so a
// sentence can be built from an incomplete row.
std::string text_at(const Json& row, const char* key, const char* fallback) {
  if (row.is_object()) {
    auto it = row.find(key);
    if (it != row.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Only a JSON true counts; a missing key or a number 1 reads as a mate.
bool is_me(const Json& row) {
  if (!row.is_object()) return false;
  auto it = row.find("is_me");
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

// Both sides need 10 battles, and a gap of less than 2 points either way says nothing. With 56%
// together and 53% solo, d is 3 and the good sentence is added. In the other branch d is negative,
// so -d is printed to give a positive number of points.
void win_rate_rule(const LineupAdviceInput& in, LineupAdvice& out) {
  if (in.solo.battles < 10 || in.lineup.battles < 10) return;
  const double d = in.lineup.winrate - in.solo.winrate;
  if (d >= 2.0) {
    out.good.push_back(fmt::format("You win {:.1f}% together, {:.1f} points more than your solo {:.1f}%.",
                                   in.lineup.winrate, d, in.solo.winrate));
  } else if (d <= -2.0) {
    out.work.push_back(fmt::format(
        "You win {:.1f}% together, {:.1f} points less than your solo {:.1f}%: the platoon is not yet adding value.",
        in.lineup.winrate, -d, in.solo.winrate));
  }
}

// The one rule that can add to both lists in one run. With 62% over 20 battles together and 50%
// over 10 split, the gap of 12 reaches the 5-point bar: the good sentence is added, and the second
// one reports 100 * 10 / 30, about 33% split.
void together_rule(const LineupAdviceInput& in, LineupAdvice& out) {
  if (in.together.battles < 6 || in.split.battles < 6) return;
  const double tw = in.together.winrate, sw = in.split.winrate;
  const auto tn = in.together.battles, sn = in.split.battles;
  if (tw - sw >= 5.0) {
    out.good.push_back(fmt::format(
        "Playing together works: {:.0f}% wins when you stay within ~200 m of each other ({} battles) vs {:.0f}% "
        "when you split up ({}).",
        tw, tn, sw, sn));
    out.work.push_back(
        fmt::format("You split up in {:.0f}% of battles. Pick one flank together and support each other's shots.",
                    100.0 * static_cast<double>(sn) / static_cast<double>(tn + sn)));
  } else if (sw - tw >= 5.0) {
    out.good.push_back(
        fmt::format("Covering different flanks works for you: {:.0f}% wins when split vs {:.0f}% together.", sw, tw));
  }
}

void first_to_die_rule(const LineupAdviceInput& in, LineupAdvice& out) {
  const auto& rows = in.members;
  const Json* pick = nullptr;
  double best = kLowest;
  for (const auto& row : rows) {
    const auto b = number_at(row, "battles");
    // Members below 5 battles cannot be picked, but they still count in rows.size() when the even
    // share is worked out below.
    if (!b || *b < 5) continue;
    const double f = number_at(row, "first_dead").value_or(kLowest);
    // On a tie the later row wins. The user's row comes first, so a mate with the same figure is
    // named instead of the user.
    if (!pick || f >= best) {
      pick = &row;
      best = f;
    }
  }
  if (!pick) return;
  const double f = number_at(*pick, "first_dead").value_or(0.0);
  const double n = static_cast<double>(rows.size());
  // The bar is an even share plus 15 points: 65% for two members, about 48% for three. A picked
  // row without first_dead reads as 0 and ends here.
  if (f < 100.0 / n + 15) return;
  out.work.push_back(fmt::format(
      "{} is the first of you to die in {:.0f}% of battles: let a teammate take first contact, and the others "
      "should cover {} early.",
      text_at(*pick, "name", "?"), f, is_me(*pick) ? "you" : "them"));
}

void early_hp_rule(const LineupAdviceInput& in, LineupAdvice& out) {
  // Guards the division, and written as a negation it also turns away a NaN total.
  if (!(in.total_hp > 0)) return;
  const double s = 100.0 * in.early_hp / in.total_hp;
  // Shares strictly between 25 and 40 add nothing. For example 1200 of 3000 HP lost early is
  // exactly 40% and gives the advice to wait.
  if (s >= 40) {
    out.work.push_back(fmt::format(
        "{:.0f}% of the HP your platoon loses goes in the first 3 minutes: you trade too early. Wait for spots and "
        "the enemy's reload before peeking.",
        s));
  } else if (s <= 25) {
    out.good.push_back(fmt::format(
        "Only {:.0f}% of your platoon's HP loss happens in the first 3 minutes: you keep HP for the late game.", s));
  }
}

void damage_share_rule(const LineupAdviceInput& in, LineupAdvice& out) {
  const auto& rows = in.members;
  if (!(in.platoon_damage > 0) || rows.size() < 2) return;
  const Json* pick = nullptr;
  double low = 0;
  for (const auto& row : rows) {
    const double share = number_at(row, "damage_share").value_or(kLowest);
    // Among equal shares the first row stays, and a row without a share ranks below all that have
    // one.
    if (!pick || share < low) {
      pick = &row;
      low = share;
    }
  }
  const double ds = number_at(*pick, "damage_share").value_or(0.0);
  const double n = static_cast<double>(rows.size());
  // The bar is 60% of an even share: below 30% for two members, below 20% for three.
  if (!(ds < 0.6 * 100.0 / n)) return;
  const double spotted = number_at(*pick, "spotted").value_or(0.0);
  const double assist = number_at(*pick, "assist").value_or(0.0);
  const auto damage = number_at(*pick, "damage");
  // Assist has to reach 60% of the member's own damage to count as support, so 1500 damage needs
  // 900 assist. Without a damage figure the limit is 0, which an assist of 0 already meets.
  const double limit = damage ? 0.6 * *damage : 0.0;
  const std::string name = text_at(*pick, "name", "?");
  if (spotted >= 1.5 || assist >= limit) {
    out.good.push_back(fmt::format(
        "{} deals only {:.0f}% of the platoon's damage but adds {:.0f} assist and {:.1f} spots a battle: a real "
        "support role.",
        name, ds, assist, spotted));
  } else {
    out.work.push_back(fmt::format(
        "{} deals only {:.0f}% of the platoon's damage. A tank with more damage per shot, or a position with clearer "
        "firing lines, would help.",
        name, ds));
  }
}

// Adds up the members' spots per battle, a missing figure counting as 0. Two members at 0.5 and
// 0.4 make 0.9, under the bar of 1.2, but the sentence also needs 10 battles.
void spotting_rule(const LineupAdviceInput& in, LineupAdvice& out) {
  double s = 0;
  for (const auto& row : in.members) s += number_at(row, "spotted").value_or(0.0);
  if (s < 1.2 && in.battles >= 10) {
    out.work.push_back(fmt::format(
        "Together you spot only {:.1f} enemies a battle. On open maps, one of you in a light or a fast medium would "
        "give the others shots.",
        s));
  }
}

void reliable_mix_rule(const LineupAdviceInput& in, LineupAdvice& out) {
  const Json* pick = nullptr;
  double best = kLowest;
  int candidates = 0;
  for (const auto& row : in.combos) {
    const auto n = integer_at(row, "battles");
    if (!n || *n < 6) continue;
    ++candidates;
    // Ranks by the low end of the win-rate range and not by the rate itself, so a short lucky run
    // does not easily beat a mix proven over many battles.
    const double lo = number_at(row, "winrate_lo").value_or(kLowest);
    if (!pick || lo >= best) {
      pick = &row;
      best = lo;
    }
  }
  // A lone candidate has nothing to be compared with. Passing this check also means `pick` is set
  // and its battles are an integer, which the dereferences below rely on.
  if (candidates < 2) return;
  out.good.push_back(fmt::format("Your most reliable mix is {} ({:.0f}% wins over {} battles).",
                                 text_at(*pick, "combo", ""), number_at(*pick, "winrate").value_or(0.0),
                                 *integer_at(*pick, "battles")));
}

void weakest_map_rule(const LineupAdviceInput& in, LineupAdvice& out) {
  const Json* pick = nullptr;
  double low = 0;
  int candidates = 0;
  for (const auto& row : in.maps) {
    const auto n = integer_at(row, "battles");
    if (!n || *n < 5) continue;
    ++candidates;
    const double w = number_at(row, "winrate").value_or(kLowest);
    if (!pick || w < low) {
      pick = &row;
      low = w;
    }
  }
  // As with the mixes, two candidates are needed for a comparison, and the check guarantees that
  // `pick` points to a row.
  if (candidates < 2) return;
  const double w = number_at(*pick, "winrate").value_or(50.0);
  // The map must lie more than 10 points below the line-up's own rate: at 55% overall a map at 44%
  // is named, one at 45% is not.
  if (!(w < in.lineup.winrate - 10)) return;
  out.work.push_back(fmt::format(
      "{} is your weakest map together ({:.0f}% over {} battles). Check \"Where to go\" for what strong players of "
      "your classes do there.",
      text_at(*pick, "map", ""), number_at(*pick, "winrate").value_or(0.0), *integer_at(*pick, "battles")));
}

}  // namespace

// The call order is the order of the sentences in both lists. The rules share only `out` and none
// reads what another added, so a rule can change without affecting the rest.
LineupAdvice lineup_advice(const LineupAdviceInput& in) {
  LineupAdvice out;
  win_rate_rule(in, out);
  together_rule(in, out);
  first_to_die_rule(in, out);
  early_hp_rule(in, out);
  damage_share_rule(in, out);
  spotting_rule(in, out);
  reliable_mix_rule(in, out);
  weakest_map_rule(in, out);
  return out;
}

}  // namespace vantrel::lineups
