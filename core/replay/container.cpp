#include "core/replay/container.h"

#include <cstring>

#include "core/replay/battle.h"
#include "core/replay/packets.h"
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

}  // namespace

Result<Json> parse_json_block(std::string_view text) {
  if (json_nests_too_deep(text, kMaxReplayJsonDepth)) return Error("nested too deeply").context("bad JSON block");
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return Error("not one JSON value").context("bad JSON block");
  return value;
}

Result<ReplayContainer> read_replay_container(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n < 4) return Error("truncated replay");
  if (u32_at(bytes, 0) != kReplayMagic) return Error("not a .wotreplay file");
  if (n < 8) return Error("truncated replay");
  const std::uint32_t count = u32_at(bytes, 4);
  if (count == 0 || count > 8) return make_error("unexpected block count {}", count);
  ReplayContainer out;
  out.blocks.reserve(count);
  std::size_t p = 8;
  for (std::uint32_t b = 0; b < count; ++b) {
    if (n - p < 4) return Error("truncated replay");
    const std::uint32_t len = u32_at(bytes, p);
    if (len > n - p - 4) return Error("truncated block");
    VT_TRY(Json value, parse_json_block(bytes.substr(p + 4, len)));
    out.blocks.push_back(std::move(value));
    p += 4 + static_cast<std::size_t>(len);
  }
  out.tail.assign(bytes.substr(p));
  return out;
}

Result<std::optional<db::ParsedReplay>> parse_replay(const ReplayContainer& container, const ReplayKey& key) {
  VT_TRY(std::optional<db::BattleRecord> built, build_battle(container.blocks));
  if (!built) return std::optional<db::ParsedReplay>();
  if (built->arena_id.empty()) return Error("no arena id");
  db::ParsedReplay out;
  out.battle = std::move(*built);
  auto packets = decode_packet_stream(container.tail, key);
  if (!packets.ok()) {
    out.packet_error = packets.error().message();
    return std::optional<db::ParsedReplay>(std::move(out));
  }
  db::Telemetry tel = parse_packets(as_view(*packets), out.battle);
  complete_own_death(out.battle, tel);
  out.telemetry = std::move(tel);
  return std::optional<db::ParsedReplay>(std::move(out));
}

Result<std::optional<db::ParsedReplay>> parse_replay_file(std::string_view bytes, const ReplayKey& key) {
  VT_TRY(ReplayContainer container, read_replay_container(bytes));
  return parse_replay(container, key);
}

}  // namespace vantrel::replay
