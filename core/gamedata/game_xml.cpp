#include "core/gamedata/game_xml.h"

#include "core/gamedata/byte_reader.h"
#include "core/util/utf8.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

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

std::optional<std::string> find_named_entry(const std::vector<XmlNode>& nodes, std::string_view name) {
  for (const auto& node : nodes) {
    if (node.name == name) return std::string(trim_unicode_space(node.value));
  }
  return std::nullopt;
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

// The game names elements after their files ("01_karelia.xml"), which XML does not allow to begin
// with a digit. Every element name, opening and closing, gets this mark (a private-use character,
// which XML names may begin with) before the parse, and loses it in the copy.
constexpr std::string_view kNameMark = "\xEE\x80\x80";

// `text` with kNameMark at the start of every element name; comments, CDATA sections, processing
// instructions and the document type are copied unchanged. ("<" never appears inside an
// attribute value of well-formed XML; a file where it does fails in the parse all the same.)
std::string mark_element_names(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  // Copies up to and including `end` found from `from`; false (the rest copied) when it is missing.
  auto skip_to = [&](std::size_t from, std::string_view end) {
    const std::size_t found = text.find(end, from);
    const std::size_t stop = found == std::string_view::npos ? text.size() : found + end.size();
    out.append(text.substr(pos, stop - pos));
    pos = stop;
  };
  while (pos < text.size()) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, lt - pos));
    pos = lt;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("<!--")) {
      skip_to(lt + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skip_to(lt + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      skip_to(lt + 2, "?>");
    } else if (rest.starts_with("<!")) {
      // A document type, with its internal subset in brackets when it has one.
      const std::size_t gt = text.find('>', lt);
      const std::size_t open = text.find('[', lt);
      if (open != std::string_view::npos && open < gt) {
        skip_to(open, "]");
        skip_to(pos, ">");
      } else {
        skip_to(lt, ">");
      }
    } else {
      const std::size_t name = rest.starts_with("</") ? lt + 2 : lt + 1;
      out.append(text.substr(lt, name - lt));
      out.append(kNameMark);
      pos = name;
    }
  }
  return out;
}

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
        std::string_view name = n.name();
        if (!name.starts_with(kNameMark) || name.size() == kNameMark.size()) return Error("bad xml");
        child.name = std::string(name.substr(kNameMark.size()));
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
  const std::string marked = mark_element_names(text);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(marked.data(), marked.size(), kFlags, pugi::encoding_utf8);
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
