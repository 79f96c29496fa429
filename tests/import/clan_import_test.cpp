// Clan mates' replays taken in by import_clan_replays: which files are candidates, which battles
// are stored and how they are marked, the summary's counts and lines, and that a clan mate's
// battle never lands as (or over) the user's own, not even when the write fails half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/writer.h"
#include "core/import/clan_import.h"
#include "core/import/maneuvers_pack.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "tests/import/fixture.h"
#include "tests/support/invoke.h"
#include "tests/support/replay_writer.h"

namespace vantrel::testing {
namespace {

// An error of the whole call fails the test here and gives an empty summary, so the caller can go
// on. Trouble with single files is no such error and shows up in the summary's counts and lines.
vantrel::import::ImportSummary run(db::Connection& conn, const std::vector<std::string>& paths) {
  auto s = import::import_clan_replays(conn, paths);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
  return s.ok() ? std::move(s).value() : import::ImportSummary{};
}

class ClanImport : public ImportFixture {
 protected:
  // A copy of a real replay as a skirmish (or another battle type) of a new arena id.
  fs::path skirmish_copy(const std::string& name, std::uint64_t arena, int bonus_type = 20, int source = 0) {
    // Reads a real replay, so tests must check have_real() before calling; `source` must be a
    // valid index into kCompleteReplays.
    const std::string bytes = read_file(real_replays_dir() / kCompleteReplays[source]);
    const fs::path out = dir / "clan" / name;
    write_file(out, with_arena_id(bytes, arena, bonus_type));
    return out;
  }
  std::int64_t battles() { return count("SELECT count(*) FROM battles"); }
};

TEST_F(ClanImport, CandidatesComeFromFilesAndOneLevelOfFolders) {
  EXPECT_EQ(serialize_import_summary(run(*conn, {})),
            R"({"found":0,"imported":0,"new_battles":0,"skipped":0,"unfinished":0,"failed":0,"errors":[],"packs":[]})");

  // Of this folder, A.WOTREPLAY (the extension's case does not matter) and b.zip count, c.txt does
  // not, and sub is not entered. With e.txt given by its own path that makes 3 found.
  const fs::path folder = dir / "mates";
  write_file(folder / "A.WOTREPLAY", "not a replay");
  write_file(folder / "b.zip", "not a pack");
  write_file(folder / "c.txt", "text");
  fs::create_directories(folder / "sub");
  write_file(folder / "sub" / "d.wotreplay", "deeper");
  write_file(dir / "e.txt", "a file given directly is read as a replay");
  auto s = run(*conn, {folder.string(), (dir / "e.txt").string()});
  EXPECT_EQ(s.found, 3u);
  EXPECT_EQ(s.failed, 3u);
  EXPECT_EQ(s.imported, 0u);
  ASSERT_EQ(s.errors.size(), 3u);
  // Folder listings come in no fixed order, so the lines are sorted before being compared by
  // position.
  std::sort(s.errors.begin(), s.errors.end());
  EXPECT_TRUE(s.errors[0].starts_with("A.WOTREPLAY: ")) << s.errors[0];
  EXPECT_EQ(s.errors[1], "b.zip: Not a zip archive");
  EXPECT_TRUE(s.errors[2].starts_with("e.txt: ")) << s.errors[2];
  EXPECT_EQ(battles(), 0);

  // The part after the last dot counts, so x.tar.gz gives gz. A name whose one dot is its first
  // character, like .zip, has no extension.
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"/a/b.zip", "zip"}, {"/a/.zip", ""}, {"/a/..", ""}, {"/a/x.tar.gz", "gz"}, {"/a/x", ""}, {"x.", ""}};
  for (const auto& c : cases) EXPECT_EQ(import::clan_import_extension(c.path), c.ext) << c.path;
}

