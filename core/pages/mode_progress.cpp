/*
 * Sums up how far the user got in battles with phases and which ranks were reached in frontline
 * battles. One pass over the filter's battles counts the ranks and collects phased battles by
 * event and difficulty; each such group then becomes one entry with attempts, completions and a
 * count per phase. The two parts are independent, so a frontline battle that carries phases counts
 * in both.
 */
#include "core/pages/mode_progress.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"

namespace vantrel::pages {
namespace {

constexpr const char* kUnnamedEvent = "Event (name not recorded)";
constexpr const char* kUnknownDifficulty = "Unknown difficulty";

// Phases a battle cleared: all of them for a won battle that reached its last phase, otherwise
// the ones before the phase it reached.
std::int64_t phases_cleared(const db::BattleRow& b) {
  if (b.result == "win" && b.phase_reached >= b.phases_total) return b.phases_total;
  // A battle lost in phase 3 cleared 2; one with no phase recorded (0) or that ended in phase 1
  // cleared none.
  return b.phase_reached > 1 ? b.phase_reached - 1 : 0;
}

Json event_entry(const std::string& event, const std::string& difficulty, const analytics::RowRefs& battles) {
  std::int64_t total = 1;
  std::int64_t highest = 0;
  std::int64_t completions = 0;
  std::int64_t no_phase = 0;
  for (const auto* b : battles) {
    // Battles of one group can carry different phase totals; the largest one sets the length of
    // the list.
    total = std::max(total, b->phases_total);
    highest = std::max(highest, b->phase_reached);
    if (b->result == "win" && b->phase_reached >= b->phases_total) ++completions;
    if (b->phase_reached == 0) ++no_phase;
  }
  const std::int64_t listed = std::min(total, kMaxListedPhases);
  // reached[k] / cleared[k]: battles that got to exactly k (capped at the listed count); the
  // running sums from the top give "k or more".
  std::vector<std::int64_t> reached(static_cast<std::size_t>(listed) + 1, 0);
  std::vector<std::int64_t> cleared(static_cast<std::size_t>(listed) + 1, 0);
  for (const auto* b : battles) {
    // The clamp keeps a damaged counter inside the vector. Slot 0 takes the battles that reached
    // no phase and is not listed.
    reached[static_cast<std::size_t>(std::clamp<std::int64_t>(b->phase_reached, 0, listed))]++;
    cleared[static_cast<std::size_t>(std::clamp<std::int64_t>(phases_cleared(*b), 0, listed))]++;
  }
  std::vector<Json> phases(static_cast<std::size_t>(listed));
  std::int64_t reached_sum = 0, cleared_sum = 0;
  // Counting down turns exact counts into "at least k". If 1, 2 and 1 battles got to exactly
  // phases 1, 2 and 3, the list reads 4, 3 and 1 reached.
  for (std::int64_t k = listed; k >= 1; --k) {
    reached_sum += reached[static_cast<std::size_t>(k)];
    cleared_sum += cleared[static_cast<std::size_t>(k)];
    phases[static_cast<std::size_t>(k - 1)] = Json{{"phase", k}, {"reached", reached_sum}, {"completed", cleared_sum}};
  }

  const auto attempts = static_cast<std::int64_t>(battles.size());
  Json o = Json::object();
  o["event"] = event;
  o["difficulty"] = difficulty;
  o["attempts"] = attempts;
  o["completions"] = completions;
  // The division needs at least one attempt, which holds because a group is only created when a
  // battle is added to it.
  o["completion_rate"] = json_number(static_cast<double>(completions) / static_cast<double>(attempts) * 100.0);
  o["highest_phase"] = highest;
  o["phases_total"] = total;
  o["phases"] = Json(std::move(phases));
  o["no_phase_recorded"] = no_phase;
  return o;
}

}  // namespace

Result<Json> compute_mode_progress(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const analytics::RowRefs& rows = page.rows;

  // Counter 0 holds the frontline battles without a usable rank.
  std::array<std::int64_t, 7> ranks{};
  std::int64_t frontline = 0;
  std::map<std::pair<std::string, std::string>, analytics::RowRefs> groups;
  for (const auto* ref : rows) {
    const db::BattleRow& b = *ref;
    if (b.bonus_type == kFrontlineBonusType) {
      ++frontline;
      // A missing rank or one outside 1 to 6 goes to counter 0, so the index stays inside the
      // array and the seven counters add up to the frontline total.
      const bool known = b.fl_rank && *b.fl_rank >= 1 && *b.fl_rank <= 6;
      ++ranks[known ? static_cast<std::size_t>(*b.fl_rank) : 0];
    }
    if (b.phases_total > 0) {
      groups[{b.event.value_or(kUnnamedEvent), b.difficulty.value_or(kUnknownDifficulty)}].push_back(&b);
    }
  }

  Json events = Json::array();
  for (const auto& [key, battles] : groups) events.push_back(event_entry(key.first, key.second, battles));

  Json rank_list = Json::array();
  for (std::int64_t rank = 6; rank >= 1; --rank) {
    rank_list.push_back(Json{{"rank", rank}, {"battles", ranks[static_cast<std::size_t>(rank)]}});
  }
  Json out = Json::object();
  out["events"] = std::move(events);
  out["frontline"] = Json{{"battles", frontline}, {"unknown", ranks[0]}, {"ranks", std::move(rank_list)}};
  return out;
}

}  // namespace vantrel::pages
