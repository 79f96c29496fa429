#include "core/db/difficulties.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/db/settings.h"
#include "core/util/json.h"
#include "core/util/text.h"

namespace vantrel::db {

namespace {

constexpr std::string_view kNamesKey = "difficulty_names";
constexpr std::string_view kSignatureKey = "difficulty_sig";
constexpr std::string_view kPlanKey = "difficulty_plan";

// What a variant's battles end up showing.
enum class Rule {
  None,    // no name: battles show what they read themselves
  Rename,  // every battle of the variant gets the name and the mark
  Fill,    // battles without a difficulty of their own get the name, mark 0
  Elim,    // battles without a difficulty of their own get the name, mark 1
};

struct Variant {
  std::map<std::string, std::int64_t> reads;  // read difficulty -> battles
  Rule rule = Rule::None;
  std::string name;
  int mark = kDifficultyRead;
};

using VariantKey = std::pair<std::string, std::int64_t>;  // family, bonus type
using Variants = std::map<VariantKey, Variant>;           // family byte-wise, then bonus type

// What a battle shows once the estimation's earlier results are taken back: its read difficulty
// with mark 0, nothing for an earlier estimate, user name or fixed name, else what it has.
constexpr std::string_view kOwnDifficulty =
    "CASE WHEN difficulty_read IS NOT NULL THEN difficulty_read WHEN difficulty_est IN (1,2,3) THEN NULL "
    "ELSE difficulty END";
constexpr std::string_view kOwnMark =
    "CASE WHEN difficulty_read IS NOT NULL OR difficulty_est IN (1,2,3) THEN 0 ELSE difficulty_est END";
// The battles for which kOwnDifficulty / kOwnMark differ from what they hold, in the form the
// index battles_difficulty_shown answers.
const std::string kMarked = fmt::format("(({})=1)", kMarkedRows);

// The statements name their index: in a database of mostly random battles the planner
// statistics make a family look unselective, and the planner would read the whole table for a
// variant of a few hundred battles.
constexpr std::string_view kByVariant = "battles_variant";
constexpr std::string_view kByMarked = "battles_difficulty_shown";

// The update that brings the chosen battles to (difficulty, mark) = (d, e), writing only those
// that differ.
std::string update_sql(std::string_view index, std::string_view d, std::string_view e, std::string_view where) {
  return fmt::format(
      "UPDATE battles INDEXED BY {3} SET difficulty={0}, difficulty_est={1} WHERE {2} AND (difficulty IS NOT {0} OR "
      "difficulty_est IS NOT {1})",
      d, e, where, index);
}

struct Targets {
  std::string d, e;
};

Targets targets(Rule rule) {
  const std::string own(kOwnDifficulty), own_mark(kOwnMark);
  switch (rule) {
    case Rule::Rename:
      return {"?3", "?4"};
    case Rule::Fill:
      return {fmt::format("COALESCE({},?3)", own), own_mark};
    case Rule::Elim:
      return {fmt::format("COALESCE({},?3)", own),
              fmt::format("CASE WHEN ({}) IS NULL THEN 1 ELSE {} END", own, own_mark)};
    case Rule::None:
      break;
  }
  return {own, own_mark};
}

Status run_cached(Connection& conn, const std::string& sql, const Params& params) {
  VT_TRY(Statement * st, conn.cached(sql));
  return st->run(params);
}

struct Grouping {
  Variants variants;
  std::int64_t read = 0;  // battles with a read difficulty, every one of them (the grouping has them all)
};

Result<Grouping> read_variants(Connection& conn) {
  Grouping out;
  VT_TRY_STATUS(conn.query_each(
      fmt::format("SELECT family, bonus_type, difficulty_read, count(*) FROM battles INDEXED BY battles_variant_reads\n"
                  "WHERE ({})=1 GROUP BY 1,2,3",
                  kVariantGroupRows),
      {},
      [&](const Statement& s) {
        const bool read = s.column_type(2) != SQLITE_NULL;
        if (read) out.read += s.column_i64(3);
        if (s.column_type(0) != SQLITE_TEXT || s.column_type(1) != SQLITE_INTEGER) return true;
        Variant& v = out.variants[{s.column_text(0), s.column_i64(1)}];
        if (read) v.reads[s.column_text(2)] += s.column_i64(3);
        return true;
      },
      true));
  return out;
}

// Rules 1 to 3 of naming a variant: the user's name, the fixed Babylon names, the most common
// read difficulty (on a tie the byte-wise first).
void name_variant(const VariantKey& key, Variant& v, const Json& names) {
  const auto& [family, bonus_type] = key;
  const std::string name_key = family + "|" + std::to_string(bonus_type);
  if (names.is_object()) {
    const auto it = names.find(name_key);
    if (it != names.end() && it->is_string()) {
      v.rule = Rule::Rename;
      v.name = it->get<std::string>();
      v.mark = kDifficultyNamed;
      return;
    }
  }
  if (family == "Babylon" && bonus_type >= 101 && bonus_type <= 103) {
    static constexpr std::array<std::string_view, 3> kFixed{"Normal", "Hard", "Nightmare"};
    v.rule = Rule::Rename;
    v.name = kFixed[static_cast<std::size_t>(bonus_type - 101)];
    v.mark = kDifficultyFixed;
    return;
  }
  std::int64_t best = 0;
  for (const auto& [read, count] : v.reads) {
    if (count > best) best = count, v.name = read;
  }
  if (best > 0) v.rule = Rule::Fill;
}

// The event text of a family: that of its first variant (by bonus type) with one, a variant's
// being the first non-empty of the largest event texts of its battles by read difficulty (no
// reading first). Only the sets of "Last Stand" depend on it, so only that family looks it up.
Result<std::string> family_event(Connection& conn, const std::string& family,
                                 const std::vector<std::int64_t>& bonus_types) {
  std::string event;
  if (family != "Last Stand") return event;
  for (std::int64_t bt : bonus_types) {
    VT_TRY_STATUS(conn.query_each(
        "SELECT IFNULL(max(event),'') FROM battles INDEXED BY battles_variant WHERE family=?1 AND bonus_type=?2 "
        "GROUP BY difficulty_read ORDER BY difficulty_read",
        {family, bt},
        [&](const Statement& s) {
          event = s.column_text(0);
          return event.empty();
        },
        true));
    if (!event.empty()) break;
  }
  return event;
}

// Elimination within one family: the set's names that no variant has go to the variants without
// a name, in order, when there are exactly as many of each.
void eliminate(std::string_view family, std::string_view event, std::vector<Variant*>& members) {
  std::vector<std::string_view> free_names;
  for (std::string_view name : difficulty_set(family, event)) {
    const bool taken = std::any_of(members.begin(), members.end(),
                                   [&](const Variant* v) { return v->rule != Rule::None && v->name == name; });
    if (!taken) free_names.push_back(name);
  }
  std::vector<Variant*> open;
  for (Variant* v : members) {
    if (v->rule == Rule::None) open.push_back(v);
  }
  if (open.size() != free_names.size()) return;
  for (std::size_t i = 0; i < open.size(); ++i) {
    open[i]->rule = Rule::Elim;
    open[i]->name = std::string(free_names[i]);
    open[i]->mark = kDifficultyEstimated;
  }
}

Status apply_variant(Connection& conn, const VariantKey& key, const Variant& v) {
  const Params params = v.rule == Rule::Rename ? Params{key.first, key.second, v.name, v.mark}
                        : v.rule == Rule::None ? Params{key.first, key.second}
                                               : Params{key.first, key.second, v.name};
  const Targets t = targets(v.rule);
  const std::string in_variant = "family=?1 AND bonus_type=?2";
  if (v.rule == Rule::Rename) return run_cached(conn, update_sql(kByVariant, t.d, t.e, in_variant), params);
  if (v.rule != Rule::None) {
    VT_TRY_STATUS(run_cached(conn, update_sql(kByVariant, t.d, t.e, in_variant + " AND difficulty IS NULL"), params));
  }
  // An eliminated variant's battles that already hold its name with mark 1 are passed over first,
  // without working out what they would show.
  const std::string settled = v.rule == Rule::Elim ? " AND NOT (difficulty IS ?3 AND difficulty_est IS 1)" : "";
  return run_cached(conn, update_sql(kByMarked, t.d, t.e, fmt::format("{} AND {}{}", kMarked, in_variant, settled)),
                    params);
}

// Battles that belong to no variant of the grouping (a family outside the event families without
// any read difficulty, or a family or bonus type that does not read) lose earlier estimates. The
// families are looked at by ranges of the index around the three event families, whose battles
// all belong to variants unless their bonus type is missing (the column holds integers or NULL).
Status reset_outside_variants(Connection& conn) {
  static constexpr std::array<std::string_view, 6> kRanges{
      "family IS NULL",
      "family < 'Babylon'",
      "family > 'Babylon' AND family < 'Halloween'",
      "family > 'Halloween' AND family < 'Last Stand'",
      "family > 'Last Stand'",
      "family IN ('Babylon','Halloween','Last Stand') AND bonus_type IS NULL"};
  const Targets t = targets(Rule::None);
  for (std::string_view range : kRanges) {
    VT_TRY_STATUS(run_cached(
        conn,
        update_sql(kByMarked, t.d, t.e,
                   fmt::format("{} AND {} AND (typeof(family)<>'text' OR typeof(bonus_type)<>'integer' OR "
                               "(family NOT IN ('Babylon','Halloween','Last Stand') AND NOT EXISTS (SELECT 1 FROM "
                               "battles r INDEXED BY battles_variant WHERE r.family=battles.family AND "
                               "r.bonus_type=battles.bonus_type AND r.difficulty_read IS NOT NULL)))",
                               kMarked, range)),
        {}));
  }
  return {};
}

}  // namespace

namespace {

// The signature, with the number of battles with a read difficulty given or counted.
Result<std::string> signature_of(Connection& conn, std::optional<std::int64_t> read) {
  // Separate statements, so that the count is SQLite's count of the table and the largest rowid
  // one look-up, rather than one walk over an index for both.
  VT_TRY(auto rows, conn.query_row("SELECT count(*) FROM battles", {}, true));
  VT_TRY(auto last, conn.query_row("SELECT IFNULL(max(rowid),0) FROM battles", {}, true));
  if (!rows || !last) return Error("no row from a count of battles");
  if (!read) {
    VT_TRY(auto counted,
           conn.query_row(
               "SELECT count(*) FROM battles INDEXED BY battles_difficulty_read WHERE difficulty_read IS NOT NULL", {},
               true));
    if (!counted) return Error("no row from a count of battles");
    read = counted->i64(0);
  }
  return fmt::format("v2:{}/{}:{}:{}", rows->i64(0), last->i64(0), *read, get_setting(conn, kNamesKey).value_or(""));
}

}  // namespace

Result<std::string> difficulty_signature(Connection& conn) { return signature_of(conn, std::nullopt); }

namespace {

std::string variant_key(const std::string& family, std::int64_t bonus_type) {
  return family + "|" + std::to_string(bonus_type);
}

bool is_event_family(std::string_view family) {
  return family == "Babylon" || family == "Halloween" || family == "Last Stand";
}

// The stored plan: the decision of every variant of the last run, with that run's signature.
Json plan_json(const std::string& signature, const Variants& variants) {
  Json v = Json::object();
  for (const auto& [key, variant] : variants) {
    Json reads = Json::object();
    for (const auto& [read, count] : variant.reads) reads[read] = count;
    v[variant_key(key.first, key.second)] =
        Json::array({static_cast<int>(variant.rule), variant.name, variant.mark, std::move(reads)});
  }
  return Json{{"sig", signature}, {"v", std::move(v)}};
}

Status store_signature(Connection& conn, const std::optional<std::string>& current, const std::string& signature,
                       const Json& plan) {
  if (current != signature) {
    VT_TRY(auto n, conn.execute("INSERT OR REPLACE INTO settings(key,value) VALUES('difficulty_sig',?1)", {signature}));
    (void)n;
  }
  const std::string text = plan.dump();
  if (get_setting(conn, kPlanKey) == text) return {};
  VT_TRY(auto n,
         conn.execute("INSERT OR REPLACE INTO settings(key,value) VALUES(?1,?2)", {std::string(kPlanKey), text}));
  (void)n;
  return {};
}

// The whole estimation, inside the caller's transaction.
Status full_run(Connection& conn, const std::optional<std::string>& current) {
  const std::string names_text = get_setting(conn, kNamesKey).value_or("");
  const Json names = Json::parse(names_text, nullptr, false);
  VT_TRY(Grouping grouping, read_variants(conn));
  VT_TRY(const std::string signature, signature_of(conn, grouping.read));
  Variants& variants = grouping.variants;
  for (auto& [key, v] : variants) name_variant(key, v, names);
  for (auto it = variants.begin(); it != variants.end();) {
    std::vector<Variant*> members;
    std::vector<std::int64_t> bonus_types;
    auto end = it;
    for (; end != variants.end() && end->first.first == it->first.first; ++end) {
      members.push_back(&end->second);
      bonus_types.push_back(end->first.second);
    }
    VT_TRY(const std::string event, family_event(conn, it->first.first, bonus_types));
    eliminate(it->first.first, event, members);
    it = end;
  }

  VT_TRY_STATUS(reset_outside_variants(conn));
  for (const auto& [key, v] : variants) VT_TRY_STATUS(apply_variant(conn, key, v));
  return store_signature(conn, current, signature, plan_json(signature, variants));
}

struct SignatureParts {
  std::int64_t rows = 0, last = 0, read = 0;
  std::string names;
};

std::optional<SignatureParts> parse_signature(std::string_view sig) {
  if (!sig.starts_with("v2:")) return std::nullopt;
  sig.remove_prefix(3);
  SignatureParts out;
  const auto take = [&](char end, std::int64_t& value) {
    const auto at = sig.find(end);
    if (at == std::string_view::npos) return false;
    const auto number = parse_whole_number(sig.substr(0, at));
    if (!number) return false;
    value = *number;
    sig.remove_prefix(at + 1);
    return true;
  };
  if (!take('/', out.rows) || !take(':', out.last) || !take(':', out.read)) return std::nullopt;
  out.names = std::string(sig);
  return out;
}

// The last run's decisions given to the newly classified battles alone, when they are all that
// changed; false when the whole estimation has to run.
Result<bool> scoped_run(Connection& conn, const std::optional<std::string>& current,
                        std::span<const ClassifiedBattle> battles) {
  if (!current || battles.empty()) return false;
  const auto stored_plan = get_setting(conn, kPlanKey);
  if (!stored_plan) return false;
  Json plan = Json::parse(*stored_plan, nullptr, false);
  if (!plan.is_object() || plan.value("sig", std::string()) != *current || !plan.contains("v") ||
      !plan["v"].is_object()) {
    return false;
  }
  const auto before = parse_signature(*current);
  if (!before) return false;
  const std::string names = get_setting(conn, kNamesKey).value_or("");
  if (names != before->names) return false;
  std::int64_t read = before->read;
  for (const auto& b : battles) {
    if (b.rowid <= before->last) return false;
    if (b.read) ++read;
  }
  VT_TRY(auto rows, conn.query_row("SELECT count(*) FROM battles", {}, true));
  VT_TRY(auto added, conn.query_row("SELECT count(*) FROM battles WHERE rowid>?1", {before->last}, true));
  VT_TRY(auto last, conn.query_row("SELECT IFNULL(max(rowid),0) FROM battles", {}, true));
  if (!rows || !added || !last) return false;
  // Every battle of the last run is still there, and the battles after it are these.
  if (rows->i64(0) - added->i64(0) != before->rows || added->i64(0) != static_cast<std::int64_t>(battles.size())) {
    return false;
  }
  Json& decisions = plan["v"];
  for (const auto& b : battles) {
    const auto it = decisions.find(variant_key(b.family, b.bonus_type));
    if (it == decisions.end()) {
      // A new variant of an event family, or the first reading of another family's variant.
      if (is_event_family(b.family) || b.read) return false;
      continue;
    }
    if (!it->is_array() || it->size() != 4 || !(*it)[0].is_number_integer() || !(*it)[1].is_string() ||
        !(*it)[2].is_number_integer() || !(*it)[3].is_object()) {
      return false;
    }
    const auto rule = static_cast<Rule>((*it)[0].get<int>());
    if (b.read) {
      // A reading counts for its variant: a name from the user or fixed stays; the most common
      // reading must stay the variant's name (else other variants' names may change as well).
      Json& counts = (*it)[3];
      counts[*b.read] = counts.value(*b.read, std::int64_t{0}) + 1;
      if (rule == Rule::None || rule == Rule::Elim) return false;
      if (rule == Rule::Fill) {
        std::string best;
        std::int64_t most = 0;
        for (auto c = counts.begin(); c != counts.end(); ++c) {
          if (!c->is_number_integer()) return false;
          if (c->get<std::int64_t>() > most) most = c->get<std::int64_t>(), best = c.key();
        }
        if (best != (*it)[1].get<std::string>()) return false;
      }
    }
    if (rule == Rule::None) continue;
    const Targets t = targets(rule);
    const Params params = rule == Rule::Rename
                              ? Params{b.rowid, nullptr, (*it)[1].get<std::string>(), (*it)[2].get<std::int64_t>()}
                              : Params{b.rowid, nullptr, (*it)[1].get<std::string>()};
    VT_TRY(Statement * st, conn.cached(fmt::format(
                               "UPDATE battles SET difficulty={0}, difficulty_est={1} WHERE rowid=?1 AND ?2 IS NULL "
                               "AND (difficulty IS NOT {0} OR difficulty_est IS NOT {1})",
                               t.d, t.e)));
    VT_TRY_STATUS(st->run(params));
  }
  const std::string signature = fmt::format("v2:{}/{}:{}:{}", rows->i64(0), last->i64(0), read, names);
  plan["sig"] = signature;
  VT_TRY_STATUS(store_signature(conn, current, signature, plan));
  return true;
}

}  // namespace

Status estimate_difficulties(Connection& conn, bool force, bool nested) {
  if (!force) {
    VT_TRY(std::string signature, difficulty_signature(conn));
    if (get_setting(conn, kSignatureKey) == signature) return {};
  }

  VT_TRY(auto tx, Transaction::begin_in(conn, nested, "BEGIN IMMEDIATE"));
  const auto current = get_setting(conn, kSignatureKey);
  if (!force) {
    // Looked at again under the write lock: another connection may have run meanwhile.
    VT_TRY(const std::string signature, difficulty_signature(conn));
    if (current == signature) return tx.commit();
  }
  VT_TRY_STATUS(full_run(conn, current));
  return tx.commit();
}

Status estimate_after_classifying(Connection& conn, std::span<const ClassifiedBattle> battles, bool nested) {
  VT_TRY(auto tx, Transaction::begin_in(conn, nested, "BEGIN IMMEDIATE"));
  const auto current = get_setting(conn, kSignatureKey);
  VT_TRY(bool scoped, scoped_run(conn, current, battles));
  if (!scoped) VT_TRY_STATUS(full_run(conn, current));
  return tx.commit();
}

std::vector<std::string_view> difficulty_set(std::string_view family, std::string_view event) {
  if (family == "Last Stand") {
    if (to_lower_unicode(event).find("nord") != std::string::npos) return {"Basic", "Advance", "Brutal"};
    return {"Basic", "Intense", "Brutal"};
  }
  if (family == "Halloween" || family == "Babylon") return {"Normal", "Hard", "Nightmare"};
  return {};
}

int difficulty_rank(std::string_view difficulty) {
  static constexpr std::array<std::string_view, 7> kOrder{"Easy",      "Normal", "Medium", "Hard",
                                                          "Nightmare", "Brutal", "Expert"};
  const auto it = std::find(kOrder.begin(), kOrder.end(), difficulty);
  return it == kOrder.end() ? 99 : static_cast<int>(it - kOrder.begin());
}

std::vector<std::string> sorted_difficulties(std::span<const std::optional<std::string>> difficulties) {
  std::vector<std::string> out;
  for (const auto& d : difficulties) {
    if (d) out.push_back(*d);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return difficulty_rank(a) < difficulty_rank(b); });
  return out;
}

}  // namespace vantrel::db
