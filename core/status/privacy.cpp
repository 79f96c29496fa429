/*
 * Compares what four sources say about the user's account (the settings, the recorders of the
 * stored battles, the cached Wargaming profile and the recorder's status) and turns their
 * disagreements into warnings. `build_privacy_report` first reads the sources into optional
 * values, then compares them pairwise, then assembles the JSON. A source that is absent or cannot
 * be parsed stays unset and switches off the comparisons that need it; a failure to read the
 * battles' recorders ends the report instead. `replay_recorders` gives one row per account and
 * name, and `account_groups` merges these rows by account for the warnings about foreign and
 * renamed accounts.
 */
#include "core/status/privacy.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/db/settings.h"
#include "core/online/hosts.h"
#include "core/status/health.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::status {

namespace {

// The host of an address such as "https://api.example.eu/path".
std::string_view host_of(std::string_view address) {
  // The result is a view into `address`, so the text behind it must outlive the result. Without a
  // slash after the host, find gives npos and substr takes all the rest.
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  return address.substr(0, address.find('/'));
}

// Where `other` differs from `base`, from the dot before the first difference: "api.x.eu" and
// "api.x.com" give ".com".
std::string_view differing_ending(std::string_view base, std::string_view other) {
  std::size_t same = 0;
  while (same < base.size() && same < other.size() && base[same] == other[same]) ++same;
  // The search for the dot runs backwards from the last shared character. For "api.x.eu" and
  // "api.x.com" six characters are equal, so it starts at index 5, finds the dot there and returns
  // ".com". When the shared part holds no dot, the whole of `other` is returned.
  const auto dot = other.rfind('.', same == 0 ? 0 : same - 1);
  return dot == std::string_view::npos ? other : other.substr(dot);
}

Json flow(std::string what, std::string from, std::string why, std::string to, std::string kept) {
  return Json{{"what", std::move(what)},
              {"from", std::move(from)},
              {"why", std::move(why)},
              {"to", std::move(to)},
              {"kept", std::move(kept)}};
}

Json data_flows() {
  // The names and hosts come from the constants of the online code, so the texts follow when a
  // default address changes.
  const std::string tomato(online::kTomatoWebName);
  const std::string_view eu = host_of(online::kDefaultWgApiRootEu);
  const std::string_view na = host_of(online::kDefaultWgApiRootNa);
  Json flows = Json::array();
  flows.push_back(
      flow("Your player name and account ID",
           "Your replays' headers, or the Vantrel recorder's status file, or what you typed in Setup / "
           "Settings",
           "To know which battles are yours and to look up your career stats",
           "Stays on this PC; the account ID goes to Wargaming and " + tomato + " only if you entered their keys",
           "Until you change it or press Forget my account below"));
  flows.push_back(flow("Other players' names and account IDs in your battles",
                       "Your replays (the game writes everyone in the battle into them)",
                       "Platoon mates, people you meet, clan battles, team analysis", "Stays on this PC",
                       "As long as the battle is in your database"));
  flows.push_back(flow("Your lifetime stats",
                       "Wargaming API (account/info, tanks/stats, tanks/achievements) with your own application ID",
                       "Career, WN8 and recent form",
                       fmt::format("Request to {} / {} with your account ID", eu, differing_ending(eu, na)),
                       "Cached on this PC until the next sync"));
  flows.push_back(flow("Your clan and its members", "Wargaming API (clans) with your own application ID",
                       "Maneuvers commander and clan names in the planner",
                       "Request to the Wargaming API with your account ID or a clan tag you typed",
                       "Cached on this PC until the next sync"));
  flows.push_back(flow("A name you search for", "What you type in Find / Players", "Look up a player",
                       "Wargaming API (account/list)", "Not stored"));
  flows.push_back(flow("Your past battles from " + tomato, tomato + " with your own key", "Battles from before Vantrel",
                       fmt::format("Request to {} with your account ID", host_of(online::kDefaultTomatoApiRoot)),
                       "On this PC until you delete it in Settings"));
  flows.push_back(flow("Bug reports, surveys and strong-player packs (tester builds)",
                       "What you write; a digest of your battles without names or IDs", "Testing",
                       "Saved to your Downloads folder; you decide whether to send them", "Until you delete the file"));
  return flows;
}

// One distinct pair of account id and player name among the stored battles, with its number of
// battles and the earliest and latest `ts`. An account seen under two names therefore gives two of
// these.
struct Recorder {
  std::optional<std::int64_t> account_id;
  std::optional<std::string> name;
  std::int64_t battles = 0;
  std::optional<std::int64_t> first, last;
};

// Integer or NULL; anything else is an error naming the column.
Result<std::optional<std::int64_t>> int_or_null(const db::Statement& s, int i, std::string_view column) {
  const int t = s.column_type(i);
  if (t == SQLITE_NULL) return std::optional<std::int64_t>();
  if (t != SQLITE_INTEGER) return make_error("{} of a stored battle is not an integer", column);
  return std::optional<std::int64_t>(s.column_i64(i));
}

Result<std::vector<Recorder>> replay_recorders(db::Connection& conn) {
  // GROUP BY puts NULLs together, so battles without an account id still form rows, one per name.
  // The order by count decides the order of first appearance in `account_groups`, and with it the
  // order of equal totals.
  VT_TRY(auto stmt, conn.prepare("SELECT account_id, player_name, count(*), min(ts), max(ts) FROM battles"
                                 " GROUP BY account_id, player_name ORDER BY count(*) DESC"));
  std::vector<Recorder> out;
  while (true) {
    // A failing step goes to the caller instead of ending the list, because the warnings would
    // otherwise be drawn from part of the recorders.
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    Recorder r;
    VT_TRY(r.account_id, int_or_null(*stmt, 0, "account_id"));
    const int name_type = stmt->column_type(1);
    if (name_type == SQLITE_TEXT) {
      r.name = stmt->column_text(1);
    } else if (name_type != SQLITE_NULL) {
      return Error("player_name of a stored battle is not a text");
    }
    VT_TRY(auto count, int_or_null(*stmt, 2, "count"));
    r.battles = count.value_or(0);
    // min and max give NULL when no battle of the group has a `ts`; the bounds then stay unset and
    // show as null.
    VT_TRY(r.first, int_or_null(*stmt, 3, "ts"));
    VT_TRY(r.last, int_or_null(*stmt, 4, "ts"));
    out.push_back(std::move(r));
  }
  return out;
}

Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// All recorder rows of one account. `account_id` means something just when `has_id` is true;
// otherwise it holds a filler 0. `names` gets one entry per row, with an empty text for a NULL
// name.
struct AccountGroup {
  bool has_id = false;
  std::int64_t account_id = 0;
  std::int64_t battles = 0;
  std::vector<std::string> names;
};

// The recorders by account, largest battle total first (stable: equal totals keep the order of
// their first row).
std::vector<AccountGroup> account_groups(const std::vector<Recorder>& recorders) {
  std::vector<AccountGroup> groups;
  for (const Recorder& r : recorders) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const AccountGroup& g) {
      // Rows without an id share one group, and the flag keeps that group apart from a real
      // account id of 0.
      return g.has_id == r.account_id.has_value() && (!g.has_id || g.account_id == *r.account_id);
    });
    if (it == groups.end()) {
      groups.push_back({r.account_id.has_value(), r.account_id.value_or(0), 0, {}});
      // push_back may move the vector's storage, which makes the old iterator invalid, so it is
      // taken anew.
      it = std::prev(groups.end());
    }
    it->battles += r.battles;
    it->names.push_back(r.name.value_or(""));
  }
  if (groups.size() >= 2) {
    // The rows arrive sorted by their own counts, but merging can change the order. With rows A
    // 10, B 8 and B 7 the groups start as A, B; their totals are 10 and 15, so B must move to the
    // front.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const AccountGroup& a, const AccountGroup& b) { return a.battles > b.battles; });
  }
  return groups;
}

