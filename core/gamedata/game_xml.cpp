#include "core/gamedata/game_xml.h"

#include "core/gamedata/byte_reader.h"
#include "core/gamedata/utf8.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

namespace vantrel::gamedata {

const XmlNode* XmlNode::child(std::string_view child_name) const {
  for (const auto& c : children) {
    if (c.name == child_name) return &c;
  }
  return nullptr;
}

const std::string* XmlNode::attribute(std::string_view attribute_name) const {
  for (const auto& [key, text] : attributes) {
    if (key == attribute_name) return &text;
  }
  return nullptr;
}

namespace {

constexpr const char* kTruncated = "packed xml truncated";
constexpr const char* kTooDeep = "xml nested too deep";

// The shortest decimal text that reads back as the same float, never with an exponent.
void append_float(std::string& out, float f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[128];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::fixed);
  out.append(buffer, result.ptr);
}

class PackedReader {
 public:
  explicit PackedReader(std::string_view data) : data_(data) {}

  Result<XmlNode> parse() {
    // Name table from offset 5 up to the empty name.
    std::size_t pos = 5;
    for (;;) {
      const auto end = data_.find('\0', pos);
      if (end == std::string_view::npos) return Error(kTruncated);
      if (end == pos) {
        pos = end + 1;
        break;
      }
      names_.push_back(utf8_lossy(data_.substr(pos, end - pos)));
      pos = end + 1;
    }
    pos_ = pos;
    XmlNode root{"root", {}, {}, {}};
    VT_TRY_STATUS(element(root, 0));
    return root;
  }

 private:
  Status need(std::uint64_t n) const {
    if (pos_ > data_.size() || n > data_.size() - pos_) return Error(kTruncated);
    return {};
  }

  // read_packed_element: the element at the read position, into `node`.
  Status element(XmlNode& node, int depth) {
    if (depth > kMaxXmlDepth) return Error(kTooDeep);
    VT_TRY_STATUS(need(6));
    const std::uint16_t count = load_u16le(data_.data() + pos_);
    const std::uint32_t own = load_u32le(data_.data() + pos_ + 2);
    pos_ += 6;
    VT_TRY_STATUS(need(6ull * count));
    const std::size_t table = pos_;
    pos_ += 6ull * count;
    std::uint32_t previous_end = 0;
    VT_TRY_STATUS(value(node, own, previous_end, depth));
    node.children.reserve(node.children.size() + count);
    for (std::uint16_t i = 0; i < count; ++i) {
      const char* d = data_.data() + table + 6ull * i;
      const std::uint16_t name = load_u16le(d);
      const std::uint32_t descriptor = load_u32le(d + 2);
      XmlNode child;
      child.name = name < names_.size() ? names_[name] : fmt::format("tag{}", name);
      VT_TRY_STATUS(value(child, descriptor, previous_end, depth));
      node.children.push_back(std::move(child));
    }
    return {};
  }

  // read_packed_value: one value by its descriptor, into `node`.
  Status value(XmlNode& node, std::uint32_t descriptor, std::uint32_t& previous_end, int depth) {
    const std::uint32_t end = descriptor & 0x0FFFFFFFu;
    const std::uint32_t type = descriptor >> 28;
    const std::uint32_t length = end > previous_end ? end - previous_end : 0;
    previous_end = end;
    if (type == 0) return element(node, depth + 1);
    if (type > 6) return make_error("unknown packed-xml type {}", type);
    VT_TRY_STATUS(need(length));
    const std::string_view bytes = data_.substr(pos_, length);
    pos_ += length;
    switch (type) {
      case 1:
        node.value = utf8_lossy(bytes);
        break;
      case 2:
        VT_TRY_STATUS(integer(node, bytes));
        break;
      case 3: {
        std::string text;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
          float f = 0;
          std::memcpy(&f, bytes.data() + i, 4);
          if (i) text += ' ';
          append_float(text, f);
        }
        node.value = std::move(text);
        break;
      }
      case 4:
        node.value = (!bytes.empty() && bytes[0] == 1) ? "true" : "false";
        break;
      default:  // 5, 6: data this reader does not render
        break;
    }
    return {};
  }

  static Status integer(XmlNode& node, std::string_view bytes) {
    switch (bytes.size()) {
      case 0: node.value = "0"; return {};
      case 1: node.value = std::to_string(static_cast<std::int8_t>(bytes[0])); return {};
      case 2: {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data(), 2);
        node.value = std::to_string(v);
        return {};
      }
      case 4: {
        std::int32_t v = 0;
        std::memcpy(&v, bytes.data(), 4);
        node.value = std::to_string(v);
        return {};
      }
      case 8: {
        std::int64_t v = 0;
        std::memcpy(&v, bytes.data(), 8);
        node.value = std::to_string(v);
        return {};
      }
      default:
        return make_error("number length {}", bytes.size());
    }
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::vector<std::string> names_;
};

// Copies a pugixml element (or the document) into `out`, with its text pieces joined.
Status copy_text_node(const pugi::xml_node& from, XmlNode& out, int depth) {
  if (depth > kMaxXmlDepth) return Error(kTooDeep);
  for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute()) {
    out.attributes.emplace_back(a.name(), a.value());
  }
  for (pugi::xml_node n = from.first_child(); n; n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        out.value += n.value();
        break;
      case pugi::node_element: {
        XmlNode child;
        child.name = n.name();
        VT_TRY_STATUS(copy_text_node(n, child, depth + 1));
        out.children.push_back(std::move(child));
        break;
      }
      default:  // comments, declarations, processing instructions, doctype: skipped by the parse flags
        break;
    }
  }
  return {};
}

Result<XmlNode> parse_text_xml(std::string_view text) {
  if (text.size() > kMaxTextXmlBytes) return Error("bad xml");
  if (auto bad = first_invalid_utf8(text)) return make_error("invalid utf-8 sequence at byte {}", *bad);
  // Several top elements and text beside them are allowed (a fragment); white space is kept as text.
  constexpr unsigned kFlags = pugi::parse_default | pugi::parse_fragment | pugi::parse_ws_pcdata;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), kFlags, pugi::encoding_utf8);
  if (!parsed) return Error("bad xml");
  XmlNode result{"root", {}, {}, {}};
  VT_TRY_STATUS(copy_text_node(doc, result, 0));
  if (result.children.size() == 1 && is_blank(result.value)) {
    XmlNode only = std::move(result.children.front());
    return only;
  }
  return result;
}

}  // namespace

Result<XmlNode> parse_game_xml(std::string_view bytes) {
  if (bytes.size() > 4 && load_u32le(bytes.data()) == kPackedXmlMagic) return PackedReader(bytes).parse();
  return parse_text_xml(bytes);
}

}  // namespace vantrel::gamedata
