// Packed binary and text XML into one XmlNode tree.
#include "core/gamedata/game_xml.h"
#include "tests/support/packed_xml_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::gamedata {
namespace {

using namespace vantrel::testing;

// A failed parse marks the test as failed but still returns an empty node, so the calling test
// runs on. Callers therefore assert the number of children before they index into them.
XmlNode parse_ok(std::string_view bytes) {
  auto node = parse_game_xml(bytes);
  EXPECT_TRUE(node.ok()) << (node.ok() ? "" : node.error().to_string());
  return node.ok() ? *node : XmlNode{};
}

// Success comes back as "(parsed)", so a single string comparison can check either outcome and a
// failure shows the message that came instead.
std::string parse_error(std::string_view bytes) {
  auto node = parse_game_xml(bytes);
  return node.ok() ? "(parsed)" : node.error().message();
}

// The value text of a single child written with the given packed value.
Result<std::string> packed_value_text(PackedValue value) {
  // The value travels through the whole format: it is written as the only child of a packed
  // document, parsed, and read back from the tree. A parser error is handed on to packed_text.
  PackedElement root;
  root.children.push_back({"v", std::move(value)});
  VT_TRY(auto node, parse_game_xml(build_packed_xml(root)));
  if (node.children.size() != 1) return Error("no child");
  return node.children[0].value;
}

// The "error: " prefix lets a table of expected texts hold refusals too, without mistaking them
// for a value.
std::string packed_text(PackedValue value) {
  auto text = packed_value_text(std::move(value));
  return text.ok() ? *text : "error: " + text.error().message();
}

// Children are compared in order, so the same elements in another order make a different tree.
// Attributes are not compared.
bool same_tree(const XmlNode& a, const XmlNode& b) {
  if (a.name != b.name || a.value != b.value || a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!same_tree(a.children[i], b.children[i])) return false;
  }
  return true;
}

// Integers are signed at each width: -1 written in 1 or in 2 bytes reads as -1, and a length of 0
// reads as 0. Floats are joined by one space and written without an exponent, so 1e-7f becomes
// 0.0000001. The raw bytes 00 00 80 3f are 1.0f in little-endian order. A stray byte in a string
// turns into the replacement character U+FFFD, and a bool of content 2 is false, not true.
TEST(PackedXml, EveryValueTypeRendersAsText) {
  struct Case {
    PackedValue value;
    std::string text;
  } cases[] = {
      {packed_string("Pz.Kpfw. \xc3\xa9"), "Pz.Kpfw. \xc3\xa9"},
      {packed_string("bad \xff utf"), "bad \xef\xbf\xbd utf"},
      {packed_int(0, 0), "0"},
      {packed_int(-1, 1), "-1"},
      {packed_int(127, 1), "127"},
      {packed_int(-1, 2), "-1"},
      {packed_int(30000, 2), "30000"},
      {packed_int(std::numeric_limits<std::int32_t>::min(), 4), "-2147483648"},
      {packed_int(123456789012345LL, 8), "123456789012345"},
      {packed_floats({1.0f, 0.5f}), "1 0.5"},
      {packed_floats({0.25f, -3.0f, 1e-7f}), "0.25 -3 0.0000001"},
      {packed_floats({0.3f}), "0.3"},
      {packed_floats({std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}),
       "NaN inf -inf"},
      {packed_raw(3, std::string("\0\0\x80\x3f\x01\x02", 6)), "1"},  // 2 bytes left over ignored
      {packed_raw(3, ""), ""},
      {packed_bool(true), "true"},
      {packed_bool(false), "false"},
      {packed_raw(4, ""), "false"},
      {packed_raw(4, "\x02"), "false"},
      {packed_raw(5, "blob"), ""},
      {packed_raw(6, "blob"), ""},
  };
  for (auto& c : cases) EXPECT_EQ(packed_text(c.value), c.text) << c.text;
}

