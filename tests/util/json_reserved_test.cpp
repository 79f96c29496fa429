// The compact text written into a buffer reserved ahead: the same text as dump() gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/util/json_text.h"

namespace vantrel::testing {
namespace {

TEST(CompactReserved, WritesWhatDumpWritesForEveryKindOfValue) {
  Json big = Json::array();
  for (int i = 0; i < 2000; ++i) big.push_back(Json::array({i * 0.1, -1.0 / (i + 3), i, -i}));
  const std::vector<Json> values = {
      Json(),
      Json(true),
      Json::array(),
      Json::object(),
      Json(std::numeric_limits<std::int64_t>::min()),
      Json(std::numeric_limits<std::uint64_t>::max()),
      Json(-1.2345678901234567e-308),
      Json(std::nan("")),
      Json("\x01\x1f\"\\ \u00e9\u4e2d \xf0\x9f\x98\x80"),
      Json(std::string("bad \xff\xfe utf-8")),  // replaced, as dump() with its error handler does
      Json{{"\x01\x02\x03", Json::array({Json::object(), "\x7f"})}, {"z", nullptr}, {"a", {{"b", {{"c", 1.5}}}}}},
      Json{{"model", big}, {"name", "T-34"}},
  };
  for (const Json& v : values) {
    const std::string text = to_compact_reserved(v);
    EXPECT_EQ(text, to_compact(v));
  }
}

}  // namespace
}  // namespace vantrel::testing
