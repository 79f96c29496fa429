// Files that are not what they say: links to devices, FIFOs, huge sparse files, sockets, link
// loops and unreadable files among the real replays and in the inbox; damaged copies of a stored
// battle; deep and huge JSON in the inbox. The pass ends, each such entry is one error line, and
// nothing stored is made worse.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstring>
#include <functional>
#include <sstream>

#include "core/db/writer.h"
#include "core/import/inbox.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "tests/import/fixture.h"
#include "tests/support/replay_writer.h"

namespace vantrel::testing {
namespace {

// The special entries every folder test plants, by the name they are given.
enum class Special { DevZeroLink, Fifo, Sparse3GiB, Socket, LinkLoop, Mode000 };

struct Planted {
  std::string name;
  Special kind;
};

// Makes the entry; a socket is bound (and left bound) by a descriptor the test keeps.
void plant(const fs::path& path, Special kind, const std::string& readable_bytes, std::vector<int>& sockets) {
  switch (kind) {
    case Special::DevZeroLink:
      fs::create_symlink("/dev/zero", path);
      break;
    case Special::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
      break;
    case Special::Sparse3GiB: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
      ::close(fd);
      break;
    }
    case Special::Socket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(path.native().size(), sizeof addr.sun_path) << "socket path too long";
      std::memcpy(addr.sun_path, path.c_str(), path.native().size());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
      sockets.push_back(fd);
      break;
    }
    case Special::LinkLoop: {
      const fs::path other = path.string() + ".loop";
      fs::create_symlink(other.filename(), path);
      fs::create_symlink(path.filename(), other);
      break;
    }
    case Special::Mode000:
      write_file(path, readable_bytes);
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
      break;
  }
}

// A mode-000 file is readable to root; it is then an ordinary file.
bool mode000_is_readable() { return ::geteuid() == 0; }

// Turns the calling thread's power to read and enter any file (root's CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH) off or back on; capabilities are kept per thread.
bool set_thread_reads_any_file(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    std::uint32_t& word = data[cap / 32].effective;
    const std::uint32_t bit = 1u << (cap % 32);
    word = on ? (word | bit) : (word & ~bit);
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The error lines that name the file.
std::vector<std::string> lines_naming(const std::vector<std::string>& errors, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : errors) {
    if (e.find(name + ":") != std::string::npos) out.push_back(e);
  }
  return out;
}

// The first line where two row dumps differ, with the table it belongs to ("" when equal).
std::string first_difference(const std::string& now, const std::string& was) {
  std::istringstream a(now), b(was);
  std::string la, lb, table;
  while (true) {
    const bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return {};
    if (la != lb || more_a != more_b) {
      std::size_t at = 0;
      while (at < la.size() && at < lb.size() && la[at] == lb[at]) ++at;
      at = at > 40 ? at - 40 : 0;
      return table + " now: …" + la.substr(at, 200) + "\nwas: …" + lb.substr(at, 200);
    }
    if (la.ends_with(":")) table = la;
  }
}

