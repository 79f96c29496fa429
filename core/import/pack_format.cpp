/*
 * Turns pack data into text: the file name, the manifest and the JSON form of single database
 * cells. Output is appended to strings by hand, which fixes number spelling and key order here;
 * only texts go through Json, for their quoting. append_pack_cell picks the form by value type,
 * and takes a track blob through decoding, flat text, gzip and base64 in turn. Calls share nothing
 * but one compressor per thread.
 */
#include "core/import/pack_format.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <span>

#include "core/db/tracks.h"
#include "core/util/base64.h"
#include "core/util/json.h"

namespace vantrel::import {

// Works byte by byte, so a multi-byte UTF-8 letter is dropped whole: "Max 7/[X]" gives "Max7X".
std::string pack_name_part(std::string_view player) {
  std::string out;
  for (char c : player) {
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) out += c;
  }
  return out.empty() ? "player" : out;
}

// The stamp stops at the minute, so two exports for one player within the same minute get the same
// name.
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

// The longest value, -9223372036854775808, takes 20 characters, so the buffer always suffices and
// ec is not tested.
void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_b64(std::string& out, std::string_view bytes) {
  out += "{\"b64\":\"";
  out += base64_encode(bytes);
  out += "\"}";
}

}  // namespace

// Points (7,0,10,-5) and (8,100,3,4) give "[7,0,10,-5,8,100,3,4]"; no points give "[]".
std::string track_points_text(const std::vector<db::TrackPoint>& points) {
  std::string flat = "[";
  flat.reserve(points.size() * 20 + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const db::TrackPoint& p = points[i];
    if (i > 0) flat += ',';
    append_int(flat, p.vehicle_id);
    flat += ',';
    append_int(flat, p.t);
    flat += ',';
    append_int(flat, p.x);
    flat += ',';
    append_int(flat, p.z);
  }
  flat += ']';
  return flat;
}

// Only the last member goes without a comma, and an absent clan is a bare null, not a quoted text.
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
  // libdeflate writes exactly the header the track form has: no name, no time, XFL 0 at level 6
  // and the OS byte 255.
  struct Compressor {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    ~Compressor() {
      if (c) libdeflate_free_compressor(c);
    }
  };
  // Reused by every call on the thread and freed when the thread ends, as libdeflate does not let
  // two threads use one compressor at once. If allocation fails, later calls on that thread return
  // nothing too.
  thread_local Compressor compressor;
  if (!compressor.c) return std::nullopt;
  std::string out(libdeflate_gzip_compress_bound(compressor.c, text.size()), '\0');
  const std::size_t written = libdeflate_gzip_compress(compressor.c, text.data(), text.size(), out.data(), out.size());
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

void append_pack_cell(std::string& out, const db::Value& value, bool in_tracks) {
  if (value.is_null()) {
    out += "null";
  } else if (value.is_int()) {
    append_int(out, value.as_i64());
  } else if (value.is_real()) {
    append_real(out, value.as_f64());
  } else if (value.is_text()) {
    out += json_text(value.as_text());
  } else {
    const db::Blob& blob = value.as_blob();
    const std::string_view stored(reinterpret_cast<const char*>(blob.data()), blob.size());
    if (in_tracks) {
      if (auto points = db::decode_track(std::span<const std::uint8_t>(blob.data(), blob.size()))) {
        const std::string flat = track_points_text(*points);
        if (auto gz = gzip_pack_text(flat)) {
          append_b64(out, *gz);
          return;
        }
      }
    }
    // Reached by blobs of other tables and by track blobs that fail to decode or compress.
    append_b64(out, stored);
  }
}

}  // namespace vantrel::import
