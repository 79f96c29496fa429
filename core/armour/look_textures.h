// The textures of the tank look: each diffuse map a material names, read in its DDS form, scaled
// to at most 1024 pixels wide with a triangle filter, stripped of alpha and carried as a JPEG
// data URL; the table keeps each path's image once per look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/gamedata/dds.h"

namespace vantrel::armour {

// Widest texture embedded; wider ones are scaled down to it.
inline constexpr std::uint32_t kLookTextureWidth = 1024;
// A texture wider or taller than this in its DDS header gives no image: decoding it would cost
// gigabytes for one part of one look.
inline constexpr std::uint32_t kMaxLookTextureSide = 8192;
inline constexpr int kLookJpegQuality = 85;

struct TextureTable {
  std::vector<std::string> textures;                     // data URLs; a texture's index is its place
  std::unordered_map<std::string, std::size_t> indices;  // the path as the material names it
};

// The game file holding a material's texture: a ".dds" path (any case) itself, else the path
// without its trailing ".tga" and then ".png" endings (exact case, each removed while it ends so)
// with ".dds" appended.
std::string texture_file(std::string_view path);

// The triangle-filtered scaling of a bitmap to width x height (both at least 1): the vertical
// pass first, in floating point, then the horizontal pass, rounded to 8 bits.
gamedata::RgbaBitmap scale_triangle(const gamedata::RgbaBitmap& source, std::uint32_t width, std::uint32_t height);

// The size a texture is embedded at: 1024 wide, its height in proportion, when it is wider;
// unchanged otherwise. A height that comes to 0 gives none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> embedded_size(std::uint32_t width, std::uint32_t height);

// A DDS file as the look's "data:image/jpeg;base64,..." text; none when it is too large, cannot
// be decoded or cannot be encoded.
std::optional<std::string> texture_data_url(std::string_view dds);

// The index of the path's image in the table, embedding it on first use; none when the texture
// yields no image (not remembered, so a later group tries it again).
std::optional<std::size_t> embed_texture(const std::filesystem::path& game_folder, const std::string& path,
                                         TextureTable& table);

}  // namespace vantrel::armour
