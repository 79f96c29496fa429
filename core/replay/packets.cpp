// The packet stream's walk into telemetry. Map of this file:
//   gathered samples ...................... Sample, Entry, Kill, PropertyWidths
//   packet readers ........................ entry_health, killed_vehicle, extract_tokens
//   phase words and the phase log ......... phase_word, trailing_number, build_phase_log
//   PacketWalk: the walk .................. walk, one reader per packet type (10, 5, 7, 8, 50, 52, 55)
//   PacketWalk: after the walk ............ find_health_property, health_series, health_drops,
//                                           battle_start, finish
//   parse_packets ......................... the entry point
#include "core/replay/packets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/replay/difficulty.h"
#include "core/util/bytes.h"
#include "core/util/text.h"

namespace vantrel::replay {
namespace {

struct Sample {
  float t;
  std::uint16_t value;
  std::size_t at;  // the packet's offset in the stream, which orders samples of several sources
};

// A vehicle entering the recorder's view: its entity-creation packet with the property list.
struct Entry {
  std::uint32_t vehicle;
  float t;
  std::size_t at;
  std::string_view properties;
};

// A vehicle's death announced to the whole arena, in view or not.
struct Kill {
  std::uint32_t vehicle;
  float t;
  std::size_t at;
};

// The byte width of each vehicle property as its updates show it; 0 where updates disagree.
using PropertyWidths = std::unordered_map<std::uint32_t, std::uint32_t>;

// The health a vehicle entered view with. The creation packet's property list is a count, then
// [id][value] pairs in ascending id order, each value as wide as the stream's updates of that
// property; a property the stream never updates is a one-byte flag. Anything else reads nothing.
std::optional<std::uint16_t> entry_health(std::string_view list, std::uint32_t property, const PropertyWidths& widths) {
  if (list.empty() || property > 0xFF) return std::nullopt;
  const std::size_t count = static_cast<unsigned char>(list[0]);
  std::size_t q = 1;
  int last = -1;
  for (std::size_t i = 0; i < count && q < list.size(); ++i) {
    const auto id = static_cast<unsigned char>(list[q++]);
    if (static_cast<int>(id) <= last || id > property) return std::nullopt;
    last = id;
    if (id == property) {
      if (list.size() - q < 2) return std::nullopt;
      return load_u16_le(list.data() + q);
    }
    auto w = widths.find(id);
    const std::size_t width = w == widths.end() ? 1 : w->second;
    if (width == 0 || width > list.size() - q) return std::nullopt;
    q += width;
  }
  return std::nullopt;
}

// The vehicle a "vehicle killed" arena update names: an entity method whose arguments are the
// update code 6 and a short string holding the pickled tuple (victim, killer, equipment,
// reason), protocol 2, the victim a 4-byte integer.
std::optional<std::uint32_t> killed_vehicle(std::string_view payload) {
  if (payload.size() < 14 + 10 || load_u32_le(payload.data() + 8) != payload.size() - 12) return std::nullopt;
  if (payload[12] != 6 || static_cast<unsigned char>(payload[13]) != payload.size() - 14) return std::nullopt;
  const std::string_view tuple = payload.substr(14);
  if (tuple.substr(0, 4) != std::string_view("\x80\x02(J", 4) || tuple.substr(tuple.size() - 2) != "t.") {
    return std::nullopt;
  }
  return load_u32_le(tuple.data() + 4);
}

std::uint64_t history_key(std::uint32_t entity, std::uint32_t property) {
  return (static_cast<std::uint64_t>(entity) << 32) | property;
}

bool is_token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::vector<std::string> extract_tokens(std::string_view payload, std::string_view prefix) {
  std::vector<std::string> tokens;
  const std::size_t a = prefix.size();
  const bool underscore_ok = prefix == "HW";
  std::size_t i = 0;
  while (i + a < payload.size()) {
    const auto next = static_cast<unsigned char>(payload[i + a]);
    if (payload.compare(i, a, prefix) == 0 && ((next >= 'A' && next <= 'Z') || (underscore_ok && next == '_'))) {
      std::size_t end = i;
      while (end < payload.size() && is_token_char(static_cast<unsigned char>(payload[end]))) ++end;
      std::string_view token = payload.substr(i, end - i);
      if (auto cut = token.find("__"); cut != std::string_view::npos) token = token.substr(0, cut);
      tokens.emplace_back(token);
      i += token.size();
    } else {
      ++i;
    }
  }
  return tokens;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The phase word of a text packet, or the empty text.
std::string phase_word(std::string_view payload) {
  std::string text(payload);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
  }
  std::string_view first;
  for (auto w : split_words(text)) {
    if (w.size() >= 7 && w.find('.') != std::string_view::npos) {
      first = w;
      break;
    }
  }
  if (first.empty()) return {};
  std::string word(first);
  if (auto at = text.find("phaseName"); at != std::string::npos) {
    auto after = split_words(std::string_view(text).substr(at + 9));
    if (!after.empty()) {
      word += '#';
      word += after.front();
    }
  }
  return word;
}

std::optional<std::int64_t> trailing_number(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == text.size()) return std::nullopt;
  std::int64_t out = 0;
  auto [p, ec] = std::from_chars(text.data() + start, text.data() + text.size(), out);
  if (ec != std::errc()) return std::nullopt;
  return out;
}

std::int64_t inc(std::int64_t v) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + 1);
}

