// The tolerant readers of Tomato answers: one table of cases, each a reader, its input and what
// it must give.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/online/tomato_readers.h"

namespace vantrel::online {
namespace {

// find_field takes a list of names, so the single key is wrapped in an array here; find_key takes
// the bare name.
constexpr std::array<std::string_view, 1> kTankId{"tank_id"};

// The opt overloads turn every kind of result into text, so that one expected string can serve for
// readers of different types. A present text keeps its quotes, which tells the text "absent" from
// a missing value.
std::string opt(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "absent"; }
std::string opt(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "absent"; }
// A pointer to a JSON null would print null, so absent here means that the reader gave no pointer.
std::string opt(const Json* v) { return v ? v->dump() : "absent"; }
// Shows the count and the first two points, for example 11:[0.0,0.0][1.0,-1.0]; no points give 0:
// alone. The coordinates are doubles, hence the .0 in the expected texts.
std::string points(const std::vector<RoutePoint>& pts) {
  std::string out = std::to_string(pts.size()) + ":";
  for (std::size_t i = 0; i < pts.size() && i < 2; ++i) out += Json::array({pts[i].x, pts[i].z}).dump();
  return out;
}
// A map with integer keys becomes a JSON array of pairs, not an object: tank 7 with 4 battles
// prints [[7,4]], and an empty map prints []. The map starts empty on each call, so no case sees
// the pairs of another.
std::string tanks(const Json& answer) {
  std::map<std::int64_t, std::int64_t> out;
  collect_tank_battles(answer, out);
  return Json(out).dump();
}

// n [x, z] pairs (x = i, z = -i), then `extra` elements that are no point.
Json route(int n, int extra = 0, double big = 0) {
  // x runs up to n - 1 + big, which places the last point exactly on or below the coordinate
  // bound: route(21, 0, 2480) ends at 2500 and is refused, route(20, 0, 2480.5) ends at 2499.5 and
  // is kept.
  Json a = Json::array();
  for (int i = 0; i < n; ++i) a.push_back(Json::array({i + big, -i}));
  for (int i = 0; i < extra; ++i) a.push_back("x");
  return a;
}

// The input is JSON source, so a text value needs its own quotes inside the raw string: "12.5"
// with quotes tests a text, -2.5 without them a number.
struct Case {
  const char* name;
  // std::function lets lambdas of different types share one table column.
  std::function<std::string(const Json&)> reader;
  std::string input;
  std::string expected;
};

// Halves round away from zero: 12.5 gives 13 and -2.5 gives -3. Values outside the 64-bit range
// are clamped to its ends, so 1e300 gives 9223372036854775807. Booleans count as 1 and 0, while
// the texts abc and nan are absent.
const auto kInt = [](const Json& v) { return opt(value_to_int(v)); };
// Numbers above 100000000000 are taken as milliseconds and divided by 1000: 100000000001 gives
// 100000000, one less stays as it is. Texts of digits are not scaled. Date texts are brought to
// UTC with their offset, so 00:13:20+02:00 is 22:13:20 of the day before, and their fraction is
// dropped.
const auto kTime = [](const Json& v) { return opt(read_time_field(v)); };
// The object's own field wins over one in a sub-object even when the sub-object is written first:
// {"stats":{"dmg":900},"dmg":5} gives 5.
const auto kDamage = [](const Json& v) { return opt(read_int_field(v, kDamageKeys)); };
// A number is given as its text, 12 as "12". For an object, display_name is used when name is
// missing, but not when name has the wrong type: a name of 5 beside a display_name gives absent.
const auto kMap = [](const Json& v) { return opt(read_text_field(v, kMapKeys)); };
// An empty list is still a find and prints [], unlike absent. When several containers hold lists,
// the order of the known names decides: battles is taken before rows.
const auto kList = [](const Json& v) { return opt(find_item_list(v)); };
// A list needs at least ten points, and a few bad elements are tolerated: 11 good of 12 pass, 10
// of 12 do not. Triples use their second and third numbers, so [0,1,2] is the point 1, 2. In
// objects z is preferred to y, and among several lists the longest is taken.
const auto kRoute = [](const Json& v) { return points(find_route_points(v)); };
const auto kTankIdKey = [](const Json& v) { return opt(find_key(v, "tank_id")); };
// opt would print null if find_field returned a pointer to a null, so the expected absent checks
// that it skips nulls. An array at the top is not searched for objects.
const auto kTankField = [](const Json& v) { return opt(find_field(v, kTankId)); };

TEST(TomatoReaders, TableOfCases) {
  const std::vector<Case> cases = {
      // find_key: the exact key before a case-folded one, else the first case-folded one.
      {"exact key wins", kTankIdKey, R"({"TANK_ID":1,"tank_id":2,"Tank_Id":3})", "2"},
      {"case-folded key", kTankIdKey, R"({"Tank_Id":3,"tank_ID":4})", "3"},
      {"other bytes must match", kTankIdKey, R"({"tank-id":3})", "absent"},
      // find_field: nulls count as missing, then one level of sub-objects.
      {"null then next key", kDamage, R"({"damage":null,"damage_dealt":1200})", "1200"},
      {"sub-object", kDamage, R"({"stats":{"dmg":900}})", "900"},
      {"item before sub-object", kDamage, R"({"stats":{"dmg":900},"dmg":5})", "5"},
      {"sub-objects in order", kDamage, R"({"battle":{"damage":1},"stats":{"damage":2}})", "2"},
      {"two levels are not searched", kDamage, R"({"stats":{"battle":{"damage":1}}})", "absent"},
      {"not an object", kTankField, R"([{"tank_id":1}])", "absent"},
      {"only null", kTankField, R"({"tank_id":null})", "absent"},
      // value_to_int.
      {"text with spaces", kInt, R"(" 42 ")", "42"},
      {"text 12.5", kInt, R"("12.5")", "13"},
      {"float -2.5", kInt, "-2.5", "-3"},
      {"float 2.4999", kInt, "2.4999", "2"},
      {"text with exponent", kInt, R"("1e3")", "1000"},
      {"letters", kInt, R"("abc")", "absent"},
      {"text nan", kInt, R"("nan")", "absent"},
      {"empty text", kInt, R"("")", "absent"},
      {"true", kInt, "true", "1"},
      {"false", kInt, "false", "0"},
      {"null", kInt, "null", "absent"},
      {"array", kInt, "[1]", "absent"},
      {"unsigned above i64", kInt, "18446744073709551615", "9223372036854775807"},
      {"huge float", kInt, "1e300", "9223372036854775807"},
      {"huge negative float", kInt, "-1e300", "-9223372036854775808"},
      {"huge text", kInt, R"("-1e400")", "-9223372036854775808"},
      {"negative integer", kInt, "-7", "-7"},
      // read_time_field: seconds, milliseconds, date texts, digit texts.
      {"seconds", kTime, R"({"battle_time":1700000000})", "1700000000"},
      {"milliseconds", kTime, R"({"battleTime":1700000000123})", "1700000000"},
      {"just below the millisecond bound", kTime, R"({"time":100000000000})", "100000000000"},
      {"the millisecond bound", kTime, R"({"time":100000000001})", "100000000"},
      {"float seconds", kTime, R"({"time":1700000000.6})", "1700000001"},
      {"RFC 3339 with offset", kTime, R"({"date":"2023-11-15T00:13:20+02:00"})", "1700000000"},
      {"same instant in UTC", kTime, R"({"date":"2023-11-14 22:13:20"})", "1700000000"},
      {"RFC 3339 Z and fraction", kTime, R"({"created_at":"2023-11-14t22:13:20.999z"})", "1700000000"},
      {"RFC 3339 space separator", kTime, R"({"createdAt":"2023-11-14 22:13:20-01:30"})", "1700005400"},
      {"digits of milliseconds unchanged", kTime, R"({"timestamp":"1700000000123"})", "1700000000123"},
      {"signed digits", kTime, R"({"timestamp":"-5"})", "-5"},
      {"bad month", kTime, R"({"date":"2023-13-14 22:13:20"})", "absent"},
      {"February 30", kTime, R"({"date":"2023-02-30T00:00:00Z"})", "absent"},
      {"trailing text", kTime, R"({"date":"2023-11-14 22:13:20 UTC"})", "absent"},
      {"a time that is an object", kTime, R"({"date":{"s":1}})", "absent"},
      {"first time key present", kTime, R"({"started_at":5,"battle_time":7})", "7"},
      // read_text_field.
      {"number as text", kMap, R"({"map":12})", "\"12\""},
      {"float as text", kMap, R"({"map":1.5})", "\"1.5\""},
      {"object name", kMap, R"({"map":{"name":"Prokhorovka","display_name":"x"}})", "\"Prokhorovka\""},
      {"object display name", kMap, R"({"map":{"display_name":"Ensk"}})", "\"Ensk\""},
      {"object name not text", kMap, R"({"map":{"name":5,"display_name":"Ensk"}})", "absent"},
      {"boolean is no text", kMap, R"({"map":true})", "absent"},
      // find_item_list.
      {"the answer itself", kList, R"([1])", "[1]"},
      {"data holding an empty battles list", kList, R"({"data":{"battles":[]}})", "[]"},
      {"only under another key", kList, R"({"stuff":[1,2]})", "absent"},
      {"container order", kList, R"({"rows":[2],"battles":[1]})", "[1]"},
      {"an array at level 3", kList, R"({"data":{"data":{"data":[7]}}})", "[7]"},
      {"no object searched at level 3", kList, R"({"data":{"data":{"data":{"data":[7]}}}})", "absent"},
      {"case-folded container", kList, R"({"Data":[3]})", "[3]"},
      // find_route_points.
      {"11 of 12 points", kRoute, route(11, 1).dump(), "11:[0.0,0.0][1.0,-1.0]"},
      {"10 of 12 points", kRoute, route(10, 2).dump(), "0:"},
      {"a coordinate of 2500", kRoute, route(21, 0, 2480).dump(), "0:"},
      {"just below 2500", kRoute, route(20, 0, 2480.5).dump(), "20:[2480.5,0.0][2481.5,-1.0]"},
      {"9 points", kRoute, route(9).dump(), "0:"},
      {"triples give x and z", kRoute,
       R"({"pts":[[0,1,2],[1,3,4],[2,5,6],[3,7,8],[4,9,10],[5,1,1],[6,1,1],[7,1,1],[8,1,1],[9,1,1]]})",
       "10:[1.0,2.0][3.0,4.0]"},
      {"objects with y", kRoute,
       R"([{"x":1,"y":2},{"x":1,"z":3,"y":9},{"x":1,"y":2},{"x":1,"y":2},{"x":1,"y":2},{"x":1,"y":2},{"x":1,"y":2},{"x":1,"y":2},{"x":1,"y":2},{"x":1,"y":2}])",
       "10:[1.0,2.0][1.0,3.0]"},
      {"the longest list", kRoute, ("{\"a\":" + route(10).dump() + ",\"b\":{\"c\":" + route(12).dump() + "}}"),
       "12:[0.0,0.0][1.0,-1.0]"},
      {"deeper than seven levels", kRoute, ("[[[[[[[" + route(12).dump() + "]]]]]]]"), "0:"},
      // collect_tank_battles.
      {"tank id 0", tanks, R"([{"tank_id":0,"battles":5}])", "[]"},
      {"data holding ids", tanks, R"({"data":[{"id":1,"battles":3}]})", "[[1,3]]"},
      {"battles in stats", tanks, R"([{"tankId":7,"stats":{"battles":"4"}}])", "[[7,4]]"},
      {"a later pair replaces", tanks, R"([{"id":2,"battles":1},{"id":2,"battles":9}])", "[[2,9]]"},
  };
  // The expectation does not stop the loop, so one run reports all the cases that fail, each with
  // its name from the trace. Json::parse throws on malformed text, so inputs must be valid JSON.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reader(Json::parse(c.input)), c.expected);
  }
}

// A random JSON-like text: points, objects with repeated and case-folded keys, the route's map
// and time fields in several places and types; now and then broken.
std::string random_answer(std::mt19937& rng, int depth) {
  // The raw output of mt19937 is fixed by the C++ standard, while the results of the standard
  // distributions differ between libraries. n must be above 0.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The first six keys are the coordinate names, and the point objects below draw from them with
  // pick(6). Keep them in front, and change pick(21) when the array grows or shrinks.
  static const char* const kKeys[] = {"x",      "X",    "z",         "Z",          "y",     "Y",
                                      "map",    "Map",  "mapName",   "map_name",   "stats", "Stats",
                                      "battle", "time", "timestamp", "battleTime", "name",  "display_name",
                                      "path",   "data", "x1"};
  // Several values sit on a limit: 2499.9 and 2500 around the coordinate bound,
  // 9223372036854775808 one above the largest signed 64-bit integer. The count must match
  // pick(16).
  static const char* const kScalars[] = {"1",
                                         "-2.5",
                                         "2499.9",
                                         "2500",
                                         "18446744073709551615",
                                         "9223372036854775808",
                                         "-9223372036854775808",
                                         "1e300",
                                         "0.1",
                                         "true",
                                         "null",
                                         "\"Ensk\"",
                                         "\"2023-11-14T22:13:20Z\"",
                                         "\"1700000000\"",
                                         "\"\\u00e9\"",
                                         "1700000000000"};
  // Below depth 5 the kind is forced to 7, a scalar, which ends the recursion; nested calls pass
  // depth + 1, so depth never exceeds 6.
  const int kind = depth > 5 ? 7 : pick(8);
  std::string out;
  if (kind <= 1) {  // a list of points, most of them good
    out = "[";
    // 8 to 27 elements, so that lists fall on both sides of the ten-point minimum.
    const int n = 8 + pick(20);
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      // Of ten shapes, five are pairs, two triples, two objects and one any nested value. The last
      // two kinds may be no point, so the share of good points varies around the accepted limit.
      const int shape = pick(10);
      if (shape < 5) {
        // x lies in -1500 to 1499 and z in 0 to 2499.5, so these pairs stay inside the coordinate
        // bound.
        out += "[" + std::to_string(pick(3000) - 1500) + "," + std::to_string(pick(5000) / 2.0) + "]";
      } else if (shape < 7) {
        out += "[1," + std::to_string(pick(100)) + "," + std::to_string(pick(100)) + "]";
      } else if (shape < 9) {
        // Three draws from six names may repeat a key, mix x with X or leave out z altogether, and
        // the third value may be no number. Both readers must settle such objects alike.
        out += std::string("{\"") + kKeys[pick(6)] + "\":" + std::to_string(pick(100)) + ",\"" + kKeys[pick(6)] +
               "\":" + std::to_string(pick(100)) + ",\"" + kKeys[pick(6)] + "\":" + kScalars[pick(16)] + "}";
      } else {
        out += random_answer(rng, depth + 1);
      }
    }
    out += "]";
  } else if (kind <= 4) {  // an object, keys possibly repeated
    out = "{";
    // n may be 0, which gives an empty object.
    const int n = pick(6);
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      out += std::string("\"") + kKeys[pick(21)] + "\":" + random_answer(rng, depth + 1);
    }
    out += "}";
  } else if (kind == 5) {
    out = "[" + random_answer(rng, depth + 1) + "," + random_answer(rng, depth + 1) + "]";
  } else {
    // Kinds 6 and 7 end here, as does everything at the depth limit.
    out = kScalars[pick(16)];
  }
  return out;
}

