/*
 * Reduces a set of battle rows to one statistics record and writes that record as JSON. A single
 * pass collects integer and floating sums along with separate counts for the figures that some
 * battles lack; the divisions follow once the pass is done. Battles with an unknown result leave
 * the pass early, after their tier is counted. In the record, plain figures stay 0 when there is
 * nothing to divide, and the JSON step turns those into null, so consumers of the raw record must
 * look at the count of battles with results.
 */
#include "core/analytics/stats.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/db/wn8_sums.h"

namespace vantrel::analytics {

// The interval is pulled towards one half and is wide for small sets: 6 wins of 10 give about
// 0.313 to 0.832. With no known battle n is 1 and p is 0, which gives 0 to about 0.793 instead of
// a division by zero.
WilsonInterval wilson_interval(std::int64_t wins, std::int64_t known) {
  const double n = static_cast<double>(std::max<std::int64_t>(known, 1));
  const double p = static_cast<double>(wins) / n;
  const double z = 1.96;
  const double z2 = z * z;
  const double margin = z * std::sqrt((z2 / (4 * n) + p * (1 - p)) / n);
  const double centre = p + z2 / (2 * n);
  const double denominator = 1 + z2 / n;
  // The clamps catch rounding that would land just outside 0 to 1.
  return {std::max(0.0, (centre - margin) / denominator), std::min(1.0, (centre + margin) / denominator)};
}

double battle_minutes(const db::BattleRow& row) {
  std::int64_t seconds = row.survived ? row.duration : row.life_time;
  // The floor keeps a very early death from inflating the per-minute rates: 12 seconds count as
  // 30, which is 0.5 minutes.
  if (seconds < 30) seconds = 30;
  return static_cast<double>(seconds) / 60.0;
}

namespace {

// A battle row is some 900 bytes, of which a pass reads a few fields: asked for this many rows
// ahead, the fields are in the cache when their row's turn comes (a pass otherwise spent most of
// its time waiting for the first field of each row).
constexpr std::size_t kRowsAhead = 8;

// Prefetching is only a hint to the processor and changes no result; the fields named here matter
// for speed alone.
void prefetch_row(const db::BattleRow& r) {
  __builtin_prefetch(&r.result);
  __builtin_prefetch(&r.tier);
  __builtin_prefetch(&r.survived);
  __builtin_prefetch(&r.dmg_rank);
  __builtin_prefetch(&r.tanks);
}

}  // namespace

BattleStats aggregate_stats(const db::StatsContext& context, const RowRefs& rows) {
  using namespace std::string_view_literals;
  BattleStats s;
  // An empty set returns the defaults: zeros, and absent values for the optional figures.
  if (rows.empty()) return s;
  const std::int64_t n = static_cast<std::int64_t>(rows.size());

  std::int64_t known = 0, survived = 0;
  std::int64_t damage = 0, assist = 0, blocked = 0, spotted = 0, kills = 0, dropped = 0, xp = 0, base_xp = 0,
               credits = 0, shots = 0, hits = 0, pens = 0, received = 0, life = 0;
  std::int64_t tier_sum = 0, tier_count = 0;
  double minutes = 0;
  double vs_damage = 0, vs_expected = 0;
  std::int64_t ranked = 0, rank_top3 = 0, rank_first = 0;
  double rank_sum = 0;
  std::int64_t shared = 0;
  double share_sum = 0;
  db::Wn8Sums sums{};
  std::int64_t covered = 0;

  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The bound keeps the look-ahead inside the list; the last eight rows were already requested
    // by earlier turns.
    if (i + kRowsAhead < rows.size()) prefetch_row(*rows[i + kRowsAhead]);
    const db::BattleRow* r = rows[i];
    // Counted before the result is looked at, so battles without results still enter the average
    // tier. A tier of 0 or less is left out of both sum and count.
    if (r->tier > 0) {
      tier_sum += r->tier;
      ++tier_count;
    }
    // A battle without results (left before its end) counts as a battle, and in none of the
    // figures it does not have.
    // Told apart by size first: three calls of a string compare per battle were a sixth of the
    // pass.
    const std::string_view result = r->result;
    if (result == "unknown"sv) continue;
    if (result == "win"sv) ++s.wins;
    if (result == "loss"sv) ++s.losses;
    ++known;
    if (r->survived) ++survived;
    damage += r->damage;
    assist += r->assist;
    blocked += r->blocked;
    spotted += r->spotted;
    kills += r->kills;
    dropped += r->dropped_cap;
    xp += r->xp;
    base_xp += r->base_xp;
    credits += r->credits_net;
    shots += r->shots;
    hits += r->hits;
    pens += r->pens;
    received += r->damage_received;
    life += r->life_time;
    minutes += battle_minutes(*r);
    // Actual and expected damage are added for the same battles only; damage without an expected
    // value would push the percentage up.
    if (r->exp_damage && *r->exp_damage > 0) {
      vs_damage += static_cast<double>(r->damage);
      vs_expected += *r->exp_damage;
    }
    // Rank and share have their own counts, because a battle without them must not lower the
    // averages of those that have them.
    if (r->dmg_rank) {
      ++ranked;
      rank_sum += static_cast<double>(*r->dmg_rank);
      if (*r->dmg_rank < 4) ++rank_top3;
      if (*r->dmg_rank == 1) ++rank_first;
    }
    if (r->dmg_share) {
      ++shared;
      share_sum += *r->dmg_share;
    }
    if (db::add_wn8_sums(sums, context, *r)) ++covered;
  }

