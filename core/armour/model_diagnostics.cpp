// The model diagnostics report and its archive. Map of this file:
//   text helpers .................. lower_ascii, search_name_of, member_compact, array_size
//   report lines .................. expected_model_paths, texture_item, report_float, look_part_line
//   the report text ............... build_model_report_text
//   archive entries ............... is_copied_mention, archive_entry_name, diagnostics_file_name,
//                                   sample_space_files
//   the archive ................... ArchiveWriter, write_archive, the entry points
#include "core/armour/model_diagnostics.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <system_error>

#include "core/armour/armour_model.h"
#include "core/armour/tank_look.h"
#include "core/armour/vehicle.h"
#include "core/gamedata/packages.h"
#include "core/util/text.h"
#include "core/util/utf8.h"
#include "core/util/zip.h"

namespace vantrel::armour {
namespace {

namespace fs = std::filesystem;

// The report is UTF-8 text, so a path, whose bytes may be in any encoding on disk, goes through
// utf8_lossy before it is put into a line.
std::string display(const fs::path& path) { return utf8_lossy(path.string()); }

// Only the bytes A to Z change, so multi-byte UTF-8 sequences and the length of the text stay as
// they were, whatever the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// With the default error handler dump() throws on a string that is not valid UTF-8. The replace
// handler writes U+FFFD instead, so odd bytes from a game file cannot stop the report.
std::string indented(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// The search name of a tag: the part after its last colon, ASCII lower-cased.
std::string search_name_of(std::string_view tag) {
  // "ussr:R04_T-34" gives "r04_t-34", and a tag without a colon is used whole. An empty tag gives
  // an empty search name, which append_packages() treats as nothing to look for.
  const auto colon = tag.rfind(':');
  return lower_ascii(colon == std::string_view::npos ? tag : tag.substr(colon + 1));
}

// Gives all four parts a key even when the definition is null or lacks them, so a missing model
// shows up as null rather than as an absent line.
Json expected_model_paths(const Json& definition) {
  Json out = Json::object();
  for (const char* part : {"chassis", "hull", "turret", "gun"}) {
    const Json& object = definition.is_object() ? definition_member(definition, part) : Json::object();
    const Json* model = object.is_object() && object.contains("model") ? &object["model"] : nullptr;
    out[part] = model ? *model : Json(nullptr);
  }
  return out;
}

// An absent key and a value that is not an object both come out as "null", the same text a JSON
// null gives.
std::string member_compact(const Json& object, const char* key) {
  if (!object.is_object()) return "null";
  const auto it = object.find(key);
  return it == object.end() ? "null" : to_compact(*it);
}

// Counts 0 for a missing key or a value of another type, so the summary lines can be written
// without checking the model's shape first.
std::size_t array_size(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? it->size() : 0;
}

// The texture item of a group: String("...") with the path escaped as JSON escapes it, or Null.
std::string texture_item(const Json& group) {
  if (group.is_object()) {
    const auto it = group.find("path");
    if (it != group.end() && it->is_string()) return fmt::format("String({})", to_compact(*it));
  }
  return "Null";
}

// Adds one line per package to the text and collects the entries whose name holds the search name,
// in package order; build_model_report_text() sorts them afterwards. When the folder cannot be
// opened the list stays empty and the heading says 0 packages.
void append_packages(const fs::path& game_folder, const std::string& search, std::string& text,
                     std::vector<PackageMention>& mentions) {
  const fs::path folder = game_folder / "res" / "packages";
  std::vector<fs::path> packages;
  if (auto listing = gamedata::PackageFileListing::open(folder); listing.ok()) {
    while (auto next = listing.value().next_package_file()) packages.push_back(std::move(*next));
  }
  // Sorted by path so that the report does not depend on the order in which the folder is listed.
  std::sort(packages.begin(), packages.end());
  text += fmt::format("{} packages in {}:\n", packages.size(), display(folder));
  for (const fs::path& package : packages) {
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(package, ec);
    // Whole decimal megabytes, rounded down: 12,345,678 bytes print as 12. A size that cannot be
    // read prints as 0 and the package is still opened below.
    const std::uintmax_t mb = ec ? 0 : bytes / 1'000'000;
    const std::string name = display(package.filename());
    auto archive = ZipArchive::open(package);
    if (!archive.ok()) {
      text += fmt::format("  {} ({} MB, NOT A ZIP)\n", name, mb);
      continue;
    }
    const ZipArchive& zip = archive.value();
    std::size_t under_vehicles = 0;
    // Declared outside the loop so that its buffer is reused from entry to entry; a package can
    // hold a great many names.
    std::string lowered;
    for (std::size_t i = 0; i < zip.entry_count(); ++i) {
      const std::string_view stored = zip.entry_name(i);
      lowered.assign(stored);
      for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (lowered.starts_with("vehicles/")) ++under_vehicles;
      // An empty search name is found in every string, so without the first test a tank with no
      // tag would be mentioned by every entry.
      if (!search.empty() && lowered.find(search) != std::string::npos) {
        // The name is kept as stored, not lower-cased, because write_archive() looks the entry up
        // again by this exact name.
        mentions.push_back({std::string(stored), package});
      }
    }
    text += fmt::format("  {} ({} MB, {} files, {} under vehicles/)\n", name, mb, zip.entry_count(), under_vehicles);
  }
}

}  // namespace

// Infinities and NaN are answered as words first. Other values go through std::to_chars without a
// precision, which gives the shortest text that reads back the same, and are then adjusted to the
// report's form.
std::string report_float(float value) {
  std::array<char, 64> buffer{};
  const float magnitude = std::fabs(value);
  // Zero is below 1e-4 but belongs in plain form, hence the test against 0. Keeping very large and
  // very small values out of the fixed form also bounds its length, so the 64-byte buffer is
  // enough.
  const bool exponent = std::isfinite(value) && (magnitude >= 1e16f || (magnitude < 1e-4f && value != 0.0f));
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  if (exponent) {
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string text(buffer.data(), end);
    // "3.4028235e+38" -> "3.4028235e38", "1e-05" -> "1e-5"
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string power = text.substr(e + 1);
    bool negative = false;
    // to_chars writes a sign and at least two digits in the exponent. The plus sign and leading
    // zeros are dropped, but the last digit is kept whatever it is: "+16" becomes "16" and "-05"
    // becomes "-5".
    if (!power.empty() && (power[0] == '+' || power[0] == '-')) {
      negative = power[0] == '-';
      power.erase(0, 1);
    }
    while (power.size() > 1 && power[0] == '0') power.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + power;
  }
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string text(buffer.data(), end);
  // The shortest fixed form of a whole number has no point, so 2 becomes "2.0" and negative zero
  // becomes "-0.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Reads the part defensively: wrong types or missing keys give 0 vertices, "null" or "None" in the
// line, so one odd part does not cost the rest of the report.
std::string look_part_line(const Json& part) {
  std::vector<float> floats;
  if (part.is_object()) {
    if (const auto it = part.find("positions"); it != part.end() && it->is_array()) {
      for (const Json& v : *it) {
        if (v.is_number()) floats.push_back(static_cast<float>(v.get<double>()));
      }
    }
  }
  // Three floats make a vertex and a remainder is left out: 7 numbers count as 2 vertices.
  const std::size_t vertices = floats.size() / 3;
  constexpr float kMax = std::numeric_limits<float>::max();
  // The bounds start inside out so that the first vertex replaces both. With no vertices they are
  // printed as they stand, three times 3.4028235e38 and then three times -3.4028235e38, which
  // marks an empty part.
  std::array<float, 3> lo = {kMax, kMax, kMax};
  std::array<float, 3> hi = {-kMax, -kMax, -kMax};
  for (std::size_t v = 0; v < vertices; ++v) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const float f = floats[v * 3 + axis];
      // A comparison with a NaN is false, so it keeps the value held.
      if (f < lo[axis]) lo[axis] = f;
      if (f > hi[axis]) hi[axis] = f;
    }
  }
  // "None" means the part has no groups array, while an empty array gives "Some([])". A group
  // without a text path still takes its place in the list as Null.
  std::string textures = "None";
  if (part.is_object()) {
    if (const auto it = part.find("groups"); it != part.end() && it->is_array()) {
      std::vector<std::string> items;
      for (const Json& group : *it) items.push_back(texture_item(group));
      textures = fmt::format("Some([{}])", fmt::join(items, ", "));
    }
  }
  return fmt::format("  {}: {} vertices, bbox [{}, {}, {}, {}, {}, {}], turn {}, textures {}\n",
                     member_compact(part, "part"), vertices, report_float(lo[0]), report_float(lo[1]),
                     report_float(lo[2]), report_float(hi[0]), report_float(hi[1]), report_float(hi[2]),
                     member_compact(part, "turn"), textures);
}

// Each step writes its section whether or not the one before it worked, so a failed build shows as
// an error line next to the results of the others. The search name taken from the tag links the
// definition at the top with the mentions at the end.
ModelReport build_model_report_text(const fs::path& game_folder, std::int64_t tank_id, std::string_view terrain_text) {
  ModelReport report;
  std::string& text = report.text;
  // A definition that cannot be read becomes null and the tag empty. The report then has null
  // model paths, no paths from the game's definition and no mentions, but still lists the
  // packages.
  const Json definition = read_vehicle_definition(game_folder, tank_id).value_or(Json(nullptr));
  const std::string tag = definition.is_object() ? definition_text(definition, "tag").value_or("") : "";
  const std::string search = search_name_of(tag);

  text += fmt::format("Vantrel model diagnostics\ntank_id: {}\ntag: {}\ngame: {}\n\n", tank_id, utf8_lossy(tag),
                      display(game_folder));
  text += fmt::format("Expected model paths:\n{}\n\n", indented(expected_model_paths(definition)));

  PartModelPaths paths;
  // The part models are looked up by tag, so without one the section is printed as an empty
  // object.
  if (!tag.empty()) {
    std::optional<std::string> turret, gun;
    if (definition.is_object()) {
      turret = definition_text(definition_member(definition, "turret"), "name");
      gun = definition_text(definition_member(definition, "gun"), "name");
    }
    paths = collect_part_models(game_folder, tag, turret, gun);
  }
  Json named = Json::object();
  for (const auto& [part, list] : paths) named[part] = list;
  text += fmt::format("Paths from the game's vehicle definition:\n{}\n\n", indented(named));

  // Both builders are run afresh here, and an OK line can still carry errors: those the model
  // lists itself are printed beside its part count.
  if (auto model = build_armour_model(game_folder, static_cast<std::uint64_t>(tank_id)); model.ok()) {
    text += fmt::format("tank_model: OK ({} parts, errors: {})\n\n", array_size(model.value(), "parts"),
                        member_compact(model.value(), "errors"));
  } else {
    text += fmt::format("tank_model error: {}\n\n", model.error().to_string());
  }

  if (auto look = build_tank_look(game_folder, tank_id); look.ok()) {
    const Json& value = look.value();
    text += fmt::format("tank_skin: {} parts, {} textures, errors: {}\n", array_size(value, "parts"),
                        array_size(value, "textures"), member_compact(value, "errors"));
    if (value.is_object()) {
      if (const auto it = value.find("parts"); it != value.end() && it->is_array()) {
        for (const Json& part : *it) text += look_part_line(part);
      }
    }
  } else {
    text += fmt::format("tank_skin error: {}\n", look.error().to_string());
  }
  text += "\n";

  text += terrain_text;

  append_packages(game_folder, search, text, report.mentions);

  // This order decides more than the look of the list: it settles which mentions fall within the
  // line and copy limits, and it puts the same name from several packages side by side, so
  // write_archive() meets the lowest package path first.
  std::stable_sort(report.mentions.begin(), report.mentions.end(),
                   [](const PackageMention& a, const PackageMention& b) {
                     if (a.name != b.name) return a.name < b.name;
                     return a.package < b.package;
                   });
  text += fmt::format("\n{} files mention '{}':\n", report.mentions.size(), search);
  const std::size_t listed = std::min(report.mentions.size(), kMaxMentionLines);
  for (std::size_t i = 0; i < listed; ++i) {
    const PackageMention& m = report.mentions[i];
    text += fmt::format("  {}   [{}]\n", utf8_lossy(m.name), display(m.package.filename()));
  }
  return report;
}

// The vehicle XML is accepted by its place alone. Any other file needs both a place and a kind:
// "vehicles/x/lod0/hull.model" passes, while the same file below lod1 does not.
bool is_copied_mention(std::string_view name) {
  const std::string lowered = lower_ascii(name);
  if (lowered.starts_with("scripts/item_defs/vehicles/") && lowered.ends_with(".xml")) return true;
  const bool place = lowered.find("collision") != std::string::npos || lowered.find("/lod0/") != std::string::npos;
  // A model must end in its extension, but visual and primitives names may carry a suffix after
  // it, so "hull.visual_processed" is accepted too.
  const bool kind = lowered.ends_with(".model") || lowered.find(".visual") != std::string::npos ||
                    lowered.find(".primitives") != std::string::npos;
  return place && kind;
}

// Turns a path into a single name directly below the folder: "vehicles/a:b.model" in "files"
// becomes "files/vehicles__a_b.model". Different stored names can flatten to the same entry, so
// write_archive() compares the results and not the stored names.
std::optional<std::string> archive_entry_name(std::string_view folder, std::string_view stored_name) {
  std::string flat;
  for (const char c : gamedata::flatten_package_path(stored_name)) {
    if (c == '\\') {
      flat += "__";
    } else if (c == ':') {
      flat += '_';
    } else {
      flat += c;
    }
  }
  // No separators are left at this point, so these are the only results that would not name a file
  // below the folder when the archive is unpacked.
  if (flat.empty() || flat == "." || flat == "..") return std::nullopt;
  return fmt::format("{}/{}", folder, flat);
}

std::string diagnostics_file_name(std::int64_t tank_id) {
  return fmt::format("vantrel-model-diagnostics-{}.zip", tank_id);
}

std::vector<std::pair<std::string, std::string>> sample_space_files(const std::vector<SpaceMap>& maps) {
  std::vector<std::pair<std::string, std::string>> files;
  const SpaceMap* chosen = nullptr;
  // The order of this list decides, not the order of the maps: with 01_karelia and 02_malinovka
  // both present, 02_malinovka is taken.
  for (const char* preferred : {"05_prohorovka", "02_malinovka", "01_karelia"}) {
    const auto it = std::find_if(maps.begin(), maps.end(), [&](const SpaceMap& m) { return m.key == preferred; });
    if (it != maps.end()) {
      chosen = &*it;
      break;
    }
  }
  if (!chosen) {
    for (const SpaceMap& m : maps) {
      if (!chosen || m.key < chosen->key) chosen = &m;
    }
  }
  // Only the chosen map is tried. If it has no package, or the package does not open, the result
  // is empty and no other map takes its place.
  if (!chosen || chosen->first_package.empty()) return files;
  const std::string& map = chosen->key;
  auto archive = ZipArchive::open(chosen->first_package);
  if (!archive.ok()) return files;
  const ZipArchive& zip = archive.value();
  // Kept across the loop because next_space_file_name() takes it by reference to carry on through
  // the directory from where the last call stopped.
  std::size_t position = 0;
  // Counts names tried, not files gained, so entries that cannot be found or read use up the limit
  // as well.
  for (std::size_t tried = 0; tried < kMaxSpaceFiles; ++tried) {
    auto name = gamedata::next_space_file_name(zip, position, map);
    if (!name) break;
    const auto entry = zip.find(*name);
    if (!entry) continue;
    std::string bytes;
    const Status read = zip.read_prefix(*entry, kMaxSpaceFileBytes, bytes);
    // An entry that cannot be opened is passed over; a read that fails midway keeps what it read.
    if (!read.ok() && bytes.empty()) continue;
    files.emplace_back(std::move(*name), std::move(bytes));
  }
  return files;
}

namespace {

// A ZIP file being written with libzip; discarded (nothing written) unless closed.
class ArchiveWriter {
 public:
  // zip_open() reports failure only as a number. A zip_error_t turns it into text, which is copied
  // into a string before zip_error_fini() releases it.
  static Result<ArchiveWriter> create(const fs::path& path) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return make_error("{}: {}", display(path), text);
    }
    return ArchiveWriter(za);
  }
  // Leaves the source with a null handle so that its destructor does not discard the archive a
  // second time. Moving the deque hands over its blocks, so the buffers that libzip already points
  // to stay where they are.
  ArchiveWriter(ArchiveWriter&& other) noexcept
      : zip_(std::exchange(other.zip_, nullptr)), data_(std::move(other.data_)) {}
  ArchiveWriter& operator=(ArchiveWriter&&) = delete;
  ~ArchiveWriter() {
    if (zip_) zip_discard(zip_);
  }

