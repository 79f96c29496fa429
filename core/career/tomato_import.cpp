#include "core/career/tomato_import.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/career/store.h"
#include "core/db/schema.h"
#include "core/db/settings.h"
#include "core/online/tomato_readers.h"
#include "core/util/parallel.h"
#include "core/util/text.h"

namespace vantrel::career {

namespace {

using online::find_field;
using online::read_int_field;
using online::read_text_field;
using online::value_to_int;

// Archive key -> career store key of the whole answers copied, in this order.
constexpr std::pair<std::string_view, std::string_view> kDatasets[] = {
    {"overall", "tomato:overall"}, {"recents", "tomato:recents"}, {"sessions", "tomato:sessions"},
    {"tracker", "tomato:tracker"}, {"maps", "tomato:maps"},
};

// Route thinning: about this many points are kept.
constexpr std::size_t kRoutePoints = 300;
constexpr std::size_t kMinRoutePoints = 10;

std::optional<bool> win_flag(const Json& item) {
  const Json* v = find_field(item, online::kWinFlagKeys);
  if (!v) return std::nullopt;
  if (value_to_int(*v) == 1) return true;
  if (v->is_string()) {
    const std::string& t = v->get_ref<const std::string&>();
    return iequals_ascii(t, "victory") || iequals_ascii(t, "win") || iequals_ascii(t, "won");
  }
  return false;
}

std::optional<std::int64_t> item_survived(const Json& item) {
  if (const Json* v = find_field(item, online::kSurvivedKeys)) return value_to_int(*v) == 1 ? 1 : 0;
  auto deaths = read_int_field(item, online::kDeathsKeys);
  if (!deaths) return std::nullopt;
  return *deaths == 0 ? 1 : 0;
}

std::optional<std::int64_t> item_assist(const Json& item) {
  if (auto a = read_int_field(item, online::kAssistKeys)) return a;
  auto radio = read_int_field(item, online::kRadioAssistKeys);
  if (!radio) return std::nullopt;
  const std::int64_t track = read_int_field(item, online::kTrackAssistKeys).value_or(0);
  // Saturate: the two parts come from outside.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(*radio, track, &sum))
    sum = track > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// (key, value) pairs of the archive rows of status 200 whose key matches the pattern; rows
// whose key or value is no text are left out.
Result<std::vector<std::pair<std::string, std::string>>> archive_rows(db::Connection& conn, std::string_view sql) {
  std::vector<std::pair<std::string, std::string>> out;
  VT_TRY_STATUS(conn.query_each(sql, {}, [&](const db::Statement& st) {
    if (st.column_type(0) == SQLITE_TEXT && st.column_type(1) == SQLITE_TEXT)
      out.emplace_back(st.column_text(0), st.column_text(1));
    return true;
  }));
  return out;
}

std::optional<Json> parse_answer(std::string_view text) {
  auto parsed = parse_json(text, "Tomato answer");
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::string points_text(const std::vector<online::RoutePoint>& points) {
  const std::size_t n = points.size();
  const std::size_t step = std::max<std::size_t>(1, n / kRoutePoints);
  Json out = Json::array();
  for (std::size_t i = 0; i < n; i += step) out.push_back(Json::array({points[i].x, points[i].z}));
  return to_compact(out);
}

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// One log item as an ext_battles row, its `raw` text kept in the page's buffer.
struct LogRow {
  std::string arena;
  std::int64_t ts = 0;
  std::optional<std::int64_t> tank, bonus_type, damage, assist, blocked, spotted, kills, xp, survived, life_time,
      platoon;
  std::optional<std::string> map;
  std::string result;
  std::size_t raw_begin = 0, raw_size = 0;
};

// The rows of one log page in the order of its items; few allocations, since all pages' rows
// are held until the import's end.
struct PageRows {
  const char* source = "tomato";
  std::vector<LogRow> rows;
  std::string raw;  // the compact texts of the rows' items, one after another
};

PageRows read_log_page(const std::string& key, const std::string& value) {
  PageRows out;
  auto answer = parse_answer(value);
  if (!answer) return out;
  const Json* items = online::find_item_list(*answer);
  if (!items) return out;
  out.source = starts_with(key, "log:advanced") ? "tomato-advanced" : "tomato";
  out.rows.reserve(items->size());
  for (const Json& item : *items) {
    auto arena = read_text_field(item, online::kArenaIdKeys);
    if (!arena) continue;
    auto ts = online::read_time_field(item);
    if (!ts) continue;
    auto tank = read_int_field(item, online::kTankIdKeys);
    auto map = read_text_field(item, online::kMapKeys);
    if (!tank && !map) continue;
    auto result = tomato_item_result(item);
    if (!result) continue;
    const std::string raw = to_compact(item);
    LogRow& row = out.rows.emplace_back();
    row.arena = std::move(*arena);
    row.ts = *ts;
    row.tank = tank;
    row.map = std::move(map);
    row.bonus_type = tomato_item_bonus_type(item);
    row.result = std::move(*result);
    row.damage = read_int_field(item, online::kDamageKeys);
    row.assist = item_assist(item);
    row.blocked = read_int_field(item, online::kBlockedKeys);
    row.spotted = read_int_field(item, online::kSpottedKeys);
    row.kills = read_int_field(item, online::kKillsKeys);
    row.xp = read_int_field(item, online::kXpKeys);
    row.survived = item_survived(item);
    row.life_time = read_int_field(item, online::kLifeTimeKeys);
    row.platoon = read_int_field(item, online::kPlatoonKeys);
    row.raw_begin = out.raw.size();
    row.raw_size = raw.size();
    out.raw += raw;
  }
  out.rows.shrink_to_fit();
  out.raw.shrink_to_fit();
  return out;
}

// What one replay answer gives ext_paths: the arena id of its key, the map and time the answer
// names (used when the battle is not among ext_battles) and the thinned points; `keep` is false
// when the answer holds no route.
struct RouteRow {
  bool keep = false;
  std::string arena;
  std::optional<std::string> map;
  std::optional<std::int64_t> ts;
  std::string points;
};

RouteRow read_route(const std::string& key, const std::string& value) {
  RouteRow out;
  auto answer = online::read_route_answer(value);
  if (!answer || answer->points.size() < kMinRoutePoints) return out;
  out.keep = true;
  const auto at = key.find("replay:");
  if (at != std::string::npos) out.arena = key.substr(at + 7);
  out.map = std::move(answer->map);
  out.ts = answer->ts;
  out.points = points_text(answer->points);
  return out;
}

// Runs fn(0) .. fn(n - 1) on worker threads, each index once, in about that order; wait(i) blocks
// until fn(i) has returned. When no thread can be started, wait(i) runs the indexes up to i
// itself. The destructor stops the workers (indexes not begun are left out) and joins them.
class OrderedWork {
 public:
  OrderedWork(std::size_t n, std::function<void(std::size_t)> fn) : n_(n), fn_(std::move(fn)), state_(n, 0) {
    const unsigned cores = usable_cpus();
    const std::size_t threads = std::min<std::size_t>({n, cores, kMaxWorkers});
    for (std::size_t t = 0; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;  // the workers started so far do the work
      }
    }
  }
  ~OrderedWork() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // False when fn(i) threw (it ran out of memory).
  bool wait(std::size_t i) {
    if (threads_.empty()) {
      while (next_ <= i) do_one(next_++);
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return state_[i] != 0; });
    return state_[i] == 1;
  }

 private:
  static constexpr std::size_t kMaxWorkers = 6;

  void run() {
    for (;;) {
      const std::size_t i = next_.fetch_add(1);
      if (i >= n_ || stop_) return;
      do_one(i);
    }
  }
  void do_one(std::size_t i) {
    char state = 1;
    try {
      fn_(i);
    } catch (...) {
      state = 2;
    }
    {
      std::lock_guard lock(mu_);
      state_[i] = state;
    }
    cv_.notify_all();
  }

  const std::size_t n_;
  const std::function<void(std::size_t)> fn_;
  std::vector<char> state_;  // 0 not done, 1 done, 2 failed; under mu_
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

std::optional<std::string> tomato_item_result(const Json& item) {
  if (const Json* draw = find_field(item, online::kDrawFlagKeys); draw && value_to_int(*draw) == 1) return "draw";
  const auto flag = win_flag(item);
  if (auto text = read_text_field(item, online::kResultKeys)) {
    const std::string t = to_lower_ascii(*text);
    if (t == "draw") return "draw";
    if (flag == true) return "win";
    if (starts_with(t, "win") || t == "victory" || t == "won") return "win";
    return "loss";
  }
  if (!flag) return std::nullopt;
  return *flag ? "win" : "loss";
}

std::optional<std::int64_t> tomato_item_bonus_type(const Json& item) {
  const Json* v = find_field(item, online::kBonusTypeKeys);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  if (v->is_number_integer()) return value_to_int(*v);
  if (!v->is_string()) return std::nullopt;
  const std::string& text = v->get_ref<const std::string&>();
  const std::string lower = to_lower_ascii(text);
  if (lower.find("random") != std::string::npos || lower.find("standard") != std::string::npos ||
      lower == "domination" || lower == "assault" || lower == "ctf")
    return 1;
  return parse_whole_number(text);
}

void sort_log_pages(std::vector<std::pair<std::string, std::string>>& pages) {
  std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) {
    const bool a_other = !starts_with(a.first, "log:common");
    const bool b_other = !starts_with(b.first, "log:common");
    if (a_other != b_other) return !a_other;
    return a.first < b.first;
  });
}

Result<Json> import_tomato_archive(db::Connection& conn, std::int64_t account_id) {
  VT_TRY_STATUS(conn.exec_batch(db::kArchiveTablesSql));

  // The whole answers go to the career store first; they stay whatever happens later.
  bool career_tables = false;
  for (const auto& [archive_key, remote_key] : kDatasets) {
    auto row = conn.query_row("SELECT value FROM tomato_archive WHERE key=?1 AND status=200", {archive_key});
    if (!row.ok() || !*row) continue;
    auto text = (**row).opt_text(0);
    if (!text) continue;
    auto answer = parse_answer(*text);
    if (!answer) continue;
    if (!career_tables) {
      VT_TRY_STATUS(ensure_career_tables(conn));
      career_tables = true;
    }
    const Json* data = answer->is_object() ? &*answer : nullptr;
    if (data) {
      auto it = answer->find("data");
      data = it != answer->end() ? &*it : nullptr;
    }
    VT_TRY_STATUS(remote_raw_put(conn, remote_key, data ? *data : *answer));
  }

  std::unordered_set<std::string> own;
  VT_TRY_STATUS(conn.query_each("SELECT arena_id FROM battles", {}, [&](const db::Statement& st) {
    if (st.column_type(0) == SQLITE_TEXT) own.insert(st.column_text(0));
    return true;
  }));

  VT_TRY(auto pages, archive_rows(conn, "SELECT key, value FROM tomato_archive WHERE key LIKE 'log:%' AND status=200"));
  sort_log_pages(pages);

  std::unordered_set<std::string> counted;  // arena ids of other battles, each counted once
  std::int64_t routes = 0;
  {
    VT_TRY(auto tx, db::Transaction::begin(conn));

    // Pages and routes are read on worker threads while this thread reads the routes' rows and
    // then writes both in order. The rows are freed at the end: freeing them here, while the
    // workers allocate, makes the two contend for the allocator.
    std::vector<PageRows> page_rows(pages.size());
    OrderedWork page_work(pages.size(), [&](std::size_t i) {
      page_rows[i] = read_log_page(pages[i].first, pages[i].second);
      std::string().swap(pages[i].second);
    });
    VT_TRY(auto replays,
           archive_rows(conn, "SELECT key, value FROM tomato_archive WHERE key LIKE 'replay:%' AND status=200"));
    std::vector<RouteRow> route_rows(replays.size());
    OrderedWork route_work(replays.size(), [&](std::size_t r) {
      route_rows[r] = read_route(replays[r].first, replays[r].second);
      std::string().swap(replays[r].second);
    });

    db::Params params(18);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (!page_work.wait(i)) return make_error("Tomato archive: a log page could not be read");
      const PageRows& page = page_rows[i];
      for (const LogRow& row : page.rows) {
        params[0] = row.arena;
        params[1] = account_id;
        params[2] = row.ts;
        params[3] = row.tank;
        params[4] = row.map;
        params[5] = row.bonus_type;
        params[6] = row.result;
        params[7] = row.damage;
        params[8] = row.assist;
        params[9] = row.blocked;
        params[10] = row.spotted;
        params[11] = row.kills;
        params[12] = row.xp;
        params[13] = row.survived;
        params[14] = row.life_time;
        params[15] = row.platoon;
        params[16] = page.source;
        params[17] = std::string_view(page.raw).substr(row.raw_begin, row.raw_size);
        VT_TRY_STATUS(
            conn.execute_cached("INSERT OR REPLACE INTO ext_battles VALUES "
                                "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)",
                                params));
        if (!own.contains(row.arena)) counted.insert(row.arena);
      }
    }

    for (std::size_t r = 0; r < replays.size(); ++r) {
      if (!route_work.wait(r)) return make_error("Tomato archive: a route could not be read");
      RouteRow& route = route_rows[r];
      if (!route.keep) continue;
      db::Value map, ts, result;
      VT_TRY(auto battle, conn.query_row("SELECT map, ts, result FROM ext_battles WHERE arena_id=?1", {route.arena}));
      if (battle) {
        map = (*battle)[0];
        ts = (*battle)[1];
        result = (*battle)[2];
      } else {
        map = std::move(route.map);
        ts = route.ts;
      }
      VT_TRY_STATUS(conn.execute_cached("INSERT OR REPLACE INTO ext_paths VALUES (?1,?2,?3,?4,?5)",
                                        {route.arena, map, ts, result, std::move(route.points)}));
      ++routes;
    }
    VT_TRY_STATUS(tx.commit());
  }

  VT_TRY(auto datasets, conn.query_row("SELECT count(*) FROM tomato_archive WHERE status=200"));
  Json summary{{"battles", static_cast<std::int64_t>(counted.size())},
               {"datasets", datasets ? datasets->i64(0) : 0},
               {"routes", routes},
               {"ts", unix_now()}};
  VT_TRY_STATUS(db::set_setting(conn, kSettingTomatoArchive, to_compact(summary)));
  return summary;
}

}  // namespace vantrel::career