TEST_F(ClanImport, DamagedAndMissingFilesGiveTheirLines) {
  std::vector<std::string> damaged, missing;
  for (int i = 0; i < 25; ++i) {
    const fs::path p = dir / "bad" / ("r" + std::to_string(i) + ".wotreplay");
    write_file(p, "WOT?" + std::to_string(i));
    damaged.push_back(p.string());
    missing.push_back((dir / "gone" / ("m" + std::to_string(i) + ".wotreplay")).string());
  }
  auto s = run(*conn, damaged);
  // 25 files go past the 20 lines kept for damaged replays; `failed` still counts them all.
  EXPECT_EQ(s.failed, 25u);
  EXPECT_EQ(s.errors.size(), 20u);
  // Unreadable files always add their line (with the full path), past the limit too.
  damaged.insert(damaged.end(), missing.begin(), missing.end());
  s = run(*conn, damaged);
  // The damaged files come first and fill 20 lines, then all 25 missing ones add theirs: 45 lines
  // for 50 failures, with index 20 the first missing file.
  EXPECT_EQ(s.failed, 50u);
  ASSERT_EQ(s.errors.size(), 45u);
  EXPECT_TRUE(s.errors[20].starts_with(missing[0] + ": ")) << s.errors[20];
  s = run(*conn, missing);
  EXPECT_EQ(s.errors.size(), 25u);
  EXPECT_EQ(battles(), 0);
}

TEST_F(ClanImport, TheRealReplaysAreNoSkirmishes) {
  if (!have_real()) GTEST_SKIP() << real_replays_skip_reason();
  // The program is run with HOME set to a temporary folder, so its settings and database stay
  // apart from the real ones. The replay key has to be saved before the import, which needs it to
  // read the replays.
  TempDir home, io;
  std::vector<std::string> env = {"HOME=" + home.str()};
  for (auto& p : proxy_environment()) env.push_back(p);
  Outcome saved = run_invoke({"save_settings", Json{{"values", {{"replay_key", kRealReplayKey}}}}.dump()}, env, io);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  Json paths = Json::array();
  for (const auto& name : kCompleteReplays) paths.push_back((real_replays_dir() / name).string());
  paths.push_back((real_replays_dir() / kLeftEarlyReplay).string());
  Outcome r = run_invoke({"import_clan_replays", Json{{"paths", paths}}.dump()}, env, io);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json s = Json::parse(r.out);
  EXPECT_EQ(s["found"], 4);
  EXPECT_EQ(s["imported"], 0);
  EXPECT_EQ(s["skipped"], 3);
  EXPECT_EQ(s["unfinished"], 1);
  EXPECT_EQ(s["failed"], 0);
  // The replay left early counts as unfinished and adds no line; the three skipped ones do.
  ASSERT_EQ(s["errors"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s["errors"][i], kCompleteReplays[i] + import::kNotSkirmish);
  // Nothing stored: the program's database under that HOME holds no battle.
  int databases = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.path().filename() != "vantrel.db") continue;
    ++databases;
    auto opened = db::open_database(entry.path().string());
    ASSERT_TRUE(opened.ok());
    auto n = (*opened)->query_row("SELECT count(*) FROM battles");
    ASSERT_TRUE(n.ok() && n->has_value());
    EXPECT_EQ((**n).i64(0), 0);
  }
  // Guards against an empty search: had no database been found, the loop above would have checked
  // nothing.
  EXPECT_EQ(databases, 1);
}