TEST(PackedXml, ErrorCases) {
  // An integer of 3 bytes is refused rather than padded to the next width, and the message carries
  // the length that was found.
  EXPECT_EQ(packed_text(packed_raw(2, "abc")), "error: number length 3");
  EXPECT_EQ(packed_text(packed_raw(7, "")), "error: unknown packed-xml type 7");
  EXPECT_EQ(packed_text(packed_raw(15, "")), "error: unknown packed-xml type 15");

  PackedElement root;
  root.children.push_back({"a", packed_string("hello")});
  const std::string whole = build_packed_xml(root);
  // Each cut from 5 bytes up to one short of the whole must give the error, never a partial tree.
  // The loop starts at 5 because a shorter prefix is not taken for packed XML.
  for (std::size_t cut = 5; cut < whole.size(); ++cut) {
    EXPECT_EQ(parse_error(whole.substr(0, cut)), "packed xml truncated") << cut;
  }
  // Exactly the 4 magic bytes are not packed XML; read as text they are not UTF-8.
  EXPECT_NE(parse_error(whole.substr(0, 4)).find("utf-8"), std::string::npos);
}

// An element carries a value of its own beside its children, at the top as well as further down,
// and child() finds a direct child by name.
TEST(PackedXml, NestedElementsNamesAndOwnValues) {
  PackedElement shot;
  shot.own = packed_string("own text");
  shot.children.push_back({"damage", packed_floats({110.0f, 150.5f})});
  shot.children.push_back({"caliber", packed_int(75, 2)});
  PackedElement gun;
  gun.children.push_back({"shot", packed_element(shot)});
  // The third field sets the name number. No name has number 99 in this small document, so the
  // reader calls the element "tag99" and keeps its value.
  gun.children.push_back({"unnamed", packed_bool(true), 99});
  PackedElement root;
  root.own = packed_string("top");
  root.children.push_back({"gun", packed_element(gun)});
  root.children.push_back({"tier", packed_int(8, 1)});

  const XmlNode node = parse_ok(build_packed_xml(root));
  // The packed document gives no name to its top element here, so the parser supplies "root", the
  // same name the text form uses for its wrapper.
  EXPECT_EQ(node.name, "root");
  EXPECT_EQ(node.value, "top");
  ASSERT_EQ(node.children.size(), 2u);
  const XmlNode* g = node.child("gun");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->children.size(), 2u);
  const XmlNode* s = g->child("shot");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value, "own text");
  ASSERT_EQ(s->children.size(), 2u);
  EXPECT_EQ(s->child("damage")->value, "110 150.5");
  EXPECT_EQ(s->child("caliber")->value, "75");
  EXPECT_EQ(g->children[1].name, "tag99");
  EXPECT_EQ(g->children[1].value, "true");
  EXPECT_EQ(node.child("tier")->value, "8");
  EXPECT_EQ(node.child("none"), nullptr);
}

// Name numbers count from 0, so in a table of one name only 0 is valid and 1 is the first number
// outside it. A bounds check that let 1 through would read past the end of the table.
TEST(PackedXml, NameNumberEqualToTheTableSizeIsATag) {
  PackedElement root;
  root.children.push_back({"first", packed_string("1")});
  root.children.push_back({"", packed_string("2"), 1});  // the table holds one name
  const XmlNode node = parse_ok(build_packed_xml(root));
  ASSERT_EQ(node.children.size(), 2u);
  EXPECT_EQ(node.children[1].name, "tag1");
}

TEST(PackedXml, ElementOwnValueMayBeANestedElement) {
  PackedElement inner;
  inner.own = packed_string("inner value");
  inner.children.push_back({"x", packed_int(1, 1)});
  PackedElement root;
  // When the own value is itself an element, its text becomes the value of the outer node and its
  // children are placed ahead of the outer ones, which gives x before y.
  root.own = packed_element(inner);
  root.children.push_back({"y", packed_int(2, 1)});
  const XmlNode node = parse_ok(build_packed_xml(root));
  EXPECT_EQ(node.value, "inner value");
  ASSERT_EQ(node.children.size(), 2u);
  EXPECT_EQ(node.children[0].name, "x");
  EXPECT_EQ(node.children[1].name, "y");
  EXPECT_EQ(node.children[1].value, "2");
}

