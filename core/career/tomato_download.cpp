/*
 * Downloads a player's archive in fixed phases, one request at a time: profile, tanks, battle
 * logs, replay routes, then the import. Earlier answers shape later requests: the overall answer
 * stands in for a missing tank list, and the log pages supply the arena ids for the routes. This
 * code takes the lock for its database steps and does not hold it across a fetch. Run carries the
 * count of unanswered requests through the phases, and that count decides at the end whether the
 * summary setting is put back. An error from a fetch ends the download, while an unanswered
 * request is counted and passed over.
 */
#include "core/career/tomato_download.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/career/account.h"
#include "core/career/store.h"
#include "core/career/tomato_import.h"
#include "core/db/schema.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/online/hosts.h"
#include "core/online/region.h"
#include "core/online/tomato_readers.h"

namespace vantrel::career {
namespace {

using online::ArchiveAnswer;
using online::ArchiveFetcher;
using online::ArchiveRequest;
using online::ReplayMarker;

// Must equal the length of archive_profile_plan: 11 fixed entries plus one for each of 5 classes
// make 16. It serves only as the progress total; the loop runs over the plan itself.
constexpr std::size_t kProfileRequests = 16;
constexpr std::size_t kMinRoutePoints = 10;

struct Run {
  const ArchiveFetcher& f;
  std::uint64_t unanswered = 0;

  Result<ArchiveAnswer> fetch(const ArchiveRequest& request) {
    VT_TRY(ArchiveAnswer answer, online::fetch_tomato_item(f, request));
    // Status 0 and 429 make the run incomplete. Other statuses, such as 404, count as an answer,
    // so they do not cause the download to be started again.
    if (answer.status == 0 || answer.status == 429) ++unanswered;
    return answer;
  }
  void progress(std::string_view phase, std::uint64_t done, std::uint64_t total, std::string_view message) {
    online::set_archive_progress(f.job, phase, done, total, message);
  }
};

// (tank id, battles) of the stored Wargaming tank list, a repeated id keeping the later count.
std::vector<std::pair<std::int64_t, std::int64_t>> wg_tank_battles(db::Connection& conn) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  auto stored = remote_raw_get(conn, "wg:tanks");
  if (!stored || !stored->second.is_array()) return out;
  std::unordered_map<std::int64_t, std::size_t> at;
  for (const Json& e : stored->second) {
    if (!e.is_object()) continue;
    auto member = [&](const char* block) -> std::int64_t {
      auto b = e.find(block);
      if (b == e.end() || !b->is_object()) return 0;
      auto n = b->find("battles");
      return n == b->end() ? 0 : json_exact_i64(*n).value_or(0);
    };
    auto id_it = e.find("tank_id");
    const std::int64_t id = id_it == e.end() ? 0 : json_exact_i64(*id_it).value_or(0);
    // A missing id or one that is not a whole number was read as 0, so this test drops it together
    // with negative ids.
    if (id <= 0) continue;
    const std::int64_t random = member("random");
    const std::int64_t battles = random > 0 ? random : member("all");
    // A repeated id keeps its first position: (5, 100), (7, 40), (5, 120) gives (5, 120), (7, 40).
    if (auto found = at.find(id); found != at.end()) {
      out[found->second].second = battles;
    } else {
      at.emplace(id, out.size());
      out.emplace_back(id, battles);
    }
  }
  return out;
}

// The total a log page reports, when it reports one.
std::optional<std::int64_t> log_total(const Json& value) {
  std::optional<std::int64_t> total;
  if (value.is_object()) {
    auto data = value.find("data");
    // With a `data` member the first key set is looked up there and not at the top level; the
    // second set below is tried on the whole value.
    total = online::read_int_field(data != value.end() ? *data : value, online::kLogTotalKeys);
  }
  if (!total) total = online::read_int_field(value, online::kLogTotalRetryKeys);
  return total;
}

}  // namespace

