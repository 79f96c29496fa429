#include "core/import/pack_format.h"

#include <fmt/format.h>
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <span>

#include "core/db/tracks.h"
#include "core/util/base64.h"
#include "core/util/json.h"

namespace vantrel::import {

std::string pack_name_part(std::string_view player) {
  std::string out;
  for (char c : player) {
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) out += c;
  }
  return out.empty() ? "player" : out;
}

std::string pack_file_name(std::string_view player, std::int64_t unix_time) {
  const auto t = static_cast<time_t>(unix_time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%d-%H%M", &tm);
  return fmt::format("vantrel-maneuvers-{}-{}.zip", pack_name_part(player), when);
}

namespace {

std::string json_text(std::string_view text) { return to_compact(Json(std::string(text))); }

void append_real(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  bool fraction = false;
  for (char c : text) {
    if (c == '+') continue;  // "1e+21" is written "1e21"
    if (c == '.' || c == 'e') fraction = true;
    out += c;
  }
  if (!fraction) out += ".0";
}

void append_b64(std::string& out, std::string_view bytes) {
  out += "{\"b64\":\"";
  out += base64_encode(bytes);
  out += "\"}";
}

}  // namespace

std::string write_pack_manifest(const PackManifest& m) {
  std::string out = "{\n";
  out += fmt::format("  \"account_id\": {},\n", m.account_id);
  out += fmt::format("  \"app\": {},\n", json_text(kPackApp));
  out += fmt::format("  \"battles\": {},\n", m.battles);
  out += fmt::format("  \"clan\": {},\n", m.clan ? json_text(*m.clan) : std::string("null"));
  out += fmt::format("  \"exported\": {},\n", m.exported);
  out += fmt::format("  \"kind\": {},\n", json_text(kPackKind));
  out += fmt::format("  \"mode\": {},\n", json_text(m.mode));
  out += fmt::format("  \"player\": {},\n", json_text(m.player));
  out += fmt::format("  \"version\": {}\n", kPackVersion);
  out += "}";
  return out;
}

std::optional<std::string> gzip_pack_text(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  gz_header header{};
  header.os = 255;  // unknown, as the track form has it (zlib would write its own system's)
  if (deflateSetHeader(&z, &header) != Z_OK) {
    deflateEnd(&z);
    return std::nullopt;
  }
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (done != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

void append_pack_cell(std::string& out, const db::Value& value, bool in_tracks) {
  if (value.is_null()) {
    out += "null";
  } else if (value.is_int()) {
    out += std::to_string(value.as_i64());
  } else if (value.is_real()) {
    append_real(out, value.as_f64());
  } else if (value.is_text()) {
    out += json_text(value.as_text());
  } else {
    const db::Blob& blob = value.as_blob();
    const std::string_view stored(reinterpret_cast<const char*>(blob.data()), blob.size());
    if (in_tracks) {
      if (auto points = db::decode_track(std::span<const std::uint8_t>(blob.data(), blob.size()))) {
        std::string flat = "[";
        for (std::size_t i = 0; i < points->size(); ++i) {
          const db::TrackPoint& p = (*points)[i];
          if (i > 0) flat += ',';
          flat += fmt::format("{},{},{},{}", p.vehicle_id, p.t, p.x, p.z);
        }
        flat += ']';
        if (auto gz = gzip_pack_text(flat)) {
          append_b64(out, *gz);
          return;
        }
      }
    }
    append_b64(out, stored);
  }
}

}  // namespace vantrel::import