  // Adds a DEFLATE entry dated 1980-01-01 00:00:00; the bytes are kept until close().
  Status add(const std::string& name, std::string bytes) {
    data_.push_back(std::move(bytes));
    const std::string& held = data_.back();
    // The final 0 tells libzip not to free the buffer. It does not copy the bytes either, and
    // reads them only in zip_close(), which is why they are stored in data_ first.
    zip_source_t* source = zip_source_buffer(zip_, held.data(), held.size(), 0);
    if (!source) return error_text();
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add() takes over the source only when it succeeds; after a failure it still
      // belongs to the caller.
      zip_source_free(source);
      return error_text();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // DOS date: (year - 1980) << 9 | month << 5 | day; DOS time 0 is midnight.
    if (zip_set_file_compression(zip_, i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(zip_, i, 0, (1 << 5) | 1, 0) != 0) {
      return error_text();
    }
    return Status();
  }

  // The last call on a writer: the handle is given up at once, so the destructor has nothing to
  // discard and no entry can be added afterwards.
  Status close() {
    zip_t* za = std::exchange(zip_, nullptr);
    if (zip_close(za) != 0) {
      // zip_close() frees the archive only on success. After a failure the message has to be
      // copied out before zip_discard() destroys the handle that holds it.
      Error error(zip_error_strerror(zip_get_error(za)));
      zip_discard(za);
      return error;
    }
    data_.clear();
    return Status();
  }

 private:
  explicit ArchiveWriter(zip_t* za) : zip_(za) {}
  Error error_text() const { return Error(zip_error_strerror(zip_get_error(zip_))); }

  zip_t* zip_ = nullptr;
  // A deque, because push_back() leaves the existing elements in place. A growing vector would
  // move its strings, and short ones hold their bytes inside the object, so libzip would be left
  // with dangling pointers.
  std::deque<std::string> data_;
};

// Adds the report first, then the space files, then the tank's own files. An early return leaves
// the writer unclosed, and its destructor then discards everything added so far.
Status write_archive(ArchiveWriter& writer, const ModelReport& report, const std::vector<SpaceMap>& maps) {
  VT_TRY_STATUS(writer.add("report.txt", report.text));
  std::vector<std::string> written;
  for (auto& [name, bytes] : sample_space_files(maps)) {
    const auto entry = archive_entry_name("space", name);
    if (!entry || std::find(written.begin(), written.end(), *entry) != written.end()) continue;
    VT_TRY_STATUS(writer.add(*entry, std::move(bytes)));
    written.push_back(*entry);
  }
  std::size_t copied = 0;
  for (const PackageMention& mention : report.mentions) {
    // Counts files really added, so mentions skipped for their kind, a repeated name or an
    // unreadable package do not use up the limit.
    if (copied >= kMaxCopiedFiles) break;
    if (!is_copied_mention(mention.name)) continue;
    const auto entry_name = archive_entry_name("files", mention.name);
    // A name met before (the same file in two packages) is held once.
    if (!entry_name || std::find(written.begin(), written.end(), *entry_name) != written.end()) continue;
    ZipArchive::OpenFailure failure = ZipArchive::OpenFailure::none;
    auto archive = ZipArchive::open(mention.package, &failure);
    if (!archive.ok()) {
      // A failure of the kind OpenFailure::file ends the whole archive with an error; any other
      // failure to open only skips this mention.
      if (failure == ZipArchive::OpenFailure::file) return std::move(archive).error();
      continue;
    }
    const auto entry = archive.value().find(mention.name);
    // An entry that is missing or whose local header does not check out is skipped, but once past
    // this point a failed read ends the archive with its error.
    if (!entry || !archive.value().check_local_header(*entry).ok()) continue;
    VT_TRY(std::string bytes, archive.value().read(*entry));
    VT_TRY_STATUS(writer.add(*entry_name, std::move(bytes)));
    written.push_back(*entry_name);
    ++copied;
  }
  return writer.close();
}

}  // namespace

