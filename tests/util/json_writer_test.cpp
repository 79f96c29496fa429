// The JSON text writers give exactly what dump() writes for the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/util/json.h"

namespace vantrel {
namespace {

TEST(JsonWriters, NumbersAndBooleansAsDumpWritesThem) {
  // The two ends of the range matter because the magnitude of the minimum does not fit in a signed
  // 64-bit integer, so negating it would overflow.
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{7}, std::int64_t{1234567890123},
                         std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    append_json_int(out, v);
    EXPECT_EQ(out, Json(v).dump()) << v;
  }
  for (double v : {0.0, -0.0, 1.0, -2.5, 0.1, 1.0 / 3.0, 1500.0, 1e-7, 123456789.125, 1e21, -1e300, 5e-324,
                   std::numeric_limits<double>::max(), std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out;
    append_json_number(out, v);
    EXPECT_EQ(out, json_number(v).dump()) << v;
  }
  // Both calls share one string: the writers append without clearing it and add no separator.
  std::string out;
  append_json_bool(out, true);
  append_json_bool(out, false);
  EXPECT_EQ(out, "truefalse");
}

TEST(JsonWriters, RawMembersMergeAtTheirKeys) {
  const Json object = {{"b", 1}, {"d", {{"x", "é\"\n"}}}, {"f", nullptr}};
  struct Case {
    std::vector<std::pair<std::string, std::string>> raw;
    Json whole;
  };
  // Each raw pair is a key and a value that is already JSON text. Json keeps its keys sorted, so
  // the last case, given as e, c, z, must come out merged as b, c, d, e, f, z.
  const Case cases[] = {
      {{}, object},
      {{{"a", "[1,2]"}}, {{"a", {1, 2}}, {"b", 1}, {"d", {{"x", "é\"\n"}}}, {"f", nullptr}}},
      {{{"e", "{\"k\":true}"}, {"c", "2.5"}, {"z", "\"t\""}},
       {{"b", 1}, {"c", 2.5}, {"d", {{"x", "é\"\n"}}}, {"e", {{"k", true}}}, {"f", nullptr}, {"z", "t"}}},
  };
  for (const auto& c : cases) {
    auto text = dump_object_with(object, c.raw);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.whole.dump());
  }
  // With no member of the object's own, the raw one must stand alone, without a stray comma.
  auto only_raw = dump_object_with(Json::object(), {{"s", "[]"}});
  ASSERT_TRUE(only_raw.ok());
  EXPECT_EQ(*only_raw, R"({"s":[]})");
}

TEST(JsonWriters, TextThatIsNotUtf8FailsAsDumpDoes) {
  const Json object = {{"name", std::string("ab\xff")}};
  std::string message;
  try {
    (void)object.dump();
  } catch (const std::exception& e) {
    // The byte 0xff cannot occur in UTF-8, so dump() throws. Its text is kept as the expected
    // message, so the test does not depend on the library's wording.
    message = e.what();
  }
  // An empty message here would mean that dump() did not throw, leaving nothing to compare with.
  ASSERT_FALSE(message.empty());
  auto text = dump_object_with(object, {{"series", "[]"}});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), message);
}

}  // namespace
}  // namespace vantrel