  s.battles = n;
  s.with_results = known;
  // Any result other than win, loss or unknown ends up here: 10 known battles with 6 wins and 3
  // losses leave 1 draw.
  s.draws = known - s.wins - s.losses;
  // At least 1, so a set made up of unknown results yields zeros and not NaN.
  const double known_div = static_cast<double>(std::max<std::int64_t>(known, 1));
  s.winrate = 100.0 * static_cast<double>(s.wins) / known_div;
  const WilsonInterval w = wilson_interval(s.wins, known);
  s.winrate_lo = 100.0 * w.lo;
  s.winrate_hi = 100.0 * w.hi;
  const double nd = known_div;
  auto mean = [nd](std::int64_t sum) { return static_cast<double>(sum) / nd; };
  s.damage = mean(damage);
  s.assist = mean(assist);
  s.blocked = mean(blocked);
  s.spotted = mean(spotted);
  s.kills = mean(kills);
  s.dropped_cap = mean(dropped);
  s.xp = mean(xp);
  s.base_xp = mean(base_xp);
  s.credits_net = mean(credits);
  s.survival = 100.0 * static_cast<double>(survived) / nd;
  // Rates come from the totals, not from averaging per battle, so a battle with many shots weighs
  // more. A zero denominator gives 0.
  s.accuracy = shots != 0 ? 100.0 * static_cast<double>(hits) / static_cast<double>(shots) : 0.0;
  s.pen_rate = hits != 0 ? 100.0 * static_cast<double>(pens) / static_cast<double>(hits) : 0.0;
  s.damage_ratio = received != 0 ? static_cast<double>(damage) / static_cast<double>(received) : 0.0;
  s.damage_received = mean(received);
  s.avg_tier = tier_count > 0 ? static_cast<double>(tier_sum) / static_cast<double>(tier_count) : 0.0;
  s.life_time = mean(life);
  s.wn8 = db::wn8_of_sums(sums);
  s.wn8_coverage = 100.0 * static_cast<double>(covered) / nd;
  // A ratio of sums: 2000 dealt against 1000 expected and 1000 against 2000 give 100, where
  // averaging the two ratios would give 125. It stays absent when no battle has an expected value.
  if (vs_expected > 0) s.damage_vs_expected = 100.0 * vs_damage / vs_expected;
  s.combined = (static_cast<double>(damage) + static_cast<double>(assist)) / nd;
  if (ranked > 0) {
    const double rd = static_cast<double>(ranked);
    s.team_rank = rank_sum / rd;
    s.top3_rate = 100.0 * static_cast<double>(rank_top3) / rd;
    s.carry_rate = 100.0 * static_cast<double>(rank_first) / rd;
  }
  if (shared > 0) s.team_share = share_sum / static_cast<double>(shared);
  // Each known battle adds at least half a minute, so this fails only when no battle has results.
  if (minutes > 0) {
    s.dpm = static_cast<double>(damage) / minutes;
    s.shots_per_min = static_cast<double>(shots) / minutes;
  }
  return s;
}