// read_route_answer reads the text without building the tree: it must answer what the tree's
// readers answer, on every text.
TEST(TomatoReaders, RouteAnswersReadFromTheTextAsFromTheTree) {
  // Fixed texts for what random ones may not reach: empty and broken input, a repeated map key, a
  // number too large for a double, a byte that is not UTF-8, and 600 nested arrays. The last two
  // wrap a route in seven and six arrays; the table above expects no points from seven.
  std::vector<std::string> texts = {
      "",
      "[",
      "{}",
      "[]",
      "7",
      "\"x\"",
      R"({"data":{"path":)" + route(30).dump() + "}}",
      R"({"map":"Ensk","time":1700000000,"pts":)" + route(12).dump() + "}",
      R"({"stats":{"mapName":{"name":"Himmelsdorf"},"timestamp":"2023-11-14 22:13:20"},"a":)" + route(15).dump() + "}",
      R"({"map":1.5e3,"map":"later","Map":"folded","battleTime":1700000000123})",
      R"({"a":[{"x":1,"X":2,"z":3},{"X":1,"Z":2},{"x":"1","z":2}],"b":[[1,2,3,4],[1,2,3,4,5],[true,1]]})",
      R"({"p":[[0,1e400]]})",
      "[1,2,]",
      "{\"a\":\"\xff\"}",
      std::string(600, '[') + std::string(600, ']'),
      R"([[[[[[[)" + route(12).dump() + "]]]]]]]",
      "[[[[[[" + route(12).dump() + "]]]]]]"};
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(27);
  for (int i = 0; i < 400; ++i) {
    std::string t = random_answer(rng, 0);
    // The cut may fall anywhere from 0 to the full length. Some cut texts are still valid JSON,
    // such as a shortened number, so the test asks for agreement with the parser rather than for
    // an error.
    if (i % 9 == 0) t = t.substr(0, rng() % (t.size() + 1));  // truncated
    texts.push_back(std::move(t));
  }
  for (const std::string& text : texts) {
    // Generated texts can be very long; their start is enough to recognise them in a failure.
    SCOPED_TRACE(text.substr(0, 300));
    const auto fast = read_route_answer(text);
    auto tree = parse_json(text);
    // Both readers must accept or refuse the same texts. It has to be an assertion, because the
    // lines below read the tree, which exists only if parsing succeeded.
    ASSERT_EQ(fast.has_value(), tree.ok());
    if (!fast) continue;
    // All points are compared with exact equality, so the text reader must also convert each
    // number to the same double.
    EXPECT_EQ(fast->points, find_route_points(*tree));
    EXPECT_EQ(fast->map, read_text_field(*tree, kRouteMapKeys));
    EXPECT_EQ(fast->ts, read_time_field(*tree));
  }
}

