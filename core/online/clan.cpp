/*
 * Gathers clan data from a public game API, reshapes it into flat JSON and stores it in the
 * database cache. sync_own_clan goes from an account to its clan, the members and their
 * statistics, and writes one entry. scout_clans looks up clans by tag, skips those cached recently
 * and answers through load_scout_cache. Small lookup helpers pass missing values along as null
 * pointers, so gaps in an answer mostly become null fields rather than errors. db_lock is held
 * around cache access and not during a request, so a slow network doesn't block other users of the
 * connection.
 */
#include "core/online/clan.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/db/settings.h"
#include "core/online/hosts.h"
#include "core/online/wg_api.h"
#include "core/util/base64.h"

namespace vantrel::online {
namespace {

constexpr const char* kClanInfoFields = "tag,name,members_count,motto,members";
// Must cover what member_entry reads: a figure left out here would arrive as missing, and damage,
// for example, would then show as 0.
constexpr const char* kMemberInfoFields =
    "last_battle_time,statistics.stronghold_skirmish.battles,statistics.stronghold_skirmish.wins,"
    "statistics.stronghold_skirmish.damage_dealt,statistics.stronghold_skirmish.frags,"
    "statistics.stronghold_skirmish.survived_battles,statistics.random.battles,statistics.random.wins";

// The member `key` of an object; nullptr for a missing member or a value that is no object.
const Json* member(const Json* value, std::string_view key) {
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// Nested members of objects; nullptr when a step is missing.
const Json* path(const Json* value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) value = member(value, key);
  return value;
}

Json copy_or_null(const Json* value) { return value ? *value : Json(nullptr); }

// Any JSON number as a double; a missing member or another type reads as 0.
double number_or_zero(const Json* value) { return value && value->is_number() ? value->get<double>() : 0.0; }

std::optional<std::int64_t> exact_id(const Json* value) {
  return value ? json_exact_i64(*value) : std::optional<std::int64_t>();
}

// role_i18n when it is a text, else role when it is a text, else null.
Json role_of(const Json* entry) {
  for (std::string_view key : {"role_i18n", "role"}) {
    const Json* v = member(entry, key);
    if (v && v->is_string()) return *v;
  }
  return nullptr;
}

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

// One roster entry: the clans/info member and its account/info entry (null when it has none).
Json member_entry(const Json& element, const Json* info) {
  Json out = Json::object();
  out["account_id"] = copy_or_null(member(&element, "account_id"));
  out["joined"] = copy_or_null(member(&element, "joined_at"));
  out["last_battle"] = copy_or_null(member(info, "last_battle_time"));
  out["name"] = copy_or_null(member(&element, "account_name"));
  out["role"] = role_of(&element);

  const Json* random = path(info, {"statistics", "random"});
  out["random"] = Json{{"battles", copy_or_null(member(random, "battles"))},
                       {"winrate", random ? activity_win_rate(*random, "wins", "battles") : Json(nullptr)}};

  const Json* sk = path(info, {"statistics", "stronghold_skirmish"});
  const double battles = number_or_zero(member(sk, "battles"));
  Json skirmish = Json::object();
  skirmish["battles"] = battles;
  // 200 battles with 300000 damage and 110 wins give damage 1500 and winrate 55. Averages over no
  // battles are null, so they can't be mistaken for real zeros.
  if (battles > 0) {
    skirmish["damage"] = json_number(number_or_zero(member(sk, "damage_dealt")) / battles);
    skirmish["frags"] = json_number(number_or_zero(member(sk, "frags")) / battles);
    skirmish["winrate"] = json_number(100.0 * number_or_zero(member(sk, "wins")) / battles);
  } else {
    skirmish["damage"] = nullptr;
    skirmish["frags"] = nullptr;
    skirmish["winrate"] = nullptr;
  }
  out["skirmish"] = std::move(skirmish);
  return out;
}

Json emblem_or_null(const Json& clan, HttpClient& client) {
  auto emblem = clan_emblem_url(clan, client);
  return emblem ? Json(*emblem) : Json(nullptr);
}

Result<Json> api(HttpClient& client, std::string_view app_id, const char* endpoint, QueryPairs params) {
  return wg_api_get(WgRequest{client, std::string(app_id), endpoint, std::move(params)});
}

}  // namespace

// Null when the battles are missing, not a number or not above 0; missing wins count as 0 wins.
// Testing !(b > 0) instead of b <= 0 also catches NaN.
Json activity_win_rate(const Json& stats, std::string_view wins_key, std::string_view battles_key) {
  const Json* battles = member(&stats, battles_key);
  if (!battles || !battles->is_number()) return nullptr;
  const double b = battles->get<double>();
  if (!(b > 0)) return nullptr;
  // 100 x wins first, so that whole figures give whole rates (22 of 40 is 55, not 55.000...01).
  return json_number(100.0 * number_or_zero(member(&stats, wins_key)) / b);
}

// A value that is no object gives the same keys, all null, so callers may pass null for missing
// statistics.
Json clan_skirmish_activity(const Json& s) {
  const Json* in = s.is_object() ? &s : nullptr;
  Json out = Json::object();
  out["viii_battles"] = copy_or_null(member(in, "total_8"));
  out["x_battles"] = copy_or_null(member(in, "total_10"));
  out["xi_battles"] = copy_or_null(member(in, "total_11"));
  out["x_28d"] = copy_or_null(member(in, "total_10_in_28d"));
  out["xi_28d"] = copy_or_null(member(in, "total_11_in_28d"));
  out["viii_winrate"] = in ? activity_win_rate(*in, "win_8", "total_8") : Json(nullptr);
  out["x_winrate"] = in ? activity_win_rate(*in, "win_10", "total_10") : Json(nullptr);
  out["xi_winrate"] = in ? activity_win_rate(*in, "win_11", "total_11") : Json(nullptr);
  return out;
}

// Takes no lock itself; a caller that shares the connection must hold it, as scout_clans does. Age
// is ignored, so old entries are still answered. A tag with no entry, or with text that doesn't
// parse, is simply absent from the result.
Json load_scout_cache(db::Connection& conn, const std::vector<std::string>& tags) {
  Json out = Json::object();
  for (const std::string& tag : tags) {
    auto text = db::cache_get(conn, kScoutCachePrefix + tag, db::kCacheNoAgeLimit);
    if (!text) continue;
    auto parsed = parse_json(*text, "scout entry");
    if (parsed.ok()) out[tag] = std::move(parsed).value();
  }
  return out;
}

// The image is downloaded and answered as a data: address, so whoever shows it needs no request of
// its own. Failures give nothing instead of an error, so a clan is still answered without its
// emblem.
std::optional<std::string> clan_emblem_url(const Json& clan, HttpClient& client) {
  const Json* address = path(&clan, {"emblems", "x64", "portal"});
  if (!address || !address->is_string()) address = path(&clan, {"emblems", "x32", "portal"});
  if (!address || !address->is_string()) return std::nullopt;

  // The address comes from an outside answer: https only (plain http to this machine alone), no
  // user info, and no redirect that could lead anywhere else; bounded in size and time.
  const std::string url = checked_address(address->get<std::string>(), "");
  if (url.empty()) return std::nullopt;
  HttpRequest request(url);
  request.follow_redirects = false;
  request.max_body = kMaxEmblemBytes;
  request.request_timeout = kEmblemTimeout;
  auto answer = client.get(request);
  // With redirects off, a 3xx answer ends here too.
  if (!answer.ok() || answer->status < 200 || answer->status > 299) return std::nullopt;
  if (answer->body.size() > kMaxEmblemBytes) return std::nullopt;
  return "data:image/png;base64," + base64_encode(answer->body);
}

// The requests build on each other: account to clan id, clan to members, members to statistics. An
// error in one of these returns before the cache is written, so the entry of the last good sync
// stays.
Result<Json> sync_own_clan(HttpClient& client, std::mutex& db_lock, db::Connection& conn, std::string_view app_id,
                           std::int64_t account_id) {
  const std::string id = std::to_string(account_id);

  VT_TRY(Json account_answer, api(client, app_id, "clans/accountinfo", {{"account_id", id}}));
  const Json* entry = wg_answer_data(&account_answer, id);
  const Json* clan = member(entry, "clan");
  const auto clan_id = exact_id(member(clan, "clan_id"));
  // member passes null along, so an answer without data for the account and a player without a
  // clan both end here.
  if (!clan || !clan->is_object() || !clan_id) return Error(kNotInClan);
  const std::string clan_text = std::to_string(*clan_id);

  VT_TRY(Json info_answer, api(client, app_id, "clans/info", {{"clan_id", clan_text}, {"fields", kClanInfoFields}}));
  Json members_list = Json::array();
  if (const Json* list = path(&info_answer, {"data", clan_text, "members"}); list && list->is_array()) {
    members_list = *list;
  }

  std::vector<std::string> ids;
  // Members without an exact id are not asked about but keep their roster entry below.
  for (const Json& element : members_list) {
    if (auto m = exact_id(member(&element, "account_id"))) ids.push_back(std::to_string(*m));
  }
  std::map<std::string, Json> infos;
  // Ids are sent in groups: if kAccountInfoBatch were 100, 250 ids would take requests of 100, 100
  // and 50. An empty list sends none.
  for (std::size_t start = 0; start < ids.size(); start += kAccountInfoBatch) {
    std::string joined;
    for (std::size_t i = start; i < ids.size() && i < start + kAccountInfoBatch; ++i) {
      if (!joined.empty()) joined += ',';
      joined += ids[i];
    }
    VT_TRY(Json batch, api(client, app_id, "account/info", {{"account_id", joined}, {"fields", kMemberInfoFields}}));
    if (const Json* data = member(&batch, "data"); data && data->is_object()) {
      for (const auto& [key, value] : data->items()) infos[key] = value;
    }
  }

  // Kept as a result instead of being unwrapped: stronghold data is optional, and its failure must
  // not lose the roster.
  auto stronghold_answer = api(client, app_id, "stronghold/claninfo", {{"clan_id", clan_text}});

  Json roster = Json::array();
  for (const Json& element : members_list) {
    const std::string member_id = std::to_string(exact_id(member(&element, "account_id")).value_or(0));
    auto it = infos.find(member_id);
    // An account answered with null is treated like one not answered at all.
    const Json* info = it == infos.end() || it->second.is_null() ? nullptr : &it->second;
    roster.push_back(member_entry(element, info));
  }

  Json out = Json::object();
  out["clan_id"] = *clan_id;
  out["color"] = copy_or_null(member(clan, "color"));
  out["emblem"] = emblem_or_null(*clan, client);
  out["fetched"] = now_unix();
  out["members"] = std::move(roster);
  out["members_count"] = copy_or_null(member(clan, "members_count"));
  out["my_role"] = role_of(entry);
  out["name"] = copy_or_null(member(clan, "name"));
  out["tag"] = copy_or_null(member(clan, "tag"));
  if (stronghold_answer.ok()) {
    // A successful answer without statistics gives an object of null fields, which stays distinct
    // from the plain null of a failed request.
    const Json* sh = wg_answer_data(&stronghold_answer.value(), clan_text);
    const Json* stats = member(sh, "skirmish_statistics");
    out["stronghold"] = Json{{"level", copy_or_null(member(sh, "stronghold_level"))},
                             {"skirmish", clan_skirmish_activity(copy_or_null(stats))}};
  } else {
    out["stronghold"] = nullptr;
  }

  {
    std::lock_guard<std::mutex> guard(db_lock);
    VT_TRY_STATUS(db::cache_put(conn, kClanCacheKey, to_compact(out)));
  }
  return out;
}

// Works in two stages: tags with no cache entry younger than kScoutMaxAge are searched one by one,
// then the clans found share one ratings and one stronghold request. Tags past kScoutTagsPerCall
// are not looked up, but are still answered when cached.
Result<Json> scout_clans(HttpClient& client, std::mutex& db_lock, db::Connection& conn, std::string_view app_id,
                         const std::vector<std::string>& tags) {
  // (requested tag, its clans/list element) of the clans found in this call.
  std::vector<std::pair<std::string, Json>> found;
  const std::size_t looked_up = std::min(tags.size(), kScoutTagsPerCall);
  for (std::size_t i = 0; i < looked_up; ++i) {
    const std::string& tag = tags[i];
    const std::string key = kScoutCachePrefix + tag;
    {
      // The inner block releases the lock before the request that follows.
      std::lock_guard<std::mutex> guard(db_lock);
      if (db::cache_get(conn, key, kScoutMaxAge)) continue;
    }
    VT_TRY(Json answer, api(client, app_id, "clans/list", {{"search", tag}, {"limit", "20"}}));
    const Json* match = nullptr;
    if (const Json* data = member(&answer, "data"); data && data->is_array()) {
      for (const Json& element : *data) {
        const Json* t = member(&element, "tag");
        // The search may also return clans that merely resemble the tag, so only an exact,
        // case-sensitive match is taken.
        if (t && t->is_string() && t->get_ref<const std::string&>() == tag) {
          match = &element;
          break;
        }
      }
    }
    if (match) {
      // match points into answer, which ends with this pass of the loop, so the element is copied.
      found.emplace_back(tag, *match);
      continue;
    }
    std::lock_guard<std::mutex> guard(db_lock);
    // Storing the miss keeps an unknown tag from being searched again until the marker is older
    // than kScoutMaxAge.
    VT_TRY_STATUS(db::cache_put(conn, key, to_compact(Json{{"missing", true}, {"tag", tag}})));
  }

  if (!found.empty()) {
    std::string joined;
    for (const auto& [tag, element] : found) {
      if (auto id = exact_id(member(&element, "clan_id"))) {
        if (!joined.empty()) joined += ',';
        joined += std::to_string(*id);
      }
    }
    // Either request may fail without ending the call: the fields it feeds become null and the
    // entry is still stored.
    auto ratings = api(client, app_id, "clanratings/clans", {{"clan_id", joined}});
    auto strongholds = api(client, app_id, "stronghold/claninfo", {{"clan_id", joined}});
    for (const auto& [tag, element] : found) {
      const std::string id = std::to_string(exact_id(member(&element, "clan_id")).value_or(0));
      const Json* rating = ratings.ok() ? wg_answer_data(&ratings.value(), id) : nullptr;
      const Json* sh = strongholds.ok() ? wg_answer_data(&strongholds.value(), id) : nullptr;
      Json entry = Json::object();
      entry["clan_id"] = copy_or_null(member(&element, "clan_id"));
      entry["color"] = copy_or_null(member(&element, "color"));
      entry["daily_battles"] = copy_or_null(path(rating, {"battles_count_avg_daily", "value"}));
      entry["efficiency"] = copy_or_null(path(rating, {"efficiency", "value"}));
      entry["efficiency_rank"] = copy_or_null(path(rating, {"efficiency", "rank"}));
      entry["emblem"] = emblem_or_null(element, client);
      entry["fetched"] = now_unix();
      entry["members"] = copy_or_null(member(&element, "members_count"));
      entry["name"] = copy_or_null(member(&element, "name"));
      entry["rating"] = copy_or_null(path(rating, {"global_rating_weighted_avg", "value"}));
      entry["skirmish"] = clan_skirmish_activity(copy_or_null(member(sh, "skirmish_statistics")));
      entry["skirmish_elo_x"] = copy_or_null(path(rating, {"fb_elo_rating_10", "value"}));
      entry["stronghold_level"] = copy_or_null(member(sh, "stronghold_level"));
      entry["tag"] = tag;
      entry["winrate"] = copy_or_null(path(rating, {"wins_ratio_avg", "value"}));
      // Taken only after the emblem request above, and released for each clan in turn. Entries
      // already stored stay when a later write fails.
      std::lock_guard<std::mutex> guard(db_lock);
      VT_TRY_STATUS(db::cache_put(conn, kScoutCachePrefix + tag, to_compact(entry)));
    }
  }

  // The guards above ended with their blocks; one still held would deadlock here. Reading back
  // from the cache puts new, earlier and missing entries into one answer.
  std::lock_guard<std::mutex> guard(db_lock);
  return load_scout_cache(conn, tags);
}

}  // namespace vantrel::online
