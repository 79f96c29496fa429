/*
 * Pins down the small helpers for errors, text, JSON and raw bytes by giving them literal inputs
 * and comparing exact results. The tests share no state and can run in any order. Many inputs are
 * edge cases, such as broken UTF-8, absent keys and unaligned addresses, where a helper must give
 * a defined answer.
 */
#include <gtest/gtest.h>

#include "core/util/bytes.h"
#include "core/util/error.h"
#include "core/util/json.h"
#include "core/util/text.h"

namespace vantrel {
namespace {

TEST(ErrorChain, OuterMessageThenCauses) {
  // Every context() call wraps the error built so far, so message() gives the last text added,
  // root() the first, and to_string() joins them from the outside in.
  Error e = Error("no such file").context("read replay").context("import");
  EXPECT_EQ(e.message(), "import");
  EXPECT_EQ(e.root(), "no such file");
  EXPECT_EQ(e.to_string(), "import: read replay: no such file");

  Result<int> failed = Error("boom");
  Result<int> wrapped = std::move(failed).context("outer");
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().to_string(), "outer: boom");
  Result<int> fine = 3;
  // On a success, context() passes the value through and its text is dropped.
  EXPECT_EQ(*std::move(fine).context("unused"), 3);
}

TEST(TakeChars, CountsScalarValuesNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"hello", 3, "hel"},
      {"hello", 10, "hello"},
      {"", 4, ""},
      {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t"},               // é t é
      {"\xe6\x97\xa5\xe6\x9c\xac", 1, "\xe6\x97\xa5"},       // 日本
      {"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},          // emoji kept whole
      {"ab", 0, ""},
      {"\xff\xfe" "a", 2, "\xff\xfe"},                       // invalid bytes count one each
      {"\xe6\x97", 1, "\xe6"},                               // truncated sequence
  };
  // Each byte that does not decode counts as one character, including those of a sequence cut
  // short, so taking 1 from "\xe6\x97" leaves the lone byte "\xe6".
  for (const auto& c : cases) {
    EXPECT_EQ(take_chars(c.text, c.n), c.want) << c.text << " " << c.n;
  }
  // Five bytes but three characters, as each é takes two bytes.
  EXPECT_EQ(count_chars("\xc3\xa9t\xc3\xa9"), 3u);
}

TEST(LowerCase, FullUnicodeInTheRootLocale) {
  EXPECT_EQ(to_lower_unicode("NORDSKAR"), "nordskar");
  EXPECT_EQ(to_lower_unicode("\303\234BER \303\204RA"), "\303\274ber \303\244ra");  // ÜBER ÄRA
  EXPECT_EQ(to_lower_unicode("\316\243\316\231"), "\317\203\316\271");              // ΣΙ
  EXPECT_EQ(to_lower_unicode("I"), "i");                                            // no Turkish dotless i
  EXPECT_EQ(to_lower_unicode("A\377B"), "a\357\277\275b");                          // an invalid byte becomes U+FFFD
  EXPECT_EQ(to_lower_unicode(""), "");
  // The ASCII version changes only the A; the two bytes of Ü pass through untouched.
  EXPECT_EQ(to_lower_ascii("\303\234A"), "\303\234a");
}

TEST(JsonHelpers, TolerantReads) {
  auto doc = parse_json(R"({"a": 5, "b": "17", "c": 2.5, "d": "x", "e": null, "f": true})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(json_i64_at(*doc, {"a"}), 5);
  // The keys are alternatives tried in turn: "missing" is absent, so "b" is used, and its string
  // "17" is read as a number.
  EXPECT_EQ(json_i64_at(*doc, {"missing", "b"}), 17);
  EXPECT_EQ(json_f64_at(*doc, {"c"}), 2.5);
  // Text that is not a number gives no value, not zero.
  EXPECT_EQ(json_i64_at(*doc, {"d"}), std::nullopt);
  // A key holding null is treated like an absent one.
  EXPECT_EQ(json_find(*doc, {"e"}), nullptr);
  EXPECT_EQ(json_i64_at(*doc, {"f"}), 1);
  EXPECT_EQ(json_str_at(*doc, {"d"}), "x");
  EXPECT_FALSE(parse_json("{broken").ok());
  EXPECT_EQ(to_compact(Json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
}

TEST(ByteLoads, LittleEndianAtAnyOffset) {
  // One byte of offset, so that every load below reads from an unaligned position.
  const unsigned char bytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xf8, 0x00, 0x00, 0x80, 0x3f};
  EXPECT_EQ(load_u16_le(bytes + 1), 0x0201u);
  EXPECT_EQ(load_u32_le(bytes + 1), 0x04030201u);
  // The last byte loaded, 0xf8, lands at the top and sets the highest bit, so the value must be
  // built as unsigned.
  EXPECT_EQ(load_u64_le(bytes + 1), 0xf807060504030201u);
  // The bytes 00 00 80 3f form 0x3f800000, which is 1.0 as an IEEE 754 single.
  EXPECT_EQ(load_f32_le(bytes + 9), 1.0f);
}

}  // namespace
}  // namespace vantrel
