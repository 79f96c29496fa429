/*
 * Tests how the app works out whose replays a folder holds, and which first-run tasks a marker
 * file still lists. The fixture runs a started app and swaps its read_mod_status service for one
 * that answers from a member, so a test can change the fallback account between two calls. Replay
 * files are built byte by byte with chosen modification times, then detect sends detect_player and
 * hands back the parsed reply. The last test calls the header reader directly, with no app around
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>

#include "core/replay/header.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testing::call_json;
using testing::TempDir;

// A replay file as far as its header goes: magic, block count, then the first block's length
// and the block itself (whatever `tail` adds follows it).
std::string replay_bytes(const std::string& block, std::uint32_t declared, const std::string& tail = "") {
  // `declared` is written as given and not checked against the block, so a caller can describe a
  // length that is wrong on purpose.
  std::string out = "\x12\x32\x34\x11";
  // The explicit length 4 is needed: built from the bare literal, the string would stop at the
  // first zero byte and hold one byte instead of four.
  out += std::string("\x01\x00\x00\x00", 4);
  // Little-endian, lowest byte first: a declared length of 300 becomes 2c 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((declared >> (8 * i)) & 0xff));
  return out + block + tail;
}

Json header(std::int64_t id, const std::string& name, const std::string& date) {
  return {{"playerID", id}, {"playerName", name}, {"regionCode", "EU"}, {"serverName", "EU2"},
          {"clientVersionFromExe", "1, 24, 1, 0"}, {"dateTime", date}};
}

void write_replay(const fs::path& path, const std::string& bytes, int age_minutes) {
  testing::write_file(path, bytes);
  // Set after the write, because writing stamps the file with the current time. A larger
  // age_minutes means an older replay.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
}

// The declared length fits the block exactly, so the trailing "packets" has to stay out of the
// JSON; parsed along with it, every header written here would be malformed.
void write_header_replay(const fs::path& dir, int index, const Json& h, int age_minutes) {
  std::string block = h.dump();
  write_replay(dir / fmt::format("2024{:04d}_battle.wotreplay", index),
               replay_bytes(block, static_cast<std::uint32_t>(block.size()), "packets"), age_minutes);
}

class FirstRun : public testing::StartedApp {
 protected:
  // The lambda captures the fixture and reads mod_status on each call, so assigning the member
  // takes effect at the next detect without a new app.
  void configure(App& a) override {
    a.services().read_mod_status = [this](const fs::path& inbox) -> Json {
      inbox_seen = inbox;
      return mod_status;
    };
  }
  // Uses EXPECT because ASSERT macros can't be used in a function that returns a value. After an
  // error the caller gets a null Json, so its own checks fail too.
  Json detect(const std::string& args) {
    auto r = call_json(*app, "detect_player", args);
    EXPECT_FALSE(r.is_error()) << r.error;
    return r.is_error() ? Json() : Json::parse(r.json);
  }
  Json detect_in(const fs::path& dir) { return detect(Json{{"replayDir", dir.string()}}.dump()); }

  TempDir replays;
  Json mod_status = nullptr;
  fs::path inbox_seen;
};

TEST_F(FirstRun, OnlyTheTwentyFiveNewestReplaysCount) {
  // The 25 newest: 13 of account 7 and 12 of account 9; the 5 older ones are all account 9, so
  // counting all 30 would pick 9.
  for (int i = 0; i < 30; ++i) {
    // Even i from 0 to 24 makes 13 files. With ages of i + 1 minutes the lowest index is the
    // newest; picking the 25 highest file names instead would leave 10 of account 7 against 15 of
    // account 9.
    bool seven = i < 25 && i % 2 == 0;
    Json h = seven ? header(7, i == 0 ? "NewName" : "OldName", "19.05.2024 20:45:00")
                   : header(9, "Other", "18.05.2024 10:00:00");
    write_header_replay(replays.path(), i, h, i + 1);
  }
  // Without the .wotreplay extension the file must not count: `replays` below stays at 30.
  testing::write_file(replays / "notes.txt", "not a replay");
  Json d = detect_in(replays.path());
  EXPECT_EQ(d["source"], "replays");
  EXPECT_EQ(d["account_id"], 7);
  EXPECT_EQ(d["matching_replays"], 13);
  EXPECT_EQ(d["name"], "NewName");  // from the account's newest replay
  EXPECT_EQ(d["region"], "EU");
  EXPECT_EQ(d["server"], "EU2");
  EXPECT_EQ(d["client"], "1, 24, 1, 0");
  EXPECT_EQ(d["last_battle"], "19.05.2024 20:45:00");
  // Counts every replay in the folder, not just the 25 whose headers decide the account.
  EXPECT_EQ(d["replays"], 30);
  EXPECT_EQ(d["replay_dir"], replays.str());
  EXPECT_TRUE(d["game_dir"].is_null());
  EXPECT_TRUE(d["game_version_dir"].is_null());
  EXPECT_EQ(d["candidates"], Json::array());
  EXPECT_EQ(d["setup_done"], false);
}

TEST_F(FirstRun, DamagedNewestReplaysFallBackToTheModStatus) {
  std::string ok_block = header(5, "Older", "x").dump();
  // At 500 minutes it is older than the 25 damaged files, aged 1 to 25 minutes. Its header is
  // valid, so a non-null source below would show that the search went past the limit.
  write_header_replay(replays.path(), 100, header(5, "Older", "x"), 500);  // 26th newest: never read
  // Each entry breaks the header in a different way, and one bad file must neither raise an error
  // nor yield an account. The id 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer can hold.
  const std::vector<std::string> damaged = {
      replay_bytes("{}", 0),                                        // length 0
      replay_bytes("{}", (1u << 20) + 1),                           // beyond 1 MiB
      replay_bytes(ok_block, static_cast<std::uint32_t>(ok_block.size()) + 10),  // shorter than declared
      replay_bytes("[1,2]", 5),                                     // not an object
      replay_bytes("{\"playerID\":1.5}", 16),                        // id not an integer
      replay_bytes("{\"playerID\":9223372036854775808}", 32),        // beyond 64 bits
      replay_bytes("{broken", 7),
      "\x12\x32",                                                   // too short for the lead
  };
  // Fills all 25 places: 25 files over 8 kinds of damage use each kind three times and the first a
  // fourth time.
  for (int i = 0; i < 25; ++i) {
    write_replay(replays / fmt::format("d{:02d}.wotreplay", i), damaged[i % damaged.size()], i + 1);
  }
  Json none = detect_in(replays.path());
  EXPECT_TRUE(none["source"].is_null());
  EXPECT_FALSE(none.contains("account_id"));
  // Unreadable replays still count as files: 25 damaged and the old one.
  EXPECT_EQ(none["replays"], 26);

  // The folder is unchanged, so the new answer can come only from the mod status.
  mod_status = {{"account", {{"id", 42}, {"name", "Modded"}, {"realm", "NA"}}}};
  Json rec = detect_in(replays.path());
  EXPECT_EQ(rec["source"], "recorder");
  EXPECT_EQ(rec["account_id"], 42);
  EXPECT_EQ(rec["name"], "Modded");
  EXPECT_EQ(rec["region"], "NA");
  // A recorder answer has no replay behind it, so the fields taken from replays are left out and
  // not set to null.
  EXPECT_FALSE(rec.contains("matching_replays"));
  EXPECT_FALSE(rec.contains("server"));
  EXPECT_EQ(inbox_seen.filename(), "inbox");

  // An id given as text is refused, not converted to 42, which leaves no source at all.
  mod_status = {{"account", {{"id", "42"}, {"name", "Modded"}}}};
  EXPECT_TRUE(detect_in(replays.path())["source"].is_null());
}

TEST_F(FirstRun, WithoutAFolderItExaminesTheStoredOneOrNothing) {
  Json d = detect("{\"replayDir\":null}");
  EXPECT_EQ(d["replays"], 0);
  EXPECT_EQ(d["replay_dir"], "");
  EXPECT_TRUE(d["game_dir"].is_null());
  EXPECT_TRUE(d["source"].is_null());
  write_header_replay(replays.path(), 1, header(3, "Stored", "d"), 1);
  // The game folder is recognised by res/packages beside the replays folder, so game_dir becomes
  // the parent of `replays`.
  fs::create_directories(replays.path().parent_path() / "res" / "packages");
  ASSERT_EQ(call_json(*app, "save_settings",
                      Json{{"values", {{"replay_dir", replays.str()}, {"setup_done", "1"}}}}.dump())
                .json,
            "null");
  Json s = detect("{\"replayDir\":\"\"}");
  EXPECT_EQ(s["replay_dir"], replays.str());
  EXPECT_EQ(s["name"], "Stored");
  EXPECT_EQ(s["game_dir"], replays.path().parent_path().string());
  EXPECT_EQ(s["setup_done"], true);
  // `res` lies next to the temporary folder, not inside it, and has to be removed by hand. Left
  // behind, it would give a game_dir to other replay folders with the same parent.
  fs::remove_all(replays.path().parent_path() / "res");
}

TEST_F(FirstRun, TheRealReplaysNameTheirRecordingPlayers) {
  fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  const std::map<std::string, std::string> players = {
      {"20220421_0117_china-Ch44_114_SP2_45_north_america.wotreplay", "_Dacite"},
      {"20221107_2010_ussr-R119_Object_777_112_eiffel_tower_ctf.wotreplay", "GravityBomb"},
      {"20221106_1459_ussr-R149_Object_268_4_44_north_america.wotreplay", "Jondey"},
      {"20240519_2045_poland-Pl21_CS_63_05_prohorovka.wotreplay", "sokar_xD"},
  };
  for (const auto& [file, player] : players) {
    TempDir one;
    // Copied alone into a folder of its own, so the result can depend on this one header only.
    fs::copy_file(real / file, one / file);
    Json d = detect_in(one.path());
    EXPECT_EQ(d["source"], "replays") << file;
    EXPECT_EQ(d["name"], player) << file;
    EXPECT_EQ(d["matching_replays"], 1) << file;
    EXPECT_TRUE(d["account_id"].is_number_integer()) << file;
  }
  // All four together: each appears once, and the answer is one of them.
  Json all = detect_in(real);
  // Four accounts with one replay each are a tie, so the count is 1 and the loop below accepts
  // whichever of the four names comes back.
  EXPECT_EQ(all["replays"], 4);
  EXPECT_EQ(all["matching_replays"], 1);
  bool named = false;
  for (const auto& [file, player] : players) named = named || all["name"] == player;
  EXPECT_TRUE(named) << all.dump();
}

TEST_F(FirstRun, TheMarkerFileListsItsTasksUntilItIsDone) {
  fs::path marker = home.path() / ".local/share/Vantrel/first-run-prepare";
  // An unset content means no marker file, which differs from a file that names no task: the first
  // answers null, the second an empty list.
  struct Case {
    std::optional<std::string> content;
    std::string answer;
  };
  // Names are split at commas, trimmed, and dropped when blank, so the second case gives three.
  // Bytes that are not UTF-8 void the whole file, even the readable "intro" before them.
  const std::vector<Case> cases = {
      {std::nullopt, "null"},
      {"intro, day ,,week,", R"(["intro","day","week"])"},
      {"", "[]"},
      {" , ,\n", "[]"},
      {"month", R"(["month"])"},
      {std::string("intro,\xff\xfe"), "null"},
  };
  for (const auto& c : cases) {
    // Removes what the previous case wrote; the error_code overload keeps a failed removal from
    // throwing.
    std::error_code ec;
    fs::remove(marker, ec);
    if (c.content) testing::write_file(marker, *c.content);
    EXPECT_EQ(call_json(*app, "first_run_prepare", "{}").json, c.answer) << c.content.value_or("(none)");
  }
  testing::write_file(marker, "intro");
  EXPECT_EQ(call_json(*app, "first_run_prepare_done", "{}").json, "null");
  EXPECT_FALSE(fs::exists(marker));
  // Finishing twice is allowed: with the marker already gone the answer is still null.
  EXPECT_EQ(call_json(*app, "first_run_prepare_done", "{}").json, "null");
  EXPECT_EQ(call_json(*app, "first_run_prepare", "{}").json, "null");
}

TEST(ReplayHeader, ReadsOnlyADeclaredBlockThatIsThere) {
  TempDir dir;
  std::string block = R"({"playerID":1})";
  testing::write_file(dir / "a", replay_bytes(block, static_cast<std::uint32_t>(block.size()), "rest"));
  EXPECT_EQ(replay::read_replay_header(dir / "a"), Json::parse(block));
  // Declares 4294967295 bytes for a block of 14. The reader has to give an empty result, as it
  // does for a file that does not exist.
  testing::write_file(dir / "b", replay_bytes(block, 0xffffffffu));
  EXPECT_FALSE(replay::read_replay_header(dir / "b"));
  EXPECT_FALSE(replay::read_replay_header(dir / "missing"));
}

}  // namespace
}  // namespace vantrel::app
