/*
 * Turns one set of career answers into a row for the account and a row per tank, both stamped with
 * the same ts. The account's newest stored battle count is read first. The tanks are then walked
 * twice, once to add up the actual and expected figures for the WN8 in the account row, and once
 * to insert the tank rows. The comparison with the stored count sits between the two walks, so an
 * unchanged account leaves before the first insert. No transaction is opened here, so after a
 * failure among the tank rows it is the caller's transaction that decides what becomes of the rows
 * already written.
 */
#include "core/career/snapshots.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/career/readers.h"
#include "core/db/wn8.h"
#include "core/db/wn8_sums.h"

namespace vantrel::career {
namespace {

// Absent keys and non-objects both give a shared static null, so lookups can be chained without
// checks in between. A found member is returned by reference into `object`, which must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A figure as a whole number: a JSON integer within the signed 64-bit range, else 0.
std::int64_t whole(const Json& object, const char* key) { return json_exact_i64(member(object, key)).value_or(0); }

// The tank's own block: `random` when it counts battles, else `all`.
const Json& tank_block(const Json& tank) {
  const Json& random = member(tank, "random");
  if (random.is_object() && whole(random, "battles") > 0) return random;
  return member(tank, "all");
}

// An average times a count, cut toward zero into the signed 64-bit range (not a number: 0).
std::int64_t saturating_total(double average, std::int64_t count) {
  // An average of 512.5 over 3 battles gives 1537.5, stored as 1537.
  const double total = std::trunc(average * static_cast<double>(count));
  if (std::isnan(total)) return 0;
  // The literal rounds up to 2^63 as a double, one past the largest value that fits, so the test
  // needs >=: casting that value to a signed 64-bit integer would be undefined.
  if (total >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (total <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(total);
}

std::map<std::int64_t, std::int64_t> marks_of(const Json& achievements) {
  std::map<std::int64_t, std::int64_t> marks;
  if (!achievements.is_array()) return marks;
  // In list order, so a tank listed again keeps its last value.
  for (const Json& item : achievements)
    marks[whole(item, "tank_id")] = whole(member(item, "achievements"), "marksOnGun");
  return marks;
}

}  // namespace

Status write_career_snapshots(db::Connection& conn, std::int64_t account_id, std::int64_t ts, const Json& account,
                              const Json& tanks, const Json& achievements) {
  // The account's own newest snapshot decides whether anything changed (after a change of
  // account, another account's count says nothing about this one).
  std::optional<std::int64_t> previous;
  {
    VT_TRY(auto row,
           conn.query_row("SELECT battles FROM account_snapshots WHERE account_id=?1 ORDER BY ts DESC LIMIT 1",
                          {account_id}));
    if (row) {
      previous = (*row).opt_i64(0);
      if (!previous) return Error("account_snapshots: the newest snapshot has no battle count");
    }
  }
  VT_TRY(const db::Wn8Map expected, db::load_wn8_expected(conn));
  const auto marks = marks_of(achievements);

  db::Wn8Sums sums{};
  if (tanks.is_array() && !expected.empty()) {
    for (const Json& tank : tanks) {
      auto exp = expected.find(whole(tank, "tank_id"));
      // A tank without expected values is left out of both the actual and the expected sums;
      // counting it on one side would skew the comparison between them.
      if (exp == expected.end()) continue;
      const Json& block = tank_block(tank);
      const double b = static_cast<double>(whole(block, "battles"));
      sums[db::kWn8Weight] += b;
      sums[db::kWn8Damage] += static_cast<double>(whole(block, "damage_dealt"));
      sums[db::kWn8Spot] += static_cast<double>(whole(block, "spotted"));
      sums[db::kWn8Frag] += static_cast<double>(whole(block, "frags"));
      sums[db::kWn8Def] += static_cast<double>(whole(block, "dropped_capture_points"));
      sums[db::kWn8Wins] += static_cast<double>(whole(block, "wins"));
      sums[db::kWn8ExpDamage] += b * exp->second.expDamage;
      sums[db::kWn8ExpSpot] += b * exp->second.expSpot;
      sums[db::kWn8ExpFrag] += b * exp->second.expFrag;
      sums[db::kWn8ExpDef] += b * exp->second.expDef;
      // expWinRate is a percentage: 200 battles at 50 add 100 expected wins, comparable with the
      // wins summed above.
      sums[db::kWn8ExpWin] += b * exp->second.expWinRate / 100;
    }
  }

  const Json& block = random_or_all_stats(account);
  const std::int64_t battles = whole(block, "battles");
  // Any difference counts as a change, a lower count too. With no earlier row the snapshot is
  // written even at 0 battles.
  if (previous && *previous == battles) return {};

  const Json& statistics = member(account, "statistics");
  const Json& all = member(statistics, "all");
  const Json& assisted = member(all, "avg_damage_assisted");
  const std::int64_t assist = assisted.is_number() ? saturating_total(assisted.get<double>(), battles) : 0;
  const bool random_scope = whole(member(statistics, "random"), "battles") > 0;

  VT_TRY_STATUS(
      conn.execute("INSERT OR REPLACE INTO account_snapshots VALUES "
                   "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)",
                   {ts, account_id, battles, whole(block, "wins"), whole(block, "losses"), whole(block, "damage_dealt"),
                    whole(block, "frags"), whole(block, "spotted"), whole(block, "dropped_capture_points"),
                    whole(block, "survived_battles"), whole(block, "xp"), whole(block, "shots"), whole(block, "hits"),
                    whole(block, "damage_received"), assist, whole(all, "max_damage"), db::wn8_of_sums(sums),
                    random_scope ? "random" : "all"}));

  if (!tanks.is_array()) return {};
  VT_TRY(auto insert,
         conn.prepare("INSERT OR REPLACE INTO tank_snapshots VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)"));
  for (const Json& tank : tanks) {
    if (!tank.is_object()) continue;
    const std::int64_t tank_id = whole(tank, "tank_id");
    const Json& t = tank_block(tank);
    // A tank with no achievements entry is stored with 0 marks, which is also what every tank gets
    // when `achievements` is null.
    auto mark = marks.find(tank_id);
    VT_TRY_STATUS(
        insert->bind({ts, tank_id, whole(t, "battles"), whole(t, "wins"), whole(t, "damage_dealt"), whole(t, "frags"),
                      whole(t, "spotted"), whole(t, "dropped_capture_points"), whole(t, "survived_battles"),
                      whole(t, "xp"), whole(tank, "mark_of_mastery"), mark == marks.end() ? 0 : mark->second}));
    VT_TRY_STATUS(insert->step());
  }
  return {};
}

}  // namespace vantrel::career