std::vector<db::PhaseEntry> build_phase_log(const std::vector<std::pair<float, std::string>>& words) {
  std::vector<db::PhaseEntry> log;
  std::int64_t phase = 0, boss = 0, wave = 0;
  for (const auto& [t, raw] : words) {
    std::string text = raw;
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view base = text;
    std::optional<std::int64_t> n;
    if (auto hash = base.find('#'); hash != std::string_view::npos) {
      n = parse_whole_number(base.substr(hash + 1));
      base = base.substr(0, hash);
    }
    std::string label;
    auto ends = [&](std::string_view s) { return base.size() >= s.size() && base.substr(base.size() - s.size()) == s; };
    auto has = [&](std::string_view s) { return base.find(s) != std::string_view::npos; };
    if (base.size() >= 11 && ends(".startphase")) {
      phase = n ? *n : inc(phase);
      label = "Phase " + std::to_string(phase);
    } else if (has("bossfight") && has("phase")) {
      if (boss == 0) phase = inc(phase);
      auto tn = trailing_number(base);
      boss = tn ? *tn : inc(boss);
      label = "Phase " + std::to_string(phase) + " \xC2\xB7 boss stage " + std::to_string(boss);
    } else if (auto tn = trailing_number(base); has(".world") && tn) {
      phase = *tn;
      label = "Phase " + std::to_string(phase);
    } else if (ends(".newwave")) {
      wave = inc(wave);
      phase = wave;
      label = "Phase " + std::to_string(wave);
    }
    if (!label.empty() && (log.empty() || log.back().label != label)) log.push_back({t, std::move(label)});
  }
  return log;
}

// Orders times ascending with values that are not numbers last, so the sort stays well defined.
bool time_before(float a, float b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return !an && bn;
  return a < b;
}

float from_start(float t, float start) {
  const float d = t - start;
  return d < 0 ? 0.0f : d;
}

// What the walk over the stream gathers, packet type by packet type, before the health series
// and the battle start are worked out from it.
class PacketWalk {
 public:
  PacketWalk(const db::BattleRecord& record, db::Telemetry& tel) : record_(record), tel_(tel) {
    for (const auto& row : record.players) {
      if (row.account_id == record.account_id) own_.insert(row.vehicle_id);
    }
    for (const auto& row : record.players) {
      rows_by_vehicle_.emplace(row.vehicle_id, &row);
      if (!user_ && row.account_id == record.account_id) user_ = &row;
    }
  }

  // Reads the packets in stream order, each by its type, up to the first one cut short.
  void walk(std::string_view stream) {
    const char* data = stream.data();
    std::size_t pos = 0;
    while (stream.size() - pos >= 12) {
      const std::uint32_t len = load_u32_le(data + pos);
      const std::uint32_t type = load_u32_le(data + pos + 4);
      const float t = load_f32_le(data + pos + 8);
      if (len > stream.size() - pos - 12) break;
      const std::string_view payload(data + pos + 12, len);
      const std::size_t at = pos;
      pos += 12 + static_cast<std::size_t>(len);
      if (std::isfinite(t) && t > largest_time_) largest_time_ = t;
      switch (type) {
        case 10:
          position(payload, t);
          break;
        case 5:
          entity_created(payload, t, at);
          break;
        case 7:
          property_update(payload, t, at);
          break;
        case 8:
          entity_method(payload, t, at);
          break;
        case 50:
          chat_update(payload, t);
          break;
        case 52:
          text_update(payload, t);
          break;
        case 55:
          equipment_update(payload);
          break;
        default:
          break;
      }
    }
  }

