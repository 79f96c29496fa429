/*
 * Builds one player's profile as a JSON object from web answers, the reference tables and the
 * stored battles. player_profile is the outer path: a cached text ends it at once, otherwise it
 * loads the tables, calls fetch_player_profile, adds the rows of profile_encounters and stores the
 * result. The fetch runs its calls in two groups of three threads, and the second group starts
 * only when the first is back and the account was found. Only the account call can fail the fetch;
 * the others leave nulls, an empty list or error texts.
 */
#include "core/online/player.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/db/context.h"
#include "core/db/settings.h"
#include "core/db/wn8_sums.h"
#include "core/online/hosts.h"
#include "core/online/http_status.h"
#include "core/online/region.h"
#include "core/online/tomato_request.h"
#include "core/online/wg_api.h"
#include "core/util/utf8.h"

namespace vantrel::online {
namespace {

// Narrows the answer to what is listed, so a figure add_vehicles reads must be named here:
// figure() would turn a missing one into 0 without an error.
constexpr const char* kTankStatsFields =
    "tank_id,mark_of_mastery,all.battles,all.wins,all.damage_dealt,all.frags,all.spotted,"
    "all.dropped_capture_points,all.survived_battles,all.xp,all.hits,all.shots,all.damage_received";

// The member `key` of an object; nullptr for a missing member or a value that is no object.
const Json* member(const Json* value, std::string_view key) {
  // Accepting nullptr lets lookups be nested, as in member(member(x, "data"), id): a gap at any
  // level ends as nullptr.
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

Json copy_or_null(const Json* value) { return value ? *value : Json(nullptr); }

// A figure of a vehicle's `all`: any JSON number as a 64-bit float, else 0.
double figure(const Json* all, std::string_view key) {
  const Json* v = member(all, key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

Json wn8_json(const db::Wn8Sums& sums) {
  const std::optional<double> wn8 = db::wn8_of_sums(sums);
  return json_number(wn8);
}

// Runs the three calls on their own threads, so that all three are in flight at once, and waits
// for every one of them.
template <typename Fn>
std::array<Result<Json>, 3> all_three(const std::array<Fn, 3>& calls) {
  std::array<std::future<Result<Json>>, 3> pending;
  // The default launch policy may put a call off until get(), and the calls would then run one by
  // one. All threads have ended by the return, so the calls may hold references to the caller's
  // locals.
  for (std::size_t i = 0; i < 3; ++i) pending[i] = std::async(std::launch::async, calls[i]);
  return {pending[0].get(), pending[1].get(), pending[2].get()};
}

// The vehicle rows of a `tanks/stats` answer, and the account's WN8 over those with expected values.
void add_vehicles(Json& profile, const Result<Json>& answer, const std::string& id, const db::Wn8Map& wn8_expected,
                  const db::TanksMap& tanks) {
  Json rows = Json::array();
  db::Wn8Sums account{};
  if (!answer.ok()) {
    profile["tanks_error"] = answer.error().message();
  } else {
    profile["tanks_error"] = nullptr;
    const Json* list = member(member(&answer.value(), "data"), id);
    if (list && list->is_array()) {
      for (const Json& element : *list) {
        const std::int64_t tank_id = json_exact_i64(copy_or_null(member(&element, "tank_id"))).value_or(0);
        const Json* all = member(&element, "all");
        const Json* battles = member(all, "battles");
        if (!battles || !battles->is_number()) continue;
        const double b = battles->get<double>();
        // Every average below divides by b, so a vehicle without battles must go here.
        if (!(b > 0)) continue;

        db::Wn8Sums own{};
        own[db::kWn8Damage] = figure(all, "damage_dealt");
        own[db::kWn8Spot] = figure(all, "spotted");
        own[db::kWn8Frag] = figure(all, "frags");
        own[db::kWn8Def] = figure(all, "dropped_capture_points");
        own[db::kWn8Wins] = figure(all, "wins");
        Json wn8 = nullptr;
        if (auto e = wn8_expected.find(tank_id); e != wn8_expected.end()) {
          // Expected values are per battle, so they are multiplied by b to stand beside the
          // totals: 1500 expected damage over 200 battles is 300000. expWinRate is a percentage,
          // so 52 gives 0.52 * 200 = 104 expected wins.
          own[db::kWn8ExpDamage] = e->second.expDamage * b;
          own[db::kWn8ExpSpot] = e->second.expSpot * b;
          own[db::kWn8ExpFrag] = e->second.expFrag * b;
          own[db::kWn8ExpDef] = e->second.expDef * b;
          own[db::kWn8ExpWin] = e->second.expWinRate / 100.0 * b;
          own[db::kWn8Weight] = b;
          // Only vehicles with expected values reach the account's sums; the others keep a null
          // WN8. The account's figure comes from these sums, not from an average of the rows' WN8.
          for (std::size_t i = 0; i < own.size(); ++i) account[i] += own[i];
          wn8 = wn8_json(own);
        }

        // A vehicle the table does not hold still gets its row: named by its ID, as in "#1234",
        // with tier 0 and empty nation and type.
        const auto info = tanks.find(tank_id);
        const bool known = info != tanks.end();
        Json row = Json::object();
        row["battles"] = b;
        row["damage"] = own[db::kWn8Damage] / b;
        row["kills"] = own[db::kWn8Frag] / b;
        row["mastery"] = copy_or_null(member(&element, "mark_of_mastery"));
        row["name"] = known ? info->second.name : fmt::format("#{}", tank_id);
        row["nation"] = known ? info->second.nation : std::string();
        row["spotted"] = own[db::kWn8Spot] / b;
        row["survival"] = figure(all, "survived_battles") / b * 100.0;
        row["tank_id"] = tank_id;
        row["tier"] = known ? info->second.tier : std::int64_t{0};
        row["type"] = known ? info->second.type : std::string();
        row["winrate"] = own[db::kWn8Wins] / b * 100.0;
        row["wn8"] = std::move(wn8);
        rows.push_back(std::move(row));
      }
    }
  }
  profile["tanks"] = std::move(rows);
  // Written after a failed call too, from sums that are all zero, so the profile has tanks and wn8
  // in either case.
  profile["wn8"] = wn8_json(account);
}

// The `data` of a Tomato answer that is an object holding one, else null.
Json tomato_data(const Json& answer) { return copy_or_null(member(&answer, "data")); }

}  // namespace

Result<Json> player_search(HttpClient& client, std::string_view app_id, std::string_view name) {
  WgRequest request{client,
                    std::string(app_id),
                    "account/list",
                    {{"search", std::string(name)}, {"type", "startswith"}, {"limit", "15"}}};
  VT_TRY(Json answer, wg_api_get(request));
  return copy_or_null(member(&answer, "data"));
}

Result<Json> fetch_tomato_player(HttpClient& client, std::string_view tomato_key, std::string_view path,
                                 const QueryPairs& query) {
  VT_TRY(HttpResponse response, tomato_get(client, tomato_key, path, query));
  switch (response.status) {
    case 401:
      return make_error("{}: API key rejected (401)", kTomatoName);
    case 403:
      return make_error("{}: profile is private (403)", kTomatoName);
    case 429:
      return make_error("{}: rate limit hit, try again in a minute (429)", kTomatoName);
    default:
      break;
  }
  // Checked before the body is decoded, so that an error page is reported by its status, as in
  // "HTTP 503 Service Unavailable", and not as bad JSON. Statuses in the 300s fail here too.
  if (response.status < 200 || response.status > 299) {
    return make_error("{}: HTTP {}", kTomatoName, http_status_text(response.status));
  }
  return decode_json_body(response);
}

Result<Json> fetch_player_profile(HttpClient& client, std::string_view wg_app_id, std::string_view tomato_key,
                                  const db::Wn8Map& wn8_expected, const db::TanksMap& tanks, std::int64_t account_id) {
  const std::string id = std::to_string(account_id);
  const std::string app_id(wg_app_id);
  // Gives back a call that owns its path and parameters but only refers to client and app_id;
  // those outlive it because all_three waits for its threads.
  auto wg = [&client, &app_id](std::string path, QueryPairs params) {
    return [&client, &app_id, path = std::move(path), params = std::move(params)]() {
      return wg_api_get(WgRequest{client, app_id, path, params});
    };
  };
  using WgCall = decltype(wg(std::string(), QueryPairs()));
  auto [account, vehicles, clan] = all_three<WgCall>({
      wg("account/info", {{"account_id", id}}),
      wg("tanks/stats", {{"account_id", id}, {"fields", kTankStatsFields}}),
      wg("clans/accountinfo", {{"account_id", id}}),
  });

  if (!account.ok()) return Error(account.error().message());
  const Json* data = member(&account.value(), "data");
  if (!data || !data->is_object()) return Error(kPlayerNotFound);
  const Json* entry = member(data, id);
  if (!entry || entry->is_null()) return Error(kPlayerNotFound);

  Json profile = Json::object();
  profile["account_id"] = account_id;
  profile["nickname"] = copy_or_null(member(entry, "nickname"));
  profile["created_at"] = copy_or_null(member(entry, "created_at"));
  profile["last_battle_time"] = copy_or_null(member(entry, "last_battle_time"));
  profile["global_rating"] = copy_or_null(member(entry, "global_rating"));
  profile["overall"] = copy_or_null(member(member(entry, "statistics"), "all"));
  add_vehicles(profile, vehicles, id, wn8_expected, tanks);
  // A failed clan lookup only leaves the clan out.
  profile["clan"] = clan.ok() ? copy_or_null(member(member(member(&clan.value(), "data"), id), "clan")) : Json(nullptr);

  // A key of blanks counts as none: the profile then has no tomato member at all, unlike after
  // failed calls, where it holds nulls and error texts.
  const std::string key(trim_unicode_space(tomato_key));
  if (key.empty()) return profile;
  // Read once, so that both regional paths name the same region even if set_region runs in
  // between.
  const std::string r(api_host_suffix());
  auto tomato = [&client, &key](std::string path, QueryPairs query) {
    return [&client, &key, path = std::move(path), query = std::move(query)]() {
      return fetch_tomato_player(client, key, path, query);
    };
  };
  using TomatoCall = decltype(tomato(std::string(), QueryPairs()));
  auto outcomes = all_three<TomatoCall>({
      tomato("recents/" + r + "/" + id, {{"days", "1,7,30,60"}, {"battles", "100,1000"}}),
      tomato("map-stats/" + id, {{"days", "90"}}),
      tomato("sessions/" + r + "/" + id, {}),
  });
  // Same order as the calls above: outcome i is stored under name i.
  static constexpr std::array<const char*, 3> kMembers = {"recents", "maps", "sessions"};
  Json part = Json::object();
  // One place for each call, null where it succeeded: when only map-stats fails, the second of the
  // three holds its text and the others are null.
  Json errors = Json::array();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].ok()) {
      part[kMembers[i]] = tomato_data(outcomes[i].value());
      errors.push_back(nullptr);
    } else {
      part[kMembers[i]] = nullptr;
      errors.push_back(outcomes[i].error().message());
    }
  }
  part["errors"] = std::move(errors);
  profile["tomato"] = std::move(part);
  return profile;
}

// In SQL a comparison with NULL is not true, so battles whose own account_id is NULL drop out,
// while COALESCE keeps those whose clan_import is NULL.
Result<Json> profile_encounters(db::Connection& conn, std::int64_t account_id) {
  // Only the user's own battles: in a clan mate's imported replay the result and the side are the
  // clan mate's.
  VT_TRY(auto statement, conn.prepare(fmt::format(
                             "SELECT b.arena_id,b.ts,b.map_display,b.result,p.team=b.team,p.damage,p.tank_tag,p.tank_id"
                             " FROM battle_players p JOIN battles b ON b.arena_id=p.arena_id"
                             " WHERE p.account_id=?1 AND p.account_id<>b.account_id"
                             " AND COALESCE(b.clan_import,0)=0 ORDER BY b.ts DESC LIMIT {}",
                             kProfileEncounterLimit)));
  VT_TRY(db::StatsContext context, db::load_stats_context(conn));
  VT_TRY_STATUS(statement->bind({account_id}));
  Json rows = Json::array();
  for (;;) {
    auto more = statement->step();
    // A failing step ends the list with what was read.
    if (!more.ok() || !*more) break;
    const db::Row row = statement->row();
    const auto arena_id = row.opt_text(0);
    const auto ts = row.opt_i64(1);
    const auto map = row.opt_text(2);
    const auto result = row.opt_text(3);
    // The result of p.team=b.team: 1 for the same side, 0 for the other, and none when either team
    // is NULL.
    const auto ally = row.opt_i64(4);
    const auto damage = row.opt_i64(5);
    const auto tag = row.opt_text(6);
    const auto tank_id = row.opt_i64(7);
    // A row passed over here has already counted towards the LIMIT, so the list can be shorter
    // than the limit though older battles exist.
    if (!arena_id || !ts || !map || !result || !ally || !damage || !tag || !tank_id) continue;
    Json encounter = Json::object();
    encounter["ally"] = *ally != 0;
    encounter["arena_id"] = *arena_id;
    encounter["damage"] = *damage;
    encounter["map"] = *map;
    encounter["result"] = *result;
    encounter["tank"] = db::tank_name(context, *tank_id, *tag);
    encounter["ts"] = *ts;
    rows.push_back(std::move(encounter));
  }
  return rows;
}

Result<Json> player_profile(HttpClient& client, std::mutex& db_lock, db::Connection& conn, std::string_view wg_app_id,
                            std::string_view tomato_key, std::int64_t account_id) {
  const std::string key = fmt::format("profile:{}", account_id);
  std::optional<std::string> cached;
  {
    // The mutex is not recursive: the caller must not hold it, and each scope here must end before
    // the next lock is taken.
    std::lock_guard lock(db_lock);
    cached = db::cache_get(conn, key, kProfileMaxAge);
  }
  if (cached) return parse_json(*cached, "the stored profile");

  db::Wn8Map expected;
  db::TanksMap tanks;
  {
    std::lock_guard lock(db_lock);
    VT_TRY(expected, db::load_wn8_expected(conn));
    VT_TRY(tanks, db::load_tanks(conn));
  }
  VT_TRY(Json profile, fetch_player_profile(client, wg_app_id, tomato_key, expected, tanks, account_id));

  // Held to the end, across the read and the cache write. A failed fetch or a failed read of the
  // encounters returns before the write, so an error is not cached.
  std::lock_guard lock(db_lock);
  VT_TRY(Json encounters, profile_encounters(conn, account_id));
  profile["encounters"] = std::move(encounters);
  // The answer stands even when it cannot be stored.
  (void)db::cache_put(conn, key, to_compact(profile));
  return profile;
}

}  // namespace vantrel::online
