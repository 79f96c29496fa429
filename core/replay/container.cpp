#include "core/replay/container.h"

#include <cstring>
#include <limits>
#include <optional>

#include "core/replay/battle.h"
#include "core/replay/battle_reads.h"
#include "core/replay/packets.h"
#include "core/replay/pickle.h"
#include "core/util/bytes.h"

namespace vantrel::replay {
namespace {

std::uint32_t u32_at(std::string_view bytes, std::size_t pos) { return load_u32_le(bytes.data() + pos); }

void complete_own_death(const db::BattleRecord& battle, db::Telemetry& tel) {
  const db::BattlePlayerRow* own = nullptr;
  int count = 0;
  for (const auto& row : battle.players) {
    if (row.account_id == battle.account_id) {
      own = &row;
      ++count;
    }
  }
  if (count != 1 || battle.survived || battle.damage_received <= 0 || battle.life_time <= 0) return;
  std::int64_t last = own->max_health;
  for (const auto& d : tel.health_drops) {
    if (d.vehicle_id == own->vehicle_id) last = d.after;
  }
  if (last > 0) {
    tel.health_drops.push_back({own->vehicle_id, last, 0, static_cast<float>(battle.life_time) + tel.battle_start});
  }
}

// Some clients' Python writer leaves the non-finite floats as the bare words Infinity, -Infinity
// and NaN, which JSON has no form for. They are read as numbers: each is written as a finite
// number in a form no writer uses, and the reader's number event turns that form back.
constexpr std::string_view kNanForm = "0.0E+00000";
constexpr std::string_view kInfForm = "1.0E+00000";
constexpr std::string_view kMinusInfForm = "-1.0E+00000";

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The text with the bare words in their finite forms, or nothing when it has none; a number that
// already reads like one of those forms gets one more fraction digit, so that only the words turn
// into them.
std::optional<std::string> finite_forms(std::string_view text) {
  std::string out;
  bool replaced = false;
  out.reserve(text.size() + 64);
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (rest.substr(0, 8) == "Infinity") {
      out += kInfForm;
      i += 7;
      replaced = true;
    } else if (rest.substr(0, 9) == "-Infinity") {
      out += kMinusInfForm;
      i += 8;
      replaced = true;
    } else if (rest.substr(0, 3) == "NaN") {
      out += kNanForm;
      i += 2;
      replaced = true;
    } else if (number_char(c)) {
      std::size_t n = 1;
      while (n < rest.size() && number_char(rest[n])) ++n;
      const std::string_view number = rest.substr(0, n);
      if (number == kNanForm || number == kInfForm || number == kMinusInfForm) {
        const auto dot = number.find('.');
        out += number.substr(0, dot + 1);
        out += '0';
        out += number.substr(dot + 1);
      } else {
        out += number;
      }
      i += n - 1;
    } else {
      out.push_back(c);
    }
  }
  if (!replaced) return std::nullopt;
  return out;
}

// How a reading of a block ended: a text that is not JSON, or one nested too deep.
struct SaxOutcome {
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed = true;
    return false;
  }
  bool failed = false;
  bool too_deep = false;
};

// The reader's own tree builder, refusing to nest deeper than a replay block may (so that the
// depth needs no scan of its own), and with the finite forms read back as what they stand for
// when `finite_forms` is set.
class BlockSax : public SaxOutcome {
 public:
  BlockSax(Json& root, bool finite_forms) : dom_(root, false), finite_forms_(finite_forms) {}
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& text) {
    if (finite_forms_) {
      if (text == kNanForm) v = std::numeric_limits<double>::quiet_NaN();
      if (text == kInfForm) v = std::numeric_limits<double>::infinity();
      if (text == kMinusInfForm) v = -std::numeric_limits<double>::infinity();
    }
    return dom_.number_float(v, text);
  }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

 private:
  bool deeper() {
    if (++depth_ <= kMaxReplayJsonDepth) return true;
    too_deep = failed = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  bool finite_forms_;
  int depth_ = 0;
};

// The one value of `text` read by a BlockSax: none when it is no JSON or nests too deeply (then
// `too_deep` is set).
std::optional<Json> read_block(std::string_view text, bool finite_forms, bool& too_deep) {
  Json value;
  BlockSax sax(value, finite_forms);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  too_deep = too_deep || sax.too_deep;
  if (!ok || sax.failed) return std::nullopt;
  return value;
}