Result<fs::path> model_diagnostics_report(const fs::path& game_folder, std::int64_t tank_id, const fs::path& downloads,
                                          std::string_view terrain_text, const std::vector<SpaceMap>& maps) {
  const ModelReport report = build_model_report_text(game_folder, tank_id, terrain_text);
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return make_error("{}: {}", display(downloads), ec.message());
  const fs::path target = downloads / diagnostics_file_name(tank_id);
  // In the same folder as the target, so the rename at the end stays within one file system. The
  // name looks like ".vantrel-model-diagnostics-7.zip.partial".
  const fs::path partial = downloads / ("." + diagnostics_file_name(tank_id) + ".partial");
  // Clears what an interrupted run may have left. The result is not looked at, as a missing file
  // is the usual case.
  fs::remove(partial, ec);
  // The lambda gives the early returns of the macros a Status to return to, so that cleanup below
  // still runs. It also ends the writer's life before the partial file is renamed or removed.
  Status written = [&]() -> Status {
    VT_TRY(ArchiveWriter writer, ArchiveWriter::create(partial));
    return write_archive(writer, report, maps);
  }();
  if (written.ok()) {
    fs::rename(partial, target, ec);
    if (ec) written = make_error("{}: {}", display(target), ec.message());
  }
  if (!written.ok()) {
    // Reached after a failed write and after a failed rename alike; the error returned is the
    // first one, not that of the removal.
    fs::remove(partial, ec);
    return std::move(written).error();
  }
  return target;
}

}  // namespace vantrel::armour
