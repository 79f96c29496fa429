/*
 * Assembles the bytes of a space.bin and of small model files for tests. Each section builder
 * turns its share of a SpaceSpec into sized arrays, and build_space_bin puts the finished sections
 * behind a directory whose offsets come from their lengths. Element sizes from the spec go into
 * the headers as given, so a test can make a header disagree with its data. write_scenery_game
 * packs the scenery space and two box models into a game folder.
 */
#include "tests/support/space_writer.h"

#include "tests/support/game_install_writer.h"
#include "tests/support/primitives_writer.h"

#include <cstring>

namespace vantrel::testing {
namespace {

// Copies the value in the machine's own byte order, so the result is little-endian only on a
// little-endian host.
std::string word(std::uint32_t v) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &v, 4);
  return out;
}

std::string float_bytes(float f) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &f, 4);
  return out;
}

}  // namespace

// Tag, version and offset take 12 bytes and the zeros 12 more, which gives the 24 that
// build_space_bin counts with. Exactly four bytes of the tag are read.
std::string space_section(const char tag[4], std::uint32_t version, std::uint32_t offset) {
  return std::string(tag, 4) + word(version) + word(offset) + std::string(12, '\0');
}

// Nothing checks that data holds elem_size * count bytes; the caller decides whether they agree.
std::string sized_array(std::uint32_t elem_size, std::uint32_t count, const std::string& data) {
  return word(elem_size) + word(count) + data;
}

SpaceInstanceSpec placed(std::uint32_t model, float x, float y, float z, float scale) {
  SpaceInstanceSpec s;
  // The scale sits on the diagonal and the translation in elements 12 to 14, the last row.
  s.transform = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, x, y, z, 1};
  s.model = model;
  return s;
}

namespace {

std::string bwst(const SpaceSpec& spec) {
  // Three words need 12 bytes, so a smaller declared size does not shorten the elements: with 8
  // and two strings the header promises 16 bytes and 24 follow.
  const std::uint32_t stride = spec.string_elem_size <= 12 ? 12 : spec.string_elem_size;
  std::string elements, texts;
  for (const auto& [key, text] : spec.strings) {
    // The offset is the length of the texts before this one is added: the first two scenery
    // strings, of 34 and 29 bytes, lead to offsets 0, 34 and 63.
    std::string e =
        word(key) + word(static_cast<std::uint32_t>(texts.size())) + word(static_cast<std::uint32_t>(text.size()));
    e.resize(stride, '\0');
    elements += e;
    texts += text;
  }
  return sized_array(spec.string_elem_size, static_cast<std::uint32_t>(spec.strings.size()), elements) + word(0) +
         texts;
}

// Block size 20 and its block; one 8-byte entry; one sized array; then a block of 16 bytes whose
// word at 16 is 0, so the trailing 16 bytes end with the section.
std::string bwt2() {
  std::string out = word(20) + std::string(20, '\0');
  out += word(8) + word(1) + std::string(8, '\0');
  out += sized_array(4, 1, word(7));
  out += word(16) + std::string(12, '\0') + word(0);
  return out;
}

std::string bsmo(const SpaceSpec& spec) {
  std::string out;
  if (spec.pairs) {
    std::string data;
    for (const auto& [a, b] : *spec.pairs) {
      std::string e = word(a) + word(b);
      // Here the resize cuts as well as pads, so the data keeps to the declared element size even
      // below 8.
      e.resize(spec.pair_elem_size, '\0');
      data += e;
    }
    out += sized_array(spec.pair_elem_size, static_cast<std::uint32_t>(spec.pairs->size()), data);
  } else {
    out += sized_array(8, 0, "");
  }
  if (spec.bsmo_version >= 3) out += sized_array(4, 2, word(1) + word(2));
  std::string models;
  for (const auto& m : spec.models) {
    std::string e;
    for (float f : m.box) e += float_bytes(f);
    e += word(m.name_key) + word(m.kind_first) + word(m.kind_end);
    // Six floats and three words make 36 bytes; the default size of 40 pads them, and a size under
    // 36 drops the tail.
    e.resize(spec.model_elem_size, '\0');
    models += e;
  }
  out += sized_array(spec.model_elem_size, static_cast<std::uint32_t>(spec.models.size()), models);
  std::string kinds;
  for (std::uint32_t w : spec.kind_words) kinds += word(0xABCD) + word(w);
  out += sized_array(8, static_cast<std::uint32_t>(spec.kind_words.size()), kinds);
  return out;
}

std::string bsmi(const SpaceSpec& spec) {
  std::string transforms, indices;
  for (const auto& inst : spec.instances) {
    for (float f : inst.transform) transforms += float_bytes(f);
    indices += word(inst.model);
  }
  const std::uint32_t n = static_cast<std::uint32_t>(spec.instances.size());
  const std::uint32_t index_count = spec.index_count.value_or(n);
  // A larger count pads with zeros, which name model 0. Six instances with a count of 4 leave 16
  // bytes of indices beside six transforms.
  indices.resize(std::size_t{index_count} * 4, '\0');
  std::string out = sized_array(64, n, transforms);
  out += sized_array(4, 1, word(9));
  if (spec.bsmi_version >= 3) out += sized_array(4, 0, "");
  out += sized_array(4, index_count, indices);
  return out;
}

}  // namespace