// The same reading as BlockSax's (the same depth limit, the same finite forms), building only the
// values of the tree that the roles of the battle builder ask for (battle_reads.h): a value with
// no role goes by unbuilt, and so does everything below it.
class BattleSax : public SaxOutcome {
 public:
  BattleSax(Json& root, BattleRoles roles, bool finite_forms) : root_(root), finite_forms_(finite_forms) {
    next_roles_ = roles;
    next_ = &root_;
  }
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;
  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(number_integer_t v) { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) { return scalar(v); }
  bool number_float(number_float_t v, const string_t& text) {
    if (skipping_ != 0) return true;
    if (finite_forms_) {
      if (text == kNanForm) v = std::numeric_limits<double>::quiet_NaN();
      if (text == kInfForm) v = std::numeric_limits<double>::infinity();
      if (text == kMinusInfForm) v = -std::numeric_limits<double>::infinity();
    }
    return scalar(v);
  }
  bool string(string_t& v) {
    if (skipping_ != 0) return true;
    if (Json* slot = place()) *slot = std::move(v);
    return true;
  }
  bool binary(binary_t&) { return true; }  // JSON text has none
  bool start_object(std::size_t) { return start(Json::value_t::object); }
  bool key(string_t& k) {
    if (skipping_ != 0) return true;
    Frame& top = frames_.back();
    next_roles_ = battle_member_roles(top.roles, k);
    // A repeated key keeps its place, and its last value, as in the tree reader.
    next_ = next_roles_ != 0 ? &(*top.node)[std::move(k)] : nullptr;
    return true;
  }
  bool end_object() { return end(); }
  bool start_array(std::size_t) { return start(Json::value_t::array); }
  bool end_array() { return end(); }

 private:
  struct Frame {
    Json* node;
    BattleRoles roles;
    std::size_t items = 0;  // an array's items so far
  };