TEST_F(ClanImport, SkirmishCopiesAreStoredAsClanImportsNeverOverTheUsersOwn) {
  if (!have_real()) GTEST_SKIP() << real_replays_skip_reason();
  // The user's own battle, stored by the import pass from the same real replay.
  copy_real(kCompleteReplays[1]);
  ASSERT_EQ(scan().imported, 1u);
  const std::string own = kArenaOf.at(kCompleteReplays[1]);
  auto before = row("SELECT clan_import, source, file_path, damage FROM battles WHERE arena_id=?1", {own});
  ASSERT_TRUE(before);

  const fs::path a = skirmish_copy("a.wotreplay", 900001, 20);
  const fs::path b = skirmish_copy("b.wotreplay", 900002, 21);
  const fs::path random = skirmish_copy("r.wotreplay", 900003, 1);
  // A skirmish by its type, but with the arena id of the user's own battle, so storing it would
  // hit that row.
  const fs::path mine = skirmish_copy("mine.wotreplay", std::stoull(own), 20, 1);

  // r.wotreplay and mine.wotreplay are skipped in both runs, and of the two only the former adds a
  // line. The second run counts a.wotreplay and b.wotreplay as imported again but finds no new
  // battles.
  struct Run {
    std::uint64_t imported, new_battles, skipped, lines;
  } runs[] = {{2, 2, 2, 1}, {2, 0, 2, 1}};
  for (const auto& want : runs) {
    auto s = run(*conn, {a.string(), b.string(), random.string(), mine.string()});
    EXPECT_EQ(s.found, 4u);
    EXPECT_EQ(s.imported, want.imported);
    EXPECT_EQ(s.new_battles, want.new_battles);
    EXPECT_EQ(s.skipped, want.skipped);
    EXPECT_EQ(s.failed, 0u);
    ASSERT_EQ(s.errors.size(), want.lines);
    EXPECT_EQ(s.errors[0], std::string("r.wotreplay") + import::kNotSkirmish);
  }
  for (const auto& [arena, path] : {std::pair{"900001", a}, std::pair{"900002", b}}) {
    auto marks = row("SELECT clan_import, source, file_path FROM battles WHERE arena_id=?1", {std::string(arena)});
    ASSERT_TRUE(marks) << arena;
    EXPECT_EQ(marks->i64(0), 1);
    EXPECT_EQ(marks->text(1), "clan");
    EXPECT_EQ(marks->text(2), "clan:" + path.string());
  }
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id='900003'"), 0);
  auto after = row("SELECT clan_import, source, file_path, damage FROM battles WHERE arena_id=?1", {own});
  ASSERT_TRUE(after);
  // A null mark and 0 both mean that the battle is not from a clan mate.
  EXPECT_EQ(after->opt_i64(0).value_or(0), 0);
  EXPECT_EQ(after->text(1), before->text(1));
  EXPECT_EQ(after->text(2), before->text(2));
  EXPECT_EQ(after->i64(3), before->i64(3));
  // The clan mates' battles do not make them the user.
  EXPECT_EQ(battles(), 3);
}

TEST_F(ClanImport, AFailureBetweenTheWriteAndTheMarksLeavesNothingStored) {
  if (!have_real()) GTEST_SKIP() << real_replays_skip_reason();
  const fs::path a = skirmish_copy("a.wotreplay", 900011, 20);
  // The trigger acts on an update of source, not on an insert, so the battle is already written
  // when the marks are refused. Left in place, it would look like one of the user's own.
  ASSERT_TRUE(conn->execute("CREATE TRIGGER no_marks BEFORE UPDATE OF source ON battles WHEN NEW.source='clan' "
                            "BEGIN SELECT RAISE(ABORT, 'marks refused'); END")
                  .ok());
  // Called directly, because run() would report the expected error as a test failure.
  auto s = import::import_clan_replays(*conn, {a.string()});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("marks refused"), std::string::npos) << s.error().message();
  // Both the battle row and its player rows must be undone.
  EXPECT_EQ(battles(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM battle_players"), 0);

  // The writer's own form: the stored battle of the user is kept, the call says so.
  ASSERT_TRUE(conn->execute("DROP TRIGGER no_marks").ok());
  copy_real(kCompleteReplays[0]);
  ASSERT_EQ(scan().imported, 1u);
  auto bytes = read_file(real_replays_dir() / kCompleteReplays[0]);
  // Parsing can fail, or succeed with no result, so both layers are checked before the double
  // dereference below.
  auto parsed = replay::parse_replay_file(bytes, replay::replay_key_from_setting(std::string(kRealReplayKey)));
  ASSERT_TRUE(parsed.ok() && parsed->has_value());
  db::SaveOptions options;
  options.clan_battle = true;
  auto saved = db::save_battle(*conn, **parsed, "clan:x", options);
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  // Success with the value false means that nothing was stored, as the arena id already belongs to
  // the user's battle; ok() alone does not tell a caller that the battle was saved.
  EXPECT_FALSE(*saved);
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE source='clan' OR clan_import=1"), 0);
}

}  // namespace
}  // namespace vantrel::testing
