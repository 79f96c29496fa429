#include "core/pages/loadouts.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/analytics/groups.h"
#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/settings.h"
#include "core/db/snapshot.h"
#include "core/util/parallel.h"

namespace vantrel::pages {
namespace {

// Reads a stored loadout document in one pass without building it: a JSON array whose first
// object with an integer `tank_id` equal to the battle's tank gives the `name` texts of its
// `equipment` list. A key given twice counts with its last value, as a parsed document keeps it.
class LoadoutReader {
 public:
  explicit LoadoutReader(std::int64_t tank_id) : tank_id_(tank_id) {}

  // The names of the first matching entry; nothing when the text is not valid JSON, not an
  // array, or has no entry for the tank.
  std::optional<std::vector<std::string>> read(std::string_view text) {
    if (!Json::sax_parse(text, this)) return std::nullopt;
    return std::move(found_);
  }

  bool null() { return scalar(Scalar::Other); }
  bool boolean(bool) { return scalar(Scalar::Other); }
  bool number_integer(Json::number_integer_t v) { return scalar(v == tank_id_ ? Scalar::Match : Scalar::Other); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return scalar(tank_id_ >= 0 && v == static_cast<std::uint64_t>(tank_id_) ? Scalar::Match : Scalar::Other);
  }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(Scalar::Other); }
  bool binary(Json::binary_t&) { return scalar(Scalar::Other); }
  bool string(std::string& v) {
    if (top() == Frame::Item && frames_.back().key == "name") {
      item_name_ = std::move(v);
      return true;
    }
    return scalar(Scalar::Other);
  }
  bool key(std::string& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool start_object(std::size_t) {
    Frame kind = Frame::Other;
    if (top() == Frame::Top) {
      kind = Frame::Entry;
      entry_match_ = false;
      entry_names_.clear();
    } else if (top() == Frame::Equipment) {
      kind = Frame::Item;
      item_name_.reset();
    } else {
      value_of_key(Scalar::Other);
    }
    frames_.push_back({kind, {}});
    return true;
  }
  bool end_object() {
    const Frame kind = top();
    frames_.pop_back();
    if (kind == Frame::Item && item_name_) entry_names_.push_back(std::move(*item_name_));
    if (kind == Frame::Entry && entry_match_ && !found_) found_ = std::move(entry_names_);
    return true;
  }
  bool start_array(std::size_t) {
    Frame kind = Frame::Other;
    if (frames_.empty()) {
      kind = Frame::Top;
    } else if (top() == Frame::Entry && frames_.back().key == "equipment") {
      kind = Frame::Equipment;
      entry_names_.clear();
    } else {
      value_of_key(Scalar::Other);
    }
    frames_.push_back({kind, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Frame { Top, Entry, Equipment, Item, Other };
  enum class Scalar { Match, Other };
  struct Level {
    Frame kind;
    std::string key;  // the object's current key
  };

  Frame top() const { return frames_.empty() ? Frame::Other : frames_.back().kind; }

  // A value that is not an object or array of interest, under the current key.
  bool scalar(Scalar s) {
    if (frames_.empty()) return false;  // a document that is not an array: stop reading it
    value_of_key(s);
    return true;
  }
  void value_of_key(Scalar s) {
    if (top() == Frame::Entry) {
      const std::string& k = frames_.back().key;
      if (k == "tank_id") entry_match_ = s == Scalar::Match;
      if (k == "equipment") entry_names_.clear();
    } else if (top() == Frame::Item && frames_.back().key == "name") {
      item_name_.reset();
    }
  }

  std::int64_t tank_id_;
  std::vector<Level> frames_;
  bool entry_match_ = false;
  std::vector<std::string> entry_names_;
  std::optional<std::string> item_name_;
  std::optional<std::vector<std::string>> found_;
};

// The loadout rows of `rows`' battles that name equipment of the battle's tank, in the order they
// are read: the battle and its equipment text.
using Loadouts = std::vector<std::pair<const db::BattleRow*, std::string>>;
Result<Loadouts> read_loadouts(db::Connection& conn, const analytics::RowRefs& rows);

}  // namespace

std::optional<std::string> loadout_equipment(std::string_view document, std::int64_t tank_id) {
  LoadoutReader reader(tank_id);
  std::optional<std::vector<std::string>> names = reader.read(document);
  if (!names) return std::nullopt;
  std::sort(names->begin(), names->end());
  std::string text;
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (i > 0) text += kEquipmentSeparator;
    text += (*names)[i];
  }
  return text;
}

namespace {

// Documents each reading thread takes at least.
constexpr std::size_t kDocumentsPerThread = 2048;

Result<Loadouts> read_loadouts(db::Connection& conn, const analytics::RowRefs& rows) {
  std::unordered_map<std::string_view, const db::BattleRow*> arenas;
  arenas.reserve(rows.size());
  for (const auto* b : rows) arenas.emplace(b->arena_id, b);
  std::vector<std::pair<const db::BattleRow*, std::string>> documents;
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare("SELECT arena_id, data FROM battle_loadouts"));
  for (;;) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    VT_TRY(std::string arena_id, db::read_text_column(*stmt, 0));
    VT_TRY(std::string data, db::read_text_column(*stmt, 1));
    auto battle = arenas.find(arena_id);
    if (battle == arenas.end()) continue;
    documents.emplace_back(battle->second, std::move(data));
  }
  // The documents are read side by side, each into its own place; the first failure of a thread
  // is thrown here, as reading them one by one would have thrown it.
  std::vector<std::optional<std::string>> texts(documents.size());
  std::mutex failure_lock;
  std::exception_ptr failure;
  parallel_rows(documents.size(), kDocumentsPerThread, [&](std::size_t begin, std::size_t end) {
    try {
      for (std::size_t i = begin; i < end; ++i) {
        texts[i] = loadout_equipment(documents[i].second, documents[i].first->tank_id);
        std::string().swap(documents[i].second);
      }
    } catch (...) {
      std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  Loadouts out;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (texts[i]) out.emplace_back(documents[i].first, std::move(*texts[i]));
  }
  return out;
}

}  // namespace

Result<Json> compute_loadouts(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  Json garage = nullptr;
  if (auto stored = db::get_setting(conn, "garage_loadouts")) {
    if (auto parsed = parse_json(*stored); parsed.ok()) garage = std::move(parsed).value();
  }
  const analytics::RowRefs& rows = page.rows;

  // The battles with a loadout of their tank, in the order the loadout rows are read, and the
  // equipment text of each. From a snapshot, the loadouts of all its battles are read once and
  // the page keeps those of its own rows.
  analytics::RowRefs matched;
  std::unordered_map<const db::BattleRow*, std::string> equipment;
  if (const db::BattleSnapshot* snapshot = page.snapshot()) {
    VT_TRY(auto every, snapshot->derived<Loadouts>(
                           "loadouts", [&]() -> Result<Loadouts> { return read_loadouts(conn, snapshot->rows); }));
    std::unordered_set<const db::BattleRow*> kept(rows.begin(), rows.end());
    for (const auto& [battle, text] : *every) {
      if (!kept.count(battle)) continue;
      if (equipment.emplace(battle, text).second) matched.push_back(battle);
    }
  } else {
    VT_TRY(Loadouts read, read_loadouts(conn, rows));
    for (auto& [battle, text] : read) {
      if (equipment.emplace(battle, std::move(text)).second) matched.push_back(battle);
    }
  }

  Json setups = Json::array();
  const auto groups = analytics::keyed_groups<std::pair<std::int64_t, std::string>>(
      context, matched, [&](const db::BattleRow& r) { return std::make_pair(r.tank_id, equipment.at(&r)); });
  for (const auto& [key, group] : groups) {
    const analytics::BattleStats& s = group.stats;
    setups.push_back(Json{{"tank_id", key.first},
                          {"tank", group.rows.front()->tank_name},
                          {"equipment", key.second},
                          {"battles", s.battles},
                          {"winrate", json_known(s, s.winrate)},
                          {"damage", json_known(s, s.damage)},
                          {"assist", json_number(s.assist)},
                          {"wn8", json_number(s.wn8)}});
  }

  Json out = Json::object();
  out["garage"] = std::move(garage);
  out["setups"] = std::move(setups);
  return out;
}

}  // namespace vantrel::pages
