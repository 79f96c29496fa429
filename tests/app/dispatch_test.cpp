/*
 * Checks the path of a command from its name to its reply: the lookup in the command table, the
 * limits on arguments, what the task sees of the invocation, and how its result or exception
 * becomes the answer. The tests replace handlers through commands().set and send calls with the
 * call helper, which hands back the reply. Handlers run as tasks of the App, so what they record
 * is shared through atomics, a mutex or a future. One test sets environment variables of the whole
 * process and removes them before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "app/dispatch.h"
#include "tests/app/helpers.h"
#include "tests/support/temp_dir.h"

namespace vantrel::app {
namespace {

using testing::call;
using testing::call_json;

TEST(CommandTable, HoldsTheNamesOfEveryCommandOnceAndMatchesOnlyExactNames) {
  const auto& names = CommandTable::names();
  // The set merges repeated names, so the count below is of distinct names.
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 119u);
  CommandTable table;
  for (std::string_view n : names) {
    EXPECT_GE(n.size(), 4u);
    EXPECT_LE(n.size(), 24u);
    ASSERT_NE(table.find(n), nullptr) << n;
    EXPECT_EQ(table.find(n)->name, n);
  }
  // Near misses of real names: another case, a cut or lengthened name, a trailing space or
  // newline, and the empty text. The lookup must not trim, fold case or accept a prefix.
  for (std::string_view near : {"Overview", "over", "overview ", "", "get_settings\n", "Get_settings", "tanks_",
                                "maneuvers_save_teams_x", "a_name_much_longer_than_any_command_name"}) {
    EXPECT_EQ(table.find(near), nullptr) << near;
  }
  // set only replaces the handler of a name the table already has; it cannot add a command, and
  // says so with false.
  EXPECT_FALSE(table.set("no_such_command", not_built_yet));
}

TEST(Dispatcher, UnknownNamesAndPluginsAreAnsweredByTheShell) {
  App a;
  for (const std::string name : {"Overview", "over", "overview ", "scan_now2"}) {
    auto r = call(a, name);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error, "Command " + name + " not found");
  }
  // The error names the part between "plugin:" and the bar, here "shell".
  auto p = call(a, "plugin:shell|open");
  EXPECT_EQ(p.error, "plugin shell not found");
  Invocation inv;
  inv.name = "Overview";
  inv.app = &a;
  // Dispatching directly shows the other half of the contract: false tells the caller that no
  // command of that name was found.
  EXPECT_FALSE(dispatch_command(std::move(inv)));
}

// Every one of the 119 names starts a task that answers exactly once; commands whose subsystem
// is not there yet say so.
TEST(Dispatcher, EveryNameInTheTableIsKnownAndAnswered) {
  // The commands that write files (the video cache, Downloads, the log of failed user actions)
  // write into this test's folders.
  testing::ScopedAppData data;
  testing::TempDir profile;
  // Both variables hold for the whole process, so they are unset at the end of the test, before
  // the profile folder goes away.
  setenv("USERPROFILE", profile.str().c_str(), 1);
  setenv("XDG_STATE_HOME", (profile.path() / "state").c_str(), 1);
  App a;
  std::map<std::string, CommandReply> replies;
  for (std::string_view n : CommandTable::names()) {
    auto r = call(a, std::string(n));
    EXPECT_NE(r.error, "Command " + std::string(n) + " not found");
    // This is the helper's own text for a call that got no reply in time, so a command that is
    // known but silent fails here.
    EXPECT_NE(r.error, "test: no reply within 30 s") << n;
    replies.emplace(std::string(n), r);
  }
  EXPECT_EQ(replies.at("maneuvers").error, "`maneuvers` is not built yet");
  // The raw-body commands refuse a JSON body before anything else.
  EXPECT_EQ(replies.at("save_download_raw").error, "expected raw bytes");
  EXPECT_EQ(replies.at("recap_cache_save").error, "expected raw bytes");
  // The file name travels percent-encoded in the header: "a%20b.png" is stored as "a b.png", and
  // the reply is the full path as JSON text.
  auto raw = call(a, "save_download_raw", Bytes{1, 2, 3}, {{"x-name", "a%20b.png"}});
  EXPECT_EQ(raw.json, Json((profile.path() / "Downloads" / "a b.png").string()).dump()) << raw.error;
  EXPECT_EQ(testing::read_file(profile.path() / "Downloads" / "a b.png"), "\x01\x02\x03");
  unsetenv("USERPROFILE");
  unsetenv("XDG_STATE_HOME");
}

TEST(Dispatcher, TasksGetWhatTheirCommandNeedsOfTheInvocation) {
  App a;
  struct Seen {
    bool had_body = false;
    bool raw = false;
    Bytes bytes;
    std::optional<std::string> x_name;
    size_t headers = 0;
  };
  // The probe is copied into the table once for every name; the shared pointers make all the
  // copies write to one map under one mutex.
  auto seen = std::make_shared<std::map<std::string, Seen>>();
  auto mu = std::make_shared<std::mutex>();
  auto probe = [seen, mu](Call& c) -> CommandResult {
    Seen s;
    const Json* j = c.invocation().json_body();
    // An empty JSON object counts as no body here.
    s.had_body = j && !j->empty();
    if (const Bytes* b = c.invocation().raw_body()) {
      s.raw = true;
      s.bytes = *b;
    }
    // The header is sent as "X-Name" and asked for as "x-name", so the lookup ignores case. The
    // value arrives still encoded, as "clip%201.mp4"; decoding is left to the command.
    s.x_name = c.invocation().header("x-name");
    s.headers = c.invocation().headers.size();
    std::lock_guard lock(*mu);
    (*seen)[std::string(c.name())] = s;
    if (c.name() == "map_geometry" || c.name() == "recap_cache_read") return CommandValue(Bytes{0x1f, 0x8b, 0});
    return CommandValue(Json(nullptr));
  };
  for (std::string_view n : CommandTable::names()) a.commands().set(n, probe);

  std::vector<std::pair<std::string, std::string>> headers = {{"X-Name", "clip%201.mp4"}};
  // These calls are sent with a body and a header, yet their tasks must see neither.
  for (const char* n : {"recap_cache_list", "dev_builds_info", "first_run_prepare", "first_run_prepare_done"}) {
    auto r = call(a, n, Json{{"some", 1}}, headers);
    EXPECT_EQ(r.json, "null");
    EXPECT_FALSE(seen->at(n).had_body) << n;
    EXPECT_EQ(seen->at(n).headers, 0u) << n;
  }
  for (const char* n : {"save_download_raw", "recap_cache_save"}) {
    auto r = call(a, n, Bytes{9, 8, 7}, headers);
    EXPECT_EQ(r.json, "null");
    EXPECT_TRUE(seen->at(n).raw) << n;
    EXPECT_EQ(seen->at(n).bytes, (Bytes{9, 8, 7}));
    EXPECT_EQ(seen->at(n).x_name, "clip%201.mp4");
  }
  for (const char* n : {"map_geometry", "recap_cache_read"}) {
    auto r = call(a, n, Json{{"arenaId", "1"}});
    EXPECT_EQ(r.kind, CommandReply::Kind::Bytes);
    EXPECT_EQ(r.bytes, (Bytes{0x1f, 0x8b, 0}));
  }
  auto full = call(a, "battles", Json{{"filter", Json::object()}}, headers);
  EXPECT_TRUE(seen->at("battles").had_body);
  EXPECT_EQ(seen->at("battles").x_name, "clip%201.mp4");
  const auto& table = a.commands();
  int reply_only = 0, raw_body = 0;
  for (const auto& e : table.entries()) {
    // Each comparison adds 0 or 1, so the sums count the table entries of that kind; they match
    // the four reply-only and the two raw-body names tried above.
    reply_only += e.input == TaskInput::ReplyOnly;
    raw_body += e.body_kind == BodyKind::Raw;
  }
  EXPECT_EQ(reply_only, 4);
  EXPECT_EQ(raw_body, 2);
}

TEST(Dispatcher, RepliesAreJsonTextOrTheErrorMessageUnchanged) {
  App a;
  a.commands().set("tanks", [](Call&) -> CommandResult { return CommandValue(Json{{"b", 2}, {"a", {1, 2.5}}}); });
  a.commands().set("maps", [](Call&) -> CommandResult { return CommandValue(Json()); });
  a.commands().set("live", [](Call&) -> CommandResult {
    // Only the outermost context reaches the caller; "the cause" does not appear in the reply.
    return Error("the cause").context("the outer message");
  });
  // The bytes ff and fe never occur in valid UTF-8. Building the value works, and it fails only
  // when it is written out as text.
  a.commands().set("modes", [](Call&) -> CommandResult { return CommandValue(Json(std::string("\xff\xfe"))); });
  EXPECT_EQ(call(a, "tanks").json, R"({"a":[1,2.5],"b":2})");
  EXPECT_EQ(call(a, "maps").json, "null");
  auto failed = call(a, "live");
  EXPECT_EQ(failed.error, "the outer message");
  EXPECT_EQ(failed.error_json(), R"("the outer message")");
  // A value the JSON writer refuses becomes an error carrying the writer's description.
  auto bad = call(a, "modes");
  ASSERT_TRUE(bad.is_error());
  EXPECT_NE(bad.error.find("UTF-8"), std::string::npos) << bad.error;
}

// Arguments built anywhere keep the limits of JSON read from outside; the check comes before the
// command (which would walk them), so even commands not built yet answer with the argument error.
TEST(Dispatcher, DeepOrHugeArgumentsAreArgumentErrors) {
  App a;
  // Built level by level (a copy of such a value would itself recurse that deep).
  auto deep_value = [] {
    Json v = Json::object();
    for (int i = 0; i < 100000; ++i) v = Json{{"a", std::move(v)}};
    return v;
  };
  Json deep = deep_value(), deep2 = deep_value();
  // 50 << 20 is 52,428,800 bytes, well above the limit of 16 MiB (16,777,216 bytes).
  Json huge = {{"text", std::string(std::size_t{50} << 20, 'x')}};
  bool reached = false;
  a.commands().set("planner_generate", [&](Call&) -> CommandResult {
    reached = true;
    return CommandValue(Json(nullptr));
  });
  // Holds a pointer to the arguments because filling the vector copies its cases, and copying the
  // deep value would recurse through all its levels.
  struct Case {
    const char* command;
    Json* args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"export_survey", &deep,
       "invalid args for command `export_survey`: the arguments are nested more than 512 levels deep"},
      {"planner_generate", &deep2,
       "invalid args for command `planner_generate`: the arguments are nested more than 512 levels deep"},
      {"planner_generate", &huge, "invalid args for command `planner_generate`: the arguments are larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    // The value is moved out, so it serves one case only; that is why two deep values were built.
    auto r = call(a, c.command, std::move(*c.args));
    EXPECT_EQ(r.error, c.error) << c.command;
  }
  EXPECT_FALSE(reached);
}

TEST(Dispatcher, ATaskThatThrowsStillAnswersOnceWithAnError) {
  App a;
  a.commands().set("coach", [](Call&) -> CommandResult { throw std::runtime_error("boom"); });
  a.commands().set("combat", [](Call& c) -> CommandResult {
    // The deferred function gives the reply of this call, not the empty value returned after it,
    // so its exception has to be caught on the blocking pool as well.
    c.defer_blocking([]() -> CommandResult { throw std::logic_error("late boom"); });
    return CommandValue(Json());
  });
  // A thrown int carries no message, so the reply has only the command's name and "failed".
  a.commands().set("economy", [](Call&) -> CommandResult { throw 42; });
  EXPECT_EQ(call(a, "coach").error, "coach failed: boom");
  EXPECT_EQ(call(a, "combat").error, "combat failed: late boom");
  EXPECT_EQ(call(a, "economy").error, "economy failed");
  // The runtime goes on serving calls.
  EXPECT_EQ(call(a, "maneuvers").error, "`maneuvers` is not built yet");
}

TEST(Dispatcher, CallsOfOneCommandRunAtOnceAndEachIsAnswered) {
  App a(std::make_shared<SystemClock>(), 2);
  auto gate = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the handler and from there into the deferred function,
  // where a plain future could only be moved.
  std::shared_future<void> open = gate->get_future().share();
  std::atomic<int> started{0};
  a.commands().set("live", [open, &started](Call& c) -> CommandResult {
    // The counter tells the two calls apart: whichever arrives first gets 1 and waits at the gate,
    // the next gets 2 and answers at once.
    int n = ++started;
    if (n == 1) {
      // The first call waits on the blocking pool until the second has answered.
      c.defer_blocking([open]() -> CommandResult {
        open.wait();
        return CommandValue(Json("first"));
      });
      return CommandValue(Json());
    }
    return CommandValue(Json("second"));
  });
  auto first = std::async(std::launch::async, [&] { return call(a, "live"); });
  while (started.load() < 1) std::this_thread::yield();
  // Sent only after the first call has started, so this one is surely the second. If calls of one
  // command ran one after the other, it could not be answered while the gate is closed.
  EXPECT_EQ(call(a, "live").json, R"("second")");
  gate->set_value();
  EXPECT_EQ(first.get().json, R"("first")");
}

}  // namespace
}  // namespace vantrel::app
