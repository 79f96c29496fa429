// The container reader's errors and the replay parse's outcomes on hand-built files.
#include <gtest/gtest.h>

#include <cmath>

#include "core/replay/battle.h"
#include "core/replay/container.h"
#include "tests/support/replay_writer.h"

namespace vantrel::replay {
namespace {

using testing::le32;
using testing::packet_tail;
using testing::PacketWriter;
using testing::replay_file;

// Replay files are put together in memory and given to read_replay_container, which splits them
// into JSON blocks and a tail, and to parse_replay_file, which goes on to the battle and its
// telemetry. A fault in the container or in the results block fails the parse. A fault in the
// packet stream does not: the battle is still returned, with the reason in packet_error.
const std::string kMeta = R"({"mapName":"01_karelia","playerName":"me"})";

// The smallest results that build a battle. Personal and vehicle entries agree with each other,
// and survived only switches health between 100 and 0. The lifeTime of 200 is what dates the added
// death in the last test.
Json container_results(std::int64_t account = 7, bool survived = false) {
  Json r;
  r["arenaUniqueID"] = 1234567;
  r["common"] = {{"duration", 300}, {"winnerTeam", 1}, {"bonusType", 1}};
  r["personal"]["5137"] = {{"accountDBID", account}, {"team", 1}, {"damageReceived", 900},
                           {"lifeTime", 200}, {"health", survived ? 100 : 0}, {"maxHealth", 1000}};
  r["vehicles"]["11"] = Json::array({{{"accountDBID", account}, {"team", 1}, {"damageReceived", 900},
                                      {"lifeTime", 200}, {"health", survived ? 100 : 0}, {"maxHealth", 1000}}});
  // The builder expects the results inside an array and refuses a bare object.
  return Json::array({r});
}

std::string results_text(std::int64_t account = 7, bool survived = false) {
  return container_results(account, survived).dump();
}

TEST(ReplayContainer, ErrorsNameWhatIsWrong) {
  // Stored low byte first, this is 12 32 34 11 in hex. The "three bytes" case is its beginning, so
  // it counts as a cut replay and not as some other file.
  const std::string magic = le32(0x11343212);
  // A length field that is itself cut gives "truncated replay", while a complete length that
  // points past the end gives "truncated block". The length 0xFFFFFFF0 is there because adding it
  // to a 32-bit position would wrap around and seem to fit. The 129 nested arrays are one level
  // more than is accepted.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"three bytes", std::string("\x12\x32\x34", 3), "truncated replay"},
      {"magic alone", magic, "truncated replay"},
      {"other first word", std::string("ABCD"), "not a .wotreplay file"},
      {"block count 0", magic + le32(0), "unexpected block count 0"},
      {"block count 9", magic + le32(9), "unexpected block count 9"},
      {"huge block count", magic + le32(0xFFFFFFFF), "unexpected block count 4294967295"},
      {"second length cut after 2 bytes", magic + le32(2) + le32(2) + "{}" + std::string(2, '\0'), "truncated replay"},
      {"length past the end", magic + le32(2) + le32(2) + "{}" + le32(100) + "[]", "truncated block"},
      {"huge length", magic + le32(1) + le32(0xFFFFFFF0) + "{}", "truncated block"},
      {"value then a character", replay_file(std::vector<std::string>{"{}x"}, ""), "bad JSON block"},
      {"two values", replay_file(std::vector<std::string>{"{} {}"}, ""), "bad JSON block"},
      {"empty block", replay_file(std::vector<std::string>{""}, ""), "bad JSON block"},
      {"cut JSON", replay_file(std::vector<std::string>{"{\"a\":"}, ""), "bad JSON block"},
      {"too deep", replay_file(std::vector<std::string>{std::string(129, '[') + std::string(129, ']')}, ""),
       "bad JSON block"},
  };
  for (const auto& c : cases) {
    auto r = read_replay_container(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    // The whole parse has to pass the reader's error on with its text unchanged.
    auto p = parse_replay_file(c.bytes, kDefaultReplayKey);
    ASSERT_FALSE(p.ok()) << c.what;
    EXPECT_EQ(p.error().message(), c.error) << c.what;
  }
}

TEST(ReplayContainer, AcceptsWhatTheFormatAllows) {
  // Eight blocks, white space around a value, 128 levels of nesting, bytes after the last block.
  std::vector<std::string> blocks(8, "{}");
  blocks[1] = " {} ";
  // Exactly the deepest nesting accepted; the error table has the same block with 129 levels.
  blocks[2] = std::string(128, '[') + std::string(128, ']');
  // Brackets within a string are text, and the escaped quote does not end that string.
  blocks[3] = R"({"s":"[[[[ not nesting \" [[["})";
  auto r = read_replay_container(replay_file(blocks, "TAIL"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->blocks.size(), 8u);
  EXPECT_EQ(r->tail, "TAIL");
  EXPECT_TRUE(r->blocks[1].is_object());

  // A file may end right after its last block, which gives an empty tail and no error.
  auto no_tail = read_replay_container(replay_file(std::vector<std::string>{"{}"}, ""));
  ASSERT_TRUE(no_tail.ok());
  EXPECT_TRUE(no_tail->tail.empty());
}

TEST(ReplayContainer, BareNonFiniteWordsReadAsNumbersInReplayBlocksOnly) {
  // As a Python writer leaves them; inside strings they stay words, and a number already written
  // in the finite form the reader uses for them stays that number.
  const std::string block =
      R"({"a":Infinity,"b":-Infinity,"c":[NaN, 1],"s":"Infinity NaN","n":1.0E+00000,"m":-1.0E+00000,"z":0.0E+00000})";
  auto r = read_replay_container(replay_file(std::vector<std::string>{block}, ""));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const Json& v = r->blocks[0];
  // isinf is true for both infinities, so the sign is checked separately.
  EXPECT_TRUE(std::isinf(v["a"].get<double>()) && v["a"].get<double>() > 0);
  EXPECT_TRUE(std::isinf(v["b"].get<double>()) && v["b"].get<double>() < 0);
  EXPECT_TRUE(std::isnan(v["c"][0].get<double>()));
  EXPECT_EQ(v["c"][1], 1);
  EXPECT_EQ(v["s"], "Infinity NaN");
  EXPECT_EQ(v["n"].get<double>(), 1.0);
  EXPECT_EQ(v["m"].get<double>(), -1.0);
  EXPECT_EQ(v["z"].get<double>(), 0.0);
  // Converting NaN to an integer is undefined in C++, so the reader has to catch it and give 0.
  EXPECT_EQ(lenient_int(&v["c"][0]), 0);

  // Anything else that is not JSON stays an error, and the program's other JSON keeps the strict reader.
  for (const char* bad : {R"({"a":Infinit})", R"({"a":Infinityx})", R"({"a":nan})", R"({"a":NaN,})"}) {
    // Near misses: a word cut short, one with a letter too many, one in lower case, and a valid
    // NaN followed by a stray comma.
    auto e = read_replay_container(replay_file(std::vector<std::string>{bad}, ""));
    ASSERT_FALSE(e.ok()) << bad;
    EXPECT_EQ(e.error().message(), "bad JSON block") << bad;
  }
  EXPECT_FALSE(parse_json(R"({"a":Infinity})").ok());
}

TEST(ReplayContainer, AThirdBlockOpeningAPickleIsReadAsOne) {
  auto r =
      read_replay_container(replay_file(std::vector<std::string>{"{}", "[{}]", "(dp0\nS'personal'\np1\nI1\ns."}, ""));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // The text is a pickle of protocol 0: it opens a dictionary, pushes the key 'personal' and the
  // integer 1, stores the pair and stops.
  EXPECT_EQ(r->blocks[2], (Json{{"personal", 1}}));
  // This block starts with "c" and not with "(", so it is not taken for a pickle and fails as
  // JSON.
  auto refused = read_replay_container(replay_file(std::vector<std::string>{"{}", "[{}]", "cos\nsystem\n."}, ""));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "bad JSON block");
  // With "(" in front, the same lines do go to the pickle reader, which refuses them at the opcode
  // that names a global. The short message stays general and the detail is in to_string().
  auto global = read_replay_container(replay_file(std::vector<std::string>{"{}", "[{}]", "(cos\nsystem\n."}, ""));
  ASSERT_FALSE(global.ok());
  EXPECT_EQ(global.error().message(), "bad pickle block");
  EXPECT_NE(global.error().to_string().find("names a global"), std::string::npos);
}

// The battle builder takes the first tank entry in key order, so the order of keys decides its
// results. Capitals sort before small letters, and the escaped character, held as UTF-8 bytes C3
// A9, comes after all ASCII.
TEST(ReplayContainer, KeysAreHeldInByteOrder) {
  auto r = read_replay_container(replay_file(std::vector<std::string>{R"({"b":1,"B":2,"a":3,"\u00e9":4})"}, ""));
  ASSERT_TRUE(r.ok());
  std::vector<std::string> keys;
  for (auto it = r->blocks[0].begin(); it != r->blocks[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
}

TEST(ReplayParse, OutcomesOfTheParse) {
  // One block: the player left early; no results and no error.
  auto left = parse_replay_file(replay_file(std::vector<std::string>{kMeta}, "whatever"), kDefaultReplayKey);
  ASSERT_TRUE(left.ok());
  EXPECT_FALSE(left->has_value());

  // No tail: the battle without telemetry.
  auto bare = parse_replay_file(replay_file(std::vector<std::string>{kMeta, results_text()}, ""), kDefaultReplayKey);
  ASSERT_TRUE(bare.ok() && bare->has_value());
  EXPECT_EQ((*bare)->battle.arena_id, "1234567");
  // The missing stream is recorded beside the battle, which is complete without it.
  EXPECT_EQ((*bare)->packet_error, std::optional<std::string>("no packet stream"));
  EXPECT_FALSE((*bare)->telemetry.has_value());

  // A results block the builder refuses passes its error through.
  auto bad = parse_replay_file(replay_file(std::vector<std::string>{kMeta, "{}"}, ""), kDefaultReplayKey);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "result block not array");

  // An arena id that comes out empty would store the battle under an empty key: an error.
  Json no_id = container_results();
  // Only the id is removed, so the battle itself still builds and the refusal comes from the
  // parse.
  no_id[0].erase("arenaUniqueID");
  auto empty_id = parse_replay_file(replay_file(std::vector<Json>{Json::parse(kMeta), no_id}, ""), kDefaultReplayKey);
  ASSERT_FALSE(empty_id.ok());
  EXPECT_EQ(empty_id.error().message(), "no arena id");
}

TEST(ReplayParse, WrongKeyIsAPacketErrorNotAFailure) {
  ReplayKey other = kDefaultReplayKey;
  // One changed bit makes a different key.
  other[0] ^= 1;
  const std::string tail = packet_tail(PacketWriter().position(1, 11, 5, 5).bytes(), other);
  auto p = parse_replay_file(replay_file(std::vector<std::string>{kMeta, results_text()}, tail), kDefaultReplayKey);
  ASSERT_TRUE(p.ok() && p->has_value());
  // Decrypting with the wrong key gives bytes that don't decompress, so the failure shows up at
  // the zlib step. The battle comes from the blocks, which don't depend on the key.
  EXPECT_EQ((*p)->packet_error, std::optional<std::string>("zlib"));
}

// The destroyed player's health log is completed with the final drop to 0.
TEST(ReplayParse, CompletesTheRecordingPlayersDeath) {
  // want_before is the health from which the added drop starts, with 0 meaning that none is
  // expected. With no update logged, the drop starts from the maxHealth of 1000 in the results.
  struct Case {
    const char* what;
    std::vector<std::uint16_t> health;  // property 14 updates of vehicle 11
    bool survived;
    std::int64_t want_before;  // 0: no drop added
  } cases[] = {
      {"last drop 400 -> 150", {1000, 400, 150}, false, 150},
      {"last drop ends at 0", {1000, 400, 0}, false, 0},
      {"no drop of the player", {}, false, 1000},
      {"survived", {1000, 400}, true, 0},
  };
  for (const auto& c : cases) {
    PacketWriter w;
    // The updates fall at 50, 51 and 52 seconds, well before the time of an added drop, so the two
    // can be told apart by time.
    float t = 50;
    for (auto v : c.health) w.property(t++, 11, 14, v);
    auto p = parse_replay_file(
        replay_file(std::vector<std::string>{kMeta, results_text(7, c.survived)}, packet_tail(w.bytes(), kDefaultReplayKey)),
        kDefaultReplayKey);
    ASSERT_TRUE(p.ok() && p->has_value()) << c.what;
    // The case without updates has an empty packet stream and still has to produce telemetry.
    ASSERT_TRUE((*p)->telemetry) << c.what << " " << (*p)->packet_error.value_or("");
    const db::Telemetry& tel = *(*p)->telemetry;
    if (c.want_before == 0) {
      // A drop at 100 or later could only be the added one, as the logged ones end by 52.
      EXPECT_TRUE(tel.health_drops.empty() || tel.health_drops.back().t < 100) << c.what;
      continue;
    }
    ASSERT_FALSE(tel.health_drops.empty()) << c.what;
    // For 1000, 400, 150 the log ends with 400 -> 150, and the added drop continues it with 150 ->
    // 0.
    const db::HealthDrop& last = tel.health_drops.back();
    EXPECT_EQ(last.vehicle_id, 11) << c.what;
    EXPECT_EQ(last.before, c.want_before) << c.what;
    EXPECT_EQ(last.after, 0) << c.what;
    // lifeTime counts from the start of the battle while drops carry the replay's clock, so
    // battle_start is added to the 200 seconds.
    EXPECT_FLOAT_EQ(last.t, 200.0f + tel.battle_start) << c.what;
  }
}

}  // namespace
}  // namespace vantrel::replay