// The JSON text of a stored answer parsed, or nothing.
std::optional<Json> parsed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = parse_json(*text, "a stored answer");
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

std::optional<std::string> cached_profile_text(db::Connection& conn) {
  // A failed query and a missing row both end as "no profile", which leaves the profile's
  // comparisons out of the report.
  auto row = conn.query_row("SELECT value FROM remote_raw WHERE key='wg:account'");
  if (!row.ok() || !row->has_value()) return std::nullopt;
  return (**row)[0].text_opt();
}

// Returns a copy, so the result does not depend on `object` staying alive. A missing member, a
// member that is null and an `object` that is no object look the same to the caller.
Json member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

std::optional<std::int64_t> int_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : json_exact_i64(*it);
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : json_str(*it);
}

// An account id that may be missing (kept as a flag and a value: GCC 12 takes the value of an
// optional id copied through these steps for possibly unset).
struct Id {
  bool set = false;
  std::int64_t value = 0;
};

// An unset id keeps the value 0, so callers have to look at `set` before they use `value`.
Id id_of(const std::optional<std::int64_t>& id) {
  Id out;
  if (id.has_value()) out = {true, *id};
  return out;
}

Json id_json(const Id& id) { return id.set ? Json(id.value) : Json(nullptr); }

std::string credential_state(db::Connection& conn, std::string_view key) {
  // A value of nothing but blanks counts as not set. The credential itself stays in this function;
  // just the state word is returned.
  const auto value = db::get_setting(conn, key);
  return value && !is_blank(*value) ? "set" : "not set";
}

}  // namespace