TEST(PackedXml, DeepNestingIsRefused) {
  PackedElement e;
  e.children.push_back({"leaf", packed_int(1, 1)});
  // Each round makes the tree so far the only child of a new element, so it grows from the leaf
  // outwards to 400 levels around the first element, more than the parser accepts.
  for (int i = 0; i < 400; ++i) {
    PackedElement outer;
    outer.children.push_back({"n", packed_element(e)});
    e = std::move(outer);
  }
  EXPECT_EQ(parse_error(build_packed_xml(e)), "xml nested too deep");
}

TEST(TextXml, SingleTopElementWithDeclarationAndComment) {
  const XmlNode node = parse_ok(
      "<?xml version=\"1.0\"?>\n<!-- vehicles -->\n<list.xml>\n  <T-34><id>1</id></T-34>\n  "
      "<KV-1 tag=\"x\"><id> 2 </id></KV-1>\n</list.xml>\n");
  // With one top element and nothing but blanks, a declaration and a comment around it, that
  // element is the root of the tree itself and no wrapper is added.
  EXPECT_EQ(node.name, "list.xml");
  ASSERT_EQ(node.children.size(), 2u);
  EXPECT_EQ(node.children[0].name, "T-34");
  EXPECT_EQ(node.children[1].name, "KV-1");
  EXPECT_EQ(node.children[1].child("id")->value, " 2 ");  // untrimmed
}

// The wrapper "root" appears when there are several top elements or when text stands beside the
// only one. An element's value gathers just its own text: " x " and " y " around <b/> join to " x
// y ".
TEST(TextXml, TreeRules) {
  struct Case {
    const char* text;
    const char* name;
    std::size_t children;
    const char* value;
  } cases[] = {
      {"<a>a&lt;b</a>", "a", 0, "a<b"},       // entities decoded
      {"<a>1</a><b>2</b>", "root", 2, ""},    // two top elements: the wrapper
      {"word <a>1</a>", "root", 1, "word "},  // text outside the one element
      {"<list><item/></list>", "list", 1, ""},
      {"<a> x <b/> y </a>", "a", 1, " x  y "},  // own text pieces joined, untrimmed
      {"\xef\xbb\xbf<a>1</a>", "a", 0, "1"},    // a byte-order mark is no text
      {"<01_karelia.xml><1>x</1><-a.b/></01_karelia.xml>", "01_karelia.xml", 2, ""},  // names as the game writes them
      {"<a><!-- <b> --><![CDATA[</a>]]><?pi <c>?></a>", "a", 0, "</a>"},              // markup inside is no element
  };
  for (const auto& c : cases) {
    const XmlNode node = parse_ok(c.text);
    EXPECT_EQ(node.name, c.name) << c.text;
    EXPECT_EQ(node.children.size(), c.children) << c.text;
    EXPECT_EQ(node.value, c.value) << c.text;
  }
  // A self-closing element ends at once, with or without attributes, so t is a sibling of gun and
  // not its child.
  const XmlNode self = parse_ok("<root><gun  caliber=\"75\" /><t/></root>");
  ASSERT_EQ(self.children.size(), 2u);
  EXPECT_EQ(self.children[0].name, "gun");
  EXPECT_EQ(self.children[1].name, "t");
}

