// The tolerant readers of stored answers: alternative keys in any ASCII letter case, numbers
// from texts, the compact statistics row and the Wargaming statistics block.
#include "core/career/readers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::career {
namespace {

TEST(RemoteReaders, NumbersAndTextsUnderAlternativeKeys) {
  struct Case {
    const char* name;
    const char* object;
    // One or two keys. The loop below passes on only keys[0] and keys[1], so a third would go
    // untested and an empty list would be read out of range.
    std::vector<std::string_view> keys;
    std::optional<double> number;     // has_numeric_field
    std::optional<std::string> text;  // text_field
  };
  // Each object goes through both readers, and the text always comes back untouched. "52.5%%"
  // reads as 52.5 once the percent signs are gone, but "52.5 %" leaves a blank at the end and
  // gives no number. "+.5e1" is 0.5 times 10, so 5.
  const std::vector<Case> cases = {
      // "WN8" sorts before "wn8" and alone decides for the alternative wn8.
      {"first key in key order decides", R"({"WN8":1500,"wn8":"1400"})", {"wn8", "overallWN8"}, 1500, std::nullopt},
      {"an unusable text goes on to the next alternative",
       R"({"wn8":"n/a","overallWN8":1700})",
       {"wn8", "overallWN8"},
       1700,
       "n/a"},
      {"a thousands separator does not parse", R"({"Battles":"12,345"})", {"battles"}, std::nullopt, "12,345"},
      {"trailing percent signs are dropped", R"({"winrate":"52.5%%"})", {"winrate"}, 52.5, "52.5%%"},
      {"a blank before the percent sign", R"({"winrate":"52.5 %"})", {"winrate"}, std::nullopt, "52.5 %"},
      {"only a percent sign", R"({"winrate":"%"})", {"winrate"}, std::nullopt, "%"},
      {"an empty text", R"({"winrate":""})", {"winrate"}, std::nullopt, ""},
      {"sign, point and exponent", R"({"x":"+.5e1"})", {"x"}, 5, "+.5e1"},
      {"a lone point", R"({"x":"."})", {"x"}, std::nullopt, "."},
      {"an exponent without digits", R"({"x":"1e"})", {"x"}, std::nullopt, "1e"},
      {"a leading blank", R"({"x":" 1"})", {"x"}, std::nullopt, " 1"},
      {"hexadecimal", R"({"x":"0x10"})", {"x"}, std::nullopt, "0x10"},
      {"a number is no text", R"({"wn8":1400})", {"wn8"}, 1400, std::nullopt},
      {"text under another case", R"({"DATE":"2024-05-01"})", {"date"}, std::nullopt, "2024-05-01"},
      {"only ASCII letters fold", R"({"b\u00c4":"x"})", {"b\u00e4"}, std::nullopt, std::nullopt},
      {"booleans are not numbers", R"({"x":true})", {"x"}, std::nullopt, std::nullopt},
      {"an empty object", "{}", {"x"}, std::nullopt, std::nullopt},
      {"not an object", "[1,2]", {"x"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json value = Json::parse(c.object);
    auto keys = c.keys;
    // The readers take an initializer list; test with up to two alternatives.
    std::optional<double> number;
    std::optional<std::string> text;
    if (keys.size() == 1) {
      number = has_numeric_field(value, {keys[0]});
      text = text_field(value, {keys[0]});
    } else {
      number = has_numeric_field(value, {keys[0], keys[1]});
      text = text_field(value, {keys[0], keys[1]});
    }
    // The optionals are compared whole, so an empty result matches only an expected std::nullopt
    // and never a 0 or an empty text.
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(text, c.text);
  }
  // inf and nan read as numbers (the compact row then writes null for them).
  EXPECT_TRUE(std::isinf(*has_numeric_field(Json::parse(R"({"x":"-Infinity"})"), {"x"})));
  // The percent sign is dropped before the text is parsed, for "NaN" as for digits.
  EXPECT_TRUE(std::isnan(*has_numeric_field(Json::parse(R"({"x":"NaN%"})"), {"x"})));
  // A number too large for a double becomes infinite, and in the next check one too small becomes
  // 0.0. Neither counts as unreadable.
  EXPECT_TRUE(std::isinf(*has_numeric_field(Json::parse(R"({"x":"1e999"})"), {"x"})));
  EXPECT_EQ(*has_numeric_field(Json::parse(R"({"x":"1e-999"})"), {"x"}), 0.0);
}

TEST(RemoteReaders, CompactStatisticsRow) {
  struct Case {
    const char* name;
    const char* object;
    const char* key;
    // A nullptr here becomes a JSON null, which is how the row reports a figure it cannot give.
    Json expected;
  };
  // A win rate of 0.525 is taken as a fraction, and becomes 52.5, only when battles are known. One
  // computed from wins, 1 of 200, is already the percentage 0.5 and is not scaled again.
  // `survived` is scaled and capped at 100, while `survival` passes unchanged. With
  // `totalSurvived` present and 0 battles the result is null, and the 0.4 of `survived` is not
  // tried.
  const std::vector<Case> cases = {
      {"a fraction win rate with battles", R"({"battles":100,"winrate":0.525})", "winrate", 52.5},
      {"a fraction win rate without battles", R"({"winrate":0.525})", "winrate", 0.525},
      {"win rate from wins", R"({"battles":200,"wins":1})", "winrate", 0.5},
      {"win rate from wins needs battles", R"({"battles":0,"wins":1})", "winrate", nullptr},
      {"survived as a fraction", R"({"survived":0.42})", "survival", 42.0},
      {"survived above 100", R"({"survived":430})", "survival", 100.0},
      {"survival unchanged", R"({"survival":0.42})", "survival", 0.42},
      {"total survived with no battles stops there", R"({"battles":0,"totalSurvived":5,"survived":0.4})", "survival",
       nullptr},
      {"total survived", R"({"battles":20,"totalSurvived":5})", "survival", 25.0},
      {"wn8 before overallWN8", R"({"overallWN8":1,"wn8":2})", "wn8", 2.0},
      {"a text number", R"({"avg_damage":"1234.5"})", "dpg", 1234.5},
      {"infinite is null", R"({"kd":"inf"})", "kd", nullptr},
      {"damage ratio", R"({"damageRatio":1.5})", "dmg_ratio", 1.5},
      {"decap under def", R"({"def":0.7})", "decap", 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json row = tomato_stats_row(Json::parse(c.object));
    // The row has the same 13 members whatever the input holds. The lookup below relies on that,
    // since a const JSON object must not be indexed with a missing key.
    EXPECT_EQ(row.size(), 13u);
    EXPECT_EQ(row[c.key], c.expected) << row.dump();
  }
  const Json nulls = Json::parse(R"({"assist":null,"battles":null,"decap":null,"dmg_ratio":null,"dpg":null,
    "frags":null,"kd":null,"spots":null,"survival":null,"tier":null,"winrate":null,"wn8":null,"wnx":null})");
  // A value that is not an object gives the same all-null row as an empty object, so callers need
  // not check the type first.
  EXPECT_EQ(tomato_stats_row(Json::array()), nulls);
  EXPECT_EQ(tomato_stats_row(Json::object()), nulls);
}

TEST(RemoteReaders, StatisticsBlockOfAnAccount) {
  struct Case {
    const char* name;
    const char* account;
    Json expected;
  };
  // `random` is chosen only when its `battles` is an integer above 0: both 0 and 5.0 lead to
  // `all`. `all` is then handed on without a look at its type, even the text "x", and without it
  // the result is null.
  const std::vector<Case> cases = {
      {"random with battles", R"({"statistics":{"all":{"battles":9},"random":{"battles":5}}})",
       Json::parse(R"({"battles":5})")},
      {"random with 0 battles", R"({"statistics":{"all":{"battles":9},"random":{"battles":0}}})",
       Json::parse(R"({"battles":9})")},
      {"random written as a float", R"({"statistics":{"all":{"battles":9},"random":{"battles":5.0}}})",
       Json::parse(R"({"battles":9})")},
      {"all of any type", R"({"statistics":{"all":"x"}})", "x"},
      {"no statistics", R"({"nickname":"A"})", nullptr},
      {"statistics without all", R"({"statistics":{}})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parsed account is a temporary that lives until the end of this statement, long enough
    // for the comparison. Keeping the returned reference beyond it would leave it dangling.
    EXPECT_EQ(random_or_all_stats(Json::parse(c.account)), c.expected);
  }
  // The result refers into the argument.
  const Json account = Json::parse(R"({"statistics":{"all":{"battles":9}}})");
  // Compares addresses, not contents: an equal copy would fail. The account must therefore outlive
  // the result, which is why it is a named variable here.
  EXPECT_EQ(&random_or_all_stats(account), &account["statistics"]["all"]);
}

}  // namespace
}  // namespace vantrel::career
