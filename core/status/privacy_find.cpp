// The search for a name in all local data: every text column of every table, the first JSON
// block of each replay directly inside the replays folder, and the data folder's ".log", ".txt"
// and ".json" files below 4 MiB.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/db/sql_name.h"
#include "core/online/hosts.h"
#include "core/platform/folders.h"
#include "core/replay/header.h"
#include "core/status/privacy.h"
#include "core/util/file.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::status {

namespace fs = std::filesystem;

namespace {

// These limits cut the samples shown with a hit, not its `rows` figure, which counts the matches
// in full.
constexpr std::size_t kBattleSamples = 5;
constexpr std::size_t kKeySamples = 10;
constexpr std::size_t kFileSamples = 20;
// Own files of this size or more are not read.
constexpr std::uintmax_t kOwnFileLimit = 4u << 20;

std::string tomato_text(std::string_view before) { return std::string(before) + std::string(online::kTomatoWebName); }

// The table alone decides the text, except in `battles`, where just `player_name` has a text of
// its own and the other columns get the closing one.
std::string meaning_of(std::string_view table, std::string_view column) {
  if (table == "cache") return "a cached result (clan data, page results)";
  if (table == "files") return "a replay file name or import error";
  if (table == "settings") return "a Vantrel setting (Setup / Settings, or career sync)";
  if (table == "battle_players") return "a player in one of your battles (from the replay)";
  if (table == "battles" && column == "player_name") return "the player who recorded this battle's replay";
  if (table == "remote_raw") return tomato_text("a cached answer from Wargaming or ");
  if (table == "ext_battles" || table == "tomato_archive") return tomato_text("a battle downloaded from ");
  return "stored here; what this column means isn't documented";
}

// The last component of a stored path, at "\" or "/".
std::string last_component(const std::string& path) {
  // Both separators are tried because a stored path may use either: "D:\replays/a.b" gives "a.b".
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Runs a sample query: a query that cannot be prepared gives none (the hit goes without them), a
// failure while it runs fails the search. `read` turns a row into a sample, or null to pass it over.
template <typename Read>
Result<std::optional<Json>> samples(db::Connection& conn, const std::string& sql, std::string_view name, Read read) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return std::optional<Json>();
  // Binds exactly one value, so the SQL passed in must use ?1 and no other parameter.
  VT_TRY_STATUS((*stmt)->bind({std::string(name)}));
  Json out = Json::array();
  while (true) {
    VT_TRY(bool more, (*stmt)->step());
    if (!more) break;
    Json sample = read(**stmt);
    // The LIMIT in the SQL has already been applied when a row is passed over here, so the list
    // can be shorter than the limit even though more rows match.
    if (!sample.is_null()) out.push_back(std::move(sample));
  }
  return std::optional<Json>(std::move(out));
}

// A column of a text or NULL; nothing when it holds another kind (the row is passed over).
std::optional<Json> text_or_null(const db::Statement& s, int i) {
  const int t = s.column_type(i);
  if (t == SQLITE_NULL) return Json(nullptr);
  if (t == SQLITE_TEXT) return Json(s.column_text(i));
  return std::nullopt;
}

// Reads the columns by position: arena id, ts, map, recorder, path. That is the order of
// `battle_columns` in `search_database`, and the two must change together.
Json battle_sample(const db::Statement& s) {
  const auto arena = text_or_null(s, 0);
  const auto map = text_or_null(s, 2);
  const auto recorded_by = text_or_null(s, 3);
  const auto path = text_or_null(s, 4);
  const int ts_type = s.column_type(1);
  if (!arena || !map || !recorded_by || !path || (ts_type != SQLITE_NULL && ts_type != SQLITE_INTEGER)) {
    return nullptr;
  }
  return {{"arena_id", *arena},
          {"ts", ts_type == SQLITE_NULL ? Json(nullptr) : Json(s.column_i64(1))},
          {"map", *map},
          {"recorded_by", *recorded_by},
          {"file", path->is_string() ? Json(last_component(path->get<std::string>())) : Json(nullptr)}};
}

// Gives the key alone, so the hit names the entry without repeating the value stored in it.
Json key_sample(const db::Statement& s) {
  if (s.column_type(0) != SQLITE_TEXT) return nullptr;
  return s.column_text(0);
}

Status search_database(db::Connection& conn, std::string_view name, Json& hits) {
  VT_TRY(std::vector<db::Row> tables,
         conn.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"));
  for (const db::Row& table_row : tables) {
    const std::string table = table_row.text(0);
    VT_TRY(std::vector<db::Row> columns, conn.query("SELECT name, type FROM pragma_table_info(?1)", {table}));
    for (const db::Row& column_row : columns) {
      const std::string column = column_row.text(0);
      const std::string type = to_lower_ascii(column_row.text(1));
      // A column declared without a type may hold text, so it is searched too; one declared as
      // INTEGER, for instance, is passed over.
      if (!type.empty() && type.find("text") == std::string::npos) continue;
      // instr takes the name literally, whereas LIKE would read "_" and "%" as wildcards and let
      // "a_b" match "axb". The column name cannot be bound as a parameter, so it goes into the SQL
      // quoted.
      const std::string contains = fmt::format("instr(lower({}), lower(?1)) > 0", db::quoted_sql_name(column));
      auto count =
          conn.query_row(fmt::format("SELECT count(*) FROM {} WHERE {}", db::quoted_sql_name(table), contains), {name});
      // A count that fails leaves out this one column and the search goes on.
      if (!count.ok() || !count->has_value()) continue;
      const std::int64_t rows = (**count)[0].as_i64();
      if (rows <= 0) continue;
      Json hit = {{"where", fmt::format("database: {}.{}", table, column)},
                  {"rows", static_cast<std::uint64_t>(rows)},
                  {"meaning", meaning_of(table, column)}};
      const std::string battle_columns = "SELECT b.arena_id, b.ts, b.map_display, b.player_name, f.path FROM ";
      if (table == "battles") {
        // The condition is written anew instead of using `contains`, because with two tables
        // joined the column needs its alias. The LEFT JOIN keeps battles that have no row in
        // `files`; their "file" is null.
        VT_TRY(auto examples,
               samples(conn,
                       fmt::format("{}battles b LEFT JOIN files f ON f.arena_id = b.arena_id WHERE instr(lower(b.{}), "
                                   "lower(?1)) > 0 ORDER BY b.ts LIMIT {}",
                                   battle_columns, db::quoted_sql_name(column), kBattleSamples),
                       name, battle_sample));
        // The key is missing when the query could not be prepared, and an empty list when it ran
        // but gave no usable row.
        if (examples) hit["examples"] = std::move(*examples);
      } else if (table == "battle_players") {
        // The inner join drops players whose battle is not in `battles`, so a hit can have a
        // positive `rows` and fewer examples, or none. A battle with two matching players can
        // appear twice.
        VT_TRY(auto examples,
               samples(conn,
                       fmt::format("{}battle_players p JOIN battles b ON b.arena_id = p.arena_id LEFT JOIN files f ON "
                                   "f.arena_id = b.arena_id WHERE instr(lower(p.{}), lower(?1)) > 0 ORDER BY b.ts "
                                   "LIMIT {}",
                                   battle_columns, db::quoted_sql_name(column), kBattleSamples),
                       name, battle_sample));
        if (examples) hit["examples"] = std::move(*examples);
      } else if (table == "settings" || table == "cache" || table == "remote_raw") {
        VT_TRY(auto keys, samples(conn,
                                  fmt::format("SELECT key FROM {} WHERE {} LIMIT {}", db::quoted_sql_name(table),
                                              contains, kKeySamples),
                                  name, key_sample));
        if (keys) hit["keys"] = std::move(*keys);
      }
      hits.push_back(std::move(hit));
    }
  }
  return Status();
}

// Lower case for the file steps; ASCII text (the usual case) needs no conversion.
bool contains_lower(std::string_view text, const std::string& lower_name) {
  // `lower_name` must have gone through the same `to_lower_unicode`, or a match could be missed.
  return to_lower_unicode(text).find(lower_name) != std::string::npos;
}

Json search_replays(const fs::path& folder, const std::string& lower_name) {
  std::uint64_t checked = 0, matches = 0;
  Json examples = Json::array();
  for (const fs::path& path : platform::list_replays(folder)) {
    // Counted before the file is read, so replays whose header cannot be read are part of the
    // number checked.
    ++checked;
    const auto block = replay::read_replay_header_block(path);
    if (!block || !is_valid_utf8(*block) || !contains_lower(*block, lower_name)) continue;
    ++matches;
    // Matches beyond the limit are still counted but no longer parsed: 25 matching replays give
    // `rows` 25 and 20 examples.
    if (examples.size() >= kFileSamples) continue;
    auto header = parse_json(*block, "the replay header");
    // The match was made on the raw text, so a header that does not parse still counts; its
    // example has an empty recorder and a null date.
    const Json parsed = header.ok() ? std::move(header).value() : Json(nullptr);
    std::string recorded_by;
    Json date = nullptr;
    if (parsed.is_object()) {
      if (auto it = parsed.find("playerName"); it != parsed.end() && it->is_string())
        recorded_by = it->get<std::string>();
      if (auto it = parsed.find("dateTime"); it != parsed.end()) date = *it;
    }
    const bool own = contains_lower(recorded_by, lower_name);
    examples.push_back({{"file", path.filename().string()},
                        {"recorded_by", recorded_by},
                        {"date", std::move(date)},
                        {"as", own ? "the player who recorded it" : "another player in that battle"}});
  }
  // This hit is returned even with 0 matches, because its text tells how many replays were
  // checked. A filled hit list therefore does not mean the name was found.
  return {{"where", "replays folder (headers)"},
          {"rows", matches},
          {"meaning", fmt::format("{} replay files checked", checked)},
          {"examples", std::move(examples)}};
}

bool searched_extension(const fs::path& path) {
  // The name is lowered first so that "GAME.LOG" is searched like "game.log".
  const fs::path lower(to_lower_ascii(path.filename().string()));
  return platform::has_extension(lower, "log") || platform::has_extension(lower, "txt") ||
         platform::has_extension(lower, "json");
}

// The data folder's own files, last folder found first. Links are neither entered nor read, so
// the walk never loops and never leaves the data folder.
std::optional<Json> search_own_files(const fs::path& root, const std::string& lower_name) {
  std::uint64_t matches = 0;
  Json examples = Json::array();
  std::vector<fs::path> folders = {root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    // An error on opening or advancing sets `ec` and ends this folder; the walk goes on with the
    // folders still waiting.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // symlink_status describes the link itself. The plain status would describe its target, and
      // a link to a folder would then be entered like a real one.
      const fs::file_status st = it->symlink_status(sec);
      if (!sec && fs::is_symlink(st)) continue;
      if (!sec && fs::is_directory(st)) {
        folders.push_back(it->path());
        continue;
      }
      if (!searched_extension(it->path())) continue;
      std::error_code zec;
      const std::uintmax_t size = it->file_size(zec);
      if (zec || size >= kOwnFileLimit) continue;
      // The size was checked just before, but a log can grow in between, so the read gets a limit
      // as well: 4194303 bytes, the largest size that passes the check.
      auto text = read_whole_file(it->path(), kOwnFileLimit - 1);
      if (!text.ok() || !is_valid_utf8(*text) || !contains_lower(*text, lower_name)) continue;
      ++matches;
      // The path is given relative to the data folder, which keeps the folder's own location out
      // of the result.
      if (examples.size() < kFileSamples) examples.push_back(it->path().lexically_relative(root).string());
    }
  }
  if (matches == 0) return std::nullopt;
  return Json{{"where", "Vantrel's own files"},
              {"rows", matches},
              {"meaning", "recorder inbox / logs"},
              {"examples", std::move(examples)}};
}

}  // namespace