Result<Json> build_privacy_report(db::Connection& conn, const Json& recorder_status) {
  const auto setting_id_text = db::get_setting(conn, "account_id");
  const auto setting_name = db::get_setting(conn, "account_name");
  const auto setting_source = db::get_setting(conn, "account_source");

  // This is the one read whose failure ends the report; the steps around it fall back to unset
  // values.
  VT_TRY(std::vector<Recorder> recorders, replay_recorders(conn));

  const std::optional<Json> profile = parsed(cached_profile_text(conn));
  const std::optional<std::string> nickname = profile ? text_member(*profile, "nickname") : std::nullopt;
  const Id profile_id = profile ? id_of(int_member(*profile, "account_id")) : Id();

  // The clan is taken from the cache at any age, since the report tells what is stored and not
  // whether it is fresh.
  const std::optional<Json> clan = parsed(db::cache_get(conn, "wg:clan", db::kCacheNoAgeLimit));

  Id recorder_id;
  std::optional<std::string> recorder_name;
  // When `recorder_status` is null or has no "account" object, both recorder values stay unset.
  if (const Json account = member_or_null(recorder_status, "account"); account.is_object()) {
    recorder_id = id_of(int_member(account, "id"));
    recorder_name = text_member(account, "name");
  }

  // A setting that is no whole number leaves the id unset, so the id comparisons below are
  // skipped. The raw text still appears under identity.setting.
  const Id setting_id = setting_id_text ? id_of(parse_whole_number(*setting_id_text)) : Id();
  // Each of these is 0 when its id is unset, so they may be used just behind a check of the
  // matching `set` flag.
  const std::int64_t sid = setting_id.value, pid = profile_id.value, rid = recorder_id.value;

  Json warnings = Json::array();
  if (setting_id.set) {
    // A recorder without an id is an empty optional, which never equals `sid`, so battles with an
    // unknown recorder do not count as recorded by the setting's account.
    const bool recorded =
        std::any_of(recorders.begin(), recorders.end(), [&](const Recorder& r) { return r.account_id == sid; });
    // With no battles stored there is nothing to hold the setting against, so an empty database
    // raises no warning.
    if (!recorders.empty() && !recorded) {
      warnings.push_back(fmt::format(
          "Your account setting ({}) recorded none of the battles in your database. It was probably picked by a name "
          "search or typed in, not found in your replays.",
          sid));
    }
    if (!setting_source) {
      warnings.push_back(
          "Vantrel didn't record where your account setting came from (it was set before version 0.53), so its "
          "origin is unknown.");
    } else if (setting_source->find("search") != std::string::npos &&
               setting_source->find("exact") == std::string::npos) {
      warnings.push_back("Your account was picked from a name search without an exact match.");
    }
  }
  // An empty name setting counts as no setting, and ASCII letter case is ignored: "Foo" against
  // "foo" gives no warning.
  if (setting_name && !setting_name->empty() && nickname && !iequals_ascii(*setting_name, *nickname)) {
    warnings.push_back(
        fmt::format("Your name setting \"{}\" differs from the name Wargaming gave for that account (\"{}\").",
                    *setting_name, *nickname));
  }
  if (setting_id.set && profile_id.set && pid != sid) {
    warnings.push_back(fmt::format(
        "The cached Wargaming profile is for account {}, not your setting {}. Fetch your career again or press Forget "
        "cached online data.",
        pid, sid));
  }
  if (setting_id.set && recorder_id.set && rid != sid) {
    warnings.push_back(fmt::format("The recorder in your game last saw account {}, but your setting is {}.", rid, sid));
  }
  const std::vector<AccountGroup> groups = account_groups(recorders);
  if (groups.size() >= 2) {
    std::int64_t others = 0;
    // The groups are sorted, so index 0 is the account with the most battles and all later ones
    // count as others, including the group without an id. Totals of 40, 5 and 2 give "7 battle(s)"
    // by 2 other accounts. The account setting plays no part in this choice.
    for (std::size_t i = 1; i < groups.size(); ++i) others += groups[i].battles;
    warnings.push_back(fmt::format(
        "{} battle(s) in your database were recorded by {} other account(s): replays from someone else in your replays "
        "folder. They count as yours in most pages.",
        others, groups.size() - 1));
  }
  for (const AccountGroup& g : groups) {
    // Within a group each entry of `names` comes from a different account and name row, so two or
    // more entries mean the account was seen under several names.
    if (g.names.size() < 2) continue;
    warnings.push_back(fmt::format(
        "Account {} appears under {} names in your replays ({}): a renamed account keeps its old name in replays "
        "recorded before the rename. This is not someone else.",
        g.has_id ? std::to_string(g.account_id) : std::string("?"), g.names.size(), fmt::join(g.names, ", ")));
  }

  Json rows = Json::array();
  // The report lists the unmerged rows, so a renamed account shows once per name, each with its
  // own count and dates.
  for (const Recorder& r : recorders) {
    rows.push_back({{"account_id", opt_json(r.account_id)},
                    {"name", opt_json(r.name)},
                    {"battles", r.battles},
                    {"first", opt_json(r.first)},
                    {"last", opt_json(r.last)}});
  }
  Json clan_json = nullptr;
  if (clan) {
    // Just the number of members goes into the report, not the members themselves. A missing or
    // malformed list gives null rather than 0, so "unknown" stays apart from "empty".
    const Json members = member_or_null(*clan, "members");
    clan_json = {{"tag", member_or_null(*clan, "tag")},
                 {"name", member_or_null(*clan, "name")},
                 {"members", members.is_array() ? Json(members.size()) : Json(nullptr)}};
  }

  Json out = Json::object();
  // The setting's account id goes out as the stored text, while the ids of the replay recorders,
  // the mod and Wargaming are integers or null. Whoever compares them has to convert first.
  out["identity"] = {{"setting",
                      {{"account_id", opt_json(setting_id_text)},
                       {"name", opt_json(setting_name)},
                       {"source", setting_source.value_or("unknown (set before 0.53)")}}},
                     {"replay_recorders", std::move(rows)},
                     {"recorder", {{"account_id", id_json(recorder_id)}, {"name", opt_json(recorder_name)}}},
                     {"wargaming", {{"account_id", id_json(profile_id)}, {"nickname", opt_json(nickname)}}},
                     {"clan", std::move(clan_json)}};
  out["keys"] = {{"wargaming_app_id", credential_state(conn, db::kSettingWgAppId)},
                 {"tomato_key", credential_state(conn, db::kSettingTomatoKey)}};
  // A count that cannot be read, for example because its table is missing, shows as 0.
  out["stored"] = {{"other_players_in_battles",
                    query_count(conn, "SELECT count(DISTINCT account_id) FROM battle_players").value_or(0)},
                   {"cached_online_answers", query_count(conn, "SELECT count(*) FROM remote_raw").value_or(0)},
                   {"tomato_battles", query_count(conn, "SELECT count(*) FROM ext_battles").value_or(0)}};
  out["warnings"] = std::move(warnings);
  out["flows"] = data_flows();
  return out;
}

}  // namespace vantrel::status
