/*
 * Checks how a battle filter travels between JSON and the Filter struct. read_filter accepts an
 * object or a positional array and answers either with a Filter or with an exact error text, which
 * parse_filter wraps with the command's name. In the other direction write_filter_json appends one
 * fixed text form and filter_to_json puts it into an array. That text serves as a key, so filters
 * with equal meaning must produce equal bytes, and what is written must read back as the same
 * filter.
 */
#include "core/db/filter.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel::db {
namespace {

// The text must be well-formed JSON; the errors tested here concern types, lengths and values
// found after parsing.
Json j(const char* text) { return Json::parse(text); }

// A null reason marks an input that must be accepted.
struct ErrorCase {
  const char* input;
  const char* reason;
};

// Every error text the reader produces, with the "found" part, as the command layer shows it.
TEST(Filter, ErrorTextsAreExact) {
  // The array form takes nine to twelve values, hence the errors for 8 and 13. Integers have two
  // ways to be too large: 9223372036854775808 still fits an unsigned 64-bit number and is reported
  // as an integer with an invalid value, while -9223372036854775809 fits no integer type, arrives
  // as a floating point number and gets a type error. Even 7.0 is refused, as there is no
  // rounding. Null is fine for the optional fields but not for clan, a plain boolean.
  const ErrorCase cases[] = {
      {"null", "invalid type: null, expected struct Filter"},
      {"7", "invalid type: integer `7`, expected struct Filter"},
      {"-7", "invalid type: integer `-7`, expected struct Filter"},
      {"true", "invalid type: boolean `true`, expected struct Filter"},
      {"\"x\"", "invalid type: string \"x\", expected struct Filter"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Filter"},
      {"[30,[1],null,null,null,null,null,null]", "invalid length 8, expected struct Filter with 12 elements"},
      {"[]", "invalid length 0, expected struct Filter with 12 elements"},
      {"[30,[1],null,null,null,null,null,null,null,null,false,null,null]",
       "invalid length 13, expected fewer elements in array"},
      {R"({"days":7.0})", "invalid type: floating point `7.0`, expected i64"},
      {R"({"days":30.0})", "invalid type: floating point `30.0`, expected i64"},
      {R"({"days":1e21})", "invalid type: floating point `1e21`, expected i64"},
      {R"({"days":0.5})", "invalid type: floating point `0.5`, expected i64"},
      {R"({"days":-2.25})", "invalid type: floating point `-2.25`, expected i64"},
      {R"({"days":1e-7})", "invalid type: floating point `1e-7`, expected i64"},
      {R"({"days":"7"})", "invalid type: string \"7\", expected i64"},
      // A day window cannot be negative, in either form.
      {R"({"days":-5})", "invalid value: integer `-5` for `days`, expected 0 or more"},
      {"[-1,[1],null,null,null,null,null,null,null]", "invalid value: integer `-1` for `days`, expected 0 or more"},
      {R"({"days":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"days":[]})", "invalid type: sequence, expected i64"},
      {R"({"days":{}})", "invalid type: map, expected i64"},
      {R"({"days":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"tank_id":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"since":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"bonus_types":1})", "invalid type: integer `1`, expected a sequence"},
      {R"({"bonus_types":"1"})", "invalid type: string \"1\", expected a sequence"},
      {R"({"bonus_types":[1,"2"]})", "invalid type: string \"2\", expected i64"},
      {R"({"bonus_types":[null]})", "invalid type: null, expected i64"},
      {R"({"bonus_types":[9223372036854775808]})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"map":5})", "invalid type: integer `5`, expected a string"},
      {R"({"platoon":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"family":[]})", "invalid type: sequence, expected a string"},
      {R"({"difficulties":"hard"})", "invalid type: string \"hard\", expected a sequence"},
      {R"({"difficulties":["a",3]})", "invalid type: integer `3`, expected a string"},
      {R"({"clan":null})", "invalid type: null, expected a boolean"},
      {R"({"clan":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"map":"a\"b\\c\nd"})", nullptr},  // accepted: a control character in a text is no error
      {R"({"tier":"a\"b\\c\nd"})", "invalid type: string \"a\\\"b\\\\c\\nd\", expected i64"},
      // Of several bad values the key first in byte order is reported ("bonus_types" < "days").
      {R"({"days":"x","bonus_types":"y"})", "invalid type: string \"y\", expected a sequence"},
      // The array form reads in position order: a bad value comes before a short length.
      {R"(["x",[1]])", "invalid type: string \"x\", expected i64"},
      {R"([30,[1],null,null,null,null,null,null,null,null,null])", "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    // Adds the input to each failure message, as the loop line alone would not tell the cases
    // apart.
    SCOPED_TRACE(c.input);
    auto f = read_filter(j(c.input));
    if (!c.reason) {
      EXPECT_TRUE(f.ok());
      continue;
    }
    // Ends the test here, because error() below may only be asked of a failed result.
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message(), c.reason);
    // The wrapper may only put the command's prefix in front; the reason itself has to come
    // through unchanged.
    auto wrapped = parse_filter(j(c.input), "overview");
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().message(), std::string("invalid args `filter` for command `overview`: ") + c.reason);
  }
}