class HostileFiles : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    inbox = dir / "appdata" / "Vantrel" / "inbox";
    fs::create_directories(inbox);
    setenv("APPDATA", (dir / "appdata").c_str(), 1);
  }
  void TearDown() override {
    for (int fd : sockets) ::close(fd);
    unsetenv("APPDATA");
  }

  vantrel::import::ImportSummary scan_inbox() {
    vantrel::import::ImportHooks h = hooks();
    h.inbox = inbox;
    return scan(h);
  }

  // Every row of the battle in every per-battle table, as text, in a stable order.
  std::string battle_rows(const std::string& arena) {
    std::string out;
    for (const char* table : {"battles", "battle_players", "events", "shots", "tracks", "battle_details",
                              "battle_tanks", "battle_loadouts", "bench"}) {
      std::vector<std::string> columns;
      EXPECT_TRUE(conn->query_each(fmt::format("PRAGMA table_info({})", table), {},
                                   [&](const db::Statement& s) {
                                     columns.push_back("quote(\"" + s.column_text(1) + "\")");
                                     return true;
                                   })
                      .ok());
      const std::string sql =
          fmt::format("SELECT {} AS r FROM {} WHERE arena_id=?1 ORDER BY r", fmt::join(columns, "||','||"), table);
      out += std::string(table) + ":\n";
      EXPECT_TRUE(conn->query_each(sql, {arena},
                                   [&](const db::Statement& s) {
                                     out += s.column_text(0) + "\n";
                                     return true;
                                   })
                      .ok())
          << sql;
    }
    return out;
  }

  const std::vector<Planted> specials = {{"zero", Special::DevZeroLink}, {"fifo", Special::Fifo},
                                         {"huge", Special::Sparse3GiB},  {"sock", Special::Socket},
                                         {"loop", Special::LinkLoop},    {"locked", Special::Mode000}};
  fs::path inbox;
  std::vector<int> sockets;
};

TEST_F(HostileFiles, SpecialEntriesAmongTheRealReplaysAreOneErrorLineEachAndThePassEnds) {
  if (!have_real()) GTEST_SKIP() << "no real replays here";
  for (const auto& name : kCompleteReplays) copy_real(name);
  copy_real(kLeftEarlyReplay);
  const std::string real = read_file(real_replays_dir() / kCompleteReplays[0]);
  for (const Planted& p : specials) plant(replays / (p.name + ".wotreplay"), p.kind, real, sockets);

  const import::ImportSummary s = scan();
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 4);
  for (const auto& [name, arena] : kArenaOf) {
    EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id=?1 AND has_telemetry=1", {arena}), 1) << name;
  }
  for (const Planted& p : specials) {
    const fs::path path = replays / (p.name + ".wotreplay");
    const auto lines = lines_naming(s.errors, path.string());
    if (p.kind == Special::Mode000 && mode000_is_readable()) {
      EXPECT_TRUE(lines.empty()) << lines[0];
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << p.name;
    if (p.kind == Special::Sparse3GiB) {
      EXPECT_NE(lines[0].find("256 MiB"), std::string::npos) << lines[0];
    }
    // Not recorded: the entry is tried again, and reported again, on the next pass.
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE path=?1", {path.string()}), 0) << p.name;
  }
  const std::size_t expected_errors = specials.size() - (mode000_is_readable() ? 1 : 0);
  EXPECT_EQ(s.errors.size(), expected_errors);
  EXPECT_EQ(s.failed, expected_errors);

  // A second pass is not stuck behind the first and says the same.
  const import::ImportSummary again = scan();
  EXPECT_EQ(again.failed, expected_errors);
  EXPECT_EQ(again.imported, 0u);
}

// A subfolder of the replays folder that cannot be read: one line says so, the replays around it
// are imported.
TEST_F(HostileFiles, AnUnreadableSubfolderIsSaidOnceAndTheRestIsImported) {
  if (!have_real()) GTEST_SKIP() << "no real replays here";
  copy_real(kCompleteReplays[0]);
  const fs::path locked = replays / "older";
  fs::create_directories(locked);
  write_file(locked / "a.wotreplay", read_file(real_replays_dir() / kCompleteReplays[1]));
  write_file(locked / "b.wotreplay", read_file(real_replays_dir() / kCompleteReplays[2]));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // Root reads any folder: this thread (the one that lists the folder) gives up doing so.
  const bool root = ::geteuid() == 0;
  if (root && !set_thread_reads_any_file(false)) {
    ::chmod(locked.c_str(), 0700);
    GTEST_SKIP() << "cannot drop this thread's file capabilities";
  }
  const import::ImportSummary s = scan();
  if (root) set_thread_reads_any_file(true);
  ::chmod(locked.c_str(), 0700);
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 1);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].rfind("older: the folder cannot be read (", 0), 0u) << s.errors[0];
}

