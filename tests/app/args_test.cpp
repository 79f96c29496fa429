/*
 * Pins the texts that callers get when a command's arguments are wrong. The first test drives Args
 * directly over one JSON body and compares whole messages, including the cases of a body that is a
 * list or raw bytes. The second goes through a real App and shows the order of work in the
 * commands that answer the edition message: arguments are read first, so a bad argument wins over
 * that answer.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/args.h"
#include "tests/app/helpers.h"

namespace vantrel::app {
namespace {

using testing::call;
using testing::call_json;

// Written out here instead of being taken from the app, so a change of the wording there fails the
// tests.
constexpr const char* kEdition = "Not available in this edition of Vantrel.";

TEST(Args, ReadsRequiredOptionalAndTypedValuesWithTheSharedMessages) {
  // The value of big is 2^63, one more than an i64 can hold, and f is a whole number written as a
  // floating point one. Both must be refused as i64.
  Body body = Json::parse(R"({"s":"x","n":null,"i":5,"big":9223372036854775808,"f":7.0,"b":true,"m":{"a":"1"},
                              "bad_m":{"a":1},"arr":[1]})");
  Args a("battle_detail", body);
  EXPECT_EQ(a.text("s").value(), "x");
  // For an optional text, null and a missing key both mean no value. For a required text both are
  // errors, with different messages, as the table below shows.
  EXPECT_FALSE(a.opt_text("n").value().has_value());
  EXPECT_FALSE(a.opt_text("missing").value().has_value());
  EXPECT_EQ(a.i64("i").value(), 5);
  // any() asks just for the key to be there, so null is a value like the others.
  EXPECT_TRUE(a.any("n").value().is_null());
  EXPECT_EQ(a.text_map("m").value().at("a"), "1");
  struct Case {
    Status status;
    const char* message;
  };
  // Brings results of different value types to one Status, so they fit in one table. A result that
  // is ok becomes an ok Status, which the loop then reports as an argument wrongly accepted.
  auto st = [](auto r) -> Status {
    if (r.ok()) return {};
    return std::move(r).error();
  };
  std::vector<Case> cases = {
      {st(a.text("arenaId")),
       "invalid args `arenaId` for command `battle_detail`: command battle_detail missing required key arenaId"},
      {st(a.text("n")), "invalid args `n` for command `battle_detail`: invalid type: null, expected a string"},
      {st(a.text("i")), "invalid args `i` for command `battle_detail`: invalid type: integer `5`, expected a string"},
      {st(a.i64("f")), "invalid args `f` for command `battle_detail`: invalid type: floating point `7.0`, expected i64"},
      {st(a.i64("s")), "invalid args `s` for command `battle_detail`: invalid type: string \"x\", expected i64"},
      {st(a.i64("big")),
       "invalid args `big` for command `battle_detail`: invalid value: integer `9223372036854775808`, expected i64"},
      {st(a.boolean("s")), "invalid args `s` for command `battle_detail`: invalid type: string \"x\", expected a boolean"},
      {st(a.text_map("arr")), "invalid args `arr` for command `battle_detail`: invalid type: sequence, expected a map"},
      {st(a.text_map("bad_m")),
       "invalid args `bad_m` for command `battle_detail`: invalid type: integer `1`, expected a string"},
      {st(a.opt_text("b")), "invalid args `b` for command `battle_detail`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    // Has to stop the test, because the next line reads the error, which an ok Status doesn't
    // have.
    ASSERT_FALSE(c.status.ok()) << c.message;
    EXPECT_EQ(c.status.error().message(), c.message);
  }
  // A body that is not an object has no keys; a raw body fails every JSON argument.
  Body list = Json::array({1, 2});
  EXPECT_EQ(Args("save_report", list).text("name").error().message(),
            "invalid args `name` for command `save_report`: command save_report missing required key name");
  // Even an optional argument fails on a raw body: bytes are not taken for an object that merely
  // lacks the key.
  Body raw = Bytes{1, 2};
  EXPECT_EQ(Args("overview", raw).opt_text("filter").error().message(),
            "invalid args `filter` for command `overview`: command overview expected a value for key filter but the "
            "IPC call used a bytes payload");
}

TEST(LeftOutCommands, ReadTheirArgumentsThenAnswerTheEditionMessage) {
  App a;
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // Where two arguments are at fault, the one read first is named: export_survey without answers
  // and with a wrong includeInfo reports answers. Commands that read no arguments give the edition
  // message even for a list. For answers and req null is accepted, and just a missing key is an
  // error.
  const std::vector<Case> cases = {
      {"dev_builds_info", R"({"x":1})", kEdition},
      {"diag_modes", R"({"x":1})", kEdition},
      {"export_strong_pack", "{}", kEdition},
      {"diag_export", "[]", kEdition},
      {"diag_clear_cache", "{}", kEdition},
      {"diag_overview", "{}", kEdition},
      {"dev_export_build", R"({"kind":"zip"})", kEdition},
      {"dev_export_build", "{}",
       "invalid args `kind` for command `dev_export_build`: command dev_export_build missing required key kind"},
      {"dev_update_apply", R"({"path":"/etc/hostname"})", kEdition},
      {"dev_update_check", R"({"path":null})",
       "invalid args `path` for command `dev_update_check`: invalid type: null, expected a string"},
      {"diag_sql", R"({"query":"DROP TABLE battles"})", kEdition},
      {"diag_inspect", R"({"path":["a"]})",
       "invalid args `path` for command `diag_inspect`: invalid type: sequence, expected a string"},
      {"import_strong_pack", R"({"path":"p.zip"})", kEdition},
      {"save_report", "{}",
       "invalid args `name` for command `save_report`: command save_report missing required key name"},
      {"save_report", R"({"text":"t"})",
       "invalid args `name` for command `save_report`: command save_report missing required key name"},
      {"save_report", R"({"name":"a","text":5})",
       "invalid args `text` for command `save_report`: invalid type: integer `5`, expected a string"},
      {"save_report", R"({"name":"a","text":"b"})", kEdition},
      {"export_survey", R"({"answers":null,"includeInfo":false})", kEdition},
      {"export_survey", R"({"answers":{},"includeInfo":"yes"})",
       "invalid args `includeInfo` for command `export_survey`: invalid type: string \"yes\", expected a boolean"},
      {"export_survey", R"({"includeInfo":"yes"})",
       "invalid args `answers` for command `export_survey`: command export_survey missing required key answers"},
      {"planner_generate", R"({"req":{"map":1}})", kEdition},
      {"planner_generate", R"({"req":3})", kEdition},
      {"planner_generate", R"({"req":null})", kEdition},
      {"planner_generate", "{}",
       "invalid args `req` for command `planner_generate`: command planner_generate missing required key req"},
  };
  for (const auto& c : cases) {
    auto r = call_json(a, c.name, c.args);
    // The name and arguments are printed on failure because several rows share a command.
    ASSERT_TRUE(r.is_error()) << c.name << " " << c.args;
    EXPECT_EQ(r.error, c.answer) << c.name << " " << c.args;
  }
  // Guards the constant itself against a stray edit, since the rows above compare with it.
  EXPECT_EQ(std::string(kEdition).size(), 41u);
  // A raw body matters only to a command that reads an argument: diag_sql fails on query, while
  // diag_modes below reads none and gives its usual answer.
  auto raw = call(a, "diag_sql", Bytes{1});
  EXPECT_EQ(raw.error,
            "invalid args `query` for command `diag_sql`: command diag_sql expected a value for key query but the IPC "
            "call used a bytes payload");
  EXPECT_EQ(call(a, "diag_modes", Bytes{1}).error, kEdition);
}

}  // namespace
}  // namespace vantrel::app