Result<Json> search_personal_data(db::Connection& conn, std::string_view name,
                                  const std::optional<fs::path>& replays_dir, const fs::path& data_dir) {
  const std::string_view trimmed = trim_unicode_space(name);
  // Characters are counted after trimming, not bytes, so " ab " is refused and a three-letter
  // Cyrillic name is accepted.
  if (count_chars(trimmed) < 3) return Error("Type at least 3 characters.");
  const std::string lower_name = to_lower_unicode(trimmed);

  Json hits = Json::array();
  // The database gets the name trimmed but not lowered, since its SQL applies lower() to both
  // sides. SQLite's built-in lower() changes ASCII letters alone, so a name lowered beforehand
  // would no longer equal a stored text with a capital such as "Ä".
  VT_TRY_STATUS(search_database(conn, trimmed, hits));
  if (replays_dir) hits.push_back(search_replays(*replays_dir, lower_name));
  if (!data_dir.empty()) {
    if (auto own = search_own_files(data_dir, lower_name)) hits.push_back(std::move(*own));
  }

  bool found = false;
  // Decided by `rows` and not by the number of hits, because the replay hit is present even
  // without a match. Each kind of hit must therefore carry a `rows` number.
  for (const Json& hit : hits) found = found || hit["rows"].get<std::uint64_t>() > 0;
  Json out = Json::object();
  out["found"] = found;
  out["hits"] = std::move(hits);
  out["name"] = std::string(trimmed);
  out["note"] = found ? std::string("These are all the places in Vantrel's own data where this name appears.")
                      : tomato_text(
                            "This name is not in Vantrel's database, your replay headers or Vantrel's own "
                            "files. If you saw it in Vantrel, it came from a live answer (Wargaming or ") +
                            ") that wasn't stored, or from the WebView storage (checked separately on the page); its "
                            "origin is unknown.";
  return out;
}

}  // namespace vantrel::status