TEST_F(HostileFiles, SpecialEntriesInTheInboxAreOneErrorLineEachAndTheRestIsMerged) {
  const Json result =
      Json{{"arenaUniqueID", 77},
           {"common", {{"arenaCreateTime", 1667746790}, {"duration", 420}, {"winnerTeam", 1}, {"bonusType", 1}}},
           {"personal", {{"1", {{"accountDBID", 5}, {"damageDealt", 900}, {"team", 1}}}}},
           {"players", {{"5", {{"name", "Someone"}, {"team", 1}}}}},
           {"vehicles", Json::object()}};
  write_file(inbox / "battle_77.json", to_compact(result));
  int n = 1;
  for (const Planted& p : specials) {
    Json other = result;
    other["arenaUniqueID"] = 100 + n;
    plant(inbox / fmt::format("battle_{}.json", 100 + n++), p.kind, to_compact(other), sockets);
  }
  plant(inbox / "game_arenas.json", Special::Fifo, "", sockets);

  const import::ImportSummary s = scan_inbox();
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id='77'"), 1);
  n = 1;
  for (const Planted& p : specials) {
    const auto lines = lines_naming(s.errors, fmt::format("battle_{}.json", 100 + n++));
    if (p.kind == Special::Mode000 && mode000_is_readable()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << p.name;
    if (p.kind == Special::Sparse3GiB) {
      EXPECT_NE(lines[0].find("16 MiB"), std::string::npos) << lines[0];
    }
  }
  EXPECT_EQ(lines_naming(s.errors, "game_arenas.json").size(), 1u);
  EXPECT_EQ(s.errors.size(), specials.size() + 1 - (mode000_is_readable() ? 1 : 0));
}

TEST_F(HostileFiles, DeepOrHugeInboxDocumentsAreFileErrorsAndWriteNothing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(100000, '}');
    return s;
  }();
  const std::string huge = "{\"arenaUniqueID\":1,\"common\":{},\"x\":\"" + std::string(50u << 20, 'a') + "\"}";
  struct Case {
    const char* file;
    std::string bytes;
  };
  const std::vector<Case> cases = {{"battle_1.json", deep},
                                   {"battle_2.json", deep_object},
                                   {"battle_3.json", huge},
                                   {"game_arenas.json", R"({"client":"1","arenas":)" + deep + "}"},
                                   {"game_vehicles.json", huge}};
  for (const Case& c : cases) write_file(inbox / c.file, c.bytes);
  const import::ImportSummary s = scan_inbox();
  for (const Case& c : cases) EXPECT_EQ(lines_naming(s.errors, c.file).size(), 1u) << c.file;
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key LIKE 'game_export:%'"), 0);
  EXPECT_FALSE(fs::exists(dir / "appdata" / "Vantrel" / "game" / "arenas.json"));
}

TEST_F(HostileFiles, InboxDocumentsOfTheWrongShapeChangeNothing) {
  const fs::path arenas = dir / "appdata" / "Vantrel" / "game" / "arenas.json";
  write_file(arenas, R"({"05_prohorovka":{"name":"Prokhorovka"}})");
  for (const char* doc : {R"({"client":"2","arenas":5})", R"({"client":"2","arenas":[1,2]})",
                          R"({"client":"2","arenas":{"01_karelia":"Karelia"}})"}) {
    write_file(inbox / "game_arenas.json", doc);
    const import::ImportSummary s = scan_inbox();
    EXPECT_EQ(lines_naming(s.errors, "game_arenas.json").size(), 1u) << doc;
    EXPECT_EQ(read_file(arenas), R"({"05_prohorovka":{"name":"Prokhorovka"}})") << doc;
    EXPECT_FALSE(db::get_setting(*conn, "game_export:game_arenas.json")) << doc;
  }
  fs::remove(inbox / "game_arenas.json");

  // Battle results whose blocks are of the wrong kind are refused before anything is written.
  for (const char* doc : {R"({"arenaUniqueID":9,"common":5})", R"({"arenaUniqueID":9,"common":{},"personal":[1]})",
                          R"({"arenaUniqueID":9,"common":{},"vehicles":"many"})", R"({"arenaUniqueID":9})"}) {
    write_file(inbox / "battle_9.json", doc);
    const import::ImportSummary s = scan_inbox();
    EXPECT_EQ(s.failed, 1u) << doc;
    EXPECT_EQ(s.imported, 0u) << doc;
    EXPECT_EQ(count("SELECT count(*) FROM battles"), 0) << doc;
  }
}