// Applies the null rule of the full record to a single figure, for callers that write only some of
// them.
Json json_known(const BattleStats& stats, double figure) {
  return stats.with_results > 0 ? json_number(figure) : Json(nullptr);
}

Json json_int(const std::optional<std::int64_t>& value) {
  if (!value) return nullptr;
  return *value;
}

Json serialize_stats(const BattleStats& s) {
  Json o = Json::object();
  o["battles"] = s.battles;
  o["with_results"] = s.with_results;
  o["wins"] = s.wins;
  o["losses"] = s.losses;
  o["draws"] = s.draws;
  o["winrate"] = json_number(s.winrate);
  o["winrate_lo"] = json_number(s.winrate_lo);
  o["winrate_hi"] = json_number(s.winrate_hi);
  o["damage"] = json_number(s.damage);
  o["assist"] = json_number(s.assist);
  o["blocked"] = json_number(s.blocked);
  o["spotted"] = json_number(s.spotted);
  o["kills"] = json_number(s.kills);
  o["dropped_cap"] = json_number(s.dropped_cap);
  o["xp"] = json_number(s.xp);
  o["base_xp"] = json_number(s.base_xp);
  o["credits_net"] = json_number(s.credits_net);
  o["survival"] = json_number(s.survival);
  o["accuracy"] = json_number(s.accuracy);
  o["pen_rate"] = json_number(s.pen_rate);
  o["damage_ratio"] = json_number(s.damage_ratio);
  o["damage_received"] = json_number(s.damage_received);
  o["avg_tier"] = json_number(s.avg_tier);
  o["life_time"] = json_number(s.life_time);
  o["wn8"] = json_number(s.wn8);
  o["wn8_coverage"] = json_number(s.wn8_coverage);
  o["damage_vs_expected"] = json_number(s.damage_vs_expected);
  o["combined"] = json_number(s.combined);
  o["team_rank"] = json_number(s.team_rank);
  o["team_share"] = json_number(s.team_share);
  o["top3_rate"] = json_number(s.top3_rate);
  o["carry_rate"] = json_number(s.carry_rate);
  o["dpm"] = json_number(s.dpm);
  o["shots_per_min"] = json_number(s.shots_per_min);
  // Without a battle that has results every figure but the count and the tier is unknown, not 0.
  if (s.with_results == 0) {
    // The items refer to the members of the object itself, so assigning here changes it in place;
    // only values change, never keys, which keeps the loop valid.
    for (auto& item : o.items()) {
      if (item.key() != "battles" && item.key() != "with_results" && item.key() != "avg_tier") item.value() = nullptr;
    }
  }
  // This one is checked by its value, since it can be known without any results and unknown with
  // them. Only positive tiers are averaged, so 0 means that none was counted.
  if (s.avg_tier <= 0) o["avg_tier"] = nullptr;
  return o;
}

db::Filter clone_filter(const db::Filter& filter) { return filter; }

// The pointers lead into the given vector, which must outlive the references and must not be
// resized or reordered while they are in use.
RowRefs row_refs(const std::vector<db::BattleRow>& rows) {
  RowRefs refs;
  refs.reserve(rows.size());
  for (const auto& r : rows) refs.push_back(&r);
  return refs;
}

}  // namespace vantrel::analytics