  // The map's extent, the health drops, the battle start and the times counted from it.
  void finish(std::string_view stream) {
    if (max_x_ > min_x_) tel_.bounds = db::Bounds{min_x_, max_x_, min_z_, max_z_};
    health_drops(health_series(find_health_property()));
    const float start = battle_start();
    tel_.battle_start = start;
    tel_.phase_log = build_phase_log(phase_words_);
    for (auto& e : tel_.phase_log) e.t = from_start(e.t, start);
    for (auto& e : tel_.offers) e.t = from_start(e.t, start);
    for (auto& e : tel_.effects) e.t = from_start(e.t, start);
    tel_.difficulty = scan_difficulty(stream);
  }

 private:
  bool is_own(std::uint32_t id) const { return own_.count(static_cast<std::int64_t>(id)) != 0; }
  bool is_vehicle(std::uint32_t id) const { return rows_by_vehicle_.count(static_cast<std::int64_t>(id)) != 0; }

  // Type 10: an entity's position, kept at most once a second per entity.
  void position(std::string_view payload, float t) {
    if (payload.size() < 20) return;
    const char* p = payload.data();
    const std::uint32_t entity = load_u32_le(p);
    const float x = load_f32_le(p + 8), z = load_f32_le(p + 16);
    if (!std::isfinite(x) || !std::isfinite(z) || std::fabs(x) > 2000 || std::fabs(z) > 2000) return;
    if (x == 0 && z == 0) return;
    min_x_ = std::min(min_x_, x);
    max_x_ = std::max(max_x_, x);
    min_z_ = std::min(min_z_, z);
    max_z_ = std::max(max_z_, z);
    auto [it, fresh] = last_sample_.try_emplace(entity, -10.0f);
    if (t - it->second >= 1.0f) {
      it->second = t;
      tel_.positions.push_back({static_cast<std::int64_t>(entity), t, x, z});
    }
  }

  // Type 5: a vehicle entering view, with its property list.
  void entity_created(std::string_view payload, float t, std::size_t at) {
    const std::size_t len = payload.size();
    const char* p = payload.data();
    if (len < 47 || !is_vehicle(load_u32_le(p)) || load_u32_le(p + 42) != len - 46) return;
    entries_.push_back({load_u32_le(p), t, at, payload.substr(46)});
  }

  // Type 7: a property update; its width is learnt, and two-byte values join the histories.
  void property_update(std::string_view payload, float t, std::size_t at) {
    const std::size_t len = payload.size();
    const char* p = payload.data();
    if (len < 12) return;
    const std::uint32_t size = load_u32_le(p + 8);
    if (size == len - 12 && is_vehicle(load_u32_le(p))) {
      auto [w, fresh] = widths_.try_emplace(load_u32_le(p + 4), size);
      if (!fresh && w->second != size) w->second = 0;
    }
    if (len < 14 || size != 2) return;
    histories_[history_key(load_u32_le(p), load_u32_le(p + 4))].push_back({t, load_u16_le(p + 12), at});
  }

  // Type 8: an entity method: a death the arena announces, or a shot report on the user's side.
  void entity_method(std::string_view payload, float t, std::size_t at) {
    const std::size_t len = payload.size();
    const char* p = payload.data();
    if (auto victim = killed_vehicle(payload); victim && is_vehicle(*victim) && !is_vehicle(load_u32_le(p))) {
      kills_.push_back({*victim, t, at});
      return;
    }
    if (len < 17 || load_u32_le(p + 4) != 10) return;
    const std::uint32_t n = static_cast<unsigned char>(p[16]);
    if (n < 1 || len != 16 * n + 30) return;
    const std::uint32_t target = load_u32_le(p), attacker = load_u32_le(p + 12);
    if (own_.empty() || (!is_own(target) && !is_own(attacker))) return;
    const char* entry = p + 17 + 16 * (n - 1);
    const std::uint64_t hit = load_u64_le(entry + 4);
    const std::uint32_t info = load_u32_le(entry + 12);
    db::ShotRecord s;
    s.attacker = attacker;
    s.target = target;
    s.effect = static_cast<std::int64_t>(hit & 0xFF);
    s.component = static_cast<std::int64_t>((hit >> 8) & 0xFF);
    s.sx = static_cast<std::uint8_t>(hit >> 16);
    s.sy = static_cast<std::uint8_t>(hit >> 24);
    s.sz = static_cast<std::uint8_t>(hit >> 32);
    s.ex = static_cast<std::uint8_t>(hit >> 40);
    s.ey = static_cast<std::uint8_t>(hit >> 48);
    s.ez = static_cast<std::uint8_t>(hit >> 56);
    s.shell = (info >> 4) & 0xF;
    s.caliber = static_cast<float>((info >> 8) & 0xFFFF) * 0.1f;
    const auto damage = static_cast<std::int32_t>(load_u32_le(p + 17 + 16 * n + 2));
    s.damage = damage < 0 ? 0 : damage;
    s.t = t;
    tel_.shots.push_back(s);
  }