TEST_F(HostileFiles, ALeftEarlyBattleCompletedInTheSamePassCountsAsOneNewBattle) {
  if (!have_real()) GTEST_SKIP() << "no real replays here";
  copy_real(kLeftEarlyReplay);
  auto container = replay::read_replay_container(read_file(real_replays_dir() / kLeftEarlyReplay));
  ASSERT_TRUE(container.ok());
  const Json& meta = container->blocks[0];
  Json vehicles = Json::object();
  std::int64_t team = 1;
  std::int64_t account = 0;
  for (auto it = meta["vehicles"].begin(); it != meta["vehicles"].end(); ++it) {
    const bool me = it.value()["name"] == "Jondey";
    if (me) team = it.value()["team"];
    vehicles[it.key()] =
        Json::array({Json{{"accountDBID", me ? 502045368 : 1000 + static_cast<std::int64_t>(vehicles.size())},
                          {"team", it.value()["team"]}}});
  }
  account = 502045368;
  const Json result = {
      {"arenaUniqueID", 4242},
      {"common", {{"arenaCreateTime", 1667746790}, {"duration", 420}, {"winnerTeam", team}, {"bonusType", 1}}},
      {"personal", {{"1", {{"accountDBID", account}, {"damageDealt", 1777}, {"team", team}}}}},
      {"players", {{std::to_string(account), {{"name", "Jondey"}, {"team", team}}}}},
      {"vehicles", vehicles}};
  write_file(inbox / "battle_4242.json", to_compact(result));
  const import::ImportSummary s = scan_inbox();
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id='4242'"), 1);
  EXPECT_EQ(s.new_battles, 1u);
}

