/*
 * Serializes a tree of typed values into packed XML bytes held in memory. Two passes run over the
 * same tree: the first numbers child names in the order they are first met, the second writes each
 * element as a run of descriptors followed by the value bytes and looks those numbers up. The name
 * list is written between the two, ahead of the root element. A nested element is written
 * recursively and becomes plain value bytes of its parent.
 */
#include "tests/support/packed_xml_writer.h"

#include <cstring>
#include <map>

namespace vantrel::testing {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

struct Names {
  std::vector<std::string> order;
  std::map<std::string, std::uint32_t> numbers;
  // A child with an explicit number adds no name, but its nested element is still walked. Repeated
  // names keep their first number: a, b, a gives a=0 and b=1.
  void collect(const PackedElement& e) {
    if (e.own.type == 0 && e.own.element) collect(*e.own.element);
    for (const auto& c : e.children) {
      if (c.name_number < 0 && !numbers.count(c.name)) {
        numbers[c.name] = static_cast<std::uint32_t>(order.size());
        order.push_back(c.name);
      }
      if (c.value.type == 0 && c.value.element) collect(*c.value.element);
    }
  }
};

std::string write_element(const PackedElement& e, const Names& names);

// A value's bytes as they follow the descriptors.
std::string value_bytes(const PackedValue& v, const Names& names) {
  if (v.type == 0) return v.element ? write_element(*v.element, names) : std::string();
  return v.bytes;
}

std::string write_element(const PackedElement& e, const Names& names) {
  std::string header;
  std::string values;
  put16(header, static_cast<std::uint32_t>(e.children.size()));
  std::uint32_t end = 0;
  // Packs the type into the top four bits and the running end offset into the low 28. A value
  // starts where the one before it ended, so calls must follow descriptor order: a 3-byte string,
  // then a 2-byte integer, give 0x10000003 and 0x20000005.
  auto descriptor = [&](const PackedValue& v) {
    const std::string bytes = value_bytes(v, names);
    values += bytes;
    end += static_cast<std::uint32_t>(bytes.size());
    return (v.type << 28) | (end & 0x0FFFFFFFu);
  };
  put32(header, descriptor(e.own));
  for (const auto& c : e.children) {
    const std::uint32_t number =
        c.name_number >= 0 ? static_cast<std::uint32_t>(c.name_number) : names.numbers.at(c.name);
    put16(header, number);
    put32(header, descriptor(c.value));
  }
  return header + values;
}

}  // namespace

PackedValue packed_string(const std::string& text) { return {1, text, nullptr}; }

PackedValue packed_int(std::int64_t value, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  // Shifting a 64-bit value by 64 or more is undefined, so the loop stops at eight bytes and wider
  // fields keep zeros there.
  for (int i = 0; i < width && i < 8; ++i) bytes[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff);
  return {2, bytes, nullptr};
}

PackedValue packed_floats(std::initializer_list<float> values) {
  std::string bytes;
  for (float f : values) {
    char raw[4];
    std::memcpy(raw, &f, 4);
    bytes.append(raw, 4);
  }
  return {3, bytes, nullptr};
}

PackedValue packed_bool(bool value) { return {4, value ? std::string(1, '\1') : std::string(1, '\0'), nullptr}; }

PackedValue packed_raw(std::uint32_t type, const std::string& bytes) { return {type, bytes, nullptr}; }

PackedValue packed_element(PackedElement element) {
  return {0, {}, std::make_shared<PackedElement>(std::move(element))};
}

std::string build_packed_xml(const PackedElement& root) {
  Names names;
  names.collect(root);
  std::string out;
  put32(out, 0x62A14E45);
  out += '\0';
  for (const auto& n : names.order) {
    out += n;
    out += '\0';
  }
  out += '\0';
  out += write_element(root, names);
  return out;
}

}  // namespace vantrel::testing