TEST(Filter, ObjectFormReadsEveryField) {
  // Keys without a field, here "_v" and "other", are skipped without an error, even when they hold
  // a nested object.
  auto f = read_filter(j(R"({"days":5,"bonus_types":[1,22],"tank_id":3329,"map":"","platoon":"both",
      "tier":8,"mate":123,"since":100,"until":200,"difficulties":["x","y"],"clan":true,"family":"f",
      "_v":7,"other":{"a":1}})"));
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->days, 5);
  EXPECT_EQ(f->bonus_types, (std::vector<std::int64_t>{1, 22}));
  EXPECT_EQ(f->tank_id, 3329);
  // An empty map is kept as an empty text and does not turn into an absent filter.
  EXPECT_EQ(f->map, "");
  EXPECT_EQ(f->platoon, "both");
  EXPECT_EQ(f->tier, 8);
  EXPECT_EQ(f->mate, 123);
  EXPECT_EQ(f->since, 100);
  EXPECT_EQ(f->until, 200);
  EXPECT_EQ(f->difficulties, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(f->clan);
  EXPECT_EQ(f->family, "f");
}

// The last three positions may be left out, and then difficulties and family are absent and clan
// is false.
TEST(Filter, ArrayFormOfNineToTwelveValues) {
  // Read by position: 30 days, bonus type 1, tank 5, map "m", platoon "solo", tier 8, mate 9,
  // since 10, until 11.
  auto nine = read_filter(j(R"([30,[1],5,"m","solo",8,9,10,11])"));
  ASSERT_TRUE(nine.ok()) << nine.error().message();
  EXPECT_EQ(nine->days, 30);
  EXPECT_EQ(nine->until, 11);
  EXPECT_FALSE(nine->difficulties);
  EXPECT_FALSE(nine->clan);
  EXPECT_FALSE(nine->family);

  // The first nine values may all be null, so the later ones can be given alone.
  auto twelve = read_filter(j(R"([null,null,null,null,null,null,null,null,null,["h"],true,"fam"])"));
  ASSERT_TRUE(twelve.ok()) << twelve.error().message();
  EXPECT_EQ(twelve->difficulties, (std::vector<std::string>{"h"}));
  EXPECT_TRUE(twelve->clan);
  EXPECT_EQ(twelve->family, "fam");

  // An empty list of difficulties stays a list and is not read as absent.
  auto eleven = read_filter(j(R"([null,null,null,null,null,null,null,null,null,[],false])"));
  ASSERT_TRUE(eleven.ok());
  EXPECT_EQ(eleven->difficulties, std::vector<std::string>{});
}

