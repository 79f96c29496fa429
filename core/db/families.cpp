#include "core/db/families.h"

#include <fmt/format.h>
#include <array>
#include <utility>
#include <vector>

#include "core/db/bonus_types.h"
#include "core/db/difficulties.h"
#include "core/db/tracks.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::db {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_event_battle(std::int64_t bonus_type) {
  return bonus_type == 9 || bonus_type == 26 || bonus_type == 33 || bonus_type_name(bonus_type).name == "Other";
}

// Tokens of map and gameplay names, in the order they are tried.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kModeTokens{{
    {"babylon", "Babylon"},
    {"tower", "Babylon"},
    {"halloween", "Halloween event"},
    {"hw", "Halloween event"},
    {"last_stand", "Last Stand"},
    {"white_tiger", "Waffenträger"},
    {"wt", "Waffenträger"},
    {"maneuvers", "Maneuvers"},
    {"manoeuvres", "Maneuvers"},
    {"comp7", "Onslaught"},
    {"battle_royale", "Steel Hunter"},
}};

// Parts of a lower-cased candidate that name a family, in the order they are looked for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kFamilyParts{{
    {"babylon", "Babylon"},
    {"last stand", "Last Stand"},
    {"waffentr", "Waffenträger"},
    {"white tiger", "Waffenträger"},
    {"arcade", "Arcade Cabinet"},
    {"halloween", "Halloween"},
    {"steel hunter", "Steel Hunter"},
    {"onslaught", "Onslaught"},
    {"mirny", "Mirny-13"},
    {"frontline", "Frontline"},
}};

// The name an event battle goes by before it is normalised into a family.
std::string event_candidate(const FamilyInput& b) {
  if (!is_blank(b.event)) return std::string(b.event);
  const std::string gameplay = to_lower_ascii(b.gameplay);
  const std::string map = to_lower_ascii(b.map_name);
  if (contains(map, "_br_") || contains(map, "babylon")) return "Babylon";
  for (const auto& [token, candidate] : kModeTokens) {
    if (has_mode_token(gameplay, token) || has_mode_token(map, token)) return std::string(candidate);
  }
  if (contains(to_lower_ascii(b.map_display), "siegfried") || contains(gameplay, "pve") || contains(map, "pve")) {
    return "Last Stand";
  }
  if (!b.map_display.empty()) return "Event: " + std::string(b.map_display);
  if (!b.gameplay.empty()) return "Event: " + std::string(b.gameplay);
  return "Event";
}

std::string event_family(const FamilyInput& b) {
  const std::string candidate = event_candidate(b);
  const std::string lower = to_lower_unicode(candidate);
  for (const auto& [part, family] : kFamilyParts) {
    if (contains(lower, part)) return std::string(family);
  }
  if (candidate.starts_with("Event") || candidate.starts_with("Fun event")) return "Other events";
  const std::string_view before_colon = std::string_view(candidate).substr(0, candidate.find(':'));
  const std::string_view name = trim_unicode_space(before_colon);
  return name.empty() ? std::string("Other events") : std::string(name);
}

struct Unclassified {
  std::string arena_id;
  ClassifiedBattle battle;
};

constexpr std::string_view kUnclassifiedSql =
    "SELECT arena_id, bonus_type, IFNULL(event,''), IFNULL(map_name,''), IFNULL(map_display,''), "
    "IFNULL(gameplay,''), rowid, difficulty_read FROM battles INDEXED BY battles_family WHERE family IS "
    "NULL";

// The unclassified battles with their families (by the family index: the planner statistics of a
// classified table make NULL look as common as any family). Rows that do not read (an arena id that is not
// text, a bonus type that is not an integer) stay unclassified; a failing step ends the list.
Result<std::vector<Unclassified>> unclassified_battles(Connection& conn) {
  std::vector<Unclassified> out;
  VT_TRY(Statement * st, conn.cached(kUnclassifiedSql));
  VT_TRY_STATUS(st->bind({}));
  for (;;) {
    auto more = st->step();
    if (!more.ok() || !*more) break;
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_INTEGER) continue;
    const std::string event = st->column_text(2), map = st->column_text(3), display = st->column_text(4),
                      gameplay = st->column_text(5);
    const std::int64_t bonus_type = st->column_i64(1);
    out.push_back({st->column_text(0),
                   {st->column_i64(6), mode_family({bonus_type, event, map, display, gameplay}), bonus_type,
                    st->column_type(7) == SQLITE_NULL ? std::nullopt : std::optional(st->column_text(7))}});
  }
  st->reset();
  return out;
}

}  // namespace

std::string mode_family(const FamilyInput& battle) {
  const std::int64_t bt = battle.bonus_type;
  if (is_event_battle(bt)) return event_family(battle);
  if ((bt == 20 || bt == 21) && battle.event.starts_with("Maneuvers")) return "Maneuvers";
  if (bt == 29 || bt == 30) return "Steel Hunter";
  if (bt == 43 || bt == 49) return "Onslaught";
  return std::string(bonus_type_name(bt).name);
}

bool has_mode_token(std::string_view text, std::string_view token) {
  if (text.empty()) return false;
  if (text == token) return true;
  if (text.starts_with(token) && text.size() > token.size()) {
    const char next = text[token.size()];
    if (next == '_' || next == '1' || next == '2') return true;
  }
  for (auto at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1)) {
    if (text.substr(at + 1).starts_with(token)) return true;
  }
  return false;
}

Status ensure_classification_indexes(Connection& conn) {
  // Whole-table indexes only: a partial index that holds no row gets no planner statistics, and
  // the statistics would then be gathered again at every open.
  return conn.exec_batch(fmt::format(
      // A variant's battles, and those of them without a difficulty.
      "CREATE INDEX IF NOT EXISTS battles_variant ON battles(family, bonus_type, difficulty, difficulty_est);"
      // The estimation's grouping rows, in grouping order.
      "CREATE INDEX IF NOT EXISTS battles_variant_reads ON battles(({}), family, bonus_type, difficulty_read);"
      // The battles that show another difficulty than their own reading, with what decides it.
      "CREATE INDEX IF NOT EXISTS battles_difficulty_shown ON battles(({}), family, bonus_type, difficulty, "
      "difficulty_read, difficulty_est);"
      "CREATE INDEX IF NOT EXISTS battles_difficulty_read ON battles(difficulty_read);",
      kVariantGroupRows, kMarkedRows));
}

Status classify_families(Connection& conn, bool nested) {
  if (!can_write(conn)) return {};
  VT_TRY(auto found, unclassified_battles(conn));
  std::vector<ClassifiedBattle> classified;
  if (!found.empty()) {
    VT_TRY(auto tx, Transaction::begin_in(conn, nested, "BEGIN IMMEDIATE"));
    // Read again under the write lock: a battle stored meanwhile is classified from its own texts.
    VT_TRY(found, unclassified_battles(conn));
    VT_TRY(Statement * update, conn.cached("UPDATE battles SET family=?2 WHERE arena_id=?1 AND family IS NULL"));
    for (auto& b : found) {
      VT_TRY_STATUS(update->run({b.arena_id, b.battle.family}));
      if (sqlite3_changes(conn.raw()) > 0) classified.push_back(std::move(b.battle));
    }
    VT_TRY_STATUS(tx.commit());
  }
  // A family cleared and written again leaves the signature as it was: a run that classified
  // anything estimates whatever the signature says.
  if (!classified.empty()) return estimate_after_classifying(conn, classified, nested);
  return estimate_difficulties(conn, false, nested);
}

}  // namespace vantrel::db
