/*
 * Puts garage.json files into an inbox and checks what the ingest makes of them in the
 * garage_loadouts setting. The setting holds the document in compact form, is written only when
 * the content changes, and survives a broken or oversized file. A trigger copies each inserted
 * value into garage_writes, so writes() reveals even a rewrite with the same value, which reading
 * the setting would not show.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/db/settings.h"
#include "core/import/inbox.h"
#include "core/pages/loadouts.h"
#include "tests/import/fixture.h"

namespace vantrel::testing {
namespace {

class Garage : public ImportFixture {
 protected:
  void SetUp() override {
    // Must come first: it opens conn, which the trigger below is created through.
    ImportFixture::SetUp();
    inbox = dir / "appdata" / "Vantrel" / "inbox";
    fs::create_directories(inbox);
    // The environment belongs to the whole process, so TearDown() removes the variable again
    // before another test runs.
    setenv("APPDATA", (dir / "appdata").c_str(), 1);
    // Every write of the setting leaves a row here.
    ASSERT_TRUE(conn->exec_batch("CREATE TABLE garage_writes(value TEXT);"
                                 "CREATE TRIGGER garage_written AFTER INSERT ON settings "
                                 "WHEN NEW.key='garage_loadouts' "
                                 "BEGIN INSERT INTO garage_writes VALUES(NEW.value); END;")
                    .ok());
  }
  void TearDown() override { unsetenv("APPDATA"); }

  vantrel::import::ImportSummary ingest() {
    auto s = import::ingest_inbox(*conn, inbox);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
    return s.ok() ? std::move(s).value() : import::ImportSummary{};
  }
  std::int64_t writes() { return count("SELECT count(*) FROM garage_writes"); }

  fs::path inbox;
};

TEST_F(Garage, TheGarageFileBecomesTheSettingOnlyWhenItChanges) {
  write_file(inbox / "garage.json",
             "{\n  \"vehicles\": [ {\"tank_id\": 5137, \"equipment\": [\"rammer\", null]} ]\n}\n");
  auto s = ingest();
  // The streamed errors[0] is evaluated only when the check fails, and then the list has a line to
  // show.
  EXPECT_TRUE(s.errors.empty()) << s.errors[0];
  // Spaces and line breaks are gone and the keys are sorted, equipment before tank_id; the null
  // slot stays.
  const std::string compact = R"({"vehicles":[{"equipment":["rammer",null],"tank_id":5137}]})";
  EXPECT_EQ(db::get_setting(*conn, "garage_loadouts"), compact);
  EXPECT_EQ(writes(), 1);
  auto page = pages::compute_loadouts(*conn, {});
  ASSERT_TRUE(page.ok()) << page.error().to_string();
  EXPECT_EQ((*page)["garage"], Json::parse(compact));

  // The same document written differently: nothing written.
  write_file(inbox / "garage.json", compact);
  ingest();
  EXPECT_EQ(writes(), 1);

  // Broken: an error line, the setting kept.
  write_file(inbox / "garage.json", R"({"vehicles":[)");
  s = ingest();
  ASSERT_EQ(s.errors.size(), 1u);
  // rfind with position 0 tests for a prefix: it answers 0 only when the line starts with the
  // file's name.
  EXPECT_EQ(s.errors[0].rfind("garage.json: ", 0), 0u) << s.errors[0];
  EXPECT_EQ(db::get_setting(*conn, "garage_loadouts"), compact);
  EXPECT_EQ(writes(), 1);

  // An empty list is a valid document, so it replaces the stored loadouts and makes the second
  // write.
  write_file(inbox / "garage.json", R"({"vehicles":[]})");
  ingest();
  EXPECT_EQ(db::get_setting(*conn, "garage_loadouts"), R"({"vehicles":[]})");
  EXPECT_EQ(writes(), 2);
}

// A garage file over the 64 KiB every setting holds (compact), and one of many megabytes: an
// error line each, the stored loadouts kept; one just under the limit is stored.
TEST_F(Garage, AGarageFileOverTheSettingLimitIsAnErrorAndKeepsTheStoredOne) {
  write_file(inbox / "garage.json", R"({"vehicles":[]})");
  ingest();
  ASSERT_EQ(writes(), 1);
  const auto garage_of = [](std::size_t bytes) {
    // {"vehicles":["xxx…"]} of that compact size
    const std::string head = R"({"vehicles":[")", tail = R"("]})";
    // Head and tail take 14 and 3 characters, so 65536 bytes hold 65519 x's. A size below 17 would
    // wrap the unsigned subtraction.
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  };
  // One byte over the limit, 65537, and 60 MiB.
  for (const std::size_t size : {std::size_t{64 * 1024 + 1}, std::size_t{60} << 20}) {
    write_file(inbox / "garage.json", garage_of(size));
    auto s = ingest();
    ASSERT_EQ(s.errors.size(), 1u) << size;
    EXPECT_EQ(s.errors[0].rfind("garage.json: ", 0), 0u) << s.errors[0];
    EXPECT_EQ(db::get_setting(*conn, "garage_loadouts"), R"({"vehicles":[]})") << size;
    EXPECT_EQ(writes(), 1) << size;
  }
  // Exactly 65536 bytes is still accepted, so the limit is inclusive.
  write_file(inbox / "garage.json", garage_of(64 * 1024));
  auto s = ingest();
  EXPECT_TRUE(s.errors.empty()) << s.errors[0];
  EXPECT_EQ(db::get_setting(*conn, "garage_loadouts")->size(), 64u * 1024);
}

}  // namespace
}  // namespace vantrel::testing
