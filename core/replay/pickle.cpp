/*
 * Turns a pickle byte stream into JSON by running its opcodes on a small stack machine that can
 * hold only plain data: None, numbers, text, lists, tuples and dicts. Each opcode pushes a value
 * into an arena, or gathers or links values already there, and the stack, the marks and the memo
 * hold indices or positions rather than values. At the stop opcode the top of the stack is walked
 * recursively into a JSON tree. Size is budgeted twice, once while the stream is read and once
 * while the tree is written, and nesting is bounded as well. Any malformed or refused input ends
 * the read with an error and no partial result.
 */
#include "core/replay/pickle.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/util/bytes.h"
#include "core/util/file.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::replay {
namespace {

// None is also what a default Obj holds. Uint is used only for integers too large for a signed
// 64-bit value; all others that fit are Int.
enum class Kind : std::uint8_t { None, Bool, Int, Uint, Float, Str, List, Tuple, Dict };

// One value of the stream. Values live in one arena and refer to each other by index, as the
// memo shares them: nothing is copied on a memo read, cycles cost nothing, and freeing is flat.
struct Obj {
  Kind kind = Kind::None;
  std::int64_t i = 0;  // Bool and Int
  std::uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<std::uint32_t> items;  // list and tuple elements; a dict's keys and values in turn
};

// Flat charge for each value on top of its text bytes, so that many tiny values still use up the
// budget. A None costs 16, the string abc costs 19.
constexpr std::size_t kValueCost = 16;

// Printable ASCII is shown as itself and anything else in hex, so byte 0x93 becomes 0x93 and a
// space 0x20. The cast to unsigned char keeps a negative char from being formatted as a
// sign-extended number.
std::string quoted(char op) {
  if (op >= 0x21 && op < 0x7f) return fmt::format("'{}'", op);
  return fmt::format("0x{:02x}", static_cast<unsigned char>(op));
}

// Python string escapes of a STRING argument (the text between its quotes).
std::optional<std::string> unescape(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A lone backslash at the end has nothing to escape, so the whole string is rejected.
    if (++k >= t.size()) return std::nullopt;
    const char e = t[k];
    switch (e) {
      case '\\':
        out.push_back('\\');
        break;
      case '\'':
        out.push_back('\'');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'x': {
        // k stands on the x here, and both digits must lie inside the text. With \x41, k is 1, the
        // size is 4 and the last digit is at 3, giving 4 * 16 + 1 = 65, the letter A.
        if (k + 2 >= t.size()) return std::nullopt;
        const int hi = hex_value(t[k + 1]), lo = hex_value(t[k + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        k += 2;
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          // Takes at most two more digits, three in all: \101 gives 65. Three digits can exceed a
          // byte, so \777, which is 511, is cut to 255 by the mask below.
          for (int n = 0; n < 2 && k + 1 < t.size() && t[k + 1] >= '0' && t[k + 1] <= '7'; ++n)
            v = v * 8 + (t[++k] - '0');
          out.push_back(static_cast<char>(v & 0xff));
        } else {
          out.push_back('\\');  // Python keeps an unknown escape as it stands
          out.push_back(e);
        }
    }
  }
  return out;
}

// Appends one code point as one to four UTF-8 bytes. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  // Surrogates and values past the Unicode range have no valid UTF-8 form, so each becomes the
  // replacement character U+FFFD. Surrogates are not paired up: two escaped halves give two
  // replacement characters.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A UNICODE argument: Latin-1 bytes with \uXXXX and \UXXXXXXXX escapes, as UTF-8.
std::optional<std::string> raw_unicode(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t k = 0; k < t.size(); ++k) {
    const auto c = static_cast<unsigned char>(t[k]);
    if (c == '\\' && k + 1 < t.size() && (t[k + 1] == 'u' || t[k + 1] == 'U')) {
      const std::size_t n = t[k + 1] == 'u' ? 4 : 8;
      if (k + 2 + n > t.size()) return std::nullopt;
      std::uint32_t cp = 0;
      for (std::size_t d = 0; d < n; ++d) {
        const int h = hex_value(t[k + 2 + d]);
        if (h < 0) return std::nullopt;
        cp = cp * 16 + static_cast<std::uint32_t>(h);
      }
      append_utf8(out, cp);
      k += 1 + n;
    } else {
      // A Latin-1 byte equals its code point, so 0xE9 is written as C3 A9.
      append_utf8(out, c);
    }
  }
  return out;
}

// Holds the state of one read and is meant for a single run, since the position and the budgets
// are never reset. It keeps only a view of the input, so the bytes must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  Result<Json> run() {
    // The loop ends only at the stop opcode or with an error; running out of bytes first counts as
    // truncation.
    while (true) {
      if (pos_ >= in_.size()) return Error("truncated pickle");
      const std::size_t at = pos_;
      const char op = in_[pos_++];
      switch (op) {
        case '.': {
          if (stack_.empty()) return Error("pickle stops with nothing on its stack");
          // Only the top value is converted. Anything beneath it, and any bytes after the stop
          // opcode, are ignored.
          return to_json(stack_.back(), 0);
        }
        case '(':
          // This bounds the marks open at once, not the depth of the values: appends can nest
          // lists without any mark. to_json therefore checks depth again.
          if (marks_.size() >= static_cast<std::size_t>(kMaxPickleDepth)) return depth_error();
          marks_.push_back(stack_.size());
          break;
        case 'N':
          VT_TRY_STATUS(push(Obj{}));
          break;
        case 'I':
          VT_TRY_STATUS(read_int(false));
          break;
        case 'L':
          VT_TRY_STATUS(read_int(true));
          break;
        case 'F':
          VT_TRY_STATUS(read_float());
          break;
        case 'S': {
          VT_TRY(std::string_view l, line());
          if (l.size() < 2 || (l.front() != '\'' && l.front() != '"') || l.back() != l.front()) {
            return make_error("bad pickle string at byte {}", at);
          }
          auto text = unescape(l.substr(1, l.size() - 2));
          if (!text) return make_error("bad pickle string at byte {}", at);
          VT_TRY_STATUS(push_text(std::move(*text)));
          break;
        }
        case 'V': {
          VT_TRY(std::string_view l, line());
          auto text = raw_unicode(l);
          if (!text) return make_error("bad pickle unicode string at byte {}", at);
          VT_TRY_STATUS(push_text(std::move(*text)));
          break;
        }
        case 'U':
          VT_TRY_STATUS(read_counted(1, at));
          break;
        case 'T':
        case 'X':
          VT_TRY_STATUS(read_counted(4, at));
          break;
        case 'l':
          VT_TRY_STATUS(collect(Kind::List));
          break;
        case 't':
          VT_TRY_STATUS(collect(Kind::Tuple));
          break;
        case 'd':
          VT_TRY_STATUS(collect(Kind::Dict));
          break;
        case 'a': {
          // Both the list and the new element must lie above the last mark. Popping past a mark
          // would leave it pointing beyond the stack, and frame() would wrap below zero.
          if (frame() < 2) return Error("pickle append without a list");
          const std::uint32_t v = stack_.back();
          stack_.pop_back();
          // The reference stays good only because nothing is added to objs_ while it is held; a
          // push could move the arena.
          Obj& list = objs_[stack_.back()];
          if (list.kind != Kind::List) return Error("pickle append onto a value that is not a list");
          list.items.push_back(v);
          break;
        }
        case 's': {
          // Needs the dict, the key and the value above the last mark. The dict stays on the stack
          // so that the next pair can be set on it.
          if (frame() < 3) return Error("pickle set item without a dict");
          const std::uint32_t v = stack_.back();
          stack_.pop_back();
          const std::uint32_t k = stack_.back();
          stack_.pop_back();
          Obj& dict = objs_[stack_.back()];
          if (dict.kind != Kind::Dict) return Error("pickle set item onto a value that is not a dict");
          dict.items.push_back(k);
          dict.items.push_back(v);
          break;
        }
        case 'p': {
          VT_TRY(std::uint64_t index, memo_index(at));
          if (frame() < 1) return Error("pickle memo write with nothing on its stack");
          // The value stays on the stack, and writing an index again replaces the earlier entry.
          // The entry is an index into the arena, so later appends to a memoized list show through
          // it.
          memo_[index] = stack_.back();
          break;
        }
        case 'g': {
          VT_TRY(std::uint64_t index, memo_index(at));
          auto found = memo_.find(index);
          if (found == memo_.end()) return make_error("pickle memo index {} is not set", index);
          // A memo read creates no object, but its stack entry can become an element of a
          // collection, so it is charged like a new value.
          VT_TRY_STATUS(spend(kValueCost));
          stack_.push_back(found->second);
          break;
        }
        // Opcodes that would look up names or construct objects are an error rather than skipped,
        // which keeps the result to plain data.
        case 'c':
        case '\x93':
          return make_error("pickle opcode {} names a global: refused", quoted(op));
        case 'i':
        case 'o':
        case 'R':
        case 'b':
        case '\x81':
        case '\x92':
        case 'P':
        case 'Q':
        case '\x82':
        case '\x83':
        case '\x84':
          return make_error("pickle opcode {} builds an object: refused", quoted(op));
        default:
          return make_error("unknown pickle opcode {} at byte {}", quoted(op), at);
      }
    }
  }

 private:
  static Error depth_error() { return make_error("pickle nested more than {} levels deep", kMaxPickleDepth); }

  // spent_ never exceeds the limit, so the subtraction cannot wrap, whereas adding n to spent_
  // first could.
  Status spend(std::size_t n) {
    if (n > kMaxPickleValueBytes - spent_)
      return make_error("pickle value larger than {}", limit_text(kMaxPickleValueBytes));
    spent_ += n;
    return {};
  }

  // Number of stack values above the last mark, or the whole stack when no mark is open. An opcode
  // that pops must check it first.
  std::size_t frame() const { return stack_.size() - (marks_.empty() ? 0 : marks_.back()); }

  // Objects are only ever appended to the arena, so an index handed out here stays valid for the
  // whole read.
  Status push(Obj o) {
    VT_TRY_STATUS(spend(kValueCost + o.s.size()));
    objs_.push_back(std::move(o));
    stack_.push_back(static_cast<std::uint32_t>(objs_.size() - 1));
    return {};
  }
  Status push_text(std::string bytes) {
    Obj o;
    o.kind = Kind::Str;
    // Byte strings may hold anything; repairing them here means each Str in the arena is valid
    // UTF-8. The budget is charged for the repaired text, whose length may differ.
    o.s = is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes);
    return push(std::move(o));
  }

  // The argument of a text opcode: the bytes up to the next newline.
  Result<std::string_view> line() {
    const std::size_t nl = in_.find('\n', pos_);
    if (nl == std::string_view::npos) return Error("truncated pickle");
    std::string_view l = in_.substr(pos_, nl - pos_);
    pos_ = nl + 1;
    return l;
  }

  Result<std::uint64_t> memo_index(std::size_t at) {
    VT_TRY(std::string_view l, line());
    std::uint64_t index = 0;
    auto [end, ec] = std::from_chars(l.data(), l.data() + l.size(), index);
    // The entire line must be digits: an empty line, a sign or trailing characters are errors.
    if (ec != std::errc() || end != l.data() + l.size() || l.empty())
      return make_error("bad pickle memo index at byte {}", at);
    return index;
  }

  Status read_int(bool long_form) {
    // The opcode has just been consumed, so its position is one back. It must be saved before
    // line() moves pos_.
    const std::size_t at = pos_ - 1;
    VT_TRY(std::string_view l, line());
    if (long_form && !l.empty() && l.back() == 'L') l.remove_suffix(1);
    Obj o;
    // Protocol 0 writes booleans as the integers 00 and 01. A plain 1 is still an Int, and the
    // long form has no booleans.
    if (!long_form && (l == "00" || l == "01")) {
      o.kind = Kind::Bool;
      o.i = l == "01" ? 1 : 0;
      return push(std::move(o));
    }
    std::string_view digits = l;
    // from_chars does not accept a leading plus.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    std::int64_t v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last && !digits.empty()) {
      o.kind = Kind::Int;
      o.i = v;
      return push(std::move(o));
    }
    // Reached when the signed parse failed. 9223372036854775808 is one too large for int64 and
    // lands here as a Uint; anything over 64 bits, or below the int64 range, is an error.
    std::uint64_t u = 0;
    auto ru = std::from_chars(first, last, u);
    if (ru.ec == std::errc() && ru.ptr == last && !digits.empty()) {
      o.kind = Kind::Uint;
      o.u = u;
      return push(std::move(o));
    }
    return make_error("bad pickle integer at byte {}", at);
  }

  Status read_float() {
    const std::size_t at = pos_ - 1;
    VT_TRY(std::string_view l, line());
    Obj o;
    o.kind = Kind::Float;
    auto r = std::from_chars(l.data(), l.data() + l.size(), o.f);
    // A number outside the range of a double sets ec and is rejected, as is text left over after
    // the number.
    if (r.ec != std::errc() || r.ptr != l.data() + l.size() || l.empty())
      return make_error("bad pickle float at byte {}", at);
    return push(std::move(o));
  }

  // SHORT_BINSTRING (a one-byte length), BINSTRING and BINUNICODE (four bytes, little-endian).
  Status read_counted(std::size_t width, std::size_t at) {
    if (in_.size() - pos_ < width) return Error("truncated pickle");
    std::uint64_t n = static_cast<unsigned char>(in_[pos_]);
    if (width == 4) n = load_u32_le(in_.data() + pos_);
    pos_ += width;
    // BINSTRING has a signed length, so a set top bit means negative. BINUNICODE's length is
    // unsigned and is limited only by the bytes left.
    if (in_[at] == 'T' && n >= 0x80000000u) return make_error("pickle string length {} at byte {} is negative", n, at);
    // Checked before the copy, against what remains after the length field, so a large claimed
    // length allocates nothing.
    if (n > in_.size() - pos_) return make_error("pickle string length {} at byte {} runs past the end", n, at);
    std::string bytes(in_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return push_text(std::move(bytes));
  }

  // LIST, TUPLE, DICT: the values above the last mark.
  Status collect(Kind kind) {
    if (marks_.empty()) return Error("pickle collection without a mark");
    const std::size_t from = marks_.back();
    marks_.pop_back();
    Obj o;
    o.kind = kind;
    // Copies indices, not values. For a mark, then 1 and 2, then a tuple opcode, from is the stack
    // size at the mark, the tuple gets two items, and the stack is cut back before the tuple is
    // pushed in their place.
    o.items.assign(stack_.begin() + static_cast<std::ptrdiff_t>(from), stack_.end());
    if (kind == Kind::Dict && o.items.size() % 2 != 0) return Error("pickle dict with a key and no value");
    stack_.resize(from);
    return push(std::move(o));
  }

  // A dict key as text: as the JSON blocks of later clients write such keys.
  Result<std::string> key_text(std::uint32_t idx, int depth, bool quote) {
    if (depth > kMaxPickleDepth) return depth_error();
    const Obj& o = objs_[idx];
    switch (o.kind) {
      case Kind::None:
        return std::string("None");
      case Kind::Bool:
        return std::string(o.i ? "True" : "False");
      case Kind::Int:
        return std::to_string(o.i);
      case Kind::Uint:
        return std::to_string(o.u);
      case Kind::Float:
        return fmt::format("{}", o.f);
      case Kind::Str:
        // Text is quoted only inside a tuple: the key a stays a, while the tuple of 1 and a
        // becomes (1, 'a'). Quotes within the text are not escaped.
        return quote ? "'" + o.s + "'" : o.s;
      case Kind::Tuple: {
        std::string out = "(";
        for (std::size_t k = 0; k < o.items.size(); ++k) {
          if (k) out += ", ";
          VT_TRY(std::string part, key_text(o.items[k], depth + 1, true));
          out += part;
        }
        // A one-element tuple keeps Python's trailing comma, as in (5,).
        if (o.items.size() == 1) out += ",";
        out += ")";
        return out;
      }
      case Kind::List:
      case Kind::Dict:
        break;
    }
    return Error("pickle dict key is a list or a dict");
  }

  // Writes a value and all it refers to as a tree, so a value shared through the memo is written
  // once for each reference. Twenty lists that each hold the previous one twice would grow to
  // about a million values, which is why built_ is counted apart from spent_. A list that contains
  // itself ends in the depth or the size error.
  Result<Json> to_json(std::uint32_t idx, int depth) {
    if (depth > kMaxPickleDepth) return depth_error();
    const Obj& o = objs_[idx];
    if (kValueCost + o.s.size() > kMaxPickleValueBytes - built_) {
      return make_error("pickle value larger than {}", limit_text(kMaxPickleValueBytes));
    }
    built_ += kValueCost + o.s.size();
    switch (o.kind) {
      case Kind::None:
        return Json();
      case Kind::Bool:
        return Json(o.i != 0);
      case Kind::Int:
        return Json(o.i);
      case Kind::Uint:
        return Json(o.u);
      case Kind::Float:
        return Json(o.f);
      case Kind::Str:
        return Json(o.s);
      case Kind::List:
      case Kind::Tuple: {
        Json out = Json::array();
        for (std::uint32_t item : o.items) {
          VT_TRY(Json v, to_json(item, depth + 1));
          out.push_back(std::move(v));
        }
        return out;
      }
      case Kind::Dict: {
        Json out = Json::object();
        for (std::size_t k = 0; k + 1 < o.items.size(); k += 2) {
          VT_TRY(std::string key, key_text(o.items[k], depth + 1, false));
          VT_TRY(Json v, to_json(o.items[k + 1], depth + 1));
          // The last pair with a given key text wins. Keys that differ in the pickle can meet
          // here: the integer 1 and the string 1 both become 1.
          out[key] = std::move(v);
        }
        return out;
      }
    }
    return Json();
  }

  std::string_view in_;
  // Never passes the end of in_, which the subtractions from in_.size() rely on.
  std::size_t pos_ = 0;
  std::vector<Obj> objs_;
  std::vector<std::uint32_t> stack_;
  // Stack sizes at each open mark, innermost last; none is larger than the current stack size.
  std::vector<std::size_t> marks_;
  std::unordered_map<std::uint64_t, std::uint32_t> memo_;
  std::size_t spent_ = 0;  // what the stream built
  std::size_t built_ = 0;  // what the value built from it holds
};

}  // namespace

// The JSON holds its own copies of the text, so it does not depend on the reader's arena, which is
// gone on return.
Result<Json> read_pickle(std::string_view bytes) { return Reader(bytes).run(); }

}  // namespace vantrel::replay