// Accepts 1 to 20 ASCII digits. The id becomes part of a request path, so a slash, sign, dot or
// space has to be refused here.
bool usable_arena_id(std::string_view id) {
  if (id.empty() || id.size() > 20) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string unanswered_message(std::uint64_t n) {
  return fmt::format("{} requests got no answer; the download will continue by itself", n);
}

// Each entry needs its own key even where the path repeats: "maps" and "maps:detailed" both ask
// map-stats and differ only in their parameters. The download looks for the key "overall" by name,
// so renaming it would cut off the fallback for the tank list.
std::vector<ArchiveRequest> archive_profile_plan(std::string_view r, std::int64_t account) {
  const std::string a = std::to_string(account);
  const std::string rs(r);
  std::vector<ArchiveRequest> plan = {
      {"overall", "overall/" + rs + "/" + a, {}},
      {"tracker", "overall-tracker/" + rs + "/" + a, {}},
      {"recents",
       "recents/" + rs + "/" + a,
       {{"days", "1,3,7,14,30,60,90,180,365,730,1095,1825"}, {"battles", "100,250,500,1000,2500,5000,10000"}}},
      {"sessions", "sessions/" + rs + "/" + a, {{"days", "36500"}, {"showTanks", "true"}}},
      {"rankings:overall", "rankings/" + rs + "/" + a + "/overall", {}},
      {"rankings:recent", "rankings/" + rs + "/" + a + "/recent", {}},
      {"maps", "map-stats/" + a, {{"days", "36500"}}},
      {"maps:detailed", "map-stats/" + a, {{"days", "36500"}, {"detailed", "true"}}},
      {"onslaught", "onslaught/" + a, {}},
      {"equipment", "equipment/" + a, {}},
      {"mod-sessions", "mod-sessions/" + a, {{"limit", "1000"}}},
  };
  for (const char* cls : {"HT", "MT", "LT", "TD", "SPG"}) {
    plan.push_back({std::string("maps:class:") + cls, "map-stats/" + a, {{"days", "36500"}, {"classes", cls}}});
  }
  return plan;
}

Result<TomatoDownload> download_tomato_archive(const ArchiveFetcher& f) {
  // 1. Start.
  std::int64_t account = 0;
  {
    std::lock_guard lock(f.db_lock);
    VT_TRY_STATUS(f.conn.exec_batch(db::kArchiveTablesSql));
    VT_TRY_STATUS(ensure_career_tables(f.conn));
  }
  {
    std::lock_guard lock(f.db_lock);
    auto own = career::resolve_own_account(f.conn);
    if (!own) return Error("No account yet: import replays first, or set your account in Settings.");
    account = own->id;
  }
  const std::string r(online::api_host_suffix());
  const std::string a = std::to_string(account);
  Run run{f};

  // 2. Profile.
  std::optional<Json> overall;
  const std::vector<ArchiveRequest> profile = archive_profile_plan(r, account);
  for (std::size_t i = 0; i < profile.size(); ++i) {
    run.progress("profile", i, kProfileRequests, "Your profile: " + profile[i].key);
    VT_TRY(ArchiveAnswer answer, run.fetch(profile[i]));
    if (profile[i].key == "overall") overall = answer.value();
  }

  // 3. The tanks to ask: the stored Wargaming list, else the overall answer's tanks.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> rows;  // id, battles, tier
  {
    std::lock_guard lock(f.db_lock);
    auto tanks = db::load_tanks(f.conn);
    // If the tank table cannot be read, every tier becomes 0, and the tier test below then plans a
    // moe request for each kept tank.
    const db::TanksMap tiers = tanks.ok() ? std::move(tanks).value() : db::TanksMap{};
    auto gathered = wg_tank_battles(f.conn);
    if (gathered.empty() && overall) {
      std::map<std::int64_t, std::int64_t> from_overall;
      online::collect_tank_battles(*overall, from_overall);
      gathered.assign(from_overall.begin(), from_overall.end());
    }
    for (const auto& [id, battles] : gathered) {
      auto t = tiers.find(id);
      rows.emplace_back(id, battles, t == tiers.end() ? 0 : t->second.tier);
    }
    online::sort_tanks_by_battles(rows);
  }
  std::vector<ArchiveRequest> tank_plan;
  std::vector<std::size_t> tank_of;  // position (from 1) of each request's tank
  std::size_t kept = 0;
  for (const auto& [id, battles, tier] : rows) {
    // Stopping at the first tank under the minimum relies on sort_tanks_by_battles having put the
    // most played first; in another order, later tanks with enough battles would be lost.
    if (battles < kArchiveMinTankBattles || kept == kArchiveMaxTanks) break;
    ++kept;
    const std::string t = std::to_string(id);
    tank_plan.push_back({"tank:" + t + ":sessions", "tank-sessions/" + r + "/" + a + "/" + t, {}});
    if (tier == 0 || tier >= 5) tank_plan.push_back({"tank:" + t + ":moe", "moe-progression/" + a + "/" + t, {}});
    tank_plan.push_back({"tank:" + t + ":maps", "map-stats/" + a, {{"days", "36500"}, {"tankId", t}}});
    // The resize fills the slots of the requests just added with this tank's position. A first
    // tank of tier 8 adds three requests and a second of tier 4 adds two, giving 1, 1, 1, 2, 2.
    tank_of.resize(tank_plan.size(), kept);
  }

  // 4. Tanks.
  for (std::size_t i = 0; i < tank_plan.size(); ++i) {
    run.progress("tanks", i, tank_plan.size(), fmt::format("Tanks: {} of {}", tank_of[i], kept));
    VT_TRY_STATUS(run.fetch(tank_plan[i]));
  }

  // 5. Battle logs, and from them 6. the route candidates: logged battles without a stored replay
  // of their own. Each page is read as it comes and only the ids that can become candidates are
  // kept (the pages themselves are stored), so memory does not grow with the pages.
  std::unordered_set<std::string> stored;
  {
    std::lock_guard lock(f.db_lock);
    VT_TRY_STATUS(f.conn.query_each("SELECT arena_id FROM battles", {}, [&](const db::Statement& st) {
      const db::Value v = st.row()[0];
      // Arena ids may be stored as text or as integers; both become decimal text so that they
      // compare equal to the ids read from the log.
      if (v.is_text()) stored.insert(v.as_text());
      if (v.is_int()) stored.insert(std::to_string(v.as_i64()));
      return true;
    }));
  }
  // In log order, each id once: those whose record says the service holds its replay, and all.
  // Which list is used is known after the last page: the marked ones when any record has a marker.
  bool markers = false;
  std::vector<std::string> marked, unmarked;
  std::unordered_set<std::string> in_marked, in_unmarked;
  std::uint64_t logged = 0;
  const auto consider = [&](const Json& item) {
    ++logged;
    const ReplayMarker marker = online::has_replay(item);
    // Set before the id checks, so a marker on a battle that is unusable or already stored still
    // switches the choice to the marked list.
    markers = markers || marker != ReplayMarker::None;
    const std::optional<std::string> arena = online::read_text_field(item, online::kArenaIdKeys);
    // The id enters the request path: only plain digits are asked.
    if (!arena || !usable_arena_id(*arena) || stored.contains(*arena)) return;
    // The insert stands last in the condition, so an id is noted as seen only when it is also
    // added to the list.
    if (marker == ReplayMarker::Yes && marked.size() < kArchiveMaxRoutes && in_marked.insert(*arena).second) {
      marked.push_back(*arena);
    }
    if (unmarked.size() < kArchiveMaxRoutes && in_unmarked.insert(*arena).second) unmarked.push_back(*arena);
  };
  const std::array<std::pair<const char*, std::string>, 2> sources = {
      std::pair<const char*, std::string>{"common", "common-battles/" + a},
      std::pair<const char*, std::string>{"advanced", "battles/" + a}};
  for (const auto& [name, path] : sources) {
    std::int64_t size = 100;
    for (std::int64_t page = 0; page < kArchiveMaxLogPages; ++page) {
      run.progress("battles", logged, 0, fmt::format("Battle log ({}): {} battles so far", name, logged));
      const std::string p = std::to_string(page);
      const std::string s = std::to_string(size);
      const auto wanted = static_cast<std::size_t>(size);
      VT_TRY(ArchiveAnswer answer, run.fetch({fmt::format("log:{}:{}:{}", name, s, p),
                                              path,
                                              {{"page", p}, {"pageSize", s}, {"days", "36500"}},
                                              wanted}));
      const std::optional<Json> value = answer.status == 200 ? answer.value(wanted) : std::nullopt;
      if (!value) break;
      const Json* items = online::find_item_list(*value);
      const std::size_t count = items ? items->size() : 0;
      // A short first page may mean that the service caps the page size. Asked for 100, it returns
      // 25 with a total of 300: the size becomes 25 and page 1 continues at battle 26. With a
      // total of 25 the size stays 100 and the check after the items ends this log.
      if (page == 0 && count > 0 && static_cast<std::int64_t>(count) < size) {
        const std::optional<std::int64_t> total = log_total(*value);
        // Without a total, only the counts 10, 20, 25 and 50 are taken for a cap; a first page of
        // 37 is treated as the whole log.
        if (total ? *total > static_cast<std::int64_t>(count)
                  : (count == 10 || count == 20 || count == 25 || count == 50)) {
          size = static_cast<std::int64_t>(count);
        }
      }
      if (items) {
        for (const Json& item : *items) consider(item);
      }
      // Compared with the size as lowered above, so a full page of 25 goes on to the next one and
      // a shorter page ends this source.
      if (count == 0 || static_cast<std::int64_t>(count) < size) break;
    }
  }
  // When markers were seen but no usable id had a Yes, the marked list is empty and no route is
  // asked.
  std::vector<std::string> candidates = markers ? std::move(marked) : std::move(unmarked);

  // 7. Routes: without markers at most eight tries unless one gave a route.
  std::size_t found = 0;
  // The condition is tested again before each try, so without markers one route found within the
  // first tries opens the rest of the list, while none found ends the phase at the limit.
  for (std::size_t i = 0; i < candidates.size() && (i < kArchiveRouteTriesWithoutMarkers || markers || found > 0);
       ++i) {
    run.progress("routes", i, candidates.size(),
                 fmt::format("Routes from {} replays: {} found", online::kTomatoName, found));
    VT_TRY(ArchiveAnswer answer,
           run.fetch({"replay:" + candidates[i], "battle-replay/" + a + "/" + candidates[i], {}}));
    if (answer.status != 200 || !answer.text) continue;
    // A route with fewer than 10 points is not counted. The count steers the loop and the progress
    // text; the parsed route itself is not kept here.
    if (auto route = online::read_route_answer(*answer.text); route && route->points.size() >= kMinRoutePoints) {
      ++found;
    }
  }

  // 8. Saving. An incomplete run imports what it has but leaves the summary setting as it was,
  // so that the account sync starts the download again.
  run.progress("saving", 0, 0, "Saving");
  // Held until the return, so no other holder of this lock can see the setting between the import
  // and its restoring.
  std::lock_guard lock(f.db_lock);
  // Read before the import so that an incomplete run can put the earlier value back. Where there
  // was none, the row is deleted instead of being left empty, so the setting reads as unset again.
  const std::optional<std::string> before = db::get_setting(f.conn, kSettingTomatoArchive);
  VT_TRY(Json summary, import_tomato_archive(f.conn, account));
  if (run.unanswered > 0) {
    if (before) {
      VT_TRY_STATUS(db::set_setting(f.conn, kSettingTomatoArchive, *before));
    } else {
      VT_TRY_STATUS(f.conn.execute("DELETE FROM settings WHERE key=?1", {kSettingTomatoArchive}));
    }
  }
  return TomatoDownload{std::move(summary), run.unanswered};
}

}  // namespace vantrel::career