// A damaged copy of a stored battle, scanned after its good original, leaves the battle and every
// one of its rows as they were.
TEST_F(HostileFiles, DamagedCopiesScannedAfterTheirOriginalChangeNoStoredRow) {
  if (!have_real()) GTEST_SKIP() << "no real replays here";
  const std::string name = kCompleteReplays[2];
  const std::string arena = kArenaOf.at(name);
  const std::string good = read_file(real_replays_dir() / name);
  copy_real(name);
  ASSERT_EQ(scan().imported, 1u);
  const std::string before = battle_rows(arena);
  ASSERT_NE(before.find("tracks:\n'"), std::string::npos) << "the original has no track row";

  // Where the results block lies: after the magic, the count and the first block.
  std::uint32_t first = 0;
  std::memcpy(&first, good.data() + 8, 4);
  const std::size_t results_at = 12 + first + 4;
  struct Case {
    const char* kind;
    std::string bytes;
    bool reads_with_less = false;  // read cleanly: the file's error says what the copy lacks
  };
  std::string stream = good;
  for (std::size_t i = stream.size() / 2; i < stream.size() / 2 + 64; ++i)
    stream[i] = static_cast<char>(stream[i] ^ 0x5a);
  std::string results = good;
  for (std::size_t i = results_at + 10; i < results_at + 40; ++i) results[i] = '#';
  auto container = replay::read_replay_container(good);
  ASSERT_TRUE(container.ok());
  const auto key = *replay::parse_replay_key(kRealReplayKey);
  auto packets = replay::decode_packet_stream(container->tail, key);
  ASSERT_TRUE(packets.ok()) << packets.error().to_string();
  // The packet stream with every packet of one type turned into an unknown one, deflated and
  // enciphered again: a copy that reads cleanly but carries less.
  const auto without_packets = [&](std::uint32_t type) {
    std::string bytes(packets->data(), packets->size());
    for (std::size_t pos = 0; pos + 12 <= bytes.size();) {
      std::uint32_t len = 0, t = 0;
      std::memcpy(&len, bytes.data() + pos, 4);
      std::memcpy(&t, bytes.data() + pos + 4, 4);
      if (t == type) std::memcpy(bytes.data() + pos + 4, "\xff\xff\x00\x00", 4);
      pos += 12 + len;
    }
    std::vector<std::string> blocks;
    for (const Json& b : container->blocks) blocks.push_back(b.dump());
    return replay_file(blocks, packet_tail(bytes, key));
  };
  // The results block with a part of the wrong type (the packet stream as it was).
  const auto with_results = [&](const std::function<void(Json&)>& change) {
    std::vector<std::string> blocks;
    for (const Json& b : container->blocks) blocks.push_back(b.dump());
    Json changed = container->blocks.at(1);
    change(changed);
    blocks[1] = changed.dump();
    return replay_file(blocks, container->tail);
  };
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() * 2 / 3)},
      {"truncated-early", good.substr(0, results_at + 200)},
      {"stream-corrupted", stream},
      {"results-corrupted", results},
      {"no-positions", without_packets(10), true},
      {"no-properties", without_packets(7), true},
      {"no-entities", without_packets(5), true},
      {"players-wrong-type", with_results([](Json& r) { r[0]["players"] = "none"; }), true},
      {"vehicles-wrong-type", with_results([](Json& r) {
         r[0]["vehicles"] = Json::array({1, 2});
       }),
       true},
      {"vehicle-entries-wrong-type", with_results([](Json& r) {
         for (auto& [id, v] : r[0]["vehicles"].items()) v = "x";
       }),
       true},
  };
  for (const Case& c : cases) {
    write_file(replays / (std::string(c.kind) + ".wotreplay"), c.bytes);
    scan();
    EXPECT_EQ(first_difference(battle_rows(arena), before), "") << c.kind;
    EXPECT_EQ(count("SELECT count(*) FROM battles"), 1) << c.kind;
    EXPECT_EQ(
        count("SELECT count(*) FROM files WHERE path=?1", {(replays / (std::string(c.kind) + ".wotreplay")).string()}),
        1)
        << c.kind << ": the copy is recorded with its own status";
    if (c.reads_with_less) {
      const auto file =
          row("SELECT error FROM files WHERE path=?1", {(replays / (std::string(c.kind) + ".wotreplay")).string()});
      const std::string error = file ? file->text(0) : "";
      EXPECT_NE(error.find("holds less than the stored battle"), std::string::npos) << c.kind << ": " << error;
    }
  }
}

// When a reading does replace a battle, nothing of the old one stays behind.
TEST_F(HostileFiles, AReplacedBattleKeepsNoRowOfTheOldOne) {
  if (!have_real()) GTEST_SKIP() << "no real replays here";
  const std::string name = kCompleteReplays[0];
  const std::string arena = kArenaOf.at(name);
  copy_real(name);
  ASSERT_EQ(scan().imported, 1u);
  const std::string before = battle_rows(arena);
  // Rows an earlier reading left: a loadout, a shot and a track of another shape.
  ASSERT_TRUE(conn->execute("INSERT INTO battle_loadouts VALUES(?1, '{}')", {arena}).ok());
  ASSERT_TRUE(conn->execute("UPDATE tracks SET data=x'00' WHERE arena_id=?1", {arena}).ok());
  ASSERT_TRUE(conn->execute("UPDATE battles SET equipment='junk' WHERE arena_id=?1", {arena}).ok());
  set_mtime(replays / name, 1700000000);
  ASSERT_EQ(scan().imported, 1u);
  EXPECT_EQ(battle_rows(arena), before);
}

}  // namespace
}  // namespace vantrel::testing
