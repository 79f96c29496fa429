/*
 * Averages the phase logs of the filtered event battles. Each battle's log is first merged into
 * one sum per phase, then added to totals across battles, and the totals are finally sorted by
 * phase number and turned into averages. The two levels keep a phase from counting more than once
 * per battle. Battles without a phase log do not enter any figure.
 */
#include "core/pages/phase_stats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/analytics/phase_log.h"
#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"

namespace vantrel::pages {
namespace {

// Labels without a usable number sort behind phases numbered below 99.
constexpr std::int64_t kUnnumbered = 99;
// What separates a phase from its stage in a label ("Phase 3 · boss stage 1").
constexpr std::string_view kStageMark = " \xC2\xB7 ";

// "Phase 3 · boss stage 1" becomes "Phase 3"; a label without the mark is kept whole.
std::string phase_of(std::string_view label) {
  const auto cut = label.find(kStageMark);
  return std::string(cut == std::string_view::npos ? label : label.substr(0, cut));
}

// Dealt, received and seconds of one phase.
using Sums = std::array<double, 3>;

struct PhaseTotal {
  Sums sums{};
  std::int64_t battles = 0;
};

}  // namespace

std::int64_t phase_number(std::string_view label) {
  const auto digit = label.find_first_of("0123456789");
  if (digit == std::string_view::npos) return kUnnumbered;
  const std::string_view tail = label.substr(digit);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
  // The number must reach the end of the label: for "Phase 3b" parsing stops at the "b", so the
  // result is 99 and not 3.
  if (ec != std::errc() || end != tail.data() + tail.size()) return kUnnumbered;
  return n;
}

Result<Json> compute_phase_stats(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const analytics::RowRefs& rows = page.rows;

  // The four reads of every event battle run in one read transaction.
  const std::optional<db::Transaction> snapshot = db::begin_read_snapshot(conn);

  std::int32_t counted = 0;
  std::map<std::string, std::int64_t> difficulties;
  std::map<std::string, PhaseTotal> totals;
  for (const auto* ref : rows) {
    const db::BattleRow& battle = *ref;
    if (battle.phases_total < 1) continue;
    const std::vector<analytics::PhaseDamageRow> phases = analytics::phase_damage_rows(conn, battle.arena_id);
    // Skipped before counting, so that battles with no logged phases do not lower the "reached"
    // percentages.
    if (phases.empty()) continue;
    ++counted;
    ++difficulties[battle.difficulty.value_or("Unknown")];
    // Stages of one phase, and repeated labels, merge into one entry per battle.
    std::map<std::string, Sums> own;
    for (const auto& p : phases) {
      Sums& s = own[phase_of(p.label)];
      s[0] += p.dealt;
      s[1] += p.received;
      s[2] += p.to - p.from;
    }
    // Two stages of phase 3 lasting 40 and 60 seconds arrive here as one entry of 100 seconds and
    // add 1 to the phase's battles.
    for (const auto& [label, s] : own) {
      PhaseTotal& t = totals[label];
      for (std::size_t i = 0; i < s.size(); ++i) t.sums[i] += s[i];
      ++t.battles;
    }
  }

  // The map's text order would put "Phase 10" before "Phase 2", hence the sort by number. Being
  // stable, it keeps labels with equal numbers in text order.
  std::vector<std::pair<std::string, PhaseTotal>> ordered(totals.begin(), totals.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return phase_number(a.first) < phase_number(b.first); });

  // At least 1, so the divisor is never zero when no battle was counted.
  const double divisor = std::max(counted, 1);
  Json phases = Json::array();
  for (const auto& [label, t] : ordered) {
    const double n = static_cast<double>(t.battles);
    const auto& [dealt, received, seconds] = t.sums;
    // A phase seen in 3 of 4 counted battles is reached 75 percent of the time, but its averages
    // divide by 3. Damage per minute uses the totals: 3000 dealt in 120 seconds gives 1500.
    phases.push_back(Json{{"label", label},
                          {"battles", t.battles},
                          {"reached", json_number(100.0 * n / divisor)},
                          {"dealt", json_number(dealt / n)},
                          {"received", json_number(received / n)},
                          {"seconds", json_number(seconds / n)},
                          {"dpm", seconds > 0 ? json_number(60.0 * dealt / seconds) : Json(0.0)}});
  }
  Json by_difficulty = Json::object();
  for (const auto& [name, count] : difficulties) by_difficulty[name] = count;
  return Json{{"battles", counted}, {"difficulties", std::move(by_difficulty)}, {"phases", std::move(phases)}};
}

}  // namespace vantrel::pages