// A log page read with at most two items: every list find_item_list could take is cut, nothing
// else is (lists inside the items, lists under other keys, lists deeper than it looks).
TEST(TomatoReaders, LogPagesKeepAtMostThePageSizeOfItems) {
  struct Case {
    const char* page;
    const char* read;
  };
  // The fifth page puts its list one level below the deepest one searched, so it stays whole; the
  // fourth, one level higher, is cut.
  for (const Case& c : std::vector<Case>{
           {R"([1,2,3,4])", R"([1,2])"},
           {R"({"data":[{"a":[1,2,3]},{"b":2},{"c":3}]})", R"({"data":[{"a":[1,2,3]},{"b":2}]})"},
           {R"({"Data":{"battles":[[1,2,3],[4],[5]],"total":3}})", R"({"Data":{"battles":[[1,2,3],[4]],"total":3}})"},
           {R"({"data":{"rows":{"items":[1,2,3]}}})", R"({"data":{"rows":{"items":[1,2]}}})"},
           {R"({"data":{"rows":{"items":{"list":[1,2,3]}}}})", R"({"data":{"rows":{"items":{"list":[1,2,3]}}}})"},
           {R"({"other":[1,2,3],"data":[1,2,3]})", R"({"data":[1,2],"other":[1,2,3]})"},
           {R"({"data":[{"x":{"y":[1,2,3]}},{"z":[[1],[2],[3]]},7,8]})",
            R"({"data":[{"x":{"y":[1,2,3]}},{"z":[[1],[2],[3]]}]})"},
           {R"({"total":5})", R"({"total":5})"},
       }) {
    auto read = parse_log_page(c.page, 2);
    ASSERT_TRUE(read.ok()) << c.page;
    // Parsing and dumping the expected text too makes spacing and key order the same on both
    // sides.
    EXPECT_EQ(read->dump(), Json::parse(c.read).dump()) << c.page;
  }
  // Two complete items are not enough: the page must be valid to its end. The second page is
  // refused for its nesting depth.
  EXPECT_FALSE(parse_log_page("[1,2", 2).ok());
  EXPECT_FALSE(parse_log_page(std::string(1000, '[') + std::string(1000, ']'), 2).ok());
}

TEST(TomatoReaders, TanksSortByBattlesKeepingTheOrderOfEqualOnes) {
  // The middle number is the sort key, largest first. Tanks 2 and 4 with 9 come before 1 and 3
  // with 5, and each pair keeps its input order.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> t = {{1, 5, 10}, {2, 9, 8}, {3, 5, 6}, {4, 9, 1}};
  sort_tanks_by_battles(t);
  EXPECT_EQ(t, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
                   {2, 9, 8}, {4, 9, 1}, {1, 5, 10}, {3, 5, 6}}));
}

}  // namespace
}  // namespace vantrel::online