  // Type 50: the user's channel announced, then the offers and effects sent on it.
  void chat_update(std::string_view payload, float t) {
    const std::size_t len = payload.size();
    const char* p = payload.data();
    if (len < 14) return;
    const auto b4 = static_cast<unsigned char>(p[4]);
    if (b4 == 2) {
      if (p[6] == 0 && p[7] == 1 && p[8] == 1 && !own_.empty() && is_own(load_u32_le(p + 9))) {
        channel_ = static_cast<unsigned char>(p[5]);
      }
      return;
    }
    if (len > 299 || !channel_ || static_cast<unsigned char>(p[7]) != *channel_) return;
    auto offers = extract_tokens(payload, "buff");
    if (!offers.empty()) tel_.offers.push_back({t, std::move(offers)});
    for (auto& name : extract_tokens(payload, "HW")) {
      const bool known = std::any_of(tel_.effects.begin(), tel_.effects.end(),
                                     [&name](const db::EffectEntry& e) { return e.name == name; });
      if (!known) tel_.effects.push_back({t, std::move(name)});
    }
  }

  // Type 52: a text packet that may carry a phase word.
  void text_update(std::string_view payload, float t) {
    if (payload.size() < 7 || payload.size() > 399) return;
    std::string word = phase_word(payload);
    if (!word.empty()) phase_words_.emplace_back(t, std::move(word));
  }

  // Type 55: the equipment ids of the user's vehicle.
  void equipment_update(std::string_view payload) {
    const std::size_t len = payload.size();
    const char* p = payload.data();
    if (len < 14 || own_.empty() || !is_own(load_u32_le(p + 9))) return;
    for (std::size_t q = 0; q + 4 <= len; ++q) {
      const std::uint32_t v = load_u32_le(p + q);
      const std::uint32_t id = v >> 8;
      if ((v & 0xFF) == 0xFB && id >= 100 && id <= 99999 &&
          std::find(tel_.equipment.begin(), tel_.equipment.end(), id) == tel_.equipment.end()) {
        tel_.equipment.push_back(id);
      }
    }
  }

