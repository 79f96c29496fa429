/*
 * Turns stored answers into the JSON figures of the career view, in two independent halves. The
 * Wargaming half walks the tank list once, and in that pass builds the tank rows, the totals per
 * tier, type and nation, and the account's WN8 and tier sums; the lifetime object is made last
 * because it reads those results. The Tomato half converts each answer on its own and merges them
 * into one object. Missing members read as null through a shared helper, so malformed input flows
 * through as 0 or null instead of stopping the work.
 */
#include "core/career/figures.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/career/readers.h"

namespace vantrel::career {
namespace {

// Returns a reference into the object, or to one static null, so calls can be nested without
// checks at each level. The object must outlive the result: do not pass a temporary and keep the
// reference.
const Json& member(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// Integer read: a JSON integer within the signed 64-bit range, else 0.
std::int64_t whole(const Json& object, const char* key) { return json_exact_i64(member(object, key)).value_or(0); }
// Counts become doubles here so that later divisions are not integer divisions; values above 2^53
// may be rounded.
double whole_f(const Json& object, const char* key) { return static_cast<double>(whole(object, key)); }

// Float read: any JSON number, else nothing.
std::optional<double> number(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// A member copied as stored; null when missing.
Json copied(const Json& object, const char* key) { return member(object, key); }

// Per battle of `battles`, 0 below one battle.
double per_battle(double total, double battles) { return battles >= 1 ? total / battles : 0.0; }

// A listed tank without marksOnGun is stored as 0, while a tank not listed has no entry; tank_row
// shows the first as 0 and the second as null.
std::map<std::int64_t, std::int64_t> marks_of(const Json& achievements) {
  std::map<std::int64_t, std::int64_t> marks;
  if (!achievements.is_array()) return marks;
  for (const Json& item : achievements)  // in list order: a tank listed again keeps its last value
    marks[whole(item, "tank_id")] = whole(member(item, "achievements"), "marksOnGun");
  return marks;
}

// Adds slot by slot, which is valid because each slot is a plain total. WN8 itself is only worked
// out from the finished sums, not averaged over tanks.
void add_sums(db::Wn8Sums& to, const db::Wn8Sums& from) {
  for (std::size_t i = 0; i < to.size(); ++i) to[i] += from[i];
}

Json lifetime_of(const Json& account, std::int64_t as_of, const std::map<std::int64_t, std::int64_t>& marks,
                 const Json& rows, const db::Wn8Sums& sums, double tier_sum, double tier_battles) {
  const Json& a = random_or_all_stats(account);
  const Json& statistics = member(account, "statistics");
  // The two maximum figures below come from this block, whichever block the averages in a come
  // from.
  const Json& all = member(statistics, "all");
  const double b = whole_f(a, "battles");
  Json l = Json::object();
  l["as_of"] = as_of;
  l["assist"] = json_number(number(a, "avg_damage_assisted"));
  // The average is weighted by battles: 30 battles at tier 10 and 10 at tier 8 give (300 + 80) /
  // 40 = 9.5.
  l["avg_tier"] = json_number(tier_battles > 0 ? tier_sum / tier_battles : 0.0);
  l["battles"] = json_number(b);
  l["blocked"] = json_number(number(a, "avg_damage_blocked"));
  l["created_at"] = copied(account, "created_at");
  l["damage"] = json_number(per_battle(whole_f(a, "damage_dealt"), b));
  const double received = whole_f(a, "damage_received");
  // Below one point of damage received the ratio is 0, which avoids a division by zero.
  l["damage_ratio"] = json_number(received >= 1 ? whole_f(a, "damage_dealt") / received : 0.0);
  l["frags"] = json_number(per_battle(whole_f(a, "frags"), b));
  l["global_rating"] = copied(account, "global_rating");
  l["hit_rate"] = json_number(number(a, "hits_percents"));
  l["last_battle_time"] = copied(account, "last_battle_time");
  l["losses"] = whole(a, "losses");
  std::int64_t mark_counts[3] = {0, 0, 0};
  // Counts tanks by exactly 1, 2 or 3 marks, so a tank with 3 adds to the last slot only. This
  // covers every tank in the achievements map, including those without a row.
  for (const auto& [tank, n] : marks) {
    if (n >= 1 && n <= 3) ++mark_counts[n - 1];
  }
  l["marks"] = Json::array({mark_counts[0], mark_counts[1], mark_counts[2]});
  std::int64_t mastery[4] = {0, 0, 0, 0};
  // Mastery is read back from the finished rows, so tanks left out for having no battles are not
  // counted. Value 1 goes to slot 0 and value 4 to slot 3; others are ignored.
  for (const Json& row : rows) {
    const std::int64_t m = whole(row, "mastery");
    if (m >= 1 && m <= 4) ++mastery[m - 1];
  }
  l["mastery"] = Json::array({mastery[0], mastery[1], mastery[2], mastery[3]});
  l["max_damage"] = whole(all, "max_damage");
  l["max_frags"] = whole(all, "max_frags");
  l["nickname"] = copied(account, "nickname");
  l["scope"] = whole(member(statistics, "random"), "battles") >= 1 ? "random" : "all";
  l["spotted"] = json_number(per_battle(whole_f(a, "spotted"), b));
  l["survival"] = json_number(per_battle(whole_f(a, "survived_battles"), b) * 100);
  l["tanks_played"] = static_cast<std::int64_t>(rows.size());
  l["winrate"] = json_number(per_battle(whole_f(a, "wins"), b) * 100);
  l["wins"] = whole(a, "wins");
  l["wn8"] = json_number(db::wn8_of_sums(sums));
  l["xp"] = json_number(per_battle(whole_f(a, "xp"), b));
  return l;
}

// Requires b to be at least 1, since most figures divide by it unguarded; the caller skips tanks
// below that. Here e is the whole list entry and s the statistics block chosen from it, while
// info, exp and own may be null.
Json tank_row(const Json& e, const Json& s, std::int64_t tank_id, double b, const db::TankInfo* info,
              const db::Exp* exp, const std::map<std::int64_t, std::int64_t>& marks, const db::Wn8Sums* own) {
  Json r = Json::object();
  if (auto avg = number(s, "avg_damage_assisted")) {
    r["assist"] = json_number(*avg);
  } else {
    // Without a ready average, the three assist totals are added and divided by battles; a missing
    // one counts as 0. Totals of 1000, 500 and none over 10 battles give 150.
    const double sum =
        whole_f(s, "radio_assisted_damage") + whole_f(s, "track_assisted_damage") + whole_f(s, "stun_assisted_damage");
    r["assist"] = json_number(sum / b);
  }
  r["battles"] = json_number(b);
  if (auto blocked = number(s, "avg_damage_blocked")) {
    r["blocked"] = json_number(*blocked);
  } else {
    // When the chosen block has no average, the one in "all" is used, so this figure may cover
    // more battles than the rest of the row.
    r["blocked"] = json_number(number(member(e, "all"), "avg_damage_blocked"));
  }
  r["damage"] = json_number(whole_f(s, "damage_dealt") / b);
  const double received = whole_f(s, "damage_received");
  r["damage_ratio"] = json_number(received >= 1 ? whole_f(s, "damage_dealt") / received : 0.0);
  r["exp_damage"] = exp ? json_number(exp->expDamage) : Json(nullptr);
  r["frags"] = json_number(whole_f(s, "frags") / b);
  const double shots = whole_f(s, "shots");
  r["hit_rate"] = json_number(shots >= 1 ? whole_f(s, "hits") / shots * 100 : 0.0);
  auto mark = marks.find(tank_id);
  r["marks"] = mark == marks.end() ? Json(nullptr) : Json(mark->second);
  r["mastery"] = copied(e, "mark_of_mastery");
  r["max_damage"] = whole(s, "max_damage");
  // A tank missing from the tank table still gets a row, named by its id, such as "#123", with
  // tier 0 and empty nation and type.
  r["name"] = info ? info->name : "#" + std::to_string(tank_id);
  r["nation"] = info ? info->nation : std::string();
  r["premium"] = info ? info->is_premium : false;
  r["spotted"] = json_number(whole_f(s, "spotted") / b);
  r["survival"] = json_number(whole_f(s, "survived_battles") / b * 100);
  r["tank_id"] = tank_id;
  r["tier"] = info ? info->tier : 0;
  r["type"] = info ? info->type : std::string();
  r["winrate"] = json_number(whole_f(s, "wins") / b * 100);
  // Null marks a tank without expected values, which is different from a computed WN8 of 0.
  r["wn8"] = own ? json_number(db::wn8_of_sums(*own)) : Json(nullptr);
  r["xp"] = json_number(whole_f(s, "xp") / b);
  return r;
}

}  // namespace

WargamingFigures wargaming_career_figures(const StoredAnswer& account, const StoredAnswer& tanks,
                                          const StoredAnswer& achievements, const db::TanksMap& tanks_map,
                                          const db::Wn8Map& expected) {
  WargamingFigures out;
  out.lifetime = nullptr;
  const auto marks = marks_of(achievements ? achievements->second : Json());
  // Both answers are needed: with either missing, lifetime stays null and the rows and group
  // totals stay empty. Missing achievements only leave the marks empty.
  if (!account || !tanks) return out;

  db::Wn8Sums account_sums{};
  double tier_sum = 0, tier_battles = 0;
  const Json& list = tanks->second;
  if (list.is_array()) {
    for (const Json& e : list) {
      const Json& random = member(e, "random");
      // The choice is made per tank: the random block if it has at least one battle, else "all".
      // One list can therefore mix both kinds.
      const Json& s = whole(random, "battles") >= 1 ? random : member(e, "all");
      const std::int64_t t = whole(e, "tank_id");
      const std::int64_t battles = whole(s, "battles");
      // Guards the divisions in tank_row and keeps unplayed tanks out of the rows and the
      // tanks_played count.
      if (battles < 1) continue;
      const double b = static_cast<double>(battles);
      auto info_it = tanks_map.find(t);
      const db::TankInfo* info = info_it == tanks_map.end() ? nullptr : &info_it->second;
      auto exp_it = expected.find(t);
      const db::Exp* exp = exp_it == expected.end() ? nullptr : &exp_it->second;

      // The tank adds to one group of each kind, for example tier "8", its type and its nation. An
      // unknown tank joins none, and an empty type or nation is left out.
      std::vector<GroupKey> groups;
      if (info) {
        for (auto [kind, value] : {std::pair<const char*, std::string>{"tier", std::to_string(info->tier)},
                                   {"type", info->type},
                                   {"nation", info->nation}}) {
          if (!value.empty()) groups.emplace_back(kind, std::move(value));
        }
      }

      db::Wn8Sums own{};
      // Tanks without expected values stay out of the WN8 sums altogether, so actual and expected
      // results always cover the same battles.
      if (exp) {
        own[db::kWn8Damage] = whole_f(s, "damage_dealt");
        own[db::kWn8Spot] = whole_f(s, "spotted");
        own[db::kWn8Frag] = whole_f(s, "frags");
        own[db::kWn8Def] = whole_f(s, "dropped_capture_points");
        own[db::kWn8Wins] = whole_f(s, "wins");
        own[db::kWn8ExpDamage] = b * exp->expDamage;
        own[db::kWn8ExpSpot] = b * exp->expSpot;
        own[db::kWn8ExpFrag] = b * exp->expFrag;
        own[db::kWn8ExpDef] = b * exp->expDef;
        // The expected win rate is a percentage, so it is divided by 100 to give a number of wins:
        // 200 battles at 48 give 96, comparable with the actual wins above.
        own[db::kWn8ExpWin] = b * exp->expWinRate / 100;
        own[db::kWn8Weight] = b;
        add_sums(account_sums, own);
        for (const GroupKey& g : groups) add_sums(out.wn8_sums[g], own);
      }
      // These totals also include tanks without expected values, so a group's battles here can
      // exceed the weight in its WN8 sums. The order of the five values is the layout that readers
      // of the totals must follow.
      const std::array<double, 5> totals = {b, whole_f(s, "wins"), whole_f(s, "damage_dealt"), whole_f(s, "frags"),
                                            whole_f(s, "survived_battles")};
      for (const GroupKey& g : groups) {
        auto& to = out.totals[g];
        for (std::size_t i = 0; i < to.size(); ++i) to[i] += totals[i];
      }
      // Unknown tanks and tiers below 1 are left out of both sums, so they do not pull the average
      // tier down.
      if (info && info->tier >= 1) {
        tier_sum += static_cast<double>(info->tier) * b;
        tier_battles += b;
      }
      out.tanks.push_back(tank_row(e, s, t, b, info, exp, marks, exp ? &own : nullptr));
    }
  }
  // Must follow the loop, as it reads the finished rows and sums. The answer's stored time becomes
  // as_of.
  out.lifetime = lifetime_of(account->second, account->first, marks, out.tanks, account_sums, tier_sum, tier_battles);
  return out;
}

namespace {

Json overall_of(const Json& value) {
  Json o = Json::object();
  o["avg_tier"] = json_number(has_numeric_field(value, {"avgTier"}));
  o["battles"] = json_number(has_numeric_field(value, {"battles"}));
  o["dpg"] = json_number(has_numeric_field(value, {"dpg"}));
  o["winrate"] = json_number(has_numeric_field(value, {"winrate"}));
  // Two field names are offered for each rating, since the answer may use either.
  o["wn8"] = json_number(has_numeric_field(value, {"overallWN8", "wn8"}));
  o["wnx"] = json_number(has_numeric_field(value, {"overallWNX", "wnx"}));
  return o;
}

Json recent_windows(const Json& recents) {
  Json rows = Json::array();
  for (const char* kind : {"days", "battles"}) {
    const Json& group = member(recents, kind);
    if (!group.is_object()) continue;
    std::vector<std::pair<std::int64_t, Json::const_iterator>> entries;
    // Object keys are in text order, where "30" comes before "7", so the entries are sorted by
    // number. They hold iterators into the group, which must stay unchanged while they are used.
    for (auto it = group.begin(); it != group.end(); ++it) entries.emplace_back(window_number(it.key()), it);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, it] : entries) {
      const Json& value = it.value();
      // The figures may sit in a nested "overall" object or directly in the window; the nested one
      // wins if it is an object. A null window gives no row.
      const Json* source = &value;
      const Json& inner = member(value, "overall");
      if (inner.is_object()) source = &inner;
      if (source->is_null()) continue;
      Json row = tomato_stats_row(*source);
      const std::string& key = it.key();
      if (std::string_view(kind) == "days") {
        // Key "1" reads "1 day" and key "7" reads "7 days".
        row["window"] = key == "1" ? std::string("1 day") : key + " days";
      } else {
        row["window"] = key + " battles";
      }
      row["kind"] = kind;
      row["n"] = n;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

Json tracker_rows(const Json& tracker) {
  // The list may be the answer itself or sit under "data" or "tracker", tried in that order. With
  // none of these an array, the result is empty.
  const Json* elements = nullptr;
  if (tracker.is_array()) {
    elements = &tracker;
  } else if (tracker.is_object()) {
    if (const Json& data = member(tracker, "data"); data.is_array()) {
      elements = &data;
    } else if (const Json& inner = member(tracker, "tracker"); inner.is_array()) {
      elements = &inner;
    }
  }
  std::vector<Json> rows;
  if (elements) {
    rows.reserve(elements->size());
    for (const Json& e : *elements) {
      // Elements that tracker_row gives nothing for are dropped; the rest are sorted together
      // afterwards.
      if (auto row = tracker_row(e)) rows.push_back(std::move(*row));
    }
  }
  sort_tracker_rows(rows);
  Json out = Json::array();
  for (Json& row : rows) out.push_back(std::move(row));
  return out;
}

Json map_rows(const Json& maps) {
  Json rows = Json::array();
  if (!maps.is_array()) return rows;
  for (const Json& e : maps) {
    // Every element gives a row, even one without a name, whose map is then null.
    Json row = tomato_stats_row(e);
    auto name = text_field(e, {"display_name", "map", "name"});
    row["map"] = name ? Json(*name) : Json(nullptr);
    row["life_time"] = json_number(has_numeric_field(e, {"avg_life_time"}));
    row["credits"] = json_number(has_numeric_field(e, {"avg_net_credit_earnings"}));
    row["base_xp"] = json_number(has_numeric_field(e, {"avg_base_xp"}));
    row["blocked"] = json_number(has_numeric_field(e, {"avg_blocked"}));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Json tomato_career_figures(const StoredAnswer& overall, const StoredAnswer& recents, const StoredAnswer& sessions,
                           const StoredAnswer& tracker, const StoredAnswer& maps) {
  Json t = Json::object();
  t["overall"] = overall ? overall_of(overall->second) : Json(nullptr);
  t["recents"] = recents ? recent_windows(recents->second) : Json::array();
  // One stored answer feeds all three calendars, told apart by the name passed on. Without it they
  // are empty arrays, so the keys are present either way.
  if (sessions) {
    t["daily"] = calendar_series(sessions->second, "sesday");
    t["weekly"] = calendar_series(sessions->second, "sesweek");
    t["monthly"] = calendar_series(sessions->second, "sesmonth");
  } else {
    t["daily"] = Json::array();
    t["weekly"] = Json::array();
    t["monthly"] = Json::array();
  }
  t["tracker"] = tracker ? tracker_rows(tracker->second) : Json::array();
  t["maps"] = maps ? map_rows(maps->second) : Json::array();
  // The time shown is that of the overall answer, else of the sessions answer; the ages of the
  // other three are not reflected.
  if (overall) {
    t["synced"] = overall->first;
  } else if (sessions) {
    t["synced"] = sessions->first;
  } else {
    t["synced"] = nullptr;
  }
  return t;
}

}  // namespace vantrel::career
