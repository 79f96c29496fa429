// Test fixtures: the game's packed binary XML built in memory from a tree of typed values
// (nested elements, strings, integers of 0/1/2/4/8 bytes, float lists, booleans, raw data).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::testing {

struct PackedElement;

// One value: its type number (0 element, 1 string, 2 integer, 3 floats, 4 boolean, 5/6 other;
// any number up to 15 is written as given) and its bytes, or the nested element for type 0.
struct PackedValue {
  std::uint32_t type = 1;
  std::string bytes;
  std::shared_ptr<PackedElement> element;
};

struct PackedChild {
  std::string name;
  PackedValue value;
  int name_number = -1;  // written instead of the name's number when 0 or more
};

struct PackedElement {
  PackedValue own{1, {}, nullptr};
  std::vector<PackedChild> children;
};

PackedValue packed_string(const std::string& text);
// An integer stored in `width` bytes (0, 1, 2, 4 or 8; other widths write that many bytes).
PackedValue packed_int(std::int64_t value, int width);
PackedValue packed_floats(std::initializer_list<float> values);
PackedValue packed_bool(bool value);
PackedValue packed_raw(std::uint32_t type, const std::string& bytes);
PackedValue packed_element(PackedElement element);

// The bytes of a packed XML file whose root element is `root`.
std::string build_packed_xml(const PackedElement& root);

}  // namespace vantrel::testing