  // The health property and whether one was found: the one of the recording player's vehicle
  // that never rises and ends at the health the results give, candidates tried in ascending
  // property order. When the player's own vehicle shows none (it was never hit), the property
  // that does so for most vehicles of the battle.
  std::pair<std::uint32_t, bool> find_health_property() const {
    std::uint32_t health_property = 14;
    auto end_health = [](const db::BattlePlayerRow& row) {
      return row.survived ? std::max<std::int64_t>(0, row.max_health - row.damage_received) : 0;
    };
    auto fits = [](const std::vector<Sample>& samples, std::int64_t expected) {
      if (samples.empty()) return false;
      const std::int64_t last = samples.back().value < 60001 ? samples.back().value : 0;
      if (last != expected) return false;
      for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].value > samples[i - 1].value && samples[i].value < 60001) return false;
      }
      return true;
    };
    std::vector<std::uint32_t> candidates;
    if (user_ && user_->vehicle_id >= 0 && user_->vehicle_id <= UINT32_MAX) {
      for (const auto& [key, samples] : histories_) {
        if ((key >> 32) != static_cast<std::uint64_t>(user_->vehicle_id)) continue;
        if (fits(samples, end_health(*user_))) candidates.push_back(static_cast<std::uint32_t>(key));
      }
    }
    if (!candidates.empty()) return {*std::min_element(candidates.begin(), candidates.end()), true};
    std::unordered_map<std::uint32_t, std::size_t> votes;
    for (const auto& [key, samples] : histories_) {
      auto row = rows_by_vehicle_.find(static_cast<std::int64_t>(key >> 32));
      if (row == rows_by_vehicle_.end() || row->second->max_health <= 0) continue;
      if (fits(samples, end_health(*row->second))) ++votes[static_cast<std::uint32_t>(key)];
    }
    std::size_t best = 0;
    for (const auto& [property, n] : votes) {
      if (n > best || (n == best && property < health_property)) {
        best = n;
        health_property = property;
      }
    }
    return {health_property, best > 0};
  }

  // Each vehicle's health series: the property's updates, which come only while the recorder has
  // the vehicle in view, joined by the health each creation packet shows as the vehicle comes
  // into view and a 0 at each death the arena announces, in view or not. Consecutive samples of
  // one series give the drops, so a sample two sources share is never counted twice. The joined
  // sources need a found, two-byte health property and a vehicle whose starting health is known.
  std::unordered_map<std::int64_t, std::vector<Sample>> health_series(std::pair<std::uint32_t, bool> found) {
    const auto [health_property, health_found] = found;
    std::unordered_map<std::int64_t, std::vector<Sample>> series;
    for (auto& [key, samples] : histories_) {
      if (static_cast<std::uint32_t>(key) == health_property)
        series[static_cast<std::int64_t>(key >> 32)] = std::move(samples);
    }
    auto w = widths_.find(health_property);
    if (!health_found || w == widths_.end() || w->second != 2) return series;
    auto starts_known = [this](std::uint32_t id) {
      auto row = rows_by_vehicle_.find(static_cast<std::int64_t>(id));
      return row != rows_by_vehicle_.end() && row->second->max_health > 0;
    };
    std::unordered_set<std::int64_t> joined;
    for (const Entry& e : entries_) {
      if (!starts_known(e.vehicle)) continue;
      if (auto h = entry_health(e.properties, health_property, widths_)) {
        series[e.vehicle].push_back({e.t, *h, e.at});
        joined.insert(e.vehicle);
      }
    }
    for (const Kill& k : kills_) {
      if (!starts_known(k.vehicle)) continue;
      series[k.vehicle].push_back({k.t, 0, k.at});
      joined.insert(k.vehicle);
    }
    for (std::int64_t vehicle : joined) {
      auto& samples = series[vehicle];
      std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.at < b.at; });
    }
    return series;
  }

  // The drops of each series from the vehicle's full health on, in time order.
  void health_drops(const std::unordered_map<std::int64_t, std::vector<Sample>>& series) {
    std::unordered_map<std::int64_t, std::int64_t> max_health;
    for (const auto& row : record_.players) max_health[row.vehicle_id] = row.max_health;
    for (const auto& [entity, samples] : series) {
      auto mh = max_health.find(entity);
      std::int64_t prev = mh == max_health.end() ? 0 : mh->second;
      for (const auto& s : samples) {
        const std::int64_t v = s.value < 60001 ? s.value : 0;
        if (v < prev) tel_.health_drops.push_back({entity, prev, v, s.t});
        prev = v;
      }
    }
    std::stable_sort(tel_.health_drops.begin(), tel_.health_drops.end(),
                     [](const db::HealthDrop& a, const db::HealthDrop& b) { return time_before(a.t, b.t); });
  }

  // The stream time of the battle's start: the median of the deaths' times less the life times
  // the results give, else the last packet's time less the duration.
  float battle_start() const {
    float start = largest_time_ - static_cast<float>(record_.duration);
    if (!(start > 0)) start = 0;
    std::unordered_map<std::int64_t, std::int64_t> life_times;
    for (const auto& row : record_.players) {
      if (row.account_id > 0 && row.deaths <= 1 && row.tanks_used <= 1) life_times[row.vehicle_id] = row.life_time;
    }
    std::vector<float> offsets;
    for (const auto& d : tel_.health_drops) {
      if (d.after != 0) continue;
      auto lt = life_times.find(d.vehicle_id);
      if (lt == life_times.end()) continue;
      const float off = d.t - static_cast<float>(lt->second);
      if (off >= 0) offsets.push_back(off);
    }
    if (!offsets.empty()) {
      std::sort(offsets.begin(), offsets.end());
      start = offsets[offsets.size() / 2];
    }
    return start;
  }

  const db::BattleRecord& record_;
  db::Telemetry& tel_;
  std::unordered_set<std::int64_t> own_;
  const db::BattlePlayerRow* user_ = nullptr;
  std::unordered_map<std::int64_t, const db::BattlePlayerRow*> rows_by_vehicle_;

  std::unordered_map<std::uint32_t, float> last_sample_;
  std::unordered_map<std::uint64_t, std::vector<Sample>> histories_;
  PropertyWidths widths_;
  std::vector<Entry> entries_;
  std::vector<Kill> kills_;
  std::vector<std::pair<float, std::string>> phase_words_;
  std::optional<unsigned char> channel_;
  float largest_time_ = 0;
  float min_x_ = std::numeric_limits<float>::max(), max_x_ = std::numeric_limits<float>::lowest();
  float min_z_ = min_x_, max_z_ = max_x_;
};

}  // namespace

db::Telemetry parse_packets(std::string_view stream, const db::BattleRecord& record) {
  db::Telemetry tel;
  PacketWalk walk(record, tel);
  walk.walk(stream);
  walk.finish(stream);
  return tel;
}

}  // namespace vantrel::replay