// What the game's own text files hold: comments (with ">" in them), attributes (with ">" and
// entities in their values), CDATA sections and character references.
TEST(TextXml, CommentsAttributesCdataAndEntitiesReadRight) {
  const XmlNode node = parse_ok(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE list [ <!ENTITY big \"boom\"> ]>\n"
      "<list.xml>\n"
      "  <!-- tier > 5 only; <not-a-tag> -->\n"
      "  <T-34 tag=\"a &gt; b\" nation='ussr'><id>1</id><note><![CDATA[<b>1 & 2</b>]]></note></T-34>\n"
      "  <KV-1><name>KV&#45;1 &amp; &#x4B;V&apos;s &quot;twin&quot;</name><big>&big;</big></KV-1>\n"
      "</list.xml>\n");
  EXPECT_EQ(node.name, "list.xml");
  ASSERT_EQ(node.children.size(), 2u);
  const XmlNode& t34 = node.children[0];
  EXPECT_EQ(t34.name, "T-34");
  // attribute() returns a pointer that is null for an absent name, so it is checked before the
  // value is read.
  ASSERT_NE(t34.attribute("tag"), nullptr);
  EXPECT_EQ(*t34.attribute("tag"), "a > b");
  EXPECT_EQ(*t34.attribute("nation"), "ussr");
  EXPECT_EQ(t34.attribute("missing"), nullptr);
  ASSERT_EQ(t34.children.size(), 2u);  // the comment's "<not-a-tag>" is no element
  EXPECT_EQ(t34.child("id")->value, "1");
  // CDATA content is taken literally: <b> creates no child and the bare & needs no escape.
  EXPECT_EQ(t34.child("note")->value, "<b>1 & 2</b>");
  const XmlNode& kv = node.children[1];
  // &#45; is the decimal code of "-" and &#x4B; the hexadecimal code of "K", so both kinds of
  // character reference are covered beside the named entities.
  EXPECT_EQ(kv.child("name")->value, "KV-1 & KV's \"twin\"");
  // Entities of a document type are never expanded (no entity bombs).
  EXPECT_EQ(kv.child("big")->value, "&big;");
}

TEST(TextXml, Errors) {
  // The inputs cover missing end tags, a tag cut off before its ">", end tags without or with the
  // wrong start tag, an empty element name and an attribute value without quotes.
  for (const char* bad : {"<a>no end", "<a", "</a>", "<a></a></b>", "<a><b>1</a>", "<a><x/>text</wrong>",
                          "<a><unclosed>inner", "<>v</>", "<a x=1></a>"}) {
    EXPECT_EQ(parse_error(bad), "bad xml") << bad;
  }
  // The position counts from 0: "<a>" fills bytes 0 to 2, so the broken sequence starts at byte 3.
  EXPECT_EQ(parse_error("<a>\xc3</a>"), "invalid utf-8 sequence at byte 3");
  std::string deep_open;
  for (int i = 0; i < 1000; ++i) deep_open += "<a>";
  // The same 1000 levels give "bad xml" while they are unclosed and "xml nested too deep" once
  // they are closed, so the missing end tags take precedence over the depth.
  EXPECT_EQ(parse_error(deep_open), "bad xml");
  std::string deep = deep_open;
  for (int i = 0; i < 1000; ++i) deep += "</a>";
  EXPECT_EQ(parse_error(deep), "xml nested too deep");
  std::string deepest_allowed;
  // The string is built from the inside out and ends with exactly kMaxXmlDepth elements inside
  // each other. That depth must still parse, so the limit is inclusive.
  for (int i = 0; i < kMaxXmlDepth; ++i) deepest_allowed = "<a>" + deepest_allowed + "</a>";
  EXPECT_EQ(parse_error(deepest_allowed), "(parsed)");
  // The blanks alone reach kMaxTextXmlBytes and the two tags add 7 bytes, which puts the text over
  // the limit although it is well formed.
  EXPECT_EQ(parse_error("<a>" + std::string(kMaxTextXmlBytes, ' ') + "</a>"), "bad xml");
}

TEST(GameXml, PackedAndTextGiveTheSameTree) {
  PackedElement chassis;
  chassis.children.push_back({"armor", packed_string("20 20 20")});
  PackedElement root;
  root.children.push_back({"name", packed_string("T-34")});
  root.children.push_back({"chassis", packed_element(chassis)});
  const XmlNode packed = parse_ok(build_packed_xml(root));
  // The text has two top elements on purpose: the parser then wraps them in "root", which matches
  // the top name of the packed tree.
  const XmlNode text = parse_ok("<name>T-34</name><chassis><armor>20 20 20</armor></chassis>");
  EXPECT_TRUE(same_tree(packed, text));
  // Given a list of children, clone_xml_node returns a list of the same length.
  EXPECT_EQ(clone_xml_node(packed.children).size(), 2u);
}

}  // namespace
}  // namespace vantrel::gamedata