  // Where the value that begins now goes, and its roles in next_roles_; nullptr when it is left out.
  Json* place() {
    if (frames_.empty()) {
      Json* slot = next_;
      next_ = nullptr;
      return slot;
    }
    Frame& top = frames_.back();
    if (top.node->is_array()) {
      next_roles_ = battle_item_roles(top.roles, top.items++);
      if (next_roles_ == 0) return nullptr;
      top.node->get_ref<Json::array_t&>().emplace_back();
      return &top.node->get_ref<Json::array_t&>().back();
    }
    Json* slot = next_;
    next_ = nullptr;
    return slot;
  }
  template <typename T>
  bool scalar(T&& v) {
    if (skipping_ != 0) return true;
    if (Json* slot = place()) *slot = Json(std::forward<T>(v));
    return true;
  }
  bool start(Json::value_t type) {
    if (++depth_ > kMaxReplayJsonDepth) {
      too_deep = failed = true;
      return false;
    }
    if (skipping_ != 0) {
      ++skipping_;
      return true;
    }
    Json* slot = place();
    if (!slot) {
      skipping_ = 1;
      return true;
    }
    *slot = Json(type);
    frames_.push_back(Frame{slot, next_roles_});
    return true;
  }
  bool end() {
    --depth_;
    if (skipping_ != 0) {
      --skipping_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  Json& root_;
  bool finite_forms_;
  int depth_ = 0;
  int skipping_ = 0;  // the depth within a value left out, 0 outside one
  Json* next_ = nullptr;
  BattleRoles next_roles_ = 0;
  std::vector<Frame> frames_;
};

// read_block with a BattleSax.
std::optional<Json> read_battle_block(std::string_view text, BattleRoles roles, bool finite_forms, bool& too_deep) {
  Json value;
  BattleSax sax(value, roles, finite_forms);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  too_deep = too_deep || sax.too_deep;
  if (!ok || sax.failed) return std::nullopt;
  return value;
}

bool is_pickle(std::string_view block) { return !block.empty() && block.front() == '('; }

// parse_json_block keeping of the block only the values with roles.
Result<Json> parse_battle_block(std::string_view text, BattleRoles roles) {
  bool too_deep = false;
  if (std::optional<Json> value = read_battle_block(text, roles, false, too_deep)) return std::move(*value);
  if (!too_deep) {
    if (const std::optional<std::string> finite = finite_forms(text)) {
      if (std::optional<Json> value = read_battle_block(*finite, roles, true, too_deep)) return std::move(*value);
    }
  }
  if (too_deep) return Error("nested too deeply").context("bad JSON block");
  return Error("not one JSON value").context("bad JSON block");
}

}  // namespace

Result<Json> parse_json_block(std::string_view text) {
  bool too_deep = false;
  if (std::optional<Json> value = read_block(text, false, too_deep)) return std::move(*value);
  // Only a text that is not JSON as it stands is looked at for the bare words.
  if (!too_deep) {
    if (const std::optional<std::string> finite = finite_forms(text)) {
      if (std::optional<Json> value = read_block(*finite, true, too_deep)) return std::move(*value);
    }
  }
  if (too_deep) return Error("nested too deeply").context("bad JSON block");
  return Error("not one JSON value").context("bad JSON block");
}

namespace {

// The blocks of a container into `blocks`, and where its tail begins; the errors of
// read_replay_container.
Result<std::size_t> read_blocks(std::string_view bytes, std::vector<Json>& blocks, bool for_battle = false) {
  const std::size_t n = bytes.size();
  if (n < 4) return Error("truncated replay");
  if (u32_at(bytes, 0) != kReplayMagic) return Error("not a .wotreplay file");
  if (n < 8) return Error("truncated replay");
  const std::uint32_t count = u32_at(bytes, 4);
  if (count == 0 || count > 8) return make_error("unexpected block count {}", count);
  blocks.reserve(count);
  // Only a file with a results block gives the builder its battle; one without gives the left-early
  // reading its meta block whole.
  const bool prune = for_battle && count >= 2;
  std::size_t p = 8;
  for (std::uint32_t b = 0; b < count; ++b) {
    if (n - p < 4) return Error("truncated replay");
    const std::uint32_t len = u32_at(bytes, p);
    if (len > n - p - 4) return Error("truncated block");
    const std::string_view block = bytes.substr(p + 4, len);
    if (b >= 2 && is_pickle(block)) {
      // The 2013 clients add the full results as a pickle.
      auto value = read_pickle(block);
      if (!value.ok()) return std::move(value).error().context("bad pickle block");
      blocks.push_back(std::move(value).value());
    } else {
      VT_TRY(Json value, prune ? parse_battle_block(block, battle_block_roles(b)) : parse_json_block(block));
      blocks.push_back(std::move(value));
    }
    p += 4 + static_cast<std::size_t>(len);
  }
  return p;
}

}  // namespace

Result<std::optional<db::ParsedReplay>> parse_replay_parts(const std::vector<Json>& blocks, std::string_view tail,
                                                           const ReplayKey& key, DecodeBuffers* buffers) {
  VT_TRY(std::optional<db::BattleRecord> built, build_battle(blocks));
  if (!built) return std::optional<db::ParsedReplay>();
  if (built->arena_id.empty()) return Error("no arena id");
  db::ParsedReplay out;
  out.battle = std::move(*built);
  DecodeBuffers own;
  auto packets = decode_packet_stream(tail, key, buffers != nullptr ? *buffers : own);
  if (!packets.ok()) {
    out.packet_error = packets.error().message();
    return std::optional<db::ParsedReplay>(std::move(out));
  }
  db::Telemetry tel = parse_packets(*packets, out.battle);
  complete_own_death(out.battle, tel);
  out.telemetry = std::move(tel);
  return std::optional<db::ParsedReplay>(std::move(out));
}

Result<ContainerView> read_replay_container_view(std::string_view bytes) {
  ContainerView out;
  VT_TRY(const std::size_t tail, read_blocks(bytes, out.blocks));
  out.tail = bytes.substr(tail);
  return out;
}

Result<ContainerView> read_battle_blocks(std::string_view bytes) {
  ContainerView out;
  VT_TRY(const std::size_t tail, read_blocks(bytes, out.blocks, true));
  out.tail = bytes.substr(tail);
  return out;
}

Result<ReplayContainer> read_replay_container(std::string_view bytes) {
  ReplayContainer out;
  VT_TRY(const std::size_t tail, read_blocks(bytes, out.blocks));
  out.tail.assign(bytes.substr(tail));
  return out;
}

Result<std::optional<db::ParsedReplay>> parse_replay(const ReplayContainer& container, const ReplayKey& key) {
  return parse_replay_parts(container.blocks, container.tail, key);
}

Result<std::optional<db::ParsedReplay>> parse_replay_file(std::string_view bytes, const ReplayKey& key,
                                                          DecodeBuffers* buffers) {
  VT_TRY(ContainerView view, read_battle_blocks(bytes));
  return parse_replay_parts(view.blocks, view.tail, key, buffers);
}

}  // namespace vantrel::replay
