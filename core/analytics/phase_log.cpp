/*
 * Splits the damage a user dealt and received in one battle over the phases of its stored log. The
 * battle row supplies the log, the length, the recorded damage and the account; the account leads
 * to the vehicles, and these select the hits. The log marks become consecutive time windows, and
 * each hit is added to the window that holds its time. Dealt damage is scaled to the recorded
 * total, received damage is not.
 */
#include "core/analytics/phase_log.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/analytics/stats.h"

namespace vantrel::analytics {

namespace {

// (time, amount) pairs of one side of the hits; nothing when the read fails or a row misfits.
std::vector<std::pair<double, double>> read_hits(db::Connection& conn, const std::string& sql,
                                                 const db::Params& params) {
  std::vector<std::pair<double, double>> out;
  bool bad_row = false;
  const Status st = conn.query_each(sql, params, [&](const db::Statement& s) {
    const auto t = s.column_value(0).real_opt();
    const auto amount = s.column_value(1).int_opt();
    if (!t || !amount) {
      // One misfit row stops the query and empties this whole side, so a partial sum is never
      // passed off as complete.
      bad_row = true;
      return false;
    }
    out.emplace_back(*t, static_cast<double>(*amount));
    return true;
  }, /*cached=*/true);
  if (!st.ok() || bad_row) return {};
  return out;
}

// The window includes its start and excludes its end, so a hit exactly on the border of two phases
// counts in the later one only.
double sum_in(const std::vector<std::pair<double, double>>& hits, double start, double end) {
  double sum = 0;
  for (const auto& [t, amount] : hits) {
    if (start <= t && t < end) sum += amount;
  }
  return sum;
}

}  // namespace

std::optional<std::vector<PhaseMark>> parse_phase_log(std::string_view text) {
  auto parsed = parse_json(text, "phase log");
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<PhaseMark> out;
  out.reserve(parsed->size());
  for (const Json& element : *parsed) {
    PhaseMark mark;
    if (element.is_object()) {
      if (auto it = element.find("t"); it != element.end() && it->is_number()) mark.t = it->get<double>();
      if (auto it = element.find("label"); it != element.end() && it->is_string()) mark.label = it->get<std::string>();
    }
    // A mark is added even for an element that is not an object, so positions in the result match
    // those in the log.
    out.push_back(std::move(mark));
  }
  return out;
}

std::vector<PhaseDamageRow> phase_damage_rows(db::Connection& conn, std::string_view arena_id) {
  const std::string id(arena_id);
  // The phase statistics page asks this for every event battle: its statements stay prepared.
  std::optional<db::Row> battle;
  const Status read = conn.query_each(
      "SELECT phase_log, duration, damage, account_id FROM battles WHERE arena_id=?1 AND phase_log IS NOT NULL", {id},
      [&](const db::Statement& s) {
        battle = s.row();
        // Returning false ends the query after the first row.
        return false;
      },
      /*cached=*/true);
  if (!read.ok() || !battle) return {};
  const db::Row& b = *battle;
  const auto log_text = b[0].text_opt();
  const auto duration = b[1].int_opt();
  const auto damage = b[2].int_opt();
  const auto account_id = b[3].int_opt();
  if (!log_text || !duration || !damage || !account_id) return {};

  const auto marks = parse_phase_log(*log_text);
  if (!marks || marks->empty()) return {};

  // The user's vehicles, bound as parameters ?2, ?3, ... of the two hit statements.
  db::Params params{id};
  std::string slots;
  const Status vehicles = conn.query_each(
      "SELECT vehicle_id FROM battle_players WHERE arena_id=?1 AND account_id=?2", {id, *account_id},
      [&](const db::Statement& s) {
        if (s.column_type(0) != SQLITE_INTEGER) return true;
        params.emplace_back(s.column_i64(0));
        // The number is the parameter's position after the append. The id holds ?1, so two
        // vehicles give "?2,?3". The same list serves both hit statements because both bind the
        // same parameters.
        slots += (slots.empty() ? "?" : ",?") + std::to_string(params.size());
        return true;
      },
      /*cached=*/true);
  if (!vehicles.ok() || slots.empty()) return {};

  // The ids are bound, not written into the text, so the statement differs only with the number of
  // vehicles.
  const auto dealt =
      read_hits(conn, "SELECT t, damage FROM shots WHERE arena_id=?1 AND attacker IN (" + slots + ") AND damage>0", params);
  const auto received = read_hits(
      conn, "SELECT t, amount FROM events WHERE arena_id=?1 AND kind='hit' AND vehicle_id IN (" + slots + ")", params);

  double total = 0;
  for (const auto& hit : dealt) total += hit.second;
  const double battle_damage = static_cast<double>(*damage);
  // Shots adding up to 2400 in a battle recorded with 3000 give 1.25, so a phase with 800 shows
  // 1000. With either total at zero or below, the amounts stay unscaled.
  const double factor = battle_damage > 0 && total > 0 ? battle_damage / total : 1.0;

  const double length = static_cast<double>(*duration);
  std::vector<PhaseDamageRow> rows;
  rows.reserve(marks->size());
  for (std::size_t i = 0; i < marks->size(); ++i) {
    const PhaseMark& mark = (*marks)[i];
    // Hits before the first recorded phase count towards the first phase.
    const double start = i == 0 ? std::numeric_limits<double>::lowest() : mark.start();
    // A phase ends where the next begins. The last runs one second past the battle's length,
    // because the end is excluded and a hit at the final second must still count: a length of 420
    // gives a window up to 421, shown as ending at 420.
    const double end = i + 1 < marks->size() ? (*marks)[i + 1].start() : length + 1;
    PhaseDamageRow row;
    row.label = mark.label;
    row.from = mark.start();
    row.to = std::min(end, length);
    // Each phase is rounded by itself, so the phases may add up to slightly more or less than the
    // recorded damage.
    row.dealt = std::round(sum_in(dealt, start, end) * factor);
    row.received = std::round(sum_in(received, start, end));
    rows.push_back(std::move(row));
  }
  return rows;
}

Json phase_damage_json(const std::vector<PhaseDamageRow>& rows) {
  Json out = Json::array();
  for (const PhaseDamageRow& r : rows) {
    Json o = Json::object();
    o["label"] = r.label;
    o["from"] = json_number(r.from);
    o["to"] = json_number(r.to);
    o["dealt"] = json_number(r.dealt);
    o["received"] = json_number(r.received);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace vantrel::analytics