std::string build_space_bin(const SpaceSpec& spec) {
  struct Part {
    const char* tag;
    std::uint32_t version;
    std::string bytes;
  };
  std::vector<Part> parts;
  if (spec.bwst) parts.push_back({"BWST", 1, bwst(spec)});
  if (spec.bsmo) parts.push_back({"BSMO", spec.bsmo_version, bsmo(spec)});
  if (spec.bsmi) parts.push_back({"BSMI", spec.bsmi_version, bsmi(spec)});
  if (spec.bwt2) parts.push_back({"BWT2", 1, bwt2()});
  // The root has an entry too: with all four sections the directory takes 24 * 5 = 120 bytes, and
  // the first section starts there.
  const std::uint32_t directory = static_cast<std::uint32_t>(24 * (parts.size() + 1));
  std::string head = space_section("BWTB", 1, directory);
  std::string body;
  for (const auto& p : parts) {
    // Must run before the section's bytes are appended, as body.size() is where they will start.
    // The scenery BWST takes 190 bytes, so BSMO starts at 310.
    head += space_section(p.tag, p.version, static_cast<std::uint32_t>(directory + body.size()));
    body += p.bytes;
  }
  return head + body;
}

std::string box_model(float dx, float dy, float dz, unsigned extra_triangles, const std::string& vertex_section_name) {
  std::vector<std::array<float, 3>> v;
  // Bits 0, 1 and 2 of the corner number choose x, y and z: corner 5 is (dx, 0, dz).
  for (int i = 0; i < 8; ++i) v.push_back({i & 1 ? dx : 0.0f, i & 2 ? dy : 0.0f, i & 4 ? dz : 0.0f});
  std::vector<std::uint32_t> idx = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                    2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  for (unsigned i = 0; i < extra_triangles; ++i) idx.insert(idx.end(), {0, 1, 8});
  return build_primitives(
      {{vertex_section_name, vertex_section("xyznuv", 8, v, 24)}, {"indices", index_section("list", idx)}});
}

std::string triangle_model(float size, unsigned triangles) {
  std::vector<std::array<float, 3>> v = {{0, 0, 0}, {size, 0, 0}, {0, 0, size}};
  std::vector<std::uint32_t> idx;
  for (unsigned i = 0; i < triangles; ++i) idx.insert(idx.end(), {0, 1, 2});
  return build_primitives(
      {{"vertices", vertex_section("xyznuv", 3, v, 24)}, {"indices", index_section("list32", idx)}});
}

SpaceSpec scenery_space() {
  SpaceSpec spec;
  spec.strings = {{1, "content/Buildings/house.primitives"},
                  {2, "content/Walls/wall.primitives"},
                  {3, "content/Decor/barrel.primitives"},
                  {4, "content/Buildings/missing.primitives"}};
  spec.kind_words = {0x0183, 0x0090};
  spec.models = {{{0, 0, 0, 10, 6, 8}, 1, 0, 1},
                 {{0, 0, 0, 20, 3, 1}, 2, 1, 2},
                 {{0, 0, 0, 1, 1, 1}, 3, 0, 1},
                 {{0, 0, 0, 1, 1, 1}, 4, 0, 1}};
  // The first argument is a position in models, not a string key: placed(3, ...) is the model with
  // key 4.
  spec.instances = {placed(0, 0, 0, 0),   placed(0, 50, 0, 60, 2), placed(1, 10, 0, -20),
                    placed(1, 300, 0, 0), placed(2, 5, 0, 5),      placed(3, 1, 0, 1)};
  return spec;
}

void write_scenery_game(const std::filesystem::path& root) {
  const std::string space = build_space_bin(scenery_space());
  GameInstall game(root);
  game.packaged("Spaces\\M1\\Space.bin", space, "m1.pkg");
  game.packaged("spaces/m3/space.bin", space, "m3.pkg");
  game.packaged("spaces/05_prohorovka/space.bin", space, "05_prohorovka.pkg");
  game.packaged("content/Buildings/house.primitives_processed", box_model(10, 6, 8), "models_a.pkg");
  game.packaged("Content\\Walls\\Wall.primitives_processed", box_model(20, 3, 1), "models_b.pkg");
  game.write();
}

}  // namespace vantrel::testing
