/*
 * Looks into packages for the map side: which entries have a wanted extension, which package holds
 * a map's space.bin, and what one entry contains. PackageFileListing supplies the candidates, and
 * find_space_package orders them before package_has_space opens them one by one.
 * index_package_entries yields keys folded by full_lower_key, and read_space_file folds the
 * requested path the same way, so the two must change together. Functions given a package path
 * open it anew on each call.
 */
#include "core/gamedata/packages.h"

#include "core/gamedata/game_paths.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::gamedata {

namespace fs = std::filesystem;

namespace {

// Full lower case of every letter (ICU's root locale), with every "\" made "/".
std::string full_lower_key(std::string_view name) {
  std::string lower = to_lower_unicode(name);
  std::replace(lower.begin(), lower.end(), '\\', '/');
  return lower;
}

std::string ascii_lower_slash(std::string_view name) {
  std::string out = to_lower_ascii(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The extension for entry matching: after the last "." of the whole name; without a "." the
// name is its own extension.
std::string_view entry_extension(std::string_view name) {
  // Folders are not split off first: "a.b/readme" gives "b/readme", while "primitives" gives
  // "primitives".
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

Result<PackageFileListing> PackageFileListing::open(const fs::path& folder) {
  std::error_code ec;
  PackageFileListing listing;
  listing.it_ = fs::directory_iterator(folder, ec);
  if (ec) return Error(ec.message());
  return listing;
}

std::optional<fs::path> PackageFileListing::next_package_file() {
  while (!done_ && it_ != fs::directory_iterator()) {
    // Copied before the increment, which moves the iterator off this entry. When the increment
    // fails, this entry can still be answered and the listing ends after it.
    fs::path path = it_->path();
    std::error_code ec;
    it_.increment(ec);
    if (ec) {
      done_ = true;
      it_ = fs::directory_iterator();
    }
    std::error_code type_ec;
    // Links are followed, so a link to a folder is left out.
    const bool folder = fs::is_directory(fs::status(path, type_ec));
    if (!folder && file_extension(path.filename().native()) == "pkg") return path;
  }
  done_ = true;
  it_ = fs::directory_iterator();
  return std::nullopt;
}

std::vector<PackageEntryPair> index_package_entries(const fs::path& package, const std::vector<std::string>& extensions) {
  std::vector<PackageEntryPair> out;
  auto archive = ZipArchive::open(package);
  if (!archive) return out;
  const std::size_t count = archive->entry_count();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = archive->entry_name(i);
    const std::string_view ext = entry_extension(name);
    const bool wanted = std::any_of(extensions.begin(), extensions.end(),
                                    [&](const std::string& e) { return iequals_ascii(ext, e); });
    // Only a wanted entry's local header is looked at: the others are skipped either way.
    if (!wanted || !archive->check_local_header(i).ok()) continue;
    out.push_back({full_lower_key(name), std::string(name)});
  }
  return out;
}

bool package_has_space(const fs::path& package, std::string_view map_name) {
  auto archive = ZipArchive::open(package);
  // A package that cannot be opened counts as not holding the map, so a search moves on to the
  // next one.
  if (!archive) return false;
  const std::string target = fmt::format("spaces/{}/space.bin", to_lower_ascii(map_name));
  const std::size_t count = archive->entry_count();
  for (std::size_t i = 0; i < count; ++i) {
    if (ascii_lower_slash(archive->entry_name(i)) == target) return true;
  }
  return false;
}

Result<fs::path> find_space_package(const fs::path& game_folder, std::string_view map_name) {
  const fs::path packages_folder = game_folder / "res" / "packages";
  // The name becomes part of a file name here, so only a plain one is tried. "01_hills" gives
  // "01_hills_bin.pkg", then "01_hills.pkg"; the content decides, not the file name alone.
  if (is_plain_map_name(map_name)) {
    for (const char* pattern : {"{}_bin.pkg", "{}.pkg"}) {
      const fs::path candidate = packages_folder / fmt::format(fmt::runtime(pattern), map_name);
      std::error_code ec;
      if (fs::exists(fs::symlink_status(candidate, ec)) && package_has_space(candidate, map_name)) return candidate;
    }
  }
  auto listing = PackageFileListing::open(packages_folder);
  if (!listing) return std::move(listing).error().context(packages_folder.string());
  std::vector<fs::path> packages;
  while (auto next = listing->next_package_file()) packages.push_back(std::move(*next));
  if (packages.size() >= 2) {
    const std::string lower_map = to_lower_ascii(map_name);
    // Only the order of opening changes; packages with other names are still tried. For "01_hills"
    // the listing shared.pkg, 01_Hills_hd.pkg, b.pkg becomes 01_Hills_hd.pkg, shared.pkg, b.pkg.
    std::stable_sort(packages.begin(), packages.end(), [&](const fs::path& a, const fs::path& b) {
      const bool ma = to_lower_ascii(utf8_lossy(a.filename().native())).starts_with(lower_map);
      const bool mb = to_lower_ascii(utf8_lossy(b.filename().native())).starts_with(lower_map);
      return ma && !mb;
    });
  }
  for (const auto& package : packages) {
    if (package_has_space(package, map_name)) return package;
  }
  return make_error("no spaces/{}/space.bin in the game packages", map_name);
}

Result<std::string> read_space_file(const PrimitivesIndex& index, std::string_view game_path) {
  const std::string key = full_lower_key(game_path);
  const auto it = index.entries.find(key);
  // The index comes from the caller, so its package number is checked before it serves as a
  // subscript.
  if (it == index.entries.end() || it->second.package >= index.packages.size()) {
    return make_error("File not found in any PKG: {}", game_path);
  }
  const fs::path& package = index.packages[it->second.package];
  ZipArchive::OpenFailure failure = ZipArchive::OpenFailure::none;
  auto archive = ZipArchive::open(package, &failure);
  if (!archive) {
    // Only a failure to open the file itself gets the path added; other failures pass on with the
    // reader's own text.
    if (failure == ZipArchive::OpenFailure::file) {
      return std::move(archive).error().context(fmt::format("Cannot open {}", quoted_path(package)));
    }
    return std::move(archive).error();
  }
  // The package may have changed since it was indexed, so the entry can be gone. It is looked up
  // by its stored name, not by the folded key.
  const auto entry = archive->find(it->second.name);
  if (!entry) {
    return Error("No such file").context(fmt::format("{} not in {}", it->second.name, quoted_path(package)));
  }
  // Tested apart from the read so that an unreadable local header is reported as "not in" the
  // package, while errors from read keep their own wording.
  if (auto opened = archive->check_local_header(*entry); !opened) {
    return std::move(opened).error().context(fmt::format("{} not in {}", it->second.name, quoted_path(package)));
  }
  auto bytes = archive->read(*entry);
  if (!bytes) return std::move(bytes).error();
  return std::move(bytes).value();
}

std::string flatten_package_path(std::string_view game_path) {
  std::string out;
  // Each "/" adds one character, so up to eight of them fit the reserve. "spaces/a/b.bin" becomes
  // "spaces__a__b.bin".
  out.reserve(game_path.size() + 8);
  for (char c : game_path) {
    if (c == '/') out += "__";
    else out += c;
  }
  return out;
}

std::optional<std::string> next_space_file_name(const ZipArchive& archive, std::size_t& position,
                                                std::string_view map_name) {
  const std::string prefix = fmt::format("spaces/{}/", to_lower_ascii(map_name));
  const std::size_t count = archive.entry_count();
  while (position < count) {
    // position moves past the entry before it is judged, so the next call resumes behind the last
    // answer. A full pass starts at 0 and hands in the same variable each time.
    const std::string_view name = archive.entry_name(position++);
    const std::string key = ascii_lower_slash(name);
    if (!key.starts_with(prefix) || key.ends_with(".cdata_processed")) continue;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace vantrel::gamedata
