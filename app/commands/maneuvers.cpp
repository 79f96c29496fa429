// The Maneuvers commands: the team review `maneuvers` {filter, session, kind, team} (cached),
// `maneuvers_classify` (cached, no arguments), `maneuvers_override`
// {arenaId, maneuvers, note} and `maneuvers_tier` {season, tier}, and `maneuvers_export_pack`
// {kind}, `maneuvers_commander` {filter, kind} (cached) and `maneuvers_save_teams` {cfg}. The two
// that correct or tier empty the view cache after a successful write only; `maneuvers_tier`
// holds the main connection's lock from reading the setting to building its reply (main
// connection first, cache second), `maneuvers_override` releases it before it takes the cache's.
// The export holds the main connection's lock from reading the battles to closing the pack.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/args.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/db/settings.h"
#include "core/import/import.h"
#include "core/maneuvers/classify.h"
#include "core/maneuvers/commander.h"
#include "core/maneuvers/corrections.h"
#include "core/maneuvers/pack_export.h"
#include "core/maneuvers/review.h"
#include "core/maneuvers/teams.h"
#include "core/maneuvers/verdict.h"
#include "core/platform/folders.h"

namespace vantrel::app {
namespace {

// Serves reads of Maneuvers data through the view cache and does its writes and the export on the
// main connection. A cached read turns its arguments into a JSON array as key, or the fixed key
// "null" when it has none, and passes a builder that receives the connection to use. Storing an
// override or a tier changes data behind those cached answers, so both handlers empty the cache
// once the write has succeeded.
CommandResult maneuvers_classify(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::int64_t now = call.app().clock().unix_now();
  VT_TRY(JsonText page, cached_page(*state, call.name(), "null", [now](db::Connection& conn) {
           return maneuvers::maneuvers_classify_rows(conn, now);
         }));
  return CommandValue(std::move(page));
}

// Verdict and note are both optional and go to store_override as they came, so an absent one stays
// distinct from false or an empty text.
CommandResult maneuvers_override(Call& call) {
  VT_TRY(std::string arena_id, call.args().text("arenaId"));
  VT_TRY(std::optional<bool> verdict, call.args().optional<bool>("maneuvers", Args::read_bool));
  VT_TRY(std::optional<std::string> note, call.args().opt_text("note"));
  VT_TRY(AppState * state, call.state());
  // Lives outside the block so that the result of the write can be checked after the lock is
  // released.
  Status stored;
  {
    std::lock_guard lock(state->main_db.lock);
    if (!state->main_db.conn) return Error("the database is not open");
    stored = maneuvers::store_override(*state->main_db.conn, arena_id, verdict, note);
  }
  if (!stored.ok()) return Error(stored.error().message());
  reset_view_cache(*state);
  return CommandValue(Json(nullptr));
}

// Serves as both setter and getter: without a tier nothing is written and the cache is left alone,
// and the reply gives the season's stored tier either way.
CommandResult maneuvers_tier(Call& call) {
  VT_TRY(std::optional<std::string> season, call.args().opt_text("season"));
  VT_TRY(std::optional<std::int64_t> tier, call.args().opt_i64("tier"));
  VT_TRY(AppState * state, call.state());
  // The clock picks a season only when the caller named none; the second check catches a time for
  // which no season is known.
  if (!season) season = maneuvers::current_maneuvers_season(call.app().clock().unix_now());
  if (!season) return Error("No Maneuvers season known.");
  // One lock spans the write and the read back, so no other holder of this connection can change
  // the tier between them.
  std::lock_guard lock(state->main_db.lock);
  if (!state->main_db.conn) return Error("the database is not open");
  db::Connection& conn = *state->main_db.conn;
  if (tier) {
    if (Status stored = maneuvers::store_season_tier(conn, *season, *tier); !stored.ok()) {
      return Error(stored.error().message());
    }
    reset_view_cache(*state);
  }
  // The tier is read from the database even after a write, so the reply shows what is stored and
  // not what was sent.
  auto now_tier = maneuvers::season_tier(conn, *season);
  if (!now_tier.ok()) return Error(now_tier.error().message());
  // The first star opens the result, the second the optional inside it; a season without a tier
  // answers null.
  return CommandValue(Json{{"season", *season}, {"tier", *now_tier ? Json(**now_tier) : Json(nullptr)}});
}

CommandResult maneuvers_commander(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::optional<std::string> kind, call.args().opt_text("kind"));
  VT_TRY(AppState * state, call.state());
  std::string key = "[";
  db::write_filter_json(key, filter);
  key += ',';
  // A given kind is written with quotes and an absent one as bare null, so even a kind with the
  // text "null" gets a key of its own.
  key += kind ? to_compact(Json(*kind)) : std::string("null");
  key += ']';
  VT_TRY(JsonText page, cached_page(*state, call.name(), key, [&](db::Connection& conn) {
           return maneuvers::maneuvers_commander_report(conn, filter, kind);
         }));
  return CommandValue(std::move(page));
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

CommandResult maneuvers_review(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::optional<std::string> session, call.args().opt_text("session"));
  VT_TRY(std::optional<std::string> kind, call.args().opt_text("kind"));
  VT_TRY(std::optional<std::string> team, call.args().opt_text("team"));
  VT_TRY(AppState * state, call.state());
  std::string key = "[";
  db::write_filter_json(key, filter);
  // Each text keeps its place in the key, with null where it is absent. Kind "a" alone gives
  // [filter,null,"a",null] and team "a" alone gives [filter,null,null,"a"]; leaving out the nulls
  // would make the two equal.
  for (const auto* text : {&session, &kind, &team}) {
    key += ',';
    key += to_compact(optional_text_json(*text));
  }
  key += ']';
  VT_TRY(JsonText page, cached_page_text(*state, call.name(), key, [&](db::Connection& conn) {
           return maneuvers::maneuvers_team_review_text(conn, filter, session, kind, team);
         }));
  return CommandValue(std::move(page));
}

// Stores the configuration whole, as compact JSON text under one setting. Nothing is merged with
// the earlier value here, so the caller must send the complete configuration.
CommandResult maneuvers_save_teams(Call& call) {
  VT_TRY(Json cfg, call.args().any("cfg"));
  VT_TRY(AppState * state, call.state());
  std::lock_guard lock(state->main_db.lock);
  if (!state->main_db.conn) return Error("the database is not open");
  if (Status stored = db::set_setting(*state->main_db.conn, maneuvers::kTeamsSetting, to_compact(cfg)); !stored.ok()) {
    return Error(stored.error().message());
  }
  return CommandValue(Json(nullptr));
}

CommandResult maneuvers_export_pack(Call& call) {
  VT_TRY(std::optional<std::string> kind, call.args().opt_text("kind"));
  VT_TRY(AppState * state, call.state());
  const std::int64_t now = call.app().clock().unix_now();
  std::lock_guard lock(state->main_db.lock);
  if (!state->main_db.conn) return Error("the database is not open");
  db::Connection& conn = *state->main_db.conn;
  // The selection returns the kind along with the battles. The export and the reply use that kind,
  // since the one in the arguments may be absent.
  auto chosen = maneuvers::select_pack_battles(conn, kind);
  if (!chosen.ok()) return Error(chosen.error().message());
  std::filesystem::path folder;
  // The Downloads folder is looked up only when there are battles to write. An empty selection
  // goes on with an empty folder path, so a failed lookup cannot turn it into an error.
  if (!chosen->arena_ids.empty()) {
    auto downloads = platform::downloads_dir();
    if (!downloads.ok()) return Error(downloads.error().message());
    folder = *downloads;
  }
  auto written = maneuvers::export_maneuvers_pack(conn, chosen->arena_ids, folder, chosen->kind, now);
  if (!written.ok()) return Error(written.error().message());
  std::error_code ec;
  // The error_code overload does not throw on a file error: if the size cannot be read, the reply
  // gives 0 bytes and still reports the finished pack.
  const auto size = std::filesystem::file_size(written->path, ec);
  return CommandValue(Json{{"battles", written->battles},
                           {"bytes", ec ? 0 : static_cast<std::int64_t>(size)},
                           {"kind", chosen->kind},
                           {"path", import::path_text(written->path)}});
}

}  // namespace

// The cached handlers pass call.name() to the cache beside their key, which keeps commands with
// equal key texts apart.
void register_maneuvers_commands(CommandTable& table) {
  table.set("maneuvers", maneuvers_review);
  table.set("maneuvers_classify", maneuvers_classify);
  table.set("maneuvers_override", maneuvers_override);
  table.set("maneuvers_tier", maneuvers_tier);
  table.set("maneuvers_export_pack", maneuvers_export_pack);
  table.set("maneuvers_commander", maneuvers_commander);
  table.set("maneuvers_save_teams", maneuvers_save_teams);
}

}  // namespace vantrel::app
