// The game's XML files, packed binary or plain text, read into one XmlNode tree whose values are
// all texts (numbers, booleans and float lists of the packed form rendered the same way always).
#pragma once

#include "core/util/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::gamedata {

// The first four bytes of a packed XML file (the little-endian number 0x62A14E45).
inline constexpr std::uint32_t kPackedXmlMagic = 0x62A14E45;
// Deepest element nesting accepted; real game files nest a few levels.
inline constexpr int kMaxXmlDepth = 256;

// Largest text XML file read; real game files are a few hundred KiB.
inline constexpr std::size_t kMaxTextXmlBytes = 16u << 20;

// One element: its name, its own text (untrimmed), its children in document order and, for text
// XML, its attributes in document order (the packed form has none).
struct XmlNode {
  std::string name;
  std::string value;
  std::vector<XmlNode> children;
  std::vector<std::pair<std::string, std::string>> attributes;

  // The first child with exactly this name, or null.
  const XmlNode* child(std::string_view child_name) const;
  // The value of the first attribute with exactly this name, or null.
  const std::string* attribute(std::string_view attribute_name) const;
};

// The value of the first node of the list named exactly `name`, trimmed of Unicode white space
// (possibly empty); none when no node has that name.
std::optional<std::string> find_named_entry(const std::vector<XmlNode>& nodes, std::string_view name);

// Parses a game XML file.
// Packed form (longer than 4 bytes, starting with the magic): a node named "root" holding the
// file's root element's value and children. Errors "packed xml truncated", "number length {}",
// "unknown packed-xml type {}"; a child whose name number is not in the table is named "tag{}".
// Text form (read with pugixml): the document's one top element when it has exactly one and no
// text outside it, else a node named "root" holding everything. Entities and character references
// are decoded, CDATA sections are text, comments, declarations and processing instructions are
// skipped; a value is the element's own text pieces joined, untrimmed. Errors "bad xml" (also for
// a file over kMaxTextXmlBytes) and the invalid UTF-8 position. Nesting deeper than kMaxXmlDepth
// fails with "xml nested too deep".
Result<XmlNode> parse_game_xml(std::string_view bytes);

// A deep copy of a list of nodes (a node of a parsed file handed out as an independent value).
inline std::vector<XmlNode> clone_xml_node(const std::vector<XmlNode>& nodes) { return nodes; }

}  // namespace vantrel::gamedata
