/*
 * Compares which grid squares the team held at 1:30 in won battles with those in the rest, and
 * returns the result as the JSON entry of one map. Both opening_squares_text overloads first
 * collect the early routes and then leave everything else to map_entry. That function splits the
 * battles by result, gets each group's shares from opening_square_shares and sorts the squares by
 * difference. The sorted rows feed both the list of squares and opening_advice, which relies on
 * that order.
 */
#include "core/maneuvers/openings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include "core/analytics/map_meta.h"
#include "core/util/format.h"

namespace vantrel::maneuvers {

namespace {

// The shares are fractions of battles from 0 to 1, so `diff` runs from -1 (seen only in losses) to
// 1 (only in wins). `classes` counts tanks in won battles alone.
struct SquareRow {
  std::string square;
  double in_wins = 0;
  double in_losses = 0;
  double diff = 0;
  std::map<std::string, std::int64_t> classes;
};

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The sentence about the opening, over the squares sorted by diff, largest first.
std::string opening_advice(const std::vector<SquareRow>& sorted) {
  std::vector<std::string> win_squares, loss_squares;
  for (const SquareRow& row : sorted) {
    // Because the rows are sorted, stopping at three keeps the squares most typical of wins. The
    // second loop walks from the other end and keeps the two most typical of losses.
    if (win_squares.size() == 3) break;
    // A square needs a gap of at least 25 percentage points to be named. Differences of 0.5, 0.3,
    // 0.1 and -0.4 name the first two for wins and the last for losses.
    if (row.diff >= 0.25) win_squares.push_back(row.square);
  }
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    if (loss_squares.size() == 2) break;
    if (it->diff <= -0.25) loss_squares.push_back(it->square);
  }
  if (!win_squares.empty() && !loss_squares.empty()) {
    return "In wins the team held " + join(win_squares) + " early; in losses it went to " + join(loss_squares) +
           " instead.";
  }
  if (!win_squares.empty()) return "In wins the team held " + join(win_squares) + " early.";
  if (!loss_squares.empty()) return "Losses had tanks in " + join(loss_squares) + " early, wins didn't.";
  return "Openings look the same in wins and losses here; the difference is in what happens after.";
}

// A square missing from a group was held in none of its battles, so its share there is 0.
double share_in(const std::map<std::string, double>& shares, const std::string& square) {
  const auto it = shares.find(square);
  return it == shares.end() ? 0.0 : it->second;
}

}  // namespace

// The share of battles in which at least one own tank stood on each square. If D5 was held in 3 of
// 4 battles, its share is 0.75. An empty group gives an empty map, which also avoids dividing by
// zero.
std::map<std::string, double> opening_square_shares(const std::vector<const ManeuversBattleFacts*>& battles) {
  std::map<std::string, double> shares;
  if (battles.empty()) return shares;
  std::map<std::string, std::int64_t> counts;
  for (const ManeuversBattleFacts* battle : battles) {
    // The set counts a square once per battle, however many tanks shared it, which keeps every
    // share at or below 1.
    std::set<std::string> held;
    for (const OpeningSquare& opening : battle->openings) held.insert(opening.square);
    for (const std::string& square : held) ++counts[square];
  }
  const double n = static_cast<double>(battles.size());
  for (const auto& [square, count] : counts) shares[square] = static_cast<double>(count) / n;
  return shares;
}