// A version field and an explicit null say nothing about the battles wanted, so they must not lead
// to a second key for the same filter.
TEST(Filter, EmptyAndVersionOnlyObjectsWriteTheSameKey) {
  // Absent fields are written as null instead of being left out, and clan as false, so the key has
  // the same twelve names whatever is set.
  const char* kEmpty =
      R"({"days":null,"bonus_types":null,"tank_id":null,"map":null,"platoon":null,"tier":null,"mate":null,)"
      R"("since":null,"until":null,"difficulties":null,"clan":false,"family":null})";
  auto a = read_filter(j("{}"));
  auto b = read_filter(j(R"({"_v":7,"days":null})"));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  std::string wa, wb;
  write_filter_json(wa, *a);
  write_filter_json(wb, *b);
  EXPECT_EQ(wa, kEmpty);
  EXPECT_EQ(wb, kEmpty);
  // The key is an argument array with the filter as its only element.
  EXPECT_EQ(filter_to_json(*a), std::string("[") + kEmpty + "]");
}

// The order of the keys and the lack of spaces are part of the key: a reordered field would change
// the text of an unchanged filter.
TEST(Filter, DefaultFilterWritesAllTwelveKeysInOrder) {
  Filter f;
  f.days = 30;
  f.bonus_types = std::vector<std::int64_t>{1};
  EXPECT_EQ(filter_to_json(f),
            R"([{"days":30,"bonus_types":[1],"tank_id":null,"map":null,"platoon":null,"tier":null,"mate":null,)"
            R"("since":null,"until":null,"difficulties":null,"clan":false,"family":null}])");
}

TEST(Filter, WrittenFormReadsBackAndEscapesTexts) {
  // All twelve fields get a value different from the default, so a field forgotten by the writer
  // or the reader breaks the comparison at the end.
  Filter f;
  f.days = 3;
  // Present but empty: it must be written as [] and not as null.
  f.bonus_types = std::vector<std::int64_t>{};
  // The smallest 64-bit value, whose positive counterpart does not fit the type; a writer that
  // negates first would overflow.
  f.tank_id = std::numeric_limits<std::int64_t>::min();
  f.map = "";
  f.platoon = "solo";
  f.tier = 10;
  f.mate = 77;
  f.since = 1700000000;
  f.until = 1800000000;
  f.difficulties = std::vector<std::string>{"a\"b", "c\\d", "e\nf\x01", "\xc3\xa9"};
  f.clan = true;
  f.family = "Fam\tily";
  std::string out;
  write_filter_json(out, f);
  EXPECT_NE(out.find(R"("tank_id":-9223372036854775808)"), std::string::npos);
  EXPECT_NE(out.find(R"("bonus_types":[])"), std::string::npos);
  EXPECT_NE(out.find(R"(["a\"b","c\\d","e\nf\u0001","é"])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("family":"Fam\tily"})"), std::string::npos);
  auto back = read_filter(j(out.c_str()));
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Compares the complete struct, so escapes, empty values and the extreme tank id must all
  // survive the round trip.
  EXPECT_EQ(*back, f);
}

TEST(Filter, IntegerListsAndElements) {
  std::string out;
  // An empty list still gets its brackets.
  write_int_list(out, {});
  EXPECT_EQ(out, "[]");
  // The writer appends, so the earlier text has to be cleared first.
  out.clear();
  write_int_list(out, {1, -22, 3});
  EXPECT_EQ(out, "[1,-22,3]");

  // The battles command's key: the filter, then limit and offset in the same array.
  Filter f;
  std::string key = "[";
  write_filter_json(key, f);
  // The filter leaves the array open, and each added element brings its own comma.
  write_int_element(key, 100);
  write_int_element(key, -1);
  key += "]";
  // The last nine characters are the filter's closing brace, both numbers and the bracket added by
  // hand; the negative offset is written unchanged.
  EXPECT_EQ(key.substr(key.size() - 9), "},100,-1]");
  std::string first = "[";
  // Directly after the opening bracket no comma is written, while the next element gets one: "[5"
  // and then "[5,6".
  write_int_element(first, 5);
  write_int_element(first, 6);
  EXPECT_EQ(first, "[5,6");
}

}  // namespace
}  // namespace vantrel::db