namespace {

Json map_entry(db::Connection& conn, std::string_view map_name, const std::vector<const ManeuversBattleFacts*>& battles,
               Json routes) {
  // Only `won` decides the group, so draws land in `losses` and count toward in_losses; caps_lost,
  // in contrast, leaves draws out.
  std::vector<const ManeuversBattleFacts*> wins, losses;
  std::int64_t caps_won = 0, caps_lost = 0;
  for (const ManeuversBattleFacts* battle : battles) {
    (battle->won ? wins : losses).push_back(battle);
    if (battle->capped && battle->won) ++caps_won;
    if (battle->capped && !battle->won && !battle->draw) ++caps_lost;
  }
  const std::map<std::string, double> win_shares = opening_square_shares(wins);
  const std::map<std::string, double> loss_shares = opening_square_shares(losses);
  // The union of both groups, so a square seen in only one of them still gets a row.
  std::set<std::string> names;
  for (const auto& entry : win_shares) names.insert(entry.first);
  for (const auto& entry : loss_shares) names.insert(entry.first);

  std::vector<SquareRow> rows;
  rows.reserve(names.size());
  for (const std::string& name : names) {
    SquareRow row;
    row.square = name;
    row.in_wins = share_in(win_shares, name);
    row.in_losses = share_in(loss_shares, name);
    row.diff = row.in_wins - row.in_losses;
    // Counts tanks rather than battles: two heavies on one square in the same win add 2.
    for (const ManeuversBattleFacts* battle : wins) {
      for (const OpeningSquare& opening : battle->openings) {
        if (opening.square == name) ++row.classes[opening.class_label];
      }
    }
    rows.push_back(std::move(row));
  }
  // Must run before the advice is written. The rows arrive in name order from the set, and the
  // stable sort keeps that order among equal differences, so the output is repeatable.
  std::stable_sort(rows.begin(), rows.end(), [](const SquareRow& a, const SquareRow& b) { return a.diff > b.diff; });

  Json squares = Json::array();
  for (const SquareRow& row : rows) {
    Json classes = Json::object();
    for (const auto& [label, count] : row.classes) classes[label] = count;
    squares.push_back({{"classes", std::move(classes)},
                       {"diff", json_number(row.diff)},
                       {"in_losses", json_number(row.in_losses)},
                       {"in_wins", json_number(row.in_wins)},
                       {"square", row.square}});
  }

  const std::int64_t count = static_cast<std::int64_t>(battles.size());
  const std::int64_t won = static_cast<std::int64_t>(wins.size());
  // The first battle supplies the gameplay and the display name for the whole entry, so the
  // battles should all be of the same map.
  const db::BattleRow* first = battles.empty() ? nullptr : battles.front()->battle;
  const std::optional<std::string> gameplay =
      first != nullptr ? std::optional<std::string>(first->gameplay) : std::nullopt;

  Json out = Json::object();
  // With only wins or only losses there is nothing to compare: each difference would just be the
  // share of the one group, so the advice stays empty.
  out["advice"] = wins.empty() || losses.empty() ? std::string() : opening_advice(rows);
  out["battles"] = count;
  out["caps_lost"] = caps_lost;
  out["caps_won"] = caps_won;
  out["key"] = std::string(map_name);
  out["meta"] = vantrel::analytics::map_meta(conn, map_name, gameplay);
  out["name"] = first != nullptr ? first->map_display : std::string();
  out["routes"] = std::move(routes);
  out["squares"] = std::move(squares);
  out["winrate"] = json_number(static_cast<double>(won) / static_cast<double>(count) * 100.0);
  out["wins"] = won;
  return out;
}

}  // namespace

Json opening_squares_text(db::Connection& conn, std::string_view map_name,
                          const std::vector<const ManeuversBattleFacts*>& battles) {
  Json routes = Json::array();
  for (const ManeuversBattleFacts* battle : battles) {
    for (const EarlyPath& path : battle->early_paths) {
      routes.push_back({{"account_id", path.account_id}, {"path", points_to_json(path.points)}, {"win", path.won}});
    }
  }
  return map_entry(conn, map_name, battles, std::move(routes));
}

// Writes the routes straight into `routes_text` without building a JSON tree for them, while the
// returned entry carries `routes_stand_in` as a string under "routes". The keys match those of the
// other overload, so a change to the route format has to be made in both.
Json opening_squares_text(db::Connection& conn, std::string_view map_name,
                          const std::vector<const ManeuversBattleFacts*>& battles, std::string_view routes_stand_in,
                          std::string& routes_text) {
  // Replaces whatever the caller's string held before. Without any route the text ends up as an
  // empty array.
  routes_text = "[";
  bool first = true;
  for (const ManeuversBattleFacts* battle : battles) {
    for (const EarlyPath& path : battle->early_paths) {
      // `first` spans all battles, not each one, so the comma is also written between the last
      // route of one battle and the first of the next.
      if (!first) routes_text += ',';
      first = false;
      routes_text += "{\"account_id\":";
      append_json_int(routes_text, path.account_id);
      routes_text += ",\"path\":[";
      for (std::size_t k = 0; k < path.points.size(); ++k) {
        if (k > 0) routes_text += ',';
        routes_text += '[';
        append_json_number(routes_text, path.points[k].first);
        routes_text += ',';
        append_json_number(routes_text, path.points[k].second);
        routes_text += ']';
      }
      routes_text += "],\"win\":";
      append_json_bool(routes_text, path.won);
      routes_text += '}';
    }
  }
  routes_text += ']';
  return map_entry(conn, map_name, battles, std::string(routes_stand_in));
}

}  // namespace vantrel::maneuvers
