// The interface in the real window on a database imported from the real replays: every page of
// the navigation answers without a console error or an unhandled rejection and is snapshotted;
// the overview shows the overview command's figures; the filter lives in the route; errors show
// the back end's text; names from replay files stay text; the Settings page's reference refresh,
// career sync and map geometry test show their answers, its reference replays section imports
// the folder, and its companion mod section installs and removes the mod; Find a player shows the results and a
// profile.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/setup.h"
#include "app/shell/assets.h"
#include "app/state.h"
#include "core/career/tomato_import.h"
#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/db/tracks.h"
#include "core/import/clan_import.h"
#include "core/platform/folders.h"
#include "tests/shell/display.h"
#include "tests/shell/page.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/fake_server.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/pack_fixture.h"
#include "tests/support/space_writer.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kArena118 = "88846021570415095";
constexpr const char* kHostileName = "<img src=x onerror=alert(1)>";

fs::path artifacts_dir() { return fs::path(VANTREL_BINARY_DIR) / "test-artifacts"; }

// A copy of a real replay in which one other player carries `name` (in the header's vehicles and
// the results' players) and the battle another arena id, so that it is stored as its own battle.
std::string renamed_replay(const fs::path& source, const std::string& name, std::uint64_t arena) {
  std::string bytes = read_file(source);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  std::uint32_t count = u32(4);
  std::size_t at = 8;
  std::vector<std::string> blocks;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = u32(at);
    blocks.push_back(bytes.substr(at + 4, size));
    at += 4 + size;
  }
  std::string tail = bytes.substr(at);
  Json header = Json::parse(blocks.at(0));
  Json results = Json::parse(blocks.at(1));
  std::string own = header.value("playerName", "");
  std::string renamed_id;
  for (auto& [id, player] : results[0]["players"].items()) {
    if (player.value("name", "") != own) {
      renamed_id = id;
      player["name"] = name;
      player["realName"] = name;
      break;
    }
  }
  // The header lists the same player under the vehicle id the results give the account.
  for (auto& [vehicle_id, entries] : results[0]["vehicles"].items()) {
    for (const Json& entry : entries) {
      if (!entry.is_object() || std::to_string(entry.value("accountDBID", std::int64_t{0})) != renamed_id) continue;
      if (header["vehicles"].contains(vehicle_id)) {
        header["vehicles"][vehicle_id]["name"] = name;
        header["vehicles"][vehicle_id]["fakeName"] = name;
      }
    }
  }
  results[0]["arenaUniqueID"] = arena;
  std::string out = bytes.substr(0, 8);
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::vector<std::string> written = {header.dump(), results.dump()};
  for (std::size_t i = 2; i < blocks.size(); ++i) written.push_back(blocks[i]);
  for (const std::string& b : written) {
    put32(static_cast<std::uint32_t>(b.size()));
    out += b;
  }
  return out + tail;
}

// How a section is brought into view for its snapshot: scrollIntoView with this block alignment
// (none: its default, the section's top at the window's top), then `above` pixels back up to show
// what lies over it, then `paint` for the window to draw it.
struct InView {
  const char* block = nullptr;
  int above = 0;
  std::chrono::milliseconds paint = 300ms;
};

class PagesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = gtk_display()) GTEST_SKIP() << "no display can be started: " << *why;
    if (real_replays_dir().empty()) GTEST_SKIP() << "no real replays here";
    setenv("APPDATA", (home_ / "appdata").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    fs::create_directories(replays_);
    for (const auto& entry : fs::directory_iterator(real_replays_dir())) {
      if (entry.path().extension() == ".wotreplay") fs::copy_file(entry.path(), replays_ / entry.path().filename());
    }
  }
  void TearDown() override {
    page_.reset();
    app_.reset();
    unsetenv("USERPROFILE");
  }

  // Starts the program on the replays folder with the replays' key, imports it and opens the
  // window past the first-run setup, watching the page for problems.
  PageHarness& open(bool setup_done = true, bool scan_first = true) {
    app_ = std::make_unique<app::App>();
    Status setup = app::setup_app(*app_);
    EXPECT_TRUE(setup.ok()) << setup.error().to_string();
    Json values = {{"replay_dir", replays_.string()}, {"replay_key", kRealReplayKey}};
    app::CommandReply saved = invoke_directly(*app_, "save_settings", Json{{"values", values}});
    EXPECT_FALSE(saved.is_error()) << saved.error;
    if (scan_first) {
      app::CommandReply scan = invoke_directly(*app_, "scan_now");
      EXPECT_FALSE(scan.is_error()) << scan.error;
    }
    page_ = std::make_unique<PageHarness>(*app_, home_ / "webview");
    EXPECT_TRUE(page_->ready());
    if (setup_done) {
      EXPECT_TRUE(page_->run("localStorage.setItem('setup_done', '1'); return true;").ok());
    }
    EXPECT_TRUE(page_->watch_problems()) << "the page did not load again";
    return *page_;
  }

  Json answer(const std::string& command, Json args) {
    app::CommandReply r = invoke_directly(*app_, command, std::move(args));
    EXPECT_FALSE(r.is_error()) << command << ": " << r.error;
    return r.is_error() ? Json() : *parse_json(r.json.str());
  }

  Json eval(const std::string& body) {
    auto r = page_->run(body);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? *r : Json();
  }

  // Points the program's Downloads at `profile`'s (through USERPROFILE, unset again at the end of
  // the test) and gives that folder.
  fs::path use_profile(const fs::path& profile) {
    setenv("USERPROFILE", profile.c_str(), 1);
    return profile / "Downloads";
  }

  // Opens the recaps page at its video section, which offers a render where the window's engine
  // has a video encoder (`encoder`) and says otherwise, and holds no video of the day yet.
  void open_recap_video(bool& encoder) {
    ASSERT_TRUE(page_->open_route("#/recaps", "recaps"));
    ASSERT_TRUE(
        page_->wait_for("return !!document.querySelector('#recap-video [data-state=no-encoder],"
                        " #recap-video button[name=render-video]');",
                        20s));
    encoder = eval("return !!document.querySelector('#recap-video button[name=render-video]');") == true;
    ASSERT_TRUE(page_->wait_for("return !!document.querySelector('#recap-video [data-state=empty]');", 20s));
    EXPECT_EQ(eval("return document.querySelector('#recap-video [data-state=empty]').textContent;"),
              "No video of this day is saved yet.");
  }

  // Scrolls the first element matching `selector` into view and saves the window's snapshot under
  // artifacts_dir() as `file`: a failure when the element cannot be scrolled to (nothing is saved
  // then); a snapshot that fails is a failure of its own.
  ::testing::AssertionResult snapshot_section(const std::string& selector, const std::string& file, InView view = {}) {
    std::string script = "document.querySelector('" + selector + "').scrollIntoView(";
    if (view.block != nullptr) script += std::string("{block: '") + view.block + "'}";
    script += ");";
    if (view.above != 0) script += " window.scrollBy(0, -" + std::to_string(view.above) + ");";
    auto scrolled = page_->run(script + " return true;");
    if (!scrolled.ok()) return ::testing::AssertionFailure() << selector << ": " << scrolled.error().to_string();
    spin_for(view.paint);
    EXPECT_TRUE(page_->snapshot(artifacts_dir() / file)) << file;
    return ::testing::AssertionSuccess();
  }

  void expect_no_problems(const std::string& where) {
    for (const std::string& p : page_->problems()) ADD_FAILURE() << where << ": " << p;
  }

  // Runs statements on the program's own connection, under its lock.
  void exec_main(const std::string& sql) {
    app::AppState* state = app::lookup_app_state(*app_);
    ASSERT_NE(state, nullptr);
    std::lock_guard lock(state->main_db.lock);
    auto st = state->main_db.conn->exec_batch(sql);
    ASSERT_TRUE(st.ok()) << st.error().to_string();
  }

  TempDir home_;
  fs::path replays_ = home_ / "replays";
  std::unique_ptr<app::App> app_;
  std::unique_ptr<PageHarness> page_;
};

// The overview's numbers as the page writes them (en-US grouping).
std::string grouped(double value, int digits) {
  std::string s = fmt::format("{:.{}f}", value, digits);
  auto dot = s.find('.');
  std::string whole = s.substr(0, dot), rest = dot == std::string::npos ? "" : s.substr(dot);
  bool negative = !whole.empty() && whole[0] == '-';
  if (negative) whole.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  return (negative ? "-" : "") + out + rest;
}

// A script counting the pixels of an armour view's drawing (armour or look) that are not the
// background.
std::string count_painted(const std::string& view) {
  return "const c = document.querySelector('#page .armour-view[data-view=" + view +
         "] canvas');"
         "if (!c) return 0;"
         "const gl = c.getContext('webgl2') || c.getContext('webgl');"
         "const px = new Uint8Array(4 * c.width * c.height);"
         "gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);"
         "let n = 0; for (let i = 0; i < px.length; i += 4) if (Math.abs(px[i] - px[0]) + Math.abs(px[i + 1] - px[1]) +"
         " Math.abs(px[i + 2] - px[2]) > 30) n++;"
         "return n;";
}

// The maps of the real replays, whose ground the battle detail draws from the fixture game folder.
const std::vector<std::string> kReplayMaps = {"112_eiffel_tower_ctf", "45_north_america", "44_north_america",
                                              "05_prohorovka"};

TEST_F(PagesWindow, EveryPageAnswersWithoutProblemsAndIsSnapshotted) {
  // The replays folder's parent is a game folder: the ground of the replays' maps for the battle
  // detail, and the 2024 replay's tank (with its textured look) for the armour page.
  write_terrain_game(home_.path(), kReplayMaps);
  GameInstall game(home_.path());
  add_fixture_tank(game, {.look = true});
  game.write();
  PageHarness& page = open();
  Json nav = eval("return [...document.querySelectorAll('#nav a[data-nav]')].map(a => a.dataset.nav);");
  ASSERT_TRUE(nav.is_array());
  ASSERT_GE(nav.size(), 4u) << nav.dump();
  for (const Json& id : nav) {
    std::string name = id.get<std::string>();
    // Through the link, as the user goes.
    ASSERT_TRUE(eval("document.querySelector('#nav a[data-nav=\"" + name + "\"]').click(); return true;") == true);
    EXPECT_TRUE(page.settle(name)) << name << " did not finish loading";
    Json errors = eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);");
    EXPECT_EQ(errors, Json::array()) << name;
    // The tanks and maps pages compare every row with the reference figures (none yet here).
    if (name == "tanks" || name == "maps") {
      EXPECT_EQ(eval("return !!document.querySelector('#page #" + name + "-reference-stats [data-state=empty]');"),
                true)
          << name;
      EXPECT_EQ(eval("const c = document.querySelector('#page [data-ref=vs-reference]'); if (!c) return false;"
                     " const t = c.closest('table');"
                     " return t.tBodies[0].rows.length === t.querySelectorAll('[data-ref=vs-reference]').length;"),
                true)
          << name;
    }
    // The overview's coach has too few battles here and says so.
    if (name == "overview") {
      EXPECT_TRUE(page.wait_for("return !!document.querySelector('#page #coach [data-state=empty]');", 20s));
      EXPECT_EQ(eval("const e = document.querySelector('#page #coach-note'); return e ? e.textContent : null;"),
                "Play at least 5 battles in this period for a coach report.");
    }
    // Charts draw once their module has loaded.
    EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s)) << name;
    spin_for(300ms);
    EXPECT_TRUE(page.snapshot(artifacts_dir() / ("page-" + name + ".png"))) << name;
    // The findings card at the foot of the Tanks, Maps and Platoons pages, snapshotted in view.
    if (name == "tanks" || name == "maps" || name == "platoons") {
      const std::string card = name == "tanks" ? "tank-points" : name == "maps" ? "map-points" : "platoon-points";
      EXPECT_TRUE(page.wait_for("return !!document.querySelector('#page #" + card +
                                    " [data-state=ready],"
                                    " #page #" +
                                    card + " [data-state=empty]');",
                                20s))
          << name;
      ASSERT_TRUE(snapshot_section("#" + card, "page-" + name + "-findings.png", {.block = "center"})) << name;
      ASSERT_TRUE(page.run("window.scrollTo(0, 0); return true;").ok());
    }
    expect_no_problems(name);
  }

  // The armour page passed over the tanks the fixture game lacks and shows the 2024 replay's
  // tank: its four parts in the table, the 3D view drawn (or its notice where the window has
  // no WebGL).
  ASSERT_TRUE(page.open_route("#/armour", "armour"));
  EXPECT_TRUE(
      page.wait_for("const v = document.querySelector('#page .armour-view');"
                    "return !!v && v.dataset.armour !== 'loading';",
                    20s));
  EXPECT_EQ(eval("return document.querySelector('#page select[name=armour-tank]').value;"), "5265");
  EXPECT_EQ(eval("return document.querySelectorAll('#page table.data tbody tr').length;"), 4);
  const Json drawn = eval("return document.querySelector('#page .armour-view').dataset.armour;");
  EXPECT_TRUE(drawn == "drawn" || drawn == "unavailable") << drawn;
  if (drawn == "drawn") {
    // Pixels of the drawing that are not the background: the parts are on the canvas.
    Json painted;
    EXPECT_TRUE(spin_until(
        [&] {
          auto r = page.run(count_painted("armour"), 2000);
          painted = r.ok() ? *r : Json();
          return painted.is_number() && painted.get<double>() > 1000;
        },
        15s))
        << painted;
  }
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-armour-model.png"));
  expect_no_problems("armour");

  // The look, switched with the armour view: the textured parts drawn once their textures are in
  // (or the notice where the window has no WebGL).
  ASSERT_TRUE(eval("document.querySelector('#page .armour-switch button[data-view=look]').click(); return true;") ==
              true);
  EXPECT_TRUE(page.settle("armour"));
  EXPECT_TRUE(
      page.wait_for("const v = document.querySelector('#page .armour-view[data-view=look]');"
                    "return !!v && v.dataset.armour !== 'loading';",
                    20s));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  const Json look = eval("return document.querySelector('#page .armour-view[data-view=look]').dataset.armour;");
  EXPECT_TRUE(look == "drawn" || look == "unavailable") << look;
  if (look == "drawn") {
    Json painted;
    EXPECT_TRUE(spin_until(
        [&] {
          auto r = page.run(count_painted("look"), 2000);
          painted = r.ok() ? *r : Json();
          return painted.is_number() && painted.get<double>() > 1000;
        },
        15s))
        << painted;
  }
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-armour-look.png"));
  expect_no_problems("armour look");

  // A tank the fixture game lacks: its error, and "Save diagnostics" writing the archive into
  // Downloads (the test's own, through USERPROFILE) and showing where.
  setenv("USERPROFILE", home_.path().c_str(), 1);
  ASSERT_TRUE(page.open_route("#/armour?tank=1", "armour"));
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#page .model-diagnostics button');", 20s));
  ASSERT_TRUE(eval("document.querySelector('#page .model-diagnostics button').click(); return true;") == true);
  EXPECT_TRUE(spin_until(
      [&] {
        auto r = page.run("return document.querySelector('#page .model-diagnostics').dataset.state;", 2000);
        return r.ok() && (*r == "saved" || *r == "error");
      },
      60s));
  const Json saved = eval("return document.querySelector('#page .model-diagnostics').textContent;");
  ASSERT_TRUE(saved.is_string()) << saved.dump();
  EXPECT_TRUE(saved.get<std::string>().ends_with(
      "Saved " + (home_.path() / "Downloads" / "vantrel-model-diagnostics-1.zip").string()))
      << saved.dump();
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "Downloads" / "vantrel-model-diagnostics-1.zip"));
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-armour-diagnostics.png"));
  unsetenv("USERPROFILE");

  // The battle detail of the 1.18 battle, with its tracks drawn on the map.
  ASSERT_TRUE(page.open_route(std::string("#/battle?arena=") + kArena118, "battle"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  EXPECT_TRUE(
      page.wait_for("const c = document.querySelector('#page .chart[data-chart=tracks]');"
                    " return !!c && c.dataset.drawn === '1' && Number(c.dataset.series) > 0;",
                    20s))
      << "the tracks are not drawn";
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-battle-detail.png"));
  expect_no_problems("battle detail");

  // The first-run setup, as a first start shows it.
  ASSERT_TRUE(page.open_route("#/setup", "setup"));
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-setup.png"));
  expect_no_problems("setup");
}

// One battle row damaged in the database (a column of the wrong kind) and a benchmark refresh
// that failed after the last import: every page still answers, leaving that battle out, and
// Data health counts the battle and shows the failure.
TEST_F(PagesWindow, ADamagedBattleRowAndAFailedRefreshAreShownOnDataHealth) {
  PageHarness& page = open();
  exec_main(std::string("UPDATE battles SET damage='lots' WHERE arena_id='") + kArena118 +
            "'; INSERT OR REPLACE INTO meta(key, value) VALUES('bench_refresh_error', 'database is locked');");
  const Json health = answer("data_health", Json::object());
  EXPECT_EQ(health["unreadable_battles"], 1) << health.dump();
  EXPECT_EQ(health["bench_refresh_error"], "database is locked");
  const Json battles = answer("battles", {{"filter", Json::object()}, {"limit", 50}, {"offset", 0}});
  ASSERT_TRUE(battles.contains("rows")) << battles.dump();
  for (const Json& r : battles["rows"]) EXPECT_NE(r["arena_id"], kArena118);

  Json nav = eval("return [...document.querySelectorAll('#nav a[data-nav]')].map(a => a.dataset.nav);");
  ASSERT_TRUE(nav.is_array());
  for (const Json& id : nav) {
    const std::string name = id.get<std::string>();
    if (name == "armour") continue;  // reads the game's files, which this home has none of
    ASSERT_TRUE(eval("document.querySelector('#nav a[data-nav=\"" + name + "\"]').click(); return true;") == true);
    EXPECT_TRUE(page.settle(name)) << name << " did not finish loading";
    EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
              Json::array())
        << name;
  }

  ASSERT_TRUE(page.open_route("#/health", "health"));
  auto cell = [&](const std::string& key) {
    return eval("return document.querySelector('#health tr[data-key=\"" + key + "\"] td:last-child').textContent;");
  };
  auto label = [&](const std::string& key) {
    return eval("return document.querySelector('#health tr[data-key=\"" + key + "\"] td').textContent;");
  };
  EXPECT_EQ(label("unreadable_battles"), "Battles left out (unreadable rows)");
  EXPECT_EQ(cell("unreadable_battles"), "1");
  EXPECT_EQ(label("bench_refresh_error"), "Last benchmark refresh");
  EXPECT_EQ(cell("bench_refresh_error"), "Failed: database is locked");
  EXPECT_EQ(eval("return document.querySelector('#health tr[data-key=\"bench_refresh_error\"] td:last-child')"
                 ".dataset.failed;"),
            "1");
  EXPECT_EQ(cell("battles"), "4");  // every stored battle, the damaged one too
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-health-faults.png"));
  expect_no_problems("health");
}

TEST_F(PagesWindow, TheFirstStartRunsTheSetupAndTheFirstScan) {
  PageHarness& page = open(/*setup_done=*/false, /*scan_first=*/false);
  ASSERT_TRUE(page.settle("setup"));
  EXPECT_EQ(eval("return document.getElementById('setup-folder').textContent;"), replays_.string());
  EXPECT_FALSE(page.seen("detect_player").empty());
  // Other pages wait for the setup to be done.
  ASSERT_TRUE(page.run("location.hash = '#/battles'; return true;").ok());
  EXPECT_TRUE(page.settle("setup"));

  ASSERT_TRUE(page.run("document.getElementById('setup-confirm').click(); return true;").ok());
  ASSERT_TRUE(spin_until(
      [&] {
        auto r = page.run("const e = document.getElementById('setup-result'); return e ? e.textContent : null;", 2000);
        return r.ok() && r->is_string();
      },
      60s))
      << "the first scan did not finish";
  EXPECT_EQ(page.seen("scan_now").size(), 1u);
  EXPECT_EQ(eval("return document.getElementById('setup-result').className;"), "muted");
  // The scan of the four replays has ended: neither its bar here nor the header's is left at
  // "Scanning: 4 of 4".
  EXPECT_TRUE(
      page.wait_for("return ['setup-progress', 'scan-progress'].every(id => { const e = document.getElementById(id);"
                    " return !e || e.hidden; });",
                    10s))
      << eval("return document.getElementById('scan-progress').textContent;");
  // The scan's progress shows as a bar.
  ASSERT_TRUE(
      page.run("const api = await import('vantrel://localhost/api.js');"
               " await api.invoke('test_emit', {events: [['scan-progress', {done: 3, total: 4}]]}); return true;")
          .ok());
  EXPECT_TRUE(spin_until(
      [&] {
        auto r = page.run(
            "const e = document.getElementById('setup-progress'); return e && !e.hidden ? e.textContent : null;", 2000);
        return r.ok() && *r == "Scanning: 3 of 4";
      },
      20s));
  EXPECT_EQ(eval("return document.querySelector('#setup-progress [role=progressbar]').getAttribute('aria-valuenow');"),
            "3");

  ASSERT_TRUE(page.run("document.getElementById('setup-finish').click(); return true;").ok());
  ASSERT_TRUE(page.settle("overview"));
  EXPECT_EQ(eval("return localStorage.getItem('setup_done');"), "1");
  Json overview = answer("overview", Json{{"filter", Json::object()}});
  EXPECT_GT(overview["stats"].value("battles", 0), 0);
  EXPECT_EQ(eval("const e = document.querySelector('#page [data-value=battles]'); return e ? e.textContent : null;"),
            grouped(overview["stats"]["battles"].get<double>(), 0));
  expect_no_problems("setup");
}

TEST_F(PagesWindow, OverviewShowsTheOverviewCommandsFigures) {
  PageHarness& page = open();
  const struct {
    const char* hash;
    Json filter;
  } cases[] = {
      {"#/overview", Json::object()},
      {"#/overview?bonus_types=1", Json{{"bonus_types", {1}}}},
      {"#/overview?platoon=solo&tier=10", Json{{"platoon", "solo"}, {"tier", 10}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(page.open_route(c.hash, "overview")) << c.hash;
    Json expected = answer("overview", Json{{"filter", c.filter}});
    const Json& stats = expected["stats"];
    auto shown = [&](const char* key) {
      return eval(std::string("const e = document.querySelector('#page [data-value=") + key +
                  "]'); return e ? e.textContent : null;");
    };
    if (stats.value("battles", 0) == 0) {
      EXPECT_EQ(eval("return !!document.querySelector('#page [data-state=empty]');"), true) << c.hash;
      continue;
    }
    EXPECT_EQ(shown("battles"), grouped(stats["battles"].get<double>(), 0)) << c.hash;
    EXPECT_EQ(shown("winrate"), grouped(stats["winrate"].get<double>(), 1) + " %") << c.hash;
    EXPECT_EQ(shown("damage"), grouped(stats["damage"].get<double>(), 0)) << c.hash;
    EXPECT_EQ(shown("wn8"), stats["wn8"].is_null() ? Json("—") : Json(grouped(stats["wn8"].get<double>(), 0)))
        << c.hash;
    EXPECT_EQ(shown("xp"), grouped(stats["xp"].get<double>(), 0)) << c.hash;
  }
  expect_no_problems("overview");
}

// Insights on one map: the hit-point chart is drawn from the one battle there with hits taken.
TEST_F(PagesWindow, InsightsDrawsWhenHitPointsAreLostOnOneMap) {
  PageHarness& page = open();
  const Json expected = answer("insights", Json{{"filter", {{"map", "45_north_america"}}}});
  ASSERT_EQ(expected["hp_battles"], 1);
  ASSERT_TRUE(page.open_route("#/insights?map=45_north_america", "insights"));
  EXPECT_TRUE(
      page.wait_for("const c = document.querySelector('#page .chart[data-chart=hp-timing]');"
                    " return !!c && c.dataset.drawn === '1';",
                    20s));
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  EXPECT_EQ(eval("const e = document.getElementById('insights-hp-battles'); return e ? e.textContent : null;"),
            "Average over the 1 battle with hits taken, by half-minute of the battle.");
  // A chart for every breakdown the answer has (tiers and classes need the game's vehicle list).
  Json charts = Json::array();
  if (!expected["by_tier"].empty()) charts.push_back("by-tier");
  if (!expected["by_type"].empty()) charts.push_back("by-type");
  for (const char* always : {"by-length", "damage-hist", "team-rank", "week-hour", "calendar", "hp-timing"}) {
    charts.push_back(always);
  }
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page .chart')].map(c => c.dataset.chart);"), charts);
  ASSERT_TRUE(snapshot_section("#insights-hp", "page-insights-hp.png", {.block = "end"}));
  expect_no_problems("insights");
}

TEST_F(PagesWindow, TheFilterLivesInTheRouteAndTheDataVersionAsksAgain) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  // Choosing a period in the bar writes it into the route.
  ASSERT_EQ(eval("const s = document.querySelector('#filter-bar select[name=days]');"
                 " s.value = '30'; s.dispatchEvent(new Event('change', {bubbles: true})); return location.hash;"),
            "#/overview?days=30");
  ASSERT_TRUE(page.settle("overview"));
  auto last_filter = [&] {
    auto calls = page.seen("overview");
    return calls.empty() ? Json() : Json::parse(calls.back().body)["filter"];
  };
  // The data version goes with the route's filter (a scan in the background may have bumped it).
  Json sent = last_filter();
  ASSERT_TRUE(sent.contains("_v")) << sent.dump();
  const int version = sent["_v"].get<int>();
  sent.erase("_v");
  EXPECT_EQ(sent, Json::parse(R"({"days":30})"));

  // A reload keeps it; the back key goes to the unfiltered page.
  // The old document is marked, so that only the reloaded one counts as ready.
  ASSERT_TRUE(page.run("window.__before_reload = true; location.reload(); return true;").ok());
  ASSERT_TRUE(
      page.wait_for("return !window.__before_reload && document.body && document.body.dataset.ready === '1';", 30s));
  ASSERT_TRUE(page.settle("overview"));
  EXPECT_EQ(eval("return document.querySelector('#filter-bar select[name=days]').value;"), "30");
  ASSERT_TRUE(page.open_route("#/tanks?days=30", "tanks"));
  ASSERT_TRUE(page.run("history.back(); return true;").ok());
  EXPECT_TRUE(page.settle("overview"));
  EXPECT_EQ(eval("return location.hash;"), "#/overview?days=30");

  // New data makes every page ask again, with the next data version.
  const std::size_t before = page.seen("overview").size();
  ASSERT_TRUE(page.run("const api = await import('vantrel://localhost/api.js');"
                       " await api.invoke('test_emit', {events: [['data-changed', {imported: 1, new_battles: 1}]]});"
                       " return true;")
                  .ok());
  EXPECT_TRUE(spin_until([&] { return page.seen("overview").size() > before; }, 20s));
  EXPECT_TRUE(page.settle("overview"));
  Json again = last_filter();
  EXPECT_GT(again.value("_v", -1), version) << again.dump();
  again.erase("_v");
  EXPECT_EQ(again, Json::parse(R"({"days":30})"));
  expect_no_problems("filter");
}

TEST_F(PagesWindow, AVisitedPageIsShownAgainAsItWasLeft) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  ASSERT_EQ(eval("window.__shown = document.querySelector('#page [data-state]'); return !!window.__shown;"), true);
  const std::size_t asked = page.seen("overview").size();
  ASSERT_TRUE(page.open_route("#/battles", "battles"));
  // Only the page of the route is the page: the kept one is neither it nor seen.
  EXPECT_EQ(eval("return document.querySelectorAll('#page').length;"), 1);
  EXPECT_EQ(eval("return document.getElementById('page').contains(window.__shown);"), false);
  EXPECT_EQ(eval("return window.__shown.offsetParent === null;"), true);
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  // The same elements come back, and nothing was asked again.
  EXPECT_EQ(eval("return document.querySelector('#page [data-state]') === window.__shown;"), true);
  EXPECT_EQ(page.seen("overview").size(), asked);
  // Another filter draws the page for it.
  ASSERT_TRUE(page.open_route("#/overview?tier=10", "overview"));
  EXPECT_EQ(page.seen("overview").size(), asked + 1);
  expect_no_problems("kept pages");
}

// The overview's "By day" chart on its canvas: how many pixels are drawn, and their mean
// brightness (the theme's text, grid and series colours move it far on a switch).
const char* kDailyChartPixels =
    "const c = document.querySelector('#page .chart[data-chart=daily] canvas');"
    "if (!c || !c.width || !c.height) return {drawn: 0, light: 0};"
    "const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
    "let n = 0, sum = 0;"
    "for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 200) { n++; sum += (px[i] + px[i + 1] + px[i + 2]) / 3; }"
    "return {drawn: n, light: n ? sum / n : 0};";

// A chart is drawn again when its page is shown again (Battles, then back to the overview), and
// takes the new theme's colours on a switch.
TEST_F(PagesWindow, TheOverviewChartIsDrawnAgainWhenShownAndOnAThemeSwitch) {
  PageHarness& page = open();
  ASSERT_TRUE(page.run("localStorage.setItem('theme', 'dark'); return true;").ok());
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  auto daily = [&] {
    Json shown;
    spin_until(
        [&] {
          auto r = page.run(kDailyChartPixels, 2000);
          shown = r.ok() ? *r : Json();
          return shown.is_object() && shown.value("drawn", 0) > 500;
        },
        15s);
    return shown;
  };
  Json first = daily();
  ASSERT_GT(first.value("drawn", 0), 500) << "the chart was not drawn: " << first;

  ASSERT_TRUE(page.open_route("#/battles", "battles"));
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  Json again = daily();
  EXPECT_GT(again.value("drawn", 0), 500) << "the chart stayed empty after Battles -> Overview: " << again;
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "overview-chart-shown-again.png"));

  ASSERT_TRUE(page.run("document.getElementById('theme-toggle').click(); return true;").ok());
  ASSERT_TRUE(page.wait_for("return document.documentElement.dataset.theme === 'light';", 5s));
  Json light;
  spin_until(
      [&] {
        light = daily();
        return std::abs(light.value("light", 0.0) - first.value("light", 0.0)) > 40;
      },
      10s);
  EXPECT_GT(light.value("drawn", 0), 500) << light;
  EXPECT_GT(std::abs(light.value("light", 0.0) - first.value("light", 0.0)), 40)
      << "the chart keeps the dark theme's colours: before " << first << ", after " << light;
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "overview-chart-light.png"));
  expect_no_problems("chart redraw");
}

// The user's place (metres) at `t` seconds from the battle's stored track, as the maps show it:
// the straight line between the two points around `t` when they are at most 6 s apart.
std::optional<std::pair<double, double>> own_place_at(const Json& detail, double t) {
  const Json& me = detail["my_vehicle_id"];
  if (!me.is_number_integer()) return std::nullopt;
  std::vector<std::array<double, 3>> points;
  for (const Json& p : detail["tracks"]) {
    if (p[0] == me) points.push_back({p[1].get<double>() / 10, p[2].get<double>() / 10, p[3].get<double>() / 10});
  }
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  std::optional<std::pair<double, double>> at;
  for (std::size_t i = 0; i < points.size() && points[i][0] <= t; ++i) {
    at = {points[i][1], points[i][2]};
    if (i + 1 < points.size() && points[i + 1][0] > t && points[i + 1][0] - points[i][0] <= 6) {
      const double f = (t - points[i][0]) / (points[i + 1][0] - points[i][0]);
      at = {points[i][1] + f * (points[i + 1][1] - points[i][1]), points[i][2] + f * (points[i + 1][2] - points[i][2])};
    }
  }
  return at;
}

// Moves a battle time slider as the user drags it.
std::string move_slider(const std::string& id, double seconds) {
  return "const i = document.querySelector('#" + id +
         " input[type=range]'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '" +
         fmt::format("{}", seconds) + "'); i.dispatchEvent(new Event('input', {bubbles: true})); return true;";
}

// The battle detail's maps on the 1.24 battle (05_prohorovka), whose game folder holds the map's
// ground, space and scenery models: the 3D map draws the ground, the scenery's meshes, every
// vehicle's path and marker (its canvas is not blank); the time slider at 60 s puts the user's
// marker where its track is at 60 s on both maps; "Watch in game" shows the back end's answer. A
// map whose scenery cannot be had is drawn without it, saying so in one line. With VANTREL_TIMING
// set, the 3D map's readiness on a cached map and the slider's frame times are measured and
// printed (not asserted).
TEST_F(PagesWindow, BattleDetailPlaysTheBattleOnItsMapsIn2DAnd3D) {
  write_terrain_game(home_.path(), kReplayMaps);
  write_scenery_game(home_.path());
  PageHarness& page = open();
  const std::string arena = "75988117895137455";
  Json detail = answer("battle_detail", Json{{"arenaId", arena}});
  ASSERT_GT(detail["tracks"].size(), 100u);
  Json report = answer("map_geometry_diagnostics", Json{{"map", "05_prohorovka"}});
  ASSERT_EQ(report.value("ok", false), true) << report.dump();
  app::CommandReply blob = invoke_directly(*app_, "map_geometry", Json{{"map", "05_prohorovka"}});
  ASSERT_EQ(blob.kind, app::CommandReply::Kind::Bytes) << blob.error;

  ASSERT_TRUE(page.open_route("#/battle?arena=" + arena, "battle"));
  ASSERT_TRUE(
      page.wait_for("const m = document.getElementById('map3d');"
                    " return !!m && (m.dataset.drawn === '1' || !!document.querySelector('#map3d-section "
                    "[data-state=empty]'));",
                    60s))
      << "the 3D map is not drawn";
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  EXPECT_EQ(Json::parse(page.seen("map_geometry").back().body), Json::parse(R"({"map":"05_prohorovka"})"));
  EXPECT_EQ(eval("return document.getElementById('map3d-scenery');"), Json());
  std::map<std::int64_t, int> points_of;
  for (const Json& p : detail["tracks"]) ++points_of[p[0].get<std::int64_t>()];
  const std::size_t vehicles = points_of.size();
  const std::size_t paths = static_cast<std::size_t>(
      std::count_if(points_of.begin(), points_of.end(), [](const auto& v) { return v.second > 1; }));
  const bool drawn = eval("return document.getElementById('map3d').dataset.drawn;") == "1";
  if (drawn) {
    auto data = [&](const std::string& key) {
      return eval("return Number(document.getElementById('map3d').dataset." + key + ");");
    };
    EXPECT_EQ(data("sceneryInstances"), report["instances"]);
    EXPECT_EQ(data("sceneryMeshes"), report["meshes"]);
    EXPECT_EQ(data("markers"), vehicles);
    EXPECT_EQ(data("paths"), paths);
    // The scene, the ground, two lights, the scenery's objects, every path and every marker.
    EXPECT_GE(data("objects").get<double>(), 4 + report["meshes"].get<double>() + double(paths + vehicles));
    Json painted;
    EXPECT_TRUE(spin_until(
        [&] {
          auto r = page.run(
              "const c = document.querySelector('#map3d canvas'); if (!c) return 0;"
              " const gl = c.getContext('webgl2') || c.getContext('webgl');"
              " const px = new Uint8Array(4 * c.width * c.height);"
              " gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);"
              " let n = 0; for (let i = 0; i < px.length; i += 4) if (Math.abs(px[i] - px[0]) + Math.abs(px[i + 1] -"
              " px[1]) + Math.abs(px[i + 2] - px[2]) > 30) n++; return n;",
              2000);
          painted = r.ok() ? *r : Json();
          return painted.is_number() && painted.get<double>() > 1000;
        },
        15s))
        << painted;
  }
  EXPECT_NE(eval("return document.getElementById('map3d-facts').textContent;").get<std::string>().find("100 chunks"),
            std::string::npos);

  // The slider at 60 s: the user's marker where its track is at 60 s, on both maps.
  const auto expected = own_place_at(detail, 60);
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(page.run(move_slider("battle-time-2d", 60)).ok());
  EXPECT_TRUE(page.wait_for("return document.getElementById('map2d').dataset.time === '60';", 10s));
  auto place = [&](const std::string& id) -> std::pair<double, double> {
    Json xz = eval("const e = document.getElementById('" + id +
                   "'); return [Number(e.dataset.ownX), Number(e.dataset.ownZ)];");
    return {xz[0].get<double>(), xz[1].get<double>()};
  };
  const auto in2d = place("map2d");
  EXPECT_NEAR(in2d.first, expected->first, 0.01);
  EXPECT_NEAR(in2d.second, expected->second, 0.01);
  EXPECT_EQ(eval("return document.querySelector('#battle-time-3d input').value;"), "60");
  if (drawn) {
    EXPECT_TRUE(page.wait_for("return document.getElementById('map3d').dataset.time === '60';", 10s));
    const auto in3d = place("map3d");
    EXPECT_NEAR(in3d.first, expected->first, 0.01);
    EXPECT_NEAR(in3d.second, expected->second, 0.01);
  }
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  ASSERT_TRUE(snapshot_section("#battle-time-2d", "page-battle-2d-60s.png", {.above = 70, .paint = 500ms}));
  ASSERT_TRUE(snapshot_section("#map3d-section", "page-battle-3d.png", {.above = 60, .paint = 500ms}));

  // "Watch in game": this game folder has no WorldOfTanks.exe, and the page says so.
  app::CommandReply watch = invoke_directly(*app_, "open_replay_in_game", Json{{"arenaId", arena}});
  ASSERT_TRUE(watch.is_error());
  ASSERT_TRUE(page.run("document.getElementById('watch-in-game-button').click(); return true;").ok());
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#watch-in-game[data-state=error]');", 20s));
  EXPECT_EQ(eval("return document.getElementById('watch-in-game-result').textContent;"), watch.error);
  expect_no_problems("battle maps");

  if (std::getenv("VANTREL_TIMING")) {
    // The maps are cached on disk now: a fresh page opens the battle again.
    ASSERT_TRUE(page.reload());
    ASSERT_TRUE(page.open_route("#/battle?arena=" + arena, "battle"));
    EXPECT_TRUE(page.wait_for("return document.getElementById('map3d')?.dataset.drawn === '1';", 60s));
    Json ready = eval("return Number(document.getElementById('map3d').dataset.readyMs);");
    // A move is drawn within its input event: the page's update, both maps and the timeline.
    auto measured = page.run(
        "const i = document.querySelector('#battle-time-3d input'); const set ="
        " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; const times = [], draws = [];"
        " for (let k = 0; k < 40; k++) { const t0 = performance.now(); set.call(i, String(k * 3));"
        " i.dispatchEvent(new Event('input', {bubbles: true})); times.push(performance.now() - t0);"
        " draws.push(Number(document.getElementById('map3d').dataset.drawMs));"
        " await new Promise(r => setTimeout(r, 5)); }"
        " times.sort((a, b) => a - b); draws.sort((a, b) => a - b);"
        " return [times[20], times[37], times[39], draws[20], draws[37]];",
        120000);
    ASSERT_TRUE(measured.ok()) << measured.error().to_string();
    const Json frames = *measured;
    std::printf(
        "timing: 3D map ready %.1f ms after opening the battle (cached map); slider move (both maps and the"
        " timeline) median %.1f ms, 95th %.1f ms, max %.1f ms; of it the 3D map's own drawing median %.1f ms,"
        " 95th %.1f ms\n",
        ready.get<double>(), frames[0].get<double>(), frames[1].get<double>(), frames[2].get<double>(),
        frames[3].get<double>(), frames[4].get<double>());
  }

  // A map whose scenery the game folder lacks: drawn without it, in one line.
  ASSERT_TRUE(page.open_route(std::string("#/battle?arena=") + kArena118, "battle"));
  ASSERT_TRUE(
      page.wait_for("return !!document.getElementById('map3d-scenery') ||"
                    " !!document.querySelector('#map3d-section [data-state=empty]');",
                    60s));
  app::CommandReply missing = invoke_directly(*app_, "map_geometry", Json{{"map", "112_eiffel_tower_ctf"}});
  ASSERT_TRUE(missing.is_error());
  if (eval("return !!document.getElementById('map3d-scenery');") == true) {
    EXPECT_EQ(eval("return document.getElementById('map3d-scenery').textContent;"),
              "Drawn without buildings, walls and rocks: " + missing.error);
  }
  EXPECT_EQ(eval("return document.querySelectorAll('#map3d-section [data-state=error]').length;"), 0);
  expect_no_problems("battle without scenery");
}

// The battle detail's chance-to-win card on the 1.18 battle: the curve drawn with a point per
// hit, the figures and the moments table (hits taken only: the replay reports no shots).
TEST_F(PagesWindow, BattleDetailDrawsTheChanceToWinOverTheBattle) {
  PageHarness& page = open();
  const Json c = answer("battle_contribution", Json{{"arenaId", kArena118}});
  ASSERT_TRUE(c.is_object()) << c;
  ASSERT_TRUE(page.open_route(std::string("#/battle?arena=") + kArena118, "battle"));
  EXPECT_TRUE(
      page.wait_for("const c = document.querySelector('#battle-contribution .chart[data-chart=contribution-curve]');"
                    " return !!c && c.dataset.drawn === '1';",
                    20s))
      << "the curve is not drawn";
  EXPECT_EQ(eval("return [...document.querySelectorAll('#battle-contribution [data-state=error]')].map(e => "
                 "e.textContent);"),
            Json::array());
  EXPECT_EQ(
      eval("return document.querySelectorAll('#battle-contribution table.contribution-moments tbody tr').length;"),
      static_cast<std::int64_t>(c["moments"].size()));
  EXPECT_EQ(eval("return document.querySelector('#battle-contribution [data-value=contribution-damage]').textContent;"),
            "0");
  ASSERT_TRUE(snapshot_section("#battle-contribution", "page-battle-contribution.png", {.above = 70}));
  expect_no_problems("battle contribution");

  // The Contribution page lists the four battles; a row opens its battle.
  ASSERT_TRUE(page.open_route("#/contribution", "contribution"));
  EXPECT_EQ(eval("return document.querySelectorAll('#page table.contribution-rows tbody tr').length;"), 4);
  EXPECT_EQ(eval("return document.querySelector('#page [data-value=contribution-battles]').textContent;"), "4");
  expect_no_problems("contribution");
}

// The fixture game folder in `home` (the replays folder's parent): the replays' maps' minimaps
// and ground, and arenas.json in the data folder with their bounds, so that map_image composes a
// picture of each.
void write_map_picture_game(const fs::path& home) {
  write_terrain_game(home, kReplayMaps);
  GameInstall game(home);
  Json arenas = Json::object();
  for (const std::string& map : kReplayMaps) {
    game.packaged("spaces/" + map + "/mmap.dds", solid_rgba_dds(64, 64, 96, 128, 72, 255), map + ".pkg");
    arenas[map] = Json{{"bounds", {-500, -500, 500, 500}}};
  }
  game.write();
  write_file(home / "appdata/Vantrel/game/arenas.json", arenas.dump());
}

// The map picture under the heat map and the battle's tracks: the fixture game folder holds the
// replays' maps' minimaps and ground, arenas.json their bounds, so map_image composes a picture
// for each (and caches it in the maps folder).
TEST_F(PagesWindow, HeatMapAndTracksLieOverTheMapPicture) {
  write_map_picture_game(home_.path());
  PageHarness& page = open();
  const std::string picture_drawn =
      "const i = document.querySelector('#page #ID img.map-picture');"
      " return !!i && i.complete && i.naturalWidth === 2048 && i.naturalHeight === 2048;";
  auto wait_for_picture = [&](const std::string& id) {
    std::string js = picture_drawn;
    js.replace(js.find("ID"), 2, id);
    return page.wait_for(js, 60s);
  };

  ASSERT_TRUE(page.open_route("#/heatmap?map=112_eiffel_tower_ctf", "heatmap", 90000));
  EXPECT_TRUE(wait_for_picture("heatmap-picture")) << "the heat map's picture is not shown";
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  EXPECT_EQ(eval("return document.querySelectorAll('#page .map-picture-state').length;"), 0);
  ASSERT_FALSE(page.seen("map_image").empty());
  EXPECT_EQ(Json::parse(page.seen("map_image").back().body), Json::parse(R"({"map":"112_eiffel_tower_ctf"})"));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-heatmap-picture.png"));
  expect_no_problems("heat map picture");

  ASSERT_TRUE(page.open_route(std::string("#/battle?arena=") + kArena118, "battle", 90000));
  EXPECT_TRUE(wait_for_picture("tracks-picture")) << "the tracks' picture is not shown";
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-battle-tracks-picture.png"));
  expect_no_problems("battle tracks picture");
  EXPECT_TRUE(fs::exists(home_ / "appdata/Vantrel/maps/112_eiffel_tower_ctf.hd4-2048.jpg"));
  EXPECT_TRUE(fs::exists(home_ / "appdata/Vantrel/maps/112_eiffel_tower_ctf.hd4-2048.json"));
}

// Types into a field of the settings form (defined with the settings tests below).
std::string type_into(const std::string& selector, const std::string& value);

// Resizes the window and waits until the page has its new width.
bool resize_window(PageHarness& page, int width, int height) {
  gtk_window_resize(page.window().window(), width, height);
  return page.wait_for("return window.innerWidth === " + std::to_string(width) +
                           " && window.innerHeight === " + std::to_string(height) + ";",
                       10s);
}

// At the window's own size (1440 x 900) the navigation is one line; at its smallest (1100 x 700)
// no page scrolls sideways.
TEST_F(PagesWindow, TheNavigationIsOneLineAndNoPageScrollsSideways) {
  PageHarness& page = open();
  ASSERT_TRUE(resize_window(page, 1440, 900));
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  const std::string one_line =
      "const items = [...document.querySelectorAll('#nav > a, #nav > details > summary')];"
      " const tops = new Set(items.map(e => Math.round(e.getBoundingClientRect().top)));"
      " const header = document.querySelector('header.top').getBoundingClientRect();"
      " return items.length > 4 && tops.size === 1 && header.height < 60;";
  EXPECT_EQ(eval(one_line), true) << eval(
      "return document.querySelector('header.top').getBoundingClientRect().height;");
  // The pages of the second rank are behind "More", which opens over the page.
  ASSERT_TRUE(page.run("document.getElementById('nav-more').click(); return true;").ok());
  EXPECT_TRUE(page.wait_for("return document.querySelector('#nav details').open;", 5s));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-nav-1440.png"));
  ASSERT_TRUE(page.run("document.querySelector('#nav a[data-nav=health]').click(); return true;").ok());
  EXPECT_TRUE(page.settle("health"));
  EXPECT_EQ(eval("return document.querySelector('#nav details').open;"), false);
  EXPECT_EQ(eval("return document.getElementById('nav-more').textContent.includes('Data health');"), true);
  EXPECT_EQ(eval(one_line), true);

  ASSERT_TRUE(resize_window(page, 1100, 700));
  Json nav = eval("return [...document.querySelectorAll('#nav a[data-nav]')].map(a => a.dataset.nav);");
  ASSERT_TRUE(nav.is_array());
  std::vector<std::string> routes;
  for (const Json& id : nav) routes.push_back("#/" + id.get<std::string>());
  routes.push_back(std::string("#/battle?arena=") + kArena118);
  for (const std::string& route : routes) {
    const std::string id =
        route.substr(2, route.find('?') == std::string::npos ? std::string::npos : route.find('?') - 2);
    ASSERT_TRUE(page.open_route(route, id)) << route;
    EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s)) << route;
    spin_for(200ms);
    EXPECT_EQ(eval("const d = document.documentElement; return d.scrollWidth <= d.clientWidth;"), true)
        << route << ": "
        << eval("return [document.documentElement.scrollWidth, document.documentElement.clientWidth];");
  }
  expect_no_problems("layout");
}

// Settings shows what the program holds of the game beside "Read from game" (offered only with a
// game folder), keeps "Saved." until the next change, and saves model diagnostics for any of the
// user's tanks.
TEST_F(PagesWindow, SettingsShowsTheGameDataKeepsSavedAndSavesModelDiagnostics) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('game-data-info');", 20s));
  Json info = answer("game_data_info", Json::object());
  EXPECT_TRUE(info["game_dir"].is_null()) << info.dump();
  EXPECT_NE(eval("return document.querySelector('#game-data-info [data-value=game_dir]').textContent;")
                .get<std::string>()
                .find("Not found"),
            std::string::npos);
  EXPECT_EQ(eval("return document.getElementById('read-from-game').disabled;"), true);

  // "Saved." stays after the save has brought the settings back, until the next change.
  ASSERT_TRUE(page.run(type_into("#settings-form input[name=account_id]", "12345")).ok());
  ASSERT_TRUE(page.run("document.getElementById('save-settings').click(); return true;").ok());
  EXPECT_TRUE(page.wait_for(
      "const e = document.getElementById('settings-status'); return !!e && e.textContent === 'Saved.';", 20s));
  EXPECT_TRUE(page.settle("settings"));
  spin_for(500ms);
  EXPECT_EQ(eval("const e = document.getElementById('settings-status'); return e ? e.textContent : null;"), "Saved.");
  EXPECT_EQ(answer("get_settings", Json::object())["settings"].value("account_id", ""), "12345");
  ASSERT_TRUE(page.run(type_into("#settings-form input[name=account_id]", "123456")).ok());
  EXPECT_TRUE(page.wait_for("return !document.getElementById('settings-status');", 5s));
  // Account 12345 recorded none of the replays: they count as the user's again once it is cleared.
  answer("save_settings", Json{{"values", {{"account_id", ""}}}});

  ASSERT_TRUE(snapshot_section("#game-data", "page-settings-game-data.png", {.above = 80}));
  // Model diagnostics for the tank chosen in the picker, into Downloads (the test's own); the
  // replays folder's parent is a game folder now.
  write_terrain_game(home_.path(), {"05_prohorovka"});
  setenv("USERPROFILE", home_.path().c_str(), 1);
  ASSERT_TRUE(
      page.wait_for("return !!document.querySelector('#model-diagnostics-card select[name=diagnostics-tank]');", 20s));
  const Json tank = eval("return document.querySelector('#model-diagnostics-card select').value;");
  ASSERT_TRUE(tank.is_string());
  ASSERT_TRUE(
      page.run("document.querySelector('#model-diagnostics-card .model-diagnostics button').click(); return true;")
          .ok());
  EXPECT_TRUE(
      page.wait_for("const s = document.querySelector('#model-diagnostics-card .model-diagnostics').dataset.state;"
                    " return s === 'saved' || s === 'error';",
                    60s));
  const fs::path archive =
      home_.path() / "Downloads" / ("vantrel-model-diagnostics-" + tank.get<std::string>() + ".zip");
  EXPECT_TRUE(fs::exists(archive)) << archive << " "
                                   << eval("return document.querySelector('#model-diagnostics-card').textContent;");
  EXPECT_NE(eval("return document.querySelector('#model-diagnostics-card').textContent;")
                .get<std::string>()
                .find("Saved " + archive.string()),
            std::string::npos);
  unsetenv("USERPROFILE");
  expect_no_problems("settings game data");
}

// With a game folder, the card shows it and "Read from game" is offered; a first start whose
// marker lists tasks reads the game and removes the marker.
TEST_F(PagesWindow, TheFirstStartRunsItsPreparationOnce) {
  write_terrain_game(home_.path(), kReplayMaps);
  const fs::path marker = home_ / "appdata/Vantrel/first-run-prepare";
  write_file(marker, "intro, week");
  PageHarness& page = open();
  EXPECT_TRUE(spin_until([&] { return !fs::exists(marker); }, 60s)) << "the marker is still there";
  EXPECT_FALSE(page.seen("first_run_prepare").empty());
  EXPECT_FALSE(page.seen("extract_game_data").empty());
  EXPECT_EQ(page.seen("first_run_prepare_done").size(), 1u);
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('game-data-info');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#game-data-info [data-value=game_dir]').textContent;"),
            answer("game_data_info", Json::object())["game_dir"]);
  EXPECT_TRUE(page.wait_for("return document.getElementById('read-from-game').disabled === false;", 60s));
  // Later starts find no marker and prepare nothing.
  ASSERT_TRUE(page.reload());
  EXPECT_TRUE(page.settle("settings"));
  EXPECT_EQ(page.seen("first_run_prepare_done").size(), 1u);
  expect_no_problems("first start");
}

// The tanks, maps and players pages show the career's figures beside their own, from one
// computation of the career view while the database is unchanged.
TEST_F(PagesWindow, TanksMapsAndPlayersShareOneCareerComputation) {
  PageHarness& page = open();
  app::AppState* state = app::lookup_app_state(*app_);
  ASSERT_NE(state, nullptr);
  ASSERT_NO_FATAL_FAILURE(exec_main(R"SQL(
      INSERT OR REPLACE INTO remote_raw VALUES
        ('wg:account',1700000400,'{"nickname":"sokar_xD","statistics":{"random":{"battles":20,"wins":11,"losses":9,"damage_dealt":40000,"damage_received":30000,"frags":20,"spotted":30,"survived_battles":8,"xp":10000}}}'),
        ('wg:tanks',1700000400,'[{"tank_id":5265,"random":{"battles":12,"wins":9,"damage_dealt":30000,"damage_received":20000,"frags":14,"spotted":10,"survived_battles":5,"shots":90,"hits":70,"max_damage":9000}}]');)SQL"));
  ASSERT_TRUE(page.reload());
  auto computed = [&] {
    std::lock_guard lock(state->view_cache.lock);
    auto it = state->view_cache.computed.find("career");
    return it == state->view_cache.computed.end() ? std::uint64_t{0} : it->second;
  };
  const std::uint64_t before = computed();
  for (const char* id : {"career", "tanks", "maps", "players"}) {
    ASSERT_TRUE(page.open_route(std::string("#/") + id, id)) << id;
  }
  EXPECT_EQ(computed() - before, 1u);
  ASSERT_TRUE(page.open_route("#/tanks", "tanks"));
  Json cells = eval(
      "const t = [...document.querySelectorAll('#page table')].find(t => [...t.tHead.rows[0].cells]"
      ".some(c => c.textContent === 'Lifetime battles')); if (!t) return null;"
      " const heads = [...t.tHead.rows[0].cells].map(c => c.textContent);"
      " const col = heads.indexOf('Lifetime battles');"
      " return [...t.tBodies[0].rows].map(r => r.cells[col].textContent);");
  ASSERT_TRUE(cells.is_array()) << "no lifetime column on the tanks page";
  EXPECT_NE(std::find(cells.begin(), cells.end(), Json("12")), cells.end()) << cells.dump();
  ASSERT_TRUE(page.open_route("#/players", "players"));
  EXPECT_EQ(eval("const e = document.querySelector('#own-lifetime [data-value=own-battles]'); return e ? e.textContent "
                 ": null;"),
            "20");
  expect_no_problems("career beside the pages");
}

// An automatic import that fails part-way ends its progress with the error, which the header
// shows in place of the bar.
TEST_F(PagesWindow, AFailedAutomaticImportShowsItsErrorInPlaceOfTheBar) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  ASSERT_TRUE(page.run("const api = await import('vantrel://localhost/api.js');"
                       " await api.invoke('test_emit', {events: [['scan-progress', {done: 2, total: 4}],"
                       " ['scan-progress', {error: 'database or disk is full'}]]}); return true;")
                  .ok());
  EXPECT_TRUE(
      page.wait_for("const r = document.getElementById('scan-result');"
                    " return !r.hidden && r.textContent === 'Automatic import failed: database or disk is full';",
                    20s));
  EXPECT_EQ(eval("return document.getElementById('scan-result').className;"), "error");
  EXPECT_EQ(eval("const b = document.getElementById('scan-progress'); return !b || b.hidden;"), true);
  expect_no_problems("auto-import failure");
}

TEST_F(PagesWindow, ErrorsShowTheBackEndsTextAndNoSpinner) {
  PageHarness& page = open();
  app::CommandReply direct = invoke_directly(*app_, "battle_detail", Json{{"arenaId", "1"}});
  ASSERT_TRUE(direct.is_error());
  ASSERT_TRUE(page.open_route("#/battle?arena=1", "battle"));
  Json shown = eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);");
  ASSERT_TRUE(shown.is_array());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], direct.error);
  EXPECT_EQ(eval("return document.querySelectorAll('#page .spinner').length;"), 0);
}

TEST_F(PagesWindow, APlayersNameFromAReplayStaysText) {
  fs::path source = replays_ / "20220421_0117_china-Ch44_114_SP2_45_north_america.wotreplay";
  write_file(replays_ / "20220421_0200_china-Ch44_114_SP2_45_north_america.wotreplay",
             renamed_replay(source, kHostileName, 36643412784517926ULL));
  PageHarness& page = open();
  ASSERT_TRUE(page.run("window.alert = () => { window.__alerted = true; }; return true;").ok());
  ASSERT_TRUE(page.open_route("#/battle?arena=36643412784517926", "battle"));
  Json texts = eval(
      "return [...document.querySelectorAll('#page *')].filter(e => e.children.length === 0)"
      ".map(e => e.textContent).filter(t => t.includes('onerror'));");
  ASSERT_TRUE(texts.is_array());
  ASSERT_FALSE(texts.empty()) << "the name is not shown";
  EXPECT_NE(texts.dump().find(kHostileName), std::string::npos) << texts.dump();
  EXPECT_EQ(eval("return document.querySelectorAll('#page img').length;"), 0);
  spin_for(300ms);
  EXPECT_EQ(eval("return window.__alerted === true;"), false);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-battle-hostile-name.png"));
  expect_no_problems("hostile name");
}

// Types `value` into a field of the settings form as the user does (React reads the input event).
std::string type_into(const std::string& selector, const std::string& value) {
  return "const i = document.querySelector('" + selector +
         "'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, " + Json(value).dump() +
         "); i.dispatchEvent(new Event('input', {bubbles: true})); return true;";
}

// The Settings page's reference refresh: its sentences one per line, the settings saved before it
// runs (the application ID typed in the form reaches the refresh), and a refresh that refreshed
// nothing shown as a failure.
// No test reaches the internet: the downloads fail at the closed proxy ctest sets.
TEST_F(PagesWindow, SettingsRefreshesTheReferenceDataAfterSavingTheSettings) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  EXPECT_EQ(eval("return document.getElementById('reference-messages') === null;"), true);
  auto click_and_read = [&]() -> Json {
    const std::size_t before = page.seen("refresh_reference").size();
    EXPECT_TRUE(page.run("document.getElementById('refresh-reference').click(); return true;").ok());
    EXPECT_TRUE(spin_until([&] { return page.seen("refresh_reference").size() > before; }, 20s));
    EXPECT_TRUE(page.wait_for("return !!document.getElementById('reference-messages');", 90s))
        << "the refresh shows no lines";
    EXPECT_TRUE(page.settle("settings"));
    return eval("return [...document.querySelectorAll('#reference-messages li')].map(e => e.textContent);");
  };

  Json lines = click_and_read();
  ASSERT_TRUE(lines.is_array());
  ASSERT_EQ(lines.size(), 2u) << lines.dump();
  EXPECT_EQ(lines[0].get<std::string>().rfind("WN8 values: ", 0), 0u) << lines.dump();
  EXPECT_EQ(lines[1], "Tankopedia skipped: add your Wargaming application ID");
  EXPECT_EQ(eval("return document.querySelectorAll('#page .spinner').length;"), 0);
  // Nothing was refreshed: no time of a refresh, and the failure shown as one.
  Json settings = answer("get_settings", Json::object())["settings"];
  EXPECT_FALSE(settings.contains("reference_updated")) << settings.dump();
  EXPECT_TRUE(
      page.wait_for("const e = document.getElementById('reference-status');"
                    "return e.dataset.failed === '1' && e.textContent.startsWith('The last refresh failed') &&"
                    " e.textContent.endsWith('Not refreshed yet.');",
                    20s))
      << eval("return document.getElementById('reference-status').textContent;");
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-settings-reference.png"));

  // An ID typed but not saved is saved by the refresh, which then asks for the vehicle list.
  ASSERT_TRUE(page.run(type_into("#settings-form input[name=wg_app_id]", "0123456789abcdef")).ok());
  lines = click_and_read();
  ASSERT_TRUE(lines.is_array());
  ASSERT_EQ(lines.size(), 2u) << lines.dump();
  EXPECT_EQ(lines[0].get<std::string>().rfind("WN8 values: ", 0), 0u) << lines.dump();
  EXPECT_EQ(lines[1].get<std::string>().rfind("Tankopedia: ", 0), 0u) << lines.dump();
  EXPECT_EQ(answer("get_settings", Json::object())["settings"].value("wg_app_id", ""), "0123456789abcdef");
  expect_no_problems("reference refresh");
}

// The Settings page's career sync: "Sync history now" shows the report's lines one per line, runs
// on the saved settings (an application ID typed in the form is saved first and reaches the sync)
// and a skipped sync is shown as one. The requests fail at the closed proxy ctest sets.
TEST_F(PagesWindow, SettingsSyncsTheCareerHistoryAfterSavingTheSettings) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  EXPECT_EQ(eval("return document.getElementById('career-sync-messages') === null;"), true);
  EXPECT_EQ(eval("return document.getElementById('sync-career').textContent;"), "Sync history now");
  auto click_and_read = [&]() -> Json {
    const std::size_t before = page.seen("sync_career").size();
    EXPECT_TRUE(page.run("document.getElementById('sync-career').click(); return true;").ok());
    EXPECT_TRUE(spin_until([&] { return page.seen("sync_career").size() > before; }, 20s));
    EXPECT_TRUE(page.wait_for("return !!document.getElementById('career-sync-messages');", 90s))
        << "the sync shows no lines";
    EXPECT_TRUE(page.settle("settings"));
    return eval("return [...document.querySelectorAll('#career-sync-messages li')].map(e => e.textContent);");
  };

  Json lines = click_and_read();
  ASSERT_TRUE(lines.is_array());
  EXPECT_EQ(lines, Json::array({"Wargaming: skipped (no application ID)"}));
  EXPECT_EQ(eval("return document.querySelectorAll('#page .spinner').length;"), 0);
  // A skipped sync is no success: shown as skipped, with no time of a sync.
  EXPECT_TRUE(
      page.wait_for("const e = document.getElementById('career-sync-status');"
                    "return e.dataset.failed === '1' && e.textContent.startsWith('The last sync was skipped') &&"
                    " e.textContent.endsWith('Not synced yet.');",
                    20s))
      << eval("return document.getElementById('career-sync-status').textContent;");
  ASSERT_TRUE(snapshot_section("#career-sync", "page-settings-career-sync.png"));

  ASSERT_TRUE(page.run(type_into("#settings-form input[name=wg_app_id]", "0123456789abcdef")).ok());
  lines = click_and_read();
  ASSERT_TRUE(lines.is_array());
  ASSERT_EQ(lines.size(), 1u) << lines.dump();
  EXPECT_EQ(lines[0].get<std::string>().rfind("Wargaming: ", 0), 0u) << lines.dump();
  EXPECT_EQ(lines[0].get<std::string>().find("0123456789abcdef"), std::string::npos) << lines.dump();
  EXPECT_EQ(answer("get_settings", Json::object())["settings"].value("wg_app_id", ""), "0123456789abcdef");
  expect_no_problems("career sync");
}

// The Settings page's Tomato download: without a key its empty state; with a stored, imported
// archive the summary and "Download again"; that start shows the running view with its progress,
// and Stop brings back a start button (the requests go to a local fake that answers 404).
TEST_F(PagesWindow, SettingsShowsStartsAndStopsTheTomatoDownload) {
  FakeServer server;
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  auto text_of = [&](const std::string& selector) -> std::string {
    auto r = page.run("const e = document.querySelector('" + selector + "'); return e ? e.textContent : '';", 2000);
    return r.ok() && r->is_string() ? r->get<std::string>() : std::string();
  };
  EXPECT_NE(text_of("#tomato-archive [data-state=empty]").find("Save your Tomato API key"), std::string::npos)
      << text_of("#tomato-archive");
  {
    app::AppState* state = app::lookup_app_state(*app_);
    ASSERT_NE(state, nullptr);
    std::lock_guard lock(state->main_db.lock);
    db::Connection& conn = *state->main_db.conn;
    ASSERT_TRUE(conn.exec_batch(db::kArchiveTablesSql).ok());
    Json items = Json::array();
    for (int i = 0; i < 3; ++i)
      items.push_back({{"arena_id", std::to_string(900 + i)},
                       {"battle_time", 1'600'000'000 + i},
                       {"tank_id", 1},
                       {"map", "Ensk"},
                       {"result", "win"}});
    ASSERT_TRUE(conn.execute("INSERT INTO tomato_archive VALUES('log:common:100:0','p?',200,1,?1)",
                             {Json{{"data", items}}.dump()})
                    .ok());
    ASSERT_TRUE(conn.execute("INSERT INTO tomato_archive VALUES('tracker','p?',403,1,NULL)").ok());
    ASSERT_TRUE(career::import_tomato_archive(conn, 5).ok());
  }
  Json values = {{"tomato_key", "WINDOW-KEY"}, {"account_id", "5"}, {"tomato_api_root", server.root() + "/api/player"}};
  ASSERT_FALSE(invoke_directly(*app_, "save_settings", Json{{"values", values}}).is_error());
  EXPECT_TRUE(spin_until([&] { return text_of("#tomato-summary").find("Downloaded on") != std::string::npos; }, 20s))
      << text_of("#tomato-archive");
  EXPECT_NE(text_of("#tomato-summary").find("3 battles without a replay of yours"), std::string::npos)
      << text_of("#tomato-summary");
  EXPECT_NE(text_of("#tomato-summary").find("1 parts are private"), std::string::npos);
  EXPECT_EQ(text_of("#tomato-start"), "Download again");
  ASSERT_TRUE(snapshot_section("#tomato-archive", "page-settings-tomato.png", {.above = 110}));

  ASSERT_TRUE(page.run("document.getElementById('tomato-start').click(); return true;").ok());
  EXPECT_TRUE(spin_until([&] { return !text_of("#tomato-running").empty(); }, 20s)) << text_of("#tomato-archive");
  const std::string shown = text_of("#tomato-progress");
  EXPECT_TRUE(shown.starts_with("Starting…") || shown.starts_with("Your profile: ")) << shown;
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-settings-tomato-running.png"));
  ASSERT_TRUE(page.run("document.getElementById('tomato-stop').click(); return true;").ok());
  EXPECT_TRUE(spin_until(
      [&] {
        const std::string label = text_of("#tomato-start");
        return label == "Continue the download" || label == "Download now";
      },
      30s))
      << text_of("#tomato-archive");
  EXPECT_EQ(text_of("#tomato-error"), "");  // a stopped run shows no error
  EXPECT_TRUE(page.settle("settings"));
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("x-api-key"), "WINDOW-KEY");
  expect_no_problems("tomato download");
}

// The Career page from stored answers alone (no service is asked): the lifetime figures, the tank
// table and its search, the breakdowns, the history charts, the recent form and the maps; with
// nothing stored it shows its empty panel and the sync button.
TEST_F(PagesWindow, CareerShowsTheStoredFiguresOffline) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/career", "career"));
  EXPECT_EQ(eval("return !!document.getElementById('career-empty');"), true);
  EXPECT_EQ(eval("return document.getElementById('sync-career').textContent;"), "Sync history now");

  app::AppState* state = app::lookup_app_state(*app_);
  ASSERT_NE(state, nullptr);
  {
    std::lock_guard lock(state->main_db.lock);
    auto st = state->main_db.conn->exec_batch(R"SQL(
      INSERT OR REPLACE INTO tanks VALUES (900001,'Career T1','CT1',10,'heavyTank','germany',0,'germany:CT1',''),
                                          (900002,'Career T2','CT2',8,'mediumTank','ussr',1,'ussr:CT2','');
      INSERT OR REPLACE INTO wn8_exp VALUES (900001,1,1,1,2000,50),(900002,1,1,1,1500,50);
      INSERT OR REPLACE INTO remote_raw VALUES
        ('wg:account',1700000400,'{"nickname":"CareerTester","created_at":1300000000,"statistics":{"all":{"battles":30,"max_damage":9000},"random":{"battles":20,"wins":11,"losses":9,"damage_dealt":40000,"damage_received":30000,"frags":20,"spotted":30,"survived_battles":8,"xp":10000,"hits_percents":75}}}'),
        ('wg:tanks',1700000400,'[{"tank_id":900001,"mark_of_mastery":4,"random":{"battles":12,"wins":7,"damage_dealt":30000,"damage_received":20000,"frags":14,"spotted":10,"survived_battles":5,"shots":90,"hits":70,"max_damage":9000}},{"tank_id":900002,"random":{"battles":8,"wins":4,"damage_dealt":10000,"damage_received":10000,"frags":6,"spotted":20,"survived_battles":3,"shots":50,"hits":40,"max_damage":4000}}]'),
        ('wg:achievements',1700000400,'[{"tank_id":900001,"achievements":{"marksOnGun":3}}]'),
        ('tomato:overall',1700000300,'{"overallWN8":2100,"battles":20,"avgTier":9.2}'),
        ('tomato:recents',1700000300,'{"days":{"30":{"battles":15,"winrate":0.6,"wn8":2300},"7":{"battles":4,"wn8":2500}}}'),
        ('tomato:sessions',1700000300,'{"sesday":[{"date":"2024-05-01","battles":6,"wn8":2000},{"date":"2024-05-02","battles":9,"wn8":2200},{"date":"2024-05-04","battles":5,"wn8":1900}]}'),
        ('tomato:tracker',1700000300,'[{"battles":10,"wn8":1900,"winrate":50},{"battles":20,"wn8":2100,"winrate":55}]'),
        ('tomato:maps',1700000300,'[{"display_name":"Prokhorovka","battles":12,"winrate":58},{"display_name":"Ensk","battles":3,"winrate":90}]');
      INSERT OR REPLACE INTO account_snapshots(ts,account_id,battles,wins,damage,frags,spotted,survived,wn8) VALUES
        (1700000000,5,10,5,20000,10,10,4,1900),(1700086400,5,20,11,40000,20,30,8,2100);)SQL");
    ASSERT_TRUE(st.ok()) << st.error().to_string();
  }
  // A new load of the page forgets the empty answer it holds (the data version would do the same).
  expect_no_problems("career, empty");
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/career", "career"));
  // The lifetime figures come with the page's answer, which a loaded machine may take a while for.
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#career-lifetime [data-value=battles]');", 15s));
  auto shown = [&](const char* key) {
    return eval(std::string("const e = document.querySelector('#career-lifetime [data-value=") + key +
                "]'); return e ? e.textContent : null;");
  };
  EXPECT_EQ(shown("battles"), "20");
  EXPECT_EQ(shown("winrate"), "55.0 %");
  EXPECT_EQ(shown("wn8"), "2,100");  // the Tomato overall WN8 is preferred
  EXPECT_EQ(shown("damage"), "2,000");
  EXPECT_EQ(eval("return document.getElementById('career-header').textContent.includes('CareerTester');"), true);
  EXPECT_EQ(eval("return [...document.querySelectorAll('#career-tanks tbody tr')].map(r => r.cells[0].textContent);"),
            Json::array({"Career T1", "Career T2 \u2605"}));
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-career-tanks.png"));

  ASSERT_TRUE(page.open_route("#/career?q=t2", "career"));
  EXPECT_EQ(eval("return document.querySelectorAll('#career-tanks tbody tr').length;"), 1);

  struct Tab {
    const char* id;
    const char* shows;  // an element the tab lays out
  } tabs[] = {{"breakdown", "#career-by-tier tbody tr"},
              {"history", "#career-timeline .chart"},
              {"recent", "#career-recents tbody tr"},
              {"maps", "#career-maps tbody tr"}};
  for (const Tab& t : tabs) {
    ASSERT_TRUE(page.open_route(std::string("#/career?tab=") + t.id, "career")) << t.id;
    EXPECT_EQ(eval(std::string("return !!document.querySelector('") + t.shows + "');"), true) << t.id;
    EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s)) << t.id;
    spin_for(300ms);
    EXPECT_TRUE(page.snapshot(artifacts_dir() / (std::string("page-career-") + t.id + ".png"))) << t.id;
  }
  // Tiers by number (10 before 8 in the answer, 8 first on the page); maps with 10 battles or more.
  ASSERT_TRUE(page.open_route("#/career?tab=breakdown", "career"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#career-by-tier tbody tr')].map(r => r.cells[0].textContent);"),
            Json::array({"8", "10"}));
  ASSERT_TRUE(page.open_route("#/career?tab=maps", "career"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#career-maps tbody tr')].map(r => r.cells[0].textContent);"),
            Json::array({"Prokhorovka"}));
  expect_no_problems("career");
}

// The overview's "Your numbers" panel and reference figures: empty on the imported replays alone,
// then the lifetime, snapshot and Tomato figures by source and days, compared with the career
// block; the Settings page writes the API-shapes file and shows its path.
TEST_F(PagesWindow, OverviewShowsYourNumbersAndSettingsWritesTheApiShapes) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  EXPECT_EQ(eval("return !!document.querySelector('#your-numbers [data-state=empty]');"), true);
  EXPECT_EQ(eval("return !!document.querySelector('#reference-stats');"), true);

  app::AppState* state = app::lookup_app_state(*app_);
  ASSERT_NE(state, nullptr);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  {
    std::lock_guard lock(state->main_db.lock);
    auto st = state->main_db.conn->exec_batch(R"SQL(
      INSERT OR REPLACE INTO remote_raw VALUES
        ('wg:account',1700000400,'{"nickname":"NumbersTester","statistics":{"random":{"battles":20,"wins":11,"losses":9,"damage_dealt":40000,"frags":20,"spotted":30,"survived_battles":8,"xp":10000}}}'),
        ('wg:tanks',1700000400,'[]'),
        ('tomato:overall',1700000300,'{"overallWN8":2100,"battles":1234,"avgTier":9.2,"winrate":"53%"}');)SQL");
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    auto add = [&](std::int64_t ts, int battles, int wins) {
      auto r = state->main_db.conn->execute(
          "INSERT INTO account_snapshots(ts,account_id,battles,wins,damage,frags,spotted,survived,wn8) "
          "VALUES(?1,5,?2,?3,?4,0,0,0,0)",
          {ts, battles, wins, battles * 1000});
      ASSERT_TRUE(r.ok()) << r.error().to_string();
    };
    add(now - 40 * 86400, 1000, 500);
    add(now - 86400, 1100, 540);
  }
  ASSERT_TRUE(page.reload());
  struct Case {
    const char* route;
    const char* label;
    const char* source;  // the badge
    const char* battles;
  } cases[] = {{"#/overview", "Lifetime · random battles", "wg", "20"},
               {"#/overview?days=30&source=wg", "Last 30 days · all random battles", "snapshots", "100"},
               {"#/overview?days=30", "Last 30 days · all random battles", "snapshots", "100"},
               {"#/overview?source=tomato", "All random battles", "tomato", "1,234"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(page.open_route(c.route, "overview")) << c.route;
    EXPECT_EQ(eval("const e = document.getElementById('numbers-label'); return e ? e.textContent : null;"),
              std::string(c.source == std::string("tomato") ? "Tomato"
                          : c.source == std::string("wg")   ? "Wargaming"
                                                            : "Snapshots") +
                  " " + c.label)
        << c.route;
    EXPECT_EQ(eval("return document.querySelector('#numbers-label [data-source]').dataset.source;"), c.source)
        << c.route;
    EXPECT_EQ(
        eval("const e = document.querySelector('[data-value=numbers-battles]'); return e ? e.textContent : null;"),
        c.battles)
        << c.route;
  }
  // The career block is the comparison (no recent form of 50 battles here).
  EXPECT_EQ(eval("return document.getElementById('reference-name').textContent;"), "Wargaming career · 20 battles");
  EXPECT_EQ(eval("return document.querySelector('[data-value=reference-winrate]').textContent;"), "55.0 %");
  EXPECT_EQ(eval("return document.querySelector('#numbers-figures [data-compare]').dataset.compare;"), "reference");
  ASSERT_TRUE(page.open_route("#/overview?days=30&source=wg", "overview"));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-overview-numbers.png"));
  expect_no_problems("overview numbers");

  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  EXPECT_EQ(eval("return !!document.getElementById('api-shapes-path');"), false);
  ASSERT_TRUE(page.run("document.getElementById('write-api-shapes').click(); return true;").ok());
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('api-shapes-path');", 20s));
  const Json path = eval("return document.getElementById('api-shapes-path').textContent;");
  ASSERT_TRUE(path.is_string());
  EXPECT_EQ(fs::path(path.get<std::string>()), state->db_path.parent_path() / "vantrel-api-shapes.json");
  EXPECT_TRUE(fs::is_regular_file(path.get<std::string>()));
  ASSERT_TRUE(snapshot_section("#api-shapes", "page-settings-api-shapes.png"));
  expect_no_problems("api shapes");
}

// A difference of win rates as the tables write it: a sign, two decimals, "+0.00" for nothing.
std::string delta_text(double delta) {
  std::string text = grouped(std::fabs(delta), 2);
  return (delta < 0 && text != "0.00" ? "-" : "+") + text;
}

// The tanks and maps pages compare with the reference figures: empty on the imported replays
// alone; with a career and a Tomato window stored, the chosen block beside the filter's own win
// rate, each tank's career figures and differences, each row against the chosen block, the
// choice kept in the route; a failing `reference_stats` shows its text and leaves the table.
TEST_F(PagesWindow, TanksAndMapsCompareWithTheReferenceFigures) {
  PageHarness& page = open();
  Json tanks = answer("tanks", Json{{"filter", Json::object()}});
  Json maps = answer("maps", Json{{"filter", Json::object()}});
  ASSERT_GE(tanks["tanks"].size(), 2u) << tanks.dump();
  ASSERT_FALSE(maps["maps"].empty());
  const auto cells = [&](const std::string& kind) {
    return eval("return [...document.querySelectorAll('#page [data-ref=" + kind + "]')].map(e => e.textContent);");
  };
  ASSERT_TRUE(page.open_route("#/tanks", "tanks"));
  EXPECT_EQ(eval("return !!document.querySelector('#page #tanks-reference-stats [data-state=empty]');"), true);
  EXPECT_EQ(cells("tank-winrate"), Json(std::vector<std::string>(tanks["tanks"].size(), "—")));

  // Career figures for every tank of the replays but the last, and a Tomato window of 1000 battles.
  Json wg_tanks = Json::array();
  for (std::size_t i = 0; i + 1 < tanks["tanks"].size(); ++i) {
    const int battles = 40 + 20 * static_cast<int>(i);
    wg_tanks.push_back({{"tank_id", tanks["tanks"][i]["tank_id"]},
                        {"random",
                         {{"battles", battles},
                          {"wins", battles / 2 + 3},
                          {"damage_dealt", battles * 1500},
                          {"survived_battles", battles / 4}}}});
  }
  {
    app::AppState* state = app::lookup_app_state(*app_);
    ASSERT_NE(state, nullptr);
    std::lock_guard lock(state->main_db.lock);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"wg:account", R"({"nickname":"CompareTester","statistics":{"random":{"battles":200,"wins":104,)"
                            R"("losses":96,"damage_dealt":300000,"frags":200,"spotted":300,"survived_battles":60,)"
                            R"("xp":100000}}})"},
             {"wg:tanks", wg_tanks.dump()},
             {"tomato:recents", R"({"battles":{"1000":{"battles":1000,"wins":560,"winrate":56,"dpg":1900,)"
                                R"("survival":35,"wn8":2300}}})"}}) {
      auto r = state->main_db.conn->execute("INSERT OR REPLACE INTO remote_raw VALUES(?1,1700000400,?2)", {key, value});
      ASSERT_TRUE(r.ok()) << r.error().to_string();
    }
  }
  Json refs = answer("reference_stats", Json::object());
  ASSERT_TRUE(refs["overall"].is_object() && refs["recent"].is_object()) << refs.dump();
  ASSERT_EQ(refs["recent"]["source"], "Tomato") << refs.dump();
  ASSERT_TRUE(page.reload());

  const struct {
    const char* route;
    const char* mode;  // the block compared with
    const char* name;
    const char* column;
  } modes[] = {{"#/tanks", "recent", "Tomato last 1,000 battles · Tomato", "± recent form"},
               {"#/tanks?ref=overall", "overall", "Wargaming career · 200 battles", "± career average"}};
  for (const auto& m : modes) {
    ASSERT_TRUE(page.open_route(m.route, "tanks")) << m.route;
    EXPECT_EQ(eval("return document.getElementById('tanks-reference-name').textContent;"), m.name) << m.route;
    EXPECT_EQ(eval("return document.querySelector('#page [data-reference-mode].active').dataset.referenceMode;"),
              m.mode);
    const Json& block = refs[m.mode];
    const double ref_rate = block["winrate"].get<double>();
    EXPECT_EQ(eval("return document.querySelector('#page [data-value=tanks-reference-winrate]').textContent;"),
              grouped(ref_rate, 1) + " %");
    // The filter's own win rate beside it.
    const double own = tanks["overall"]["winrate"].get<double>();
    EXPECT_EQ(eval("return document.querySelector('#page [data-value=tanks-reference-own-winrate]').textContent;"),
              grouped(own, 1) + " %");
    EXPECT_EQ(eval("return document.querySelector('#page [data-figure=tanks-reference-own-winrate] [data-compare]')"
                   ".textContent;"),
              delta_text(own - ref_rate) + " vs " + std::string(m.name).substr(std::string(m.name).find(' ') + 1));
    EXPECT_EQ(eval("return [...document.querySelector('#page [data-ref=vs-reference]').closest('table').tHead.rows[0]"
                   ".cells].map(c => c.textContent).includes('" +
                   std::string(m.column) + "');"),
              true)
        << m.route;
    std::vector<std::string> battles, rates, vs_tank, vs_ref;
    for (const Json& row : tanks["tanks"]) {
      // A tank whose battles have no results has no win rate to compare.
      const Json& own_rate = row["stats"]["winrate"];
      const double rate = own_rate.is_number() ? own_rate.get<double>() : 0;
      const std::string id = std::to_string(row["tank_id"].get<std::int64_t>());
      if (refs["tanks"].contains(id)) {
        const Json& career = refs["tanks"][id];
        battles.push_back(grouped(career["battles"].get<double>(), 0));
        rates.push_back(grouped(career["winrate"].get<double>(), 1) + " %");
        vs_tank.push_back(own_rate.is_number() ? delta_text(rate - career["winrate"].get<double>()) : "—");
      } else {
        battles.push_back("—");
        rates.push_back("—");
        vs_tank.push_back("—");
      }
      vs_ref.push_back(own_rate.is_number() ? delta_text(rate - ref_rate) : "—");
    }
    EXPECT_EQ(battles.back(), "—");
    EXPECT_EQ(cells("tank-battles"), Json(battles)) << m.route;
    EXPECT_EQ(cells("tank-winrate"), Json(rates)) << m.route;
    EXPECT_EQ(cells("vs-tank"), Json(vs_tank)) << m.route;
    EXPECT_EQ(cells("vs-reference"), Json(vs_ref)) << m.route;
  }
  ASSERT_TRUE(page.run("document.querySelector('#page [data-ref=vs-reference]').closest('table').scrollIntoView();"
                       " return true;")
                  .ok());
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-tanks-compared.png"));

  // The choice is the user's: a click keeps it in the route, and the maps page compares each map.
  ASSERT_TRUE(page.open_route("#/maps", "maps"));
  EXPECT_EQ(eval("return document.getElementById('maps-reference-name').textContent;"),
            "Tomato last 1,000 battles · Tomato");
  ASSERT_TRUE(page.run("document.querySelector('#page [data-reference-mode=overall]').click(); return true;").ok());
  ASSERT_TRUE(
      page.wait_for("return location.hash.includes('ref=overall') && document.getElementById('maps-reference-name')"
                    ".textContent.startsWith('Wargaming career');",
                    20s));
  ASSERT_TRUE(page.settle("maps"));
  std::vector<std::string> vs_map;
  for (const Json& row : maps["maps"]) {
    const Json& rate = row["stats"]["winrate"];  // none for a map whose battles have no results
    vs_map.push_back(rate.is_number() ? delta_text(rate.get<double>() - refs["overall"]["winrate"].get<double>())
                                      : "—");
  }
  EXPECT_EQ(cells("vs-reference"), Json(vs_map));
  EXPECT_EQ(cells("vs-tank"), Json::array());
  ASSERT_TRUE(page.run("document.querySelector('#page [data-ref=vs-reference]').closest('table').scrollIntoView();"
                       " return true;")
                  .ok());
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-maps-compared.png"));
  expect_no_problems("tanks and maps compared");

  // A career table the view cannot read: the panel shows the back end's text, the rows stay.
  {
    app::AppState* state = app::lookup_app_state(*app_);
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(
        state->main_db.conn->exec_batch("DROP TABLE account_snapshots; CREATE TABLE account_snapshots(x);").ok());
  }
  app::CommandReply failed = invoke_directly(*app_, "reference_stats");
  ASSERT_TRUE(failed.is_error());
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/tanks", "tanks"));
  EXPECT_EQ(eval("const e = document.querySelector('#page #tanks-reference-stats [data-state=error]');"
                 " return e ? e.textContent : null;"),
            failed.error);
  EXPECT_EQ(cells("tank-winrate"), Json(std::vector<std::string>(tanks["tanks"].size(), "—")));
  EXPECT_EQ(eval("return document.querySelectorAll('#page [data-ref-state=error]').length;"),
            3 * tanks["tanks"].size() + tanks["tanks"].size());
  EXPECT_EQ(eval("return document.querySelectorAll('#page .spinner').length;"), 0);
}

// The Settings page's map geometry test: without a game folder the command's error text shows
// unchanged, with no spinner left; no report is shown before the button is pressed.
TEST_F(PagesWindow, SettingsGeometryTestShowsTheBackEndsError) {
  PageHarness& page = open();
  app::CommandReply direct = invoke_directly(*app_, "map_geometry_diagnostics", Json{{"map", nullptr}});
  ASSERT_TRUE(direct.is_error()) << direct.json;
  ASSERT_FALSE(direct.error.empty());
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  EXPECT_EQ(eval("return document.getElementById('geometry-result').children.length;"), 0);
  const std::size_t before = page.seen("map_geometry_diagnostics").size();
  ASSERT_TRUE(page.run("document.getElementById('test-geometry').click(); return true;").ok());
  ASSERT_TRUE(spin_until([&] { return page.seen("map_geometry_diagnostics").size() > before; }, 20s));
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#geometry-result [data-state=error]');", 60s))
      << "the test shows no error";
  EXPECT_EQ(Json::parse(page.seen("map_geometry_diagnostics").back().body), Json::parse(R"({"map":null})"));
  EXPECT_EQ(eval("return document.querySelector('#geometry-result [data-state=error]').textContent;"), direct.error);
  EXPECT_EQ(eval("return document.querySelectorAll('#page .spinner').length;"), 0);
  EXPECT_EQ(eval("return document.getElementById('test-geometry').disabled;"), false);
  ASSERT_TRUE(snapshot_section("#geometry-test", "page-settings-geometry.png"));
  expect_no_problems("geometry test");
}

// With a game folder that holds the most played map's scenery (05_prohorovka in the real
// replays), the test shows the report's map and counts as the command gives them; without the
// map's package, the map and the report's error text.
TEST_F(PagesWindow, SettingsGeometryTestShowsTheReport) {
  write_scenery_game(home_.path());  // the replays folder's parent is now a game folder
  PageHarness& page = open();
  Json report = answer("map_geometry_diagnostics", Json{{"map", nullptr}});
  ASSERT_EQ(report.value("ok", false), true) << report.dump();
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  ASSERT_TRUE(page.run("document.getElementById('test-geometry').click(); return true;").ok());
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#geometry-result [data-ok]');", 60s))
      << "the test shows no report";
  EXPECT_TRUE(page.settle("settings"));
  EXPECT_EQ(eval("return document.querySelector('#geometry-result [data-ok]').dataset.ok;"), "1");
  auto shown = [&](const char* key) {
    return eval(std::string("const e = document.querySelector('#geometry-result [data-value=") + key +
                "]'); return e ? e.textContent : null;");
  };
  EXPECT_EQ(shown("map"), report["map"]);
  EXPECT_EQ(shown("package"), report["package"]);
  for (const char* key : {"instances", "meshes", "triangles", "dropped_small", "dropped_budget"}) {
    EXPECT_EQ(shown(key), grouped(report[key].get<double>(), 0)) << key;
  }
  EXPECT_EQ(shown("bytes"), grouped(report["bytes"].get<double>(), 0) + " bytes");
  EXPECT_EQ(eval("return document.querySelectorAll('#geometry-result [data-state=error]').length;"), 0);
  ASSERT_TRUE(snapshot_section("#geometry-test", "page-settings-geometry-report.png"));

  // Without the map's package the next run's report names the map and gives its error chain.
  fs::remove(report["package"].get<std::string>());
  Json failed = answer("map_geometry_diagnostics", Json{{"map", nullptr}});
  ASSERT_EQ(failed.value("ok", true), false) << failed.dump();
  ASSERT_TRUE(page.run("document.getElementById('test-geometry').click(); return true;").ok());
  ASSERT_TRUE(spin_until(
      [&] {
        auto r =
            page.run("const e = document.querySelector('#geometry-result [data-ok]'); return e && e.dataset.ok;", 2000);
        return r.ok() && *r == "0";
      },
      60s))
      << "the failed report is not shown";
  EXPECT_TRUE(page.settle("settings"));
  EXPECT_EQ(shown("map"), failed["map"]);
  EXPECT_EQ(eval("return document.querySelector('#geometry-result [data-state=error]').textContent;"), failed["error"]);
  EXPECT_EQ(eval("return document.querySelectorAll('#page .spinner').length;"), 0);
  expect_no_problems("geometry report");
}

// The Settings page's reference replays: the folder and its counts from `reference_info`, the
// left-early replay the scan found among the unfinished ones, and "Import" with its counts (the
// real replays are the user's own here, so only the left-early one is read, and fails).
TEST_F(PagesWindow, SettingsImportsTheReferenceReplays) {
  const fs::path refs = home_ / "refs";
  fs::create_directories(refs);
  for (const auto& entry : fs::directory_iterator(replays_))
    fs::copy_file(entry.path(), refs / entry.path().filename());
  PageHarness& page = open();
  answer("save_settings", Json{{"values", {{"reference_dir", refs.string()}}}});
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  Json info = answer("reference_info", Json::object());
  ASSERT_EQ(info["unfinished"].size(), 1u) << info.dump();
  EXPECT_EQ(eval("return document.getElementById('reference-dir').textContent;"), refs.string());
  EXPECT_EQ(eval("return document.querySelector('#reference-replays [data-value=benchmark-samples]').textContent;"),
            fmt::format("{}", info["player_battles"].get<std::int64_t>()));
  EXPECT_EQ(
      eval("return [...document.querySelectorAll('#reference-replays tbody tr')].map(r => r.cells[0].textContent);"),
      Json::array({info["unfinished"][0]["path"]}));
  EXPECT_EQ(eval("return document.getElementById('reference-import-result').children.length;"), 0);

  const std::size_t before = page.seen("import_reference").size();
  ASSERT_TRUE(page.run("document.getElementById('import-reference').click(); return true;").ok());
  ASSERT_TRUE(spin_until([&] { return page.seen("import_reference").size() > before; }, 20s));
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('reference-import-counts');", 60s))
      << "the import shows no counts";
  EXPECT_TRUE(page.settle("settings"));
  EXPECT_EQ(eval("return document.getElementById('reference-import-counts').textContent;"),
            "Added 0, skipped 3, failed 1; 0 reference battles in all.");
  EXPECT_EQ(eval("return document.querySelector('#reference-replays [data-value=reference-battles]').textContent;"),
            "0");
  EXPECT_EQ(eval("return document.querySelectorAll('#page .spinner').length;"), 0);
  ASSERT_TRUE(snapshot_section("#reference-replays", "page-settings-reference-replays.png"));
  expect_no_problems("reference replays");
}

// The Settings page's companion mod section shows what `mod_info` answers, installs the mod into
// the game folder beside the replays, shows it installed and current, saves a preference and
// removes the mod again; a failed install shows the back end's text.
TEST_F(PagesWindow, SettingsInstallsAndRemovesTheCompanionMod) {
  GameInstall(home_.path()).version("<version.xml><version> v.1.24.1.0 #1234</version></version.xml>").write();
  auto inbox = platform::inbox_dir();
  ASSERT_TRUE(inbox.ok());
  write_file(*inbox / "status.json", R"({"ok":true,"player":"<b>me</b>"})");
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  auto shown = [&](const std::string& script) { return eval(script); };
  auto mod_state = [&] {
    return shown(
        "const i = document.getElementById('mod-info'); return i ? [i.dataset.installed, i.dataset.current, "
        "[...document.querySelectorAll('#mod-installed li')].map(e => e.textContent)] : null;");
  };
  auto wait_for = [&](const std::string& condition) { return page.wait_for("return !!(" + condition + ");", 30s); };

  Json info = answer("mod_info", Json::object());
  ASSERT_EQ(info["installed"], Json::array()) << info.dump();
  ASSERT_TRUE(info["mods_dir"].is_string()) << info.dump();
  EXPECT_EQ(mod_state(), Json::array({"0", info["current"] == true ? "1" : "0", Json::array()}));
  EXPECT_EQ(shown("return document.querySelector('#mod-info [data-value=mod-version]').textContent;"), info["version"]);
  EXPECT_EQ(shown("return document.querySelector('#mod-info [data-value=mod-mods-dir]').textContent;"),
            info["mods_dir"]);
  EXPECT_EQ(shown("return document.querySelector('#mod-info [data-state=empty]').textContent;"),
            "The companion mod is not installed.");
  EXPECT_EQ(shown("return document.getElementById('remove-mod').disabled;"), true);
  // The mod's last status, its text as text.
  ASSERT_EQ(info["status"], Json::parse(R"({"ok":true,"player":"<b>me</b>"})")) << info.dump();
  EXPECT_EQ(shown("return document.querySelector('#mod-status [data-value=ok]').textContent;"), "yes");
  EXPECT_EQ(shown("return document.querySelector('#mod-status [data-value=player]').textContent;"), "<b>me</b>");
  EXPECT_EQ(shown("return document.querySelectorAll('#mod-status b').length;"), 0);

  ASSERT_TRUE(page.run("document.getElementById('install-mod').click(); return true;").ok());
  ASSERT_TRUE(wait_for("document.getElementById('mod-message')")) << "the install shows nothing";
  ASSERT_TRUE(wait_for("document.querySelector('#mod-info[data-installed=\"1\"]')")) << "not shown installed";
  EXPECT_TRUE(page.settle("settings"));
  info = answer("mod_info", Json::object());
  ASSERT_EQ(info["installed"].size(), 1u) << info.dump();
  EXPECT_EQ(info["current"], true);
  EXPECT_EQ(info["auto"], true);
  const std::string installed = info["installed"][0].get<std::string>();
  EXPECT_TRUE(fs::exists(installed)) << installed;
  EXPECT_EQ(fs::path(installed).parent_path(), fs::path(info["mods_dir"].get<std::string>()));
  EXPECT_EQ(mod_state(), Json::array({"1", "1", Json::array({installed})}));
  EXPECT_EQ(shown("return document.getElementById('mod-message').textContent;"), "Installed: " + installed);
  EXPECT_EQ(shown("return document.getElementById('mod-auto').checked;"), true);
  EXPECT_EQ(shown("return document.querySelectorAll('#page [data-state=error]').length;"), 0);
  ASSERT_TRUE(snapshot_section("#companion-mod", "page-settings-mod.png"));

  // Notifications off: the preference goes to the back end as a boolean.
  const std::size_t prefs_before = page.seen("set_mod_prefs").size();
  ASSERT_TRUE(page.run("document.getElementById('mod-notify').click(); return true;").ok());
  ASSERT_TRUE(spin_until([&] { return page.seen("set_mod_prefs").size() > prefs_before; }, 20s));
  EXPECT_EQ(Json::parse(page.seen("set_mod_prefs").back().body), Json::parse(R"({"notify":false})"));
  ASSERT_TRUE(wait_for("document.getElementById('mod-notify') && !document.getElementById('mod-notify').checked"));
  EXPECT_EQ(answer("mod_info", Json::object())["notify"], false);

  ASSERT_TRUE(wait_for("!document.getElementById('remove-mod').disabled"));
  ASSERT_TRUE(page.run("document.getElementById('remove-mod').click(); return true;").ok());
  ASSERT_TRUE(wait_for("document.querySelector('#mod-info[data-installed=\"0\"]')")) << "not shown removed";
  EXPECT_TRUE(page.settle("settings"));
  EXPECT_FALSE(fs::exists(installed));
  info = answer("mod_info", Json::object());
  EXPECT_EQ(info["installed"], Json::array());
  EXPECT_EQ(info["auto"], false);
  EXPECT_EQ(mod_state(), Json::array({"0", "0", Json::array()}));
  EXPECT_EQ(shown("return document.getElementById('mod-auto').checked;"), false);
  EXPECT_EQ(shown("return document.getElementById('mod-message').textContent;"), "Removed.");
  EXPECT_EQ(shown("return document.querySelectorAll('#page .spinner').length;"), 0);

  // A failed install shows the back end's text unchanged and keeps what was there.
  fs::remove_all(home_ / "mods");
  write_file(home_ / "mods", "my notes");
  app::CommandReply refused = invoke_directly(*app_, "install_mod");
  ASSERT_TRUE(refused.is_error()) << refused.json;
  ASSERT_TRUE(page.run("document.getElementById('install-mod').click(); return true;").ok());
  ASSERT_TRUE(wait_for("document.querySelector('#mod-result [data-state=error]')")) << "the failure shows nothing";
  EXPECT_TRUE(page.settle("settings"));
  EXPECT_EQ(shown("return document.querySelector('#mod-result [data-state=error]').textContent;"), refused.error);
  EXPECT_EQ(read_file(home_ / "mods"), "my notes");
  EXPECT_EQ(mod_state(), Json::array({"0", "0", Json::array()}));
  expect_no_problems("companion mod");
}

// Timings on a large database: VANTREL_BENCH_DB names a copy of the statistics benchmarks'
// database (50,000 battles; build/bench/bench_pages makes it). Only reported, never judged here.
TEST(PagesTimings, OnTheBenchmarkDatabase) {
  const char* source = std::getenv("VANTREL_BENCH_DB");
  if (!source || !*source) GTEST_SKIP() << "VANTREL_BENCH_DB is not set";
  if (auto why = gtk_display()) GTEST_SKIP() << "no display can be started: " << *why;
  TempDir home;
  setenv("APPDATA", (home / "appdata").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  fs::create_directories(home / "data" / "app.vantrel.desktop");
  fs::copy_file(source, home / "data" / "app.vantrel.desktop" / "vantrel.db");
  app::App app;
  ASSERT_TRUE(app::setup_app(app).ok());
  {
    // The first start past the setup, on the overview.
    PageHarness warm(app, home / "webview");
    ASSERT_TRUE(warm.ready());
    ASSERT_TRUE(warm.run("localStorage.setItem('setup_done', '1'); return true;").ok());
  }
  spin_for(500ms);
  const auto shown = std::chrono::steady_clock::now();
  PageHarness page(app, home / "webview");
  const double to_ready_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown).count();
  ASSERT_TRUE(page.ready());
  // The engine's own first contentful paint joins the page's marks.
  auto times = page.run(
      "const fcp = performance.getEntriesByName('first-contentful-paint')[0];"
      "return Object.assign({contentfulPaint: fcp ? fcp.startTime : -1}, window.__vantrelTimes);");
  ASSERT_TRUE(times.ok());
  // A switch between two pages whose answers are cached, to the last paint.
  const char* kSwitch = R"JS(
    const settled = () => new Promise((resolve) => {
      const check = () => {
        const p = document.getElementById('page');
        if (p && p.dataset.page === want && !p.querySelector('[data-state=loading]')) {
          requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())));
        } else setTimeout(check, 1);
      };
      check();
    });
    let want = 'battles'; location.hash = '#/battles'; await settled();
    want = 'overview'; location.hash = '#/overview'; await settled();
    const out = [];
    for (let i = 0; i < 5; ++i) {
      want = i % 2 ? 'overview' : 'battles';
      const t0 = performance.now();
      location.hash = '#/' + want;
      out.push((await settled()) - t0);
    }
    return out;)JS";
  auto switches = page.run(kSwitch, 120000);
  ASSERT_TRUE(switches.ok()) << switches.error().to_string();
  std::size_t first_bundle = 0;
  for (const shell::AssetEntry& e : shell::embedded_assets().entries()) {
    std::string_view path = e.path;
    if (path == "/index.html" || path == "/main.js" || path == "/main.css" || path == "/api.js" ||
        path == "/version.js") {
      first_bundle += e.raw_size;
    }
  }
  std::printf(
      "after the page started loading: first contentful paint %.0f ms, the shell's first frame drawn %.0f ms and on "
      "screen %.0f ms; overview answered %.0f ms; window to ready %.0f ms\n",
      (*times).value("contentfulPaint", -1.0), (*times).value("firstFrame", -1.0), (*times).value("firstPaint", -1.0),
      (*times).value("ready", -1.0), to_ready_ms);
  std::printf("cached page switches (ms): %s\n", switches->dump().c_str());
  std::printf("first bundle: %zu bytes before compression\n", first_bundle);
  RecordProperty("first_contentful_paint_ms", static_cast<int>((*times).value("contentfulPaint", -1.0)));
  RecordProperty("first_paint_ms", static_cast<int>((*times).value("firstPaint", -1.0)));
  RecordProperty("first_bundle_bytes", static_cast<int>(first_bundle));
}

}  // namespace
}  // namespace vantrel::testing

namespace vantrel::testing {
namespace {

// Find a player against a fake Wargaming API and Tomato service: the results of a name, then the
// profile of one player met in the real replays, with the user's battles with them.
TEST_F(PagesWindow, FindAPlayerShowsTheResultsAndAProfile) {
  PageHarness& page = open();
  std::int64_t other = 0;
  {
    app::AppState* state = app::lookup_app_state(*app_);
    ASSERT_NE(state, nullptr);
    std::lock_guard lock(state->main_db.lock);
    auto row = state->main_db.conn->query_row(
        "SELECT p.account_id FROM battle_players p JOIN battles b ON b.arena_id=p.arena_id"
        " WHERE p.account_id<>b.account_id ORDER BY b.ts DESC LIMIT 1");
    ASSERT_TRUE(row.ok() && row->has_value());
    other = (**row)[0].as_i64();
  }
  const std::string id = std::to_string(other);
  FakeServer server;
  auto ok = [](const Json& data) { return FakeReply{200, Json{{"status", "ok"}, {"data", data}}.dump()}; };
  server.on("/wot/account/list/", ok(Json::array({{{"nickname", "Other"}, {"account_id", other}},
                                                  {{"nickname", "Otherwise"}, {"account_id", other + 1}}})));
  server.on("/wot/account/info/", ok({{id,
                                       {{"nickname", "Other"},
                                        {"created_at", 1400000000},
                                        {"last_battle_time", 1700000000},
                                        {"global_rating", 7100},
                                        {"statistics",
                                         {{"all",
                                           {{"battles", 12000},
                                            {"wins", 6300},
                                            {"damage_dealt", 15000000},
                                            {"frags", 11000},
                                            {"survived_battles", 4000},
                                            {"hits_percents", 71}}}}}}}}));
  server.on("/wot/tanks/stats/",
            ok({{id, Json::array({{{"tank_id", 1},
                                   {"mark_of_mastery", 4},
                                   {"all", {{"battles", 300}, {"wins", 170}, {"damage_dealt", 600000}}}}})}}));
  server.on("/wot/clans/accountinfo/", ok({{id, {{"clan", {{"tag", "CLN"}, {"name", "The Clan"}}}}}}));
  server.on("/api/player/recents/eu/" + id,
            FakeReply{200, R"({"data":{"days":{"7":{"battles":40,"wn8":2100},"30":{"battles":150,"wn8":1900}},
                "battles":{"100":{"wn8":2000}}}})"});
  server.on("/api/player/map-stats/" + id, FakeReply{200, R"({"data":[{"map":"Himmelsdorf","battles":30}]})"});
  server.on("/api/player/sessions/eu/" + id, FakeReply{503, "{}"});
  Json values = {{"wg_app_id", "APP-1"},
                 {"tomato_key", "KEY-1"},
                 {"region", "eu"},
                 {"wg_api_root_eu", server.root() + "/wot"},
                 {"tomato_api_root", server.root() + "/api/player"}};
  app::CommandReply saved = invoke_directly(*app_, "save_settings", Json{{"values", values}});
  ASSERT_FALSE(saved.is_error()) << saved.error;

  ASSERT_TRUE(page.open_route("#/players?name=Oth", "players"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#player-results tbody tr')].map(r => r.cells[0].textContent);"),
            Json::parse(R"(["Other","Otherwise"])"));
  EXPECT_EQ(eval("return document.querySelector('input[name=player_name]').value;"), "Oth");
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-players-results.png"));

  ASSERT_EQ(eval("document.querySelector('#player-results tbody tr').click(); return true;"), true);
  ASSERT_TRUE(spin_until([&] { return !page.seen("player_profile").empty(); }, 20s));
  EXPECT_TRUE(page.settle("players"));
  EXPECT_EQ(eval("return document.getElementById('profile-name').textContent;"), "Other [CLN] The Clan");
  EXPECT_EQ(eval("return document.querySelector('#profile [data-value=battles]').textContent;"), "12,000");
  EXPECT_EQ(eval("return document.querySelector('#profile [data-value=winrate]').textContent;"), "52.5 %");
  EXPECT_EQ(eval("return document.querySelectorAll('#profile-tanks tbody tr').length;"), 1);
  EXPECT_GE(eval("return document.querySelectorAll('#profile-encounters tbody tr').length;").get<int>(), 1);
  EXPECT_EQ(eval("return document.querySelectorAll('#profile-recent-days tbody tr').length;"), 2);
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::parse(R"(["Tomato: HTTP 503 Service Unavailable"])"));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-players-profile.png"));

  // The setup's account step finds the account of the typed name and shows what it looks like.
  ASSERT_TRUE(page.open_route("#/setup", "setup"));
  ASSERT_EQ(eval(type_into("input[name=setup_player_name]", " other ")), true);
  ASSERT_EQ(eval("document.getElementById('setup-find-button').click(); return true;"), true);
  ASSERT_TRUE(spin_until(
      [&] {
        auto r = page.run("const p = document.getElementById('setup-profile'); return p ? p.textContent : null;", 2000);
        return r.ok() && r->is_string();
      },
      20s));
  EXPECT_TRUE(page.settle("setup"));
  const std::string shown = eval("return document.getElementById('setup-profile').textContent;").get<std::string>();
  EXPECT_TRUE(shown.starts_with("Other · 12,000 battles · win rate 52.5 % · WN8 ")) << shown;
  EXPECT_TRUE(shown.ends_with(" · Tomato: HTTP 503 Service Unavailable")) << shown;
  EXPECT_EQ(eval("return document.querySelector('input[name=setup_account_id]').value;"), id);
  EXPECT_EQ(page.seen("player_search").back().body, R"({"name":"other"})");
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-setup-find-player.png"));
  expect_no_problems("find a player");
}

// The Tomato archive beside the real replays: the tanks and maps pages in the all-sources view,
// and the heat map with the archive's routes after the user's paths.
TEST_F(PagesWindow, AllSourcesAndTheTomatoRoutesOnTheHeatMap) {
  PageHarness& page = open();
  {
    app::AppState* state = app::lookup_app_state(*app_);
    ASSERT_NE(state, nullptr);
    std::lock_guard lock(state->main_db.lock);
    db::Connection& conn = *state->main_db.conn;
    ASSERT_TRUE(conn.exec_batch(db::kArchiveTablesSql).ok());
    auto own = conn.query_row("SELECT arena_id, map_display, tank_id, ts FROM battles WHERE map_name='05_prohorovka'");
    ASSERT_TRUE(own.ok() && own->has_value());
    const std::string map = (**own).text(1);
    const std::int64_t tank = (**own).i64(2), ts = (**own).i64(3);
    Json items = Json::array();
    items.push_back(
        {{"arena_id", (**own).text(0)}, {"battle_time", ts}, {"tank_id", tank}, {"map", map}, {"won", true}});
    for (int i = 0; i < 3; ++i)
      items.push_back({{"arenaId", "t" + std::to_string(i)},
                       {"battleTime", ts - 3600 * (i + 1)},
                       {"tankId", tank},
                       {"mapName", map},
                       {"result", i ? "defeat" : "victory"},
                       {"stats", {{"damage", 1500 + i}}}});
    Json pts = Json::array();
    for (int i = 0; i < 40; ++i) pts.push_back(Json::array({-300 + i * 15, 200 - i * 10}));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"log:common:1", Json{{"data", items}}.dump()}, {"replay:t0", Json{{"data", pts}}.dump()}}) {
      ASSERT_TRUE(conn.execute("INSERT INTO tomato_archive VALUES(?1,'/p',200,1,?2)", {key, value}).ok());
    }
    auto summary = career::import_tomato_archive(conn, 1);
    ASSERT_TRUE(summary.ok()) << summary.error().to_string();
    EXPECT_EQ((*summary)["battles"], 3);
  }
  for (const char* id : {"tanks", "maps"}) {
    ASSERT_TRUE(page.open_route(std::string("#/") + id + "?source=all", id)) << id;
    EXPECT_EQ(eval("return document.querySelector('#all-sources [data-value=all-replays]').textContent;"), "4") << id;
    EXPECT_EQ(eval("return document.querySelector('#all-sources [data-value=all-battles]').textContent;"), "7") << id;
    EXPECT_EQ(eval("return document.querySelector('#page select[name=source]').value;"), "all") << id;
    EXPECT_TRUE(page.snapshot(artifacts_dir() / (std::string("page-") + id + "-all-sources.png")));
    expect_no_problems(id);
  }
  ASSERT_TRUE(page.open_route("#/heatmap?map=05_prohorovka&paths=all", "heatmap"));
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  const Json shown = eval("const p = document.getElementById('heat-paths'); return p ? p.textContent : null;");
  EXPECT_TRUE(shown.is_string() && shown.get<std::string>().find("1 Tomato routes") != std::string::npos) << shown;
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-heatmap-tomato-routes.png"));
  expect_no_problems("heatmap");
}

}  // namespace
}  // namespace vantrel::testing

namespace vantrel::testing {
namespace {

// The benchmarks against strong players on the real replays, with a vehicle list so that their
// players get benchmark rows (the first benchmark call refreshes them): the Maps page's section
// for the 1.18 battle's map, side and class, and that battle's "Compared with strong players".
TEST_F(PagesWindow, TheStrongPlayerBenchmarksOnTheMapsPageAndTheBattleDetail) {
  PageHarness& page = open();
  exec_main(
      "INSERT OR REPLACE INTO tanks SELECT tank_id, 'Tank ' || tank_id, 'T' || tank_id, 1 + tank_id % 10, "
      "CASE tank_id % 2 WHEN 0 THEN 'heavyTank' ELSE 'mediumTank' END, 'ussr', 0, 'tag' || tank_id, '' FROM wn8_exp;");
  const Json battle = answer("battle_bench", {{"arenaId", kArena118}});
  ASSERT_TRUE(battle.contains("class")) << battle.dump();
  const std::string map = battle["map"], cls = battle["class"];
  const std::int64_t side = battle["team"];
  const Json bench = answer("map_bench", {{"map", map}, {"team", side}, {"class", cls}});
  ASSERT_EQ(bench["my_battles"], 1) << bench.dump();

  ASSERT_TRUE(page.open_route("#/maps?bench_map=" + map + "&bench_side=" + std::to_string(side) + "&bench_class=" + cls,
                              "maps"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  EXPECT_EQ(eval("return document.querySelector('#map-bench select[name=bench-map]').value;"), map);
  EXPECT_EQ(eval("return document.querySelector('#map-bench select[name=bench-class]').value;"), cls);
  EXPECT_EQ(eval("return document.querySelector('#map-bench [data-value=bench-players]').textContent;"),
            grouped(bench["players"].get<double>(), 0));
  EXPECT_EQ(eval("return document.querySelector('#map-bench [data-value=bench-mine]').textContent;"), "1");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#map-bench [data-phase]')].map(e => e.dataset.phase);"),
            Json::array({"1:30", "2:30", "4:00"}));
  EXPECT_EQ(eval("return document.querySelectorAll('#map-bench .bench-cell').length;"), 300);
  // The user's square at 1:30 is outlined on its grid (unless the user was destroyed by then).
  const Json& first = bench["phases"][0]["mine"];
  ASSERT_EQ(first.size(), 1u);
  if (first[0]["square"] != "dead") {
    EXPECT_EQ(eval("return [...document.querySelectorAll('#map-bench [data-grid=\"1:30\"] .bench-cell.mine')]"
                   ".map(e => e.dataset.square);"),
              Json::array({first[0]["square"]}));
  }
  ASSERT_TRUE(snapshot_section("#map-bench", "page-maps-strong-players.png", {.block = "center"}));
  expect_no_problems("maps benchmark");

  // Fewer than 20 other players' battles: the card says so.
  ASSERT_TRUE(page.open_route(std::string("#/battle?arena=") + kArena118, "battle"));
  EXPECT_EQ(eval("return document.querySelectorAll('#battle-bench [data-state=error]').length;"), 0);
  const Json shown = eval(
      "const e = document.querySelector('#battle-bench [data-state=empty]');"
      " return e ? e.textContent : null;");
  EXPECT_EQ(shown, fmt::format("Too few battles of other players on this map for a comparison yet ({} of 20).",
                               battle["players"].get<std::int64_t>()));
  ASSERT_TRUE(snapshot_section("#battle-bench", "page-battle-strong-players-few.png", {.block = "center"}));

  // Twenty other players' rows of the 1.17 battle's map, side, class, tier and grid frame (rows on
  // another frame would be rebuilt away): the comparison.
  const char* arena = "36643412784517925";
  {
    app::AppState* state = app::lookup_app_state(*app_);
    std::lock_guard lock(state->main_db.lock);
    for (auto [square, n] : {std::pair{"E5", 8}, {"F6", 7}, {"G7", 5}}) {
      for (int i = 0; i < n; ++i) {
        auto r = state->main_db.conn->execute(
            "INSERT INTO bench(arena_id,map_name,gameplay,team,class,tier,account_id,mine,rdmg,win,survived,life,sq0,"
            "sq1,sq2,reference,tank_id,path,frame) SELECT 'other', map_name, gameplay, team, class, tier, 1, 0, 1.0, "
            "1, "
            "1, 400, ?2, ?2, ?2, 0, tank_id, path, frame FROM bench WHERE arena_id=?1 AND mine=1",
            {std::string(arena), std::string(square)});
        ASSERT_TRUE(r.ok() && *r == 1) << (r.ok() ? "no row of the user" : r.error().to_string());
      }
    }
  }
  const Json compared = answer("battle_bench", {{"arenaId", arena}});
  ASSERT_EQ(compared["available"], true) << compared.dump();
  ASSERT_TRUE(page.open_route(std::string("#/battle?arena=") + arena, "battle"));
  EXPECT_EQ(eval("return document.querySelectorAll('#battle-bench [data-state=error]').length;"), 0);
  EXPECT_EQ(
      eval("return [...document.querySelectorAll('#battle-bench tbody tr td:first-child')].map(e => e.textContent);"),
      Json::array({"1:30", "2:30", "4:00"}));
  std::string top;
  for (const Json& q : compared["phases"][0]["top"]) {
    top += (top.empty() ? "" : ", ") + q["square"].get<std::string>() + " " +
           grouped(q["strong_share"].get<double>(), 0) + " %";
  }
  EXPECT_EQ(top.substr(0, 2), "E5");
  EXPECT_EQ(eval("return document.querySelector('#battle-bench tbody tr td:nth-child(3)').textContent;"), top);
  ASSERT_TRUE(snapshot_section("#battle-bench", "page-battle-strong-players.png", {.block = "center"}));
  expect_no_problems("battle benchmark");
}

TEST_F(PagesWindow, ThePlatoonsPageShowsRolesALineUpAndItsSquares) {
  PageHarness& page = open();
  // The 1.18 battle played in a platoon with the first teammate the replay lists.
  {
    app::AppState* state = app::lookup_app_state(*app_);
    ASSERT_NE(state, nullptr);
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(
        state->main_db.conn
            ->execute("UPDATE battles SET platoon_id=77, platoon_size=2 WHERE arena_id=?1", {std::string(kArena118)})
            .ok());
    auto mate = state->main_db.conn->execute(
        "UPDATE battle_players SET prebattle_id=77 WHERE arena_id=?1 AND (account_id=(SELECT account_id FROM battles "
        "WHERE arena_id=?1) OR rowid=(SELECT p.rowid FROM battle_players p JOIN battles b ON b.arena_id=p.arena_id "
        "WHERE p.arena_id=?1 AND p.team=b.team AND p.account_id<>b.account_id ORDER BY p.rowid LIMIT 1))",
        {std::string(kArena118)});
    ASSERT_TRUE(mate.ok() && *mate == 2) << (mate.ok() ? "not two rows" : mate.error().to_string());
    // Tank classes, so that the benchmark rows of the battle are written.
    ASSERT_TRUE(state->main_db.conn
                    ->exec_batch("INSERT OR REPLACE INTO tanks SELECT tank_id, 'Tank ' || tank_id, 'T' || tank_id, "
                                 "1 + tank_id % 10, CASE tank_id % 2 WHEN 0 THEN 'heavyTank' ELSE 'mediumTank' END, "
                                 "'ussr', 0, 'tag' || tank_id, '' FROM wn8_exp;")
                    .ok());
  }
  const Json roles = answer("platoon_roles", {{"filter", Json::object()}});
  EXPECT_EQ(roles["battles"], 1);
  const Json platoons = answer("platoons", {{"filter", Json::object()}});
  ASSERT_EQ(platoons["lineups"].size(), 1u) << platoons.dump();
  const Json ids = platoons["lineups"][0]["ids"];
  const Json detail = answer("lineup_detail", {{"filter", Json::object()}, {"members", ids}});
  ASSERT_EQ(detail["battles"], 1) << detail.dump();

  const std::string map = detail["maps"][0]["map_name"];
  const Json squares = answer("lineup_map", {{"filter", Json::object()}, {"members", ids}, {"map", map}});
  ASSERT_FALSE(squares["members"].empty()) << squares.dump();
  const std::int64_t side = squares["members"][0]["spawns"][0]["team"];
  std::int64_t shown = 0;
  for (const Json& m : squares["members"]) {
    for (const Json& s : m["spawns"]) shown += s["team"] == side ? 1 : 0;
  }

  ASSERT_TRUE(page.open_route("#/platoons?lineup_side=" + std::to_string(side), "platoons"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  EXPECT_EQ(eval("return document.querySelector('#platoon-roles [data-value=roles-battles]').textContent;"), "1");
  EXPECT_EQ(eval("return document.querySelector('#lineup select[name=lineup]').value;"), ids[0].dump());
  EXPECT_EQ(eval("return document.querySelector('#lineup [data-value=lineup-battles]').textContent;"), "1");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#lineup .lineup-members tbody tr td:first-child')]"
                 ".map(e => e.textContent);"),
            Json::array({"You", detail["members"][1]["name"]}));
  // The map section: the line-up's map, each member's grid at the chosen moment.
  EXPECT_EQ(eval("return document.querySelector('#lineup-map select[name=lineup-map]').value;"), map);
  EXPECT_EQ(eval("return document.querySelectorAll('#lineup-map [data-member]').length;"), shown) << squares.dump();
  ASSERT_TRUE(snapshot_section("#lineup", "page-platoons-lineup.png", {.block = "start"}));
  expect_no_problems("platoons line-up");
}

// Every key of an answer, at any depth.
void answer_keys(const Json& value, std::set<std::string>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      out.insert(it.key());
      answer_keys(it.value(), out);
    }
  } else if (value.is_array()) {
    for (const Json& v : value) answer_keys(v, out);
  }
}

// A raw key as a page would show it if it laid the answer out as it came ("winrate_hi" →
// "Winrate hi").
std::string dumped(std::string key) {
  for (char& c : key) c = c == '_' ? ' ' : c;
  if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return key;
}

// The labels (headers, figure labels, term names) of the shown page, each with the texts of the
// values under it: a table column's cells, a figure's value, a term's description.
constexpr const char* kLabelledValues = R"js(
  const out = [];
  const clean = (t) => t.replace(/\s*[▴▾]$/, '').trim();
  for (const t of document.querySelectorAll('#page table')) {
    const heads = [...t.querySelectorAll('thead th')].map((h) => clean(h.textContent));
    heads.forEach((label, i) => out.push({ label, values: [...t.querySelectorAll('tbody tr')].map((r) => r.cells[i] ? r.cells[i].textContent : '') }));
  }
  for (const f of document.querySelectorAll('#page .figure')) {
    const l = f.querySelector('.figure-label'), v = f.querySelector('.figure-value');
    if (l && v) out.push({ label: clean(l.textContent), values: [v.textContent] });
  }
  for (const d of document.querySelectorAll('#page dl.pairs > div')) {
    const l = d.querySelector('dt'), v = d.querySelector('dd');
    if (l && v) out.push({ label: clean(l.textContent), values: [v.textContent] });
  }
  return out;)js";

// The statistics pages on the imported real replays read as a player's: no label is an answer's
// raw key, every percentage carries "%", and no date or length of time shows as a bare number.
TEST_F(PagesWindow, PagesShowLabelsInWordsWithUnitsNotTheAnswersKeys) {
  PageHarness& page = open();
  struct Shown {
    const char* page;
    const char* command;
  };
  const std::set<std::string> percentages = {"Win rate",
                                             "Survival",
                                             "Hit rate",
                                             "Penetration rate",
                                             "Share of the team's damage",
                                             "Battles with a WN8",
                                             "Share of the battles"};
  const std::set<std::string> times = {"Date", "Start", "End", "Last played", "Last battle", "Length", "Time alive"};
  // Keys whose words already read as a label.
  const std::set<std::string> words = {"Last played", "Damage received", "Last battle"};
  for (const Shown& s : {Shown{"overview", "overview"}, Shown{"sessions", "sessions"}, Shown{"tanks", "tanks"},
                         Shown{"maps", "maps"}, Shown{"tank_history", nullptr}, Shown{"battles", "battles"}}) {
    SCOPED_TRACE(s.page);
    ASSERT_TRUE(page.open_route(std::string("#/") + s.page, s.page));
    std::set<std::string> keys;
    if (s.command) {
      Json args = {{"filter", Json::object()}};
      if (std::string_view(s.command) == "battles") args.update({{"limit", 50}, {"offset", 0}});
      answer_keys(answer(s.command, args), keys);
    }
    // The tank history of the page's first tank.
    if (!s.command) {
      const Json tanks = answer("tanks", Json{{"filter", Json::object()}})["tanks"];
      ASSERT_FALSE(tanks.empty());
      answer_keys(answer("tank_history", Json{{"filter", Json::object()}, {"tankId", tanks[0]["tank_id"]}}), keys);
    }
    ASSERT_FALSE(keys.empty());
    const Json shown = eval(kLabelledValues);
    ASSERT_TRUE(shown.is_array());
    EXPECT_GT(shown.size(), 3u) << shown.dump();
    for (const Json& item : shown) {
      const std::string label = item["label"];
      if (label.empty()) continue;
      EXPECT_EQ(label.find('_'), std::string::npos) << label;
      for (const std::string& key : keys) {
        EXPECT_NE(label, key) << "a raw key as a label";
        if ((key.find('_') != std::string::npos || key == "ts" || key == "combined") && !words.count(label)) {
          EXPECT_NE(label, dumped(key)) << "a raw key as a label";
        }
      }
      for (const Json& v : item["values"]) {
        const std::string value = v;
        if (value == "—" || value.empty()) continue;
        if (percentages.count(label)) {
          EXPECT_TRUE(value.ends_with("%")) << label << ": " << value;
        }
        if (times.count(label)) {
          EXPECT_FALSE(std::all_of(value.begin(), value.end(),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == ','; }))
              << label << ": " << value;
        }
      }
    }
    expect_no_problems(s.page);
  }
}

// A row of the Maps page opens that map's heat map, and the heat map's own chooser shows the map
// chosen there (the route keeps the page's map apart from the filter's).
TEST_F(PagesWindow, AMapsRowAndTheHeatMapsChooserOpenTheChosenMap) {
  PageHarness& page = open();
  const Json maps = answer("maps", Json{{"filter", Json::object()}})["maps"];
  ASSERT_GE(maps.size(), 3u);
  ASSERT_TRUE(page.open_route("#/maps", "maps"));
  // The rows of the maps' own table, in the page's order; the second one is not the heat map's
  // first map.
  const Json names = eval(
      "const t = [...document.querySelectorAll('#page table.data.clickable')].find((t) =>"
      " t.querySelector('thead th') && t.querySelector('thead th').textContent.startsWith('Map'));"
      "return t ? [...t.tBodies[0].rows].map((r) => r.cells[0].textContent) : null;");
  ASSERT_TRUE(names.is_array() && names.size() >= 2) << names.dump();
  const std::string second = names[1];
  std::string map_id;
  for (const Json& m : maps)
    if (m.value("map_display", "") == second) map_id = m["map_name"];
  ASSERT_FALSE(map_id.empty()) << second;
  ASSERT_TRUE(eval("const t = [...document.querySelectorAll('#page table.data.clickable')].find((t) =>"
                   " t.querySelector('thead th').textContent.startsWith('Map'));"
                   "t.tBodies[0].rows[1].click(); return true;") == true);
  EXPECT_TRUE(page.settle("heatmap"));
  EXPECT_EQ(eval("return document.querySelector('#page select[name=heat-map]').value;"), map_id);
  EXPECT_TRUE(page.wait_for(
      "return document.querySelector('#page').textContent.includes(" + Json(second).dump() + " + ' · ');", 20s));

  // The chooser: another map, and the page shows it.
  std::string other_id, other_name;
  for (const Json& m : maps) {
    if (m["map_name"] != map_id) {
      other_id = m["map_name"];
      other_name = m.value("map_display", other_id);
      break;
    }
  }
  ASSERT_TRUE(
      eval("const s = document.querySelector('#page select[name=heat-map]'); s.value = " + Json(other_id).dump() +
           "; s.dispatchEvent(new Event('change', {bubbles: true})); return true;") == true);
  EXPECT_TRUE(page.settle("heatmap"));
  EXPECT_EQ(eval("return document.querySelector('#page select[name=heat-map]').value;"), other_id);
  EXPECT_TRUE(page.wait_for(
      "return location.hash.includes('heat_map=' + encodeURIComponent(" + Json(other_id).dump() + "));", 5s));
  EXPECT_TRUE(page.wait_for(
      "return document.querySelector('#page').textContent.includes(" + Json(other_name).dump() + " + ' · ');", 20s));
  expect_no_problems("heat map chooser");
}

// The battle log with the keyboard alone: Tab goes from row to row, Enter opens the battle, and
// Alt+Left goes back to the log.
TEST_F(PagesWindow, KeyboardTabsToTheThirdBattleOpensItAndAltLeftReturns) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/battles", "battles"));
  const Json arenas = answer("battles", Json{{"filter", Json::object()}, {"limit", 50}, {"offset", 0}})["rows"];
  ASSERT_GE(arenas.size(), 3u);
  ASSERT_TRUE(eval("document.querySelector('#page table.battles tbody tr').focus(); return true;") == true);
  // The row that has the focus; each key is waited for, as the web process takes it in its time.
  const std::string focused =
      "[...document.querySelectorAll('#page table.battles tbody tr')].indexOf(document.activeElement)";
  page.press_key(GDK_KEY_Tab);
  EXPECT_TRUE(page.wait_for("return " + focused + " === 1;", 5s)) << eval("return " + focused + ";");
  page.press_key(GDK_KEY_Tab);
  EXPECT_TRUE(page.wait_for("return " + focused + " === 2;", 5s)) << eval("return " + focused + ";");
  page.press_key(GDK_KEY_Return);
  EXPECT_TRUE(page.settle("battle"));
  EXPECT_TRUE(
      page.wait_for("return location.hash.includes('arena=" + arenas[2]["arena_id"].get<std::string>() + "');", 5s))
      << eval("return location.hash;");
  page.press_key(GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_TRUE(page.settle("battles"));
  EXPECT_TRUE(page.wait_for("return location.hash.startsWith('#/battles');", 5s)) << eval("return location.hash;");
  expect_no_problems("keyboard");
}

// The Tomato API key typed in Settings is saved, stays masked, and is written to no file in the
// clear (the database keeps it enciphered; nothing logs it).
TEST_F(PagesWindow, SettingsSavesTheTomatoKeyMaskedAndNeverInTheClear) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  const std::string key = "tomato-key-7f3a9c21d4";
  EXPECT_EQ(eval("return document.querySelector('#settings-form input[name=tomato_key]').type;"), "password");
  ASSERT_TRUE(page.run(type_into("#settings-form input[name=tomato_key]", key)).ok());
  ASSERT_TRUE(eval("document.getElementById('save-settings').click(); return true;") == true);
  EXPECT_TRUE(spin_until(
      [&] { return answer("get_settings", Json::object())["settings"].value("tomato_key", "") == key; }, 20s));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  EXPECT_EQ(eval("return document.body.innerText.includes(" + Json(key).dump() + ");"), false);
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file() || entry.path().string().starts_with((home_ / "webview").string())) continue;
    EXPECT_EQ(read_file(entry.path()).find(key), std::string::npos) << entry.path();
  }
  expect_no_problems("tomato key");
}

// The Fights page on the imported replays, every one of their tanks given a class: the trades
// table adds up to the results' damage dealt; these replays carry no shot reports, which the
// range section says.
TEST_F(PagesWindow, TheFightsPageShowsTheTradesWithEachClass) {
  PageHarness& page = open();
  ASSERT_NO_FATAL_FAILURE(exec_main(
      "INSERT OR IGNORE INTO tanks(tank_id,name,short_name,tier,type,nation,is_premium,tag,image) "
      "SELECT DISTINCT tank_id, 'Tank ' || tank_id, 'Tank ' || tank_id, 8, '', 'ussr', 0, '', '' FROM battle_players;"
      "UPDATE tanks SET type = CASE tank_id % 5 WHEN 0 THEN 'lightTank' WHEN 1 THEN 'mediumTank' "
      "WHEN 2 THEN 'heavyTank' WHEN 3 THEN 'AT-SPG' ELSE 'SPG' END WHERE type IS NULL OR type NOT IN "
      "('lightTank','mediumTank','heavyTank','AT-SPG','SPG');"));
  ASSERT_TRUE(page.open_route("#/combat", "combat"));
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#page #combat-trades');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#page #combat-trades [data-total=dealt]').textContent;"), "12,424");
  EXPECT_EQ(eval("return document.querySelector('#page #combat-trades [data-total=received]').textContent;"), "4,172");
  EXPECT_EQ(eval("return document.querySelectorAll('#page #combat-trades tbody tr').length;"), 5);
  EXPECT_EQ(eval("return document.querySelector('#page #combat-deaths tr[data-reason=shot]').textContent;"), "Shot15");
  EXPECT_EQ(eval("return document.querySelector('#page #combat-ranges [data-state=empty]').textContent"
                 ".includes('none of these battles carries shot reports');"),
            true);
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-combat-trades.png"));
  expect_no_problems("fights");

  // One battle given shots between the player and each enemy, and a track placing them around
  // the player: the ranges and the hits taken are drawn.
  {
    app::AppState* state = app::lookup_app_state(*app_);
    ASSERT_NE(state, nullptr);
    std::lock_guard lock(state->main_db.lock);
    db::Connection& conn = *state->main_db.conn;
    auto players = conn.query(
        "SELECT p.vehicle_id, p.team = b.team, p.account_id = b.account_id FROM battle_players p "
        "JOIN battles b ON b.arena_id = p.arena_id WHERE p.arena_id = ?1 ORDER BY p.vehicle_id",
        {std::string(kArena118)});
    ASSERT_TRUE(players.ok());
    std::int64_t me = 0;
    std::vector<std::int64_t> enemies;
    for (const db::Row& r : *players) {
      if (r.i64(2) == 1) me = r.i64(0);
      if (r.i64(1) == 0) enemies.push_back(r.i64(0));
    }
    ASSERT_NE(me, 0);
    ASSERT_FALSE(enemies.empty());
    std::vector<db::TrackPoint> points;
    for (std::int32_t t = 0; t <= 3000; t += 50) {
      points.push_back({static_cast<std::int32_t>(me), t, 0, 0});
      for (std::size_t k = 0; k < enemies.size(); ++k) {
        const double angle = static_cast<double>(k) * 2.4;
        const double range = 400.0 + 330.0 * static_cast<double>(k);  // tenths of a metre
        points.push_back({static_cast<std::int32_t>(enemies[k]), t,
                          static_cast<std::int32_t>(std::lround(range * std::sin(angle))),
                          static_cast<std::int32_t>(std::lround(range * std::cos(angle)))});
      }
    }
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO tracks(arena_id,data) VALUES(?1,?2)",
                             {std::string(kArena118), db::encode_track(points)})
                    .ok());
    for (std::size_t k = 0; k < enemies.size(); ++k) {
      const auto i = static_cast<std::int64_t>(k);
      const double angle = static_cast<double>(k) * 2.4;
      const auto sx = static_cast<std::int64_t>(std::lround(100 * std::sin(angle)));
      const auto sz = static_cast<std::int64_t>(std::lround(100 * std::cos(angle)));
      ASSERT_TRUE(
          conn.execute("INSERT INTO shots(arena_id,t,attacker,target,effect,sx,sy,sz,ex,ey,ez,damage) VALUES"
                       "(?1,?2,?3,?4,0,0,0,0,0,0,0,?5),(?1,?6,?4,?3,?7,?8,0,?9,0,0,0,?10)",
                       {std::string(kArena118), 30.0 + static_cast<double>(i), me, enemies[k], 120 + 15 * i,
                        60.0 + static_cast<double>(i), i % 3 == 0 ? 1 : 0, sx, sz, i % 3 == 0 ? 0 : 90 + 10 * i})
              .ok());
    }
  }
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/combat", "combat"));
  EXPECT_TRUE(
      page.wait_for("const c = document.querySelector('#page .chart[data-chart=combat-hits-taken]');"
                    " return !!c && c.dataset.drawn === '1';",
                    20s));
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#page [data-value=distance-battles]').textContent;"), "1");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-combat-ranges.png"));
  ASSERT_TRUE(snapshot_section("#combat-hits", "page-combat-hits.png"));
  expect_no_problems("fights ranges");
}

// Matchmaking shows the counts its command answers: on the real replays without game data no team
// list is complete (three random battles, one of another mode). Armour hits says why it has none
// and, once shots are stored for the 2024 battle, draws them and counts them as its command does;
// Players met says nobody shared enough battles.
TEST_F(PagesWindow, MatchmakingArmourHitsAndPlayersMetShowTheirCommandsAnswers) {
  PageHarness& page = open();
  auto shown = [&](const std::string& key) {
    return eval("const e = document.querySelector('#page [data-value=" + key + "]'); return e ? e.textContent : null;");
  };
  const Json mm = answer("matchmaking", Json{{"filter", Json::object()}});
  ASSERT_EQ(mm["offsets"]["unknown"], 3);
  ASSERT_EQ(mm["offsets"]["other_modes"], 1);
  ASSERT_TRUE(page.open_route("#/matchmaking", "matchmaking"));
  EXPECT_EQ(shown("mm-unknown"), "3");
  EXPECT_EQ(shown("mm-other-modes"), "1");
  EXPECT_EQ(shown("mm-battles"), "0");
  EXPECT_EQ(eval("const e = document.querySelector('#page [data-state=empty]'); return !!e && e.textContent.includes("
                 "'Read from game');"),
            true);
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-matchmaking-counts.png"));
  expect_no_problems("matchmaking");

  ASSERT_TRUE(page.open_route("#/armor_hits", "armor_hits"));
  EXPECT_EQ(eval("const e = document.querySelector('#page [data-state=empty]'); return e ? e.textContent : null;"),
            "No hits for this filter. Hits come from the shot reports in your replays' recorded battles (4 battles "
            "have recorded packets here), and none of them holds one.");

  // Sixty hits on the user's tank in the 2024 battle, of every part, effect and shell.
  exec_main(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<59) "
      "INSERT INTO shots(arena_id,t,attacker,target,component,effect,sx,sy,sz,ex,ey,ez,shell,caliber,damage) "
      "SELECT b.arena_id, i*2.5, 424242, p.vehicle_id, i%4, i%8, (i*37)%256, (i*53)%256, CASE WHEN i%3=0 THEN 252 "
      "ELSE (i*71)%256 END, (i*91)%256, (i*29)%256, (i*47)%256, i%6, 100.0, CASE WHEN i%8 IN (0,4,5,6) THEN 150+i "
      "ELSE 0 END FROM n, battles b JOIN battle_players p ON p.arena_id=b.arena_id AND p.account_id=b.account_id "
      "WHERE b.arena_id='75988117895137455'");
  const Json armor = answer("armor", Json{{"filter", Json::object()}});
  ASSERT_EQ(armor["received"]["total"]["hits"], 60);
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/armor_hits", "armor_hits"));
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#page [data-value=armor-received-hits]');", 20s));
  EXPECT_EQ(shown("armor-received-hits"), "60");
  EXPECT_EQ(shown("armor-received-pen-rate"), grouped(armor["received"]["total"]["pen_rate"].get<double>(), 1) + " %");
  EXPECT_EQ(eval("return document.querySelectorAll('#page .chart[data-chart^=armor-received]').length;"), 2);
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-armor-hits-drawn.png"));
  // The tables below: the parts and the faces in words.
  EXPECT_EQ(eval("const h = [...document.querySelectorAll('#page h2')].find(e => e.textContent === 'By part');"
                 " if (!h) return false; h.scrollIntoView(); return true;"),
            true);
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-armor-hits-tables.png"));
  // The user's own shots: none here.
  ASSERT_TRUE(eval("document.querySelector('#page .armor-side button[data-side=dealt]').click(); return true;") ==
              true);
  EXPECT_TRUE(page.wait_for("return location.hash.includes('side=dealt');", 5s));
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#page [data-state=empty]');", 20s));
  expect_no_problems("armour hits");

  ASSERT_TRUE(page.open_route("#/encounters?min=2", "encounters"));
  EXPECT_EQ(eval("return document.querySelector('#page select[name=encounters-min]').value;"), "2");
  EXPECT_EQ(eval("const e = document.querySelector('#page [data-state=empty]'); return !!e && e.textContent.includes("
                 "'2 or more');"),
            true);

  // The 1.18 battle stored a second time an hour later, with its players: its 29 others are met
  // twice. And a tanks table for every listed tank (tiers 8 to 10, every seventh an SPG), so that
  // every team list is complete.
  exec_main(std::string("CREATE TEMP TABLE again_b AS SELECT * FROM battles WHERE arena_id='") + kArena118 +
            "';"
            "UPDATE again_b SET arena_id='1', ts=ts+3600; INSERT INTO battles SELECT * FROM again_b;"
            "CREATE TEMP TABLE again_p AS SELECT * FROM battle_players WHERE arena_id='" +
            kArena118 +
            "';"
            "UPDATE again_p SET arena_id='1'; INSERT INTO battle_players SELECT * FROM again_p;"
            "INSERT OR REPLACE INTO tanks(tank_id,name,short_name,tier,type,nation,is_premium,tag,image) "
            "SELECT DISTINCT tank_id, 'Tank '||tank_id, 'Tank '||tank_id, 8+tank_id%3, CASE WHEN tank_id%7=0 THEN "
            "'SPG' ELSE 'heavyTank' END, 'ussr', 0, '', '' FROM battle_players;"
            "DROP TABLE again_b; DROP TABLE again_p;");
  const Json met = answer("encounters", Json{{"filter", Json::object()}, {"min", 2}});
  ASSERT_EQ(met["players"].size(), 29u) << met.dump();
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/encounters?min=2", "encounters"));
  EXPECT_EQ(shown("met-players"), "29");
  EXPECT_EQ(eval("return document.querySelectorAll('#page table.data')[0].tBodies[0].rows.length;"), 29);
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-encounters-listed.png"));
  expect_no_problems("players met");

  const Json complete = answer("matchmaking", Json{{"filter", Json::object()}});
  ASSERT_GT(complete["battles"].get<int>(), 0) << complete.dump();
  ASSERT_TRUE(page.open_route("#/matchmaking", "matchmaking"));
  EXPECT_EQ(shown("mm-battles"), std::to_string(complete["battles"].get<int>()));
  EXPECT_EQ(shown("mm-eligible"), std::to_string(complete["offsets"]["eligible"].get<int>()));
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-matchmaking-complete.png"));
  expect_no_problems("matchmaking, complete lists");
}

// Marks and goals on the imported replays: the tanks' marks as the command gives them, the chosen
// tank's history drawn, and a battles goal added through the editor shown with its progress.
TEST_F(PagesWindow, MarksAndGoalsShowTheMarksAndAGoalAddedInTheEditor) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/marks", "marks"));
  const Json marks = answer("marks", Json{{"filter", Json::object()}});
  ASSERT_GE(marks["tanks"].size(), 1u) << marks.dump();
  EXPECT_EQ(eval("return document.querySelectorAll('#marks-list table tbody tr').length;"), marks["tanks"].size());
  const std::string first = eval("return document.querySelector('#marks-list table tbody tr').textContent;");
  EXPECT_NE(first.find(marks["tanks"][0]["name"].get<std::string>()), std::string::npos) << first;
  EXPECT_NE(first.find(fmt::format("{:.0f} %", marks["tanks"][0]["pct"].get<double>())), std::string::npos) << first;
  EXPECT_TRUE(page.wait_for("return document.querySelector('#mark-history .chart')?.dataset.drawn === '1';", 20s));
  EXPECT_EQ(eval("return document.querySelector('#goals [data-state=empty]') !== null;"), true);

  // A goal of 10 random battles from 2020 on.
  ASSERT_TRUE(eval("const s = document.querySelector('#goal-editor select[name=goal-metric]'); s.value = 'battles';"
                   " s.dispatchEvent(new Event('change', {bubbles: true})); return true;") == true);
  ASSERT_TRUE(page.run(type_into("#goal-editor input[name=goal-target]", "10")).ok());
  ASSERT_TRUE(page.run(type_into("#goal-editor input[name=goal-since]", "2020-01-01")).ok());
  ASSERT_TRUE(page.run(type_into("#goal-editor input[name=goal-label]", "Ten battles")).ok());
  ASSERT_TRUE(eval("document.getElementById('add-goal').click(); return true;") == true);
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#goals [data-goal] [data-progress]');", 20s));
  EXPECT_TRUE(page.settle("marks"));
  const Json goals = answer("goals", Json::object());
  ASSERT_EQ(goals["goals"].size(), 1u) << goals.dump();
  const Json& goal = goals["goals"][0];
  EXPECT_EQ(goal["metric"], "battles");
  EXPECT_EQ(goal["label"], "Ten battles");
  EXPECT_GT(goal["battles_played"].get<std::int64_t>(), 0);
  EXPECT_EQ(eval("return document.querySelector('#goals [data-goal] [data-progress]').textContent;"),
            fmt::format("{:.0f} %", goal["progress"].get<double>()));
  const std::string card = eval("return document.querySelector('#goals [data-goal]').textContent;");
  EXPECT_NE(card.find("Ten battles"), std::string::npos) << card;
  EXPECT_NE(card.find(fmt::format("{} of 10 battles played", goal["battles_played"].get<std::int64_t>())),
            std::string::npos)
      << card;
  ASSERT_TRUE(snapshot_section("#goals", "page-marks-goals.png", {.above = 120}));

  // The overview lists it among the goals under way.
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#active-goals [data-goal]');", 20s));
  const std::string listed = eval("return document.getElementById('active-goals')?.textContent ?? '';");
  EXPECT_NE(listed.find("Ten battles"), std::string::npos) << listed;

  // Removing it saves the list without it, and the overview no longer lists it.
  ASSERT_TRUE(page.open_route("#/marks", "marks"));
  ASSERT_TRUE(eval("document.querySelector('#goals [data-delete-goal]').click(); return true;") == true);
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#goals [data-state=empty]');", 20s));
  EXPECT_EQ(answer("goals", Json::object())["raw"], Json::array());
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  EXPECT_TRUE(page.wait_for("return !document.getElementById('active-goals');", 20s));
  expect_no_problems("marks and goals");
}

// Compare: the periods chosen through the page's date fields, 2022 against 2024, find the three
// battles of 2022 and the one of 2024, as the command answers; the tanks side by side start with
// the two most played.
TEST_F(PagesWindow, CompareFindsTheBattlesOfTwoYears) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/comparison", "comparison"));
  const std::pair<const char*, const char*> fields[] = {
      {"a-from", "2022-01-01"}, {"a-to", "2022-12-31"}, {"b-from", "2024-01-01"}, {"b-to", "2024-12-31"}};
  for (const auto& [name, value] : fields) {
    ASSERT_EQ(eval(std::string("const i = document.querySelector('#page input[name=compare-") + name +
                   "]'); if (!i) return false;"
                   " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '" +
                   value + "'); i.dispatchEvent(new Event('input', {bubbles: true})); return true;"),
              true)
        << name;
    std::string param = name;
    param[1] = '_';
    ASSERT_TRUE(page.wait_for("return location.hash.includes('" + param + "=" + value + "');", 10s)) << name;
    ASSERT_TRUE(page.settle("comparison"));
  }
  auto cell = [&](const char* which) {
    return eval(std::string("const c = document.querySelector('#compare-periods-table [data-line=battles] "
                            "[data-period=") +
                which + "]'); return c ? c.textContent : null;");
  };
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#compare-periods-table');", 20s));
  EXPECT_EQ(cell("a"), "3");
  EXPECT_EQ(cell("b"), "1");
  // The page sends whole local days: midnight of the first day up to midnight after the last.
  auto calls = page.seen("compare_periods");
  ASSERT_FALSE(calls.empty());
  Json sent = Json::parse(calls.back().body);
  sent.erase("filter");
  EXPECT_EQ(sent, Json::parse(R"({"aFrom":1640995200,"aTo":1672531200,"bFrom":1704067200,"bTo":1735689600})"));
  const Json expected = answer("compare_periods", Json{{"filter", Json::object()},
                                                       {"aFrom", 1640995200},
                                                       {"aTo", 1672531200},
                                                       {"bFrom", 1704067200},
                                                       {"bTo", 1735689600}});
  EXPECT_EQ(expected["a"]["battles"], 3);
  EXPECT_EQ(expected["b"]["battles"], 1);
  EXPECT_EQ(eval("return document.querySelector('#compare-verdict').dataset.verdict;"),
            expected["verdict"] == "significant" ? "significant" : "normal");
  EXPECT_EQ(eval("return document.querySelectorAll('#compare-period-a-tanks tbody tr').length;"),
            static_cast<int>(expected["a_tanks"].size()));
  // Two tanks side by side: a column of figures each.
  EXPECT_EQ(eval("return document.querySelectorAll('#compare-tanks-table thead th').length;"), 3);
  EXPECT_TRUE(snapshot_section("#compare-periods", "page-compare-periods.png"));
  expect_no_problems("compare");
}

// The live session over two battles moved to the last half hour: the figures of both, the page
// asked again when new battles come in.
TEST_F(PagesWindow, LiveSessionShowsTheBattlesOfTheLastHours) {
  PageHarness& page = open();
  exec_main(std::string("UPDATE battles SET ts = CAST(strftime('%s','now') AS INTEGER) - 1500 WHERE arena_id = '") +
            kArena118 +
            "'; UPDATE battles SET ts = CAST(strftime('%s','now') AS INTEGER) - 600 WHERE arena_id ="
            " '36643412784517925';");
  ASSERT_TRUE(page.open_route("#/live", "live"));
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#live-figures');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#page [data-value=battles]').textContent;"), "2");
  EXPECT_EQ(eval("return document.querySelector('#page [data-live]').dataset.live;"), "active");
  const Json live = answer("live", Json{{"filter", Json::object()}});
  EXPECT_EQ(live["battles"].size(), 2u);
  EXPECT_EQ(eval("return document.getElementById('live-summary').textContent.includes(" + Json(live["summary"]).dump() +
                 ");"),
            true);
  EXPECT_EQ(eval("return document.querySelectorAll('#live-battles tbody tr').length;"), 2);
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-live-session.png"));

  const std::size_t before = page.seen("live").size();
  ASSERT_TRUE(page.run("const api = await import('vantrel://localhost/api.js');"
                       " await api.invoke('test_emit', {events: [['data-changed', {imported: 1, new_battles: 1}]]});"
                       " return true;")
                  .ok());
  EXPECT_TRUE(spin_until([&] { return page.seen("live").size() > before; }, 20s));
  expect_no_problems("live");
}

// The economy of the four imported replays: their net credits together, a row per tank.
TEST_F(PagesWindow, EconomyShowsTheCreditsOfTheImportedBattles) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/economy", "economy"));
  const Json economy = answer("economy", Json{{"filter", Json::object()}});
  EXPECT_EQ(economy["overall"]["net_total"], 22653.0);
  EXPECT_EQ(eval("return document.querySelector('#page [data-value=net_total]').textContent;"), "+22,653");
  EXPECT_EQ(eval("return document.querySelectorAll('#economy-tanks tbody tr').length;"),
            static_cast<int>(economy["tanks"].size()));
  expect_no_problems("economy");
}

// The intro film plays from its title to the totals of the random battles (the 2024 battle of
// another mode left out), where a pause holds it; its scenes can also be stepped through.
TEST_F(PagesWindow, TheIntroFilmPlaysToItsTotals) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/film", "film"));
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#film');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#film').dataset.scene;"), "title");
  ASSERT_TRUE(eval("document.getElementById('film-play').click(); return true;") == true);
  EXPECT_TRUE(page.wait_for("return document.querySelector('#film').dataset.playing === '1';", 5s));
  EXPECT_TRUE(page.wait_for("return document.querySelector('#film').dataset.scene === 'totals';", 15s));
  ASSERT_TRUE(eval("document.getElementById('film-play').click(); return true;") == true);
  EXPECT_TRUE(page.wait_for("return document.querySelector('#film').dataset.playing === '0';", 5s));
  EXPECT_EQ(eval("return document.querySelector('#film [data-value=film-battles]').textContent;"), "3");
  EXPECT_EQ(eval("return document.querySelector('#film [data-value=film-days]').textContent;"), "3");
  spin_for(300ms);
  EXPECT_EQ(eval("return document.querySelector('#film').dataset.scene;"), "totals");
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-film-totals.png"));
  // Every scene after it draws without an error.
  for (int i = 0; i < 20; ++i) {
    if (eval("return document.getElementById('film-next').disabled;") == true) break;
    ASSERT_TRUE(eval("document.getElementById('film-next').click(); return true;") == true);
    EXPECT_TRUE(page.settle("film"));
    EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
    EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
              Json::array())
        << eval("return document.querySelector('#film').dataset.scene;");
    const Json scene = eval("return document.querySelector('#film').dataset.scene;");
    if (scene == "damage" || scene == "tanks") {
      spin_for(300ms);
      EXPECT_TRUE(page.snapshot(artifacts_dir() / ("page-film-" + scene.get<std::string>() + ".png")));
    }
  }
  expect_no_problems("film");
}

// With five more recorded battles on the 1.18 battle's map (copies of it), the film flies over
// that map: where the user drives with the routes over the map picture.
TEST_F(PagesWindow, TheIntroFilmFliesOverTheMapWithMostRoutes) {
  write_map_picture_game(home_.path());
  PageHarness& page = open();
  const Json picture = answer("map_image", Json{{"map", "112_eiffel_tower_ctf"}});
  EXPECT_TRUE(picture.is_string()) << picture.dump().substr(0, 200);
  std::string copies = fmt::format(
      "CREATE TEMP TABLE film_b AS SELECT * FROM battles WHERE arena_id='{0}';"
      "CREATE TEMP TABLE film_p AS SELECT * FROM battle_players WHERE arena_id='{0}';"
      "CREATE TEMP TABLE film_t AS SELECT * FROM tracks WHERE arena_id='{0}';",
      kArena118);
  for (int k = 1; k <= 5; ++k) {
    const std::string id = fmt::format("{}{}", kArena118, k);
    for (const char* t : {"film_b", "film_p", "film_t"})
      copies += fmt::format("UPDATE temp.{} SET arena_id='{}';", t, id);
    copies +=
        "UPDATE temp.film_b SET ts=ts+600; INSERT INTO battles SELECT * FROM temp.film_b;"
        "INSERT INTO battle_players SELECT * FROM temp.film_p; INSERT INTO tracks SELECT * FROM temp.film_t;";
  }
  copies += "DROP TABLE temp.film_b; DROP TABLE temp.film_p; DROP TABLE temp.film_t;";
  exec_main(copies);
  const Json film = answer("film_data", Json(nullptr));
  ASSERT_EQ(film["maps"].size(), 1u) << film["maps"].dump();
  EXPECT_EQ(film["maps"][0]["key"], "112_eiffel_tower_ctf");
  EXPECT_EQ(film["maps"][0]["tracked"], 6);
  EXPECT_EQ(film["maps"][0]["paths"].size(), 6u);

  ASSERT_TRUE(page.open_route("#/film", "film"));
  ASSERT_TRUE(eval("document.querySelector('#film .film-dot[data-scene=top-map]').click(); return true;") == true);
  EXPECT_TRUE(page.settle("film"));
  EXPECT_TRUE(
      page.wait_for("const c = document.querySelector('#page .chart[data-chart=film-top-map]');"
                    " return !!c && c.dataset.drawn === '1' && Number(c.dataset.series) === 7;",
                    20s))
      << "the layer and its six routes are not drawn";
  EXPECT_TRUE(
      page.wait_for("const i = document.querySelector('#page #film-top-map-picture img.map-picture');"
                    " return !!i && i.complete && i.naturalWidth > 0;",
                    60s))
      << "the map picture is not shown";
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-film-top-map.png"));
  expect_no_problems("film top map");
}

// The game modes page lists the real replays' modes and renames one through its own form: the new
// name shows in place of the automatic one, which stays beside it, and the page stays open.
TEST_F(PagesWindow, GameModesRenamesAModeThroughThePage) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/modes", "modes"));
  const std::string names =
      "return [...document.querySelectorAll('#mode-families .mode-name strong')]"
      ".map(e => e.textContent);";
  EXPECT_EQ(eval(names), (Json{"Random", "Global Map"}));
  EXPECT_EQ(eval("return document.getElementById('mode-seasons').innerText.includes('Global Map May 2024');"), true);
  const std::string random = "#mode-families .mode-name[data-family=\"Random\"]";
  ASSERT_EQ(eval("document.querySelector('" + random + " button[name=rename]').click(); return true;"), true);
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#mode-families input[name=mode-name]');", 10s));
  ASSERT_TRUE(page.run(type_into("#mode-families input[name=mode-name]", "  Everyday ")).ok());
  ASSERT_EQ(eval("document.querySelector('#mode-families button[name=save-name]').click(); return true;"), true);
  EXPECT_TRUE(page.wait_for(
      "const e = document.querySelector('" + random + " strong'); return !!e && e.textContent === 'Everyday';", 20s));
  EXPECT_TRUE(page.settle("modes"));
  EXPECT_EQ(eval("return document.querySelector('" + random + "').textContent.includes('(Random)');"), true);
  EXPECT_EQ(eval("return location.hash;"), "#/modes");
  EXPECT_EQ(answer("modes", Json::object())["modes"][0]["name"], "Everyday");
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-modes-renamed.png"));

  // Event battles of two difficulty variants, copied from a stored one: one variant named by a
  // replay, the other open until the player chooses its difficulty on the page.
  exec_main(
      "CREATE TEMP TABLE copied AS SELECT * FROM battles WHERE bonus_type=1 LIMIT 1;"
      "CREATE TEMP TABLE hw AS SELECT * FROM copied WHERE 0;"
      "INSERT INTO hw SELECT * FROM copied; INSERT INTO hw SELECT * FROM copied; INSERT INTO hw SELECT * FROM copied;"
      "UPDATE hw SET arena_id='hw' || rowid, ts=1761900000 + rowid * 3600, event='Halloween', family=NULL,"
      " difficulty=NULL, difficulty_read=NULL, bonus_type=CASE WHEN rowid < 3 THEN 55 ELSE 56 END;"
      "UPDATE hw SET difficulty='Hard', difficulty_read='Hard' WHERE rowid=1;"
      "INSERT INTO battles SELECT * FROM hw; DROP TABLE hw; DROP TABLE copied;");
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/modes", "modes"));
  // As many battles as the random ones: the family texts decide, "Halloween" before "Random".
  EXPECT_EQ(eval(names), (Json{"Halloween", "Everyday", "Global Map"}));
  const std::string open_variant = "#mode-variants select[data-key=\"Halloween|56\"]";
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('" + open_variant + "');", 20s));
  ASSERT_EQ(eval("const s = document.querySelector('" + open_variant +
                 "'); s.value = 'Nightmare'; s.dispatchEvent(new Event('change', {bubbles: true})); return true;"),
            true);
  EXPECT_TRUE(
      page.wait_for("const s = document.querySelector('" + open_variant +
                        "'); return !!s && s.value === 'Nightmare' && s.closest('tr').innerText.includes('your name');",
                    20s));
  EXPECT_TRUE(page.settle("modes"));
  const Json variants = answer("difficulty_variants", Json::object())["variants"];
  ASSERT_EQ(variants.size(), 2u) << variants.dump();
  EXPECT_EQ(variants[0]["difficulty"], "Hard");
  EXPECT_EQ(variants[1]["difficulty"], "Nightmare");
  EXPECT_EQ(variants[1]["yours"], true);
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-modes-variants.png"));
  expect_no_problems("game modes");
}

TEST_F(PagesWindow, TheDataSourceBarSaysWhatEachSourceDelivered) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  auto chip = [&](const char* id) {
    return eval(std::string("const e = document.querySelector('#your-numbers [data-source-chip=") + id +
                "]'); return e ? [e.textContent, e.dataset.available] : null;");
  };
  EXPECT_EQ(chip("replays"), Json::parse(R"(["Replays: 4 battles","true"])"));
  EXPECT_EQ(chip("wg"), Json::parse(R"(["Wargaming: unavailable","false"])"));
  EXPECT_EQ(chip("tomato"), Json::parse(R"(["Tomato: unavailable","false"])"));
  // The mixed choice explains both online sources, each with how to get it.
  const Json sentences =
      eval("return [...document.querySelectorAll('#your-numbers [data-source-sentence]')].map(e => e.textContent);");
  ASSERT_EQ(sentences.size(), 2u) << sentences.dump();
  EXPECT_NE(sentences[0].get<std::string>().find("sync your history"), std::string::npos) << sentences.dump();
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-overview-sources.png"));

  // The tanks page's choice explains the replays.
  ASSERT_TRUE(page.open_route("#/tanks", "tanks"));
  const Json replays = eval(
      "const e = document.querySelector('#page [data-source-sentence=replays]'); return e ? e.textContent : null;");
  ASSERT_TRUE(replays.is_string()) << replays.dump();
  EXPECT_EQ(replays.get<std::string>().rfind("Replays: 4 battles stored (3 random, 4 with positions) on 4 maps", 0), 0u)
      << replays;
  expect_no_problems("data-source bar");
}

// The overview's coach on the real replays of both folders (and earlier copies of them): one card
// per finding of `coach`, in its order, with its title, numbers, advice and confidence word; its
// note below.
TEST_F(PagesWindow, OverviewShowsTheCoachsFindings) {
  if (older_replays_dir().empty()) GTEST_SKIP() << "no older replays beside " << real_replays_dir();
  for (const auto& entry : fs::directory_iterator(older_replays_dir())) {
    if (entry.path().extension() == ".wotreplay") fs::copy_file(entry.path(), replays_ / entry.path().filename());
  }
  PageHarness& page = open();
  ASSERT_EQ(answer("coach", Json{{"filter", Json::object()}})["battles"], 7);
  // Seven battles are too few for any finding: six earlier copies of each, every other one lost
  // and none survived, give the report something to say.
  std::string copies =
      "CREATE TEMP TABLE coach_copies AS SELECT * FROM battles;"
      "UPDATE coach_copies SET survived=0, result=CASE WHEN rowid % 2 = 0 THEN 'loss' ELSE result END;";
  for (int k = 0; k < 6; ++k) {
    copies +=
        "UPDATE coach_copies SET arena_id=arena_id||'1', ts=ts-86400; INSERT INTO battles SELECT * FROM coach_copies;";
  }
  ASSERT_NO_FATAL_FAILURE(exec_main(copies + "DROP TABLE coach_copies;"));
  ASSERT_TRUE(page.reload());
  const Json report = answer("coach", Json{{"filter", Json::object()}});
  ASSERT_EQ(report["battles"], 49);
  ASSERT_FALSE(report["findings"].empty()) << report.dump();
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  ASSERT_TRUE(
      page.wait_for("const c = document.querySelector('#page #coach');"
                    " return !!c && !c.querySelector('[data-state=loading]');",
                    20s));
  const Json cards = eval(
      "return [...document.querySelectorAll('#page #coach .coach-finding')].map(c => ({"
      " tone: c.dataset.tone, area: c.dataset.area, title: c.querySelector('.coach-title').textContent,"
      " detail: c.querySelector('.coach-detail').textContent,"
      " action: c.querySelector('.coach-action') ? c.querySelector('.coach-action').textContent : null,"
      " confidence: c.querySelector('[data-confidence]').dataset.confidence,"
      " word: c.querySelector('[data-confidence]').textContent}));");
  ASSERT_TRUE(cards.is_array());
  const Json& findings = report["findings"];
  ASSERT_EQ(cards.size(), findings.size()) << cards.dump();
  const std::map<std::string, std::string> words = {
      {"strong", "Strong evidence"}, {"likely", "Likely"}, {"weak", "Weak evidence"}};
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Json& f = findings[i];
    SCOPED_TRACE(f.dump());
    EXPECT_EQ(cards[i]["tone"], f["tone"]);
    EXPECT_EQ(cards[i]["area"], f["area"]);
    EXPECT_EQ(cards[i]["title"], f["title"]);
    EXPECT_EQ(cards[i]["detail"], f["detail"]);
    EXPECT_EQ(cards[i]["action"],
              f["action"].is_null() ? Json(nullptr) : Json("\u2192 " + f["action"].get<std::string>()));
    EXPECT_EQ(cards[i]["confidence"], f["confidence"]);
    EXPECT_EQ(cards[i]["word"], words.at(f["confidence"].get<std::string>()));
  }
  const Json note = eval("const e = document.querySelector('#page #coach-note'); return e ? e.textContent : null;");
  if (report["note"].is_string()) {
    EXPECT_EQ(note, report["note"]);
  } else if (findings.empty()) {
    EXPECT_EQ(note, "Nothing stands out in these battles yet: keep playing and look again.");
  } else {
    EXPECT_EQ(note, nullptr);
  }
  ASSERT_TRUE(snapshot_section("#coach", "page-overview-coach.png", {.above = 60}));
  expect_no_problems("overview coach");
}

// The Privacy page on the imported replays: the report with the other accounts' warning and the
// data flows, a search for the recording player of one replay, and the online clean-up, after
// which the report is asked again.
TEST_F(PagesWindow, PrivacyFindsANameInTheReplaysAndCleansUp) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/privacy", "privacy"));
  EXPECT_EQ(eval("return document.querySelectorAll('#privacy-recorders tbody tr').length;"), 4);
  const Json warnings = eval("return [...document.querySelectorAll('#privacy-warnings li')].map(l => l.textContent);");
  ASSERT_TRUE(warnings.is_array()) << warnings.dump();
  EXPECT_NE(
      std::find(warnings.begin(), warnings.end(),
                Json("3 battle(s) in your database were recorded by 3 other account(s): replays from someone else "
                     "in your replays folder. They count as yours in most pages.")),
      warnings.end())
      << warnings.dump();
  EXPECT_EQ(eval("return document.querySelectorAll('#privacy-flows tbody tr').length;"), 7);
  EXPECT_EQ(eval("return document.getElementById('privacy-key-tomato').textContent;"), "not set");

  ASSERT_EQ(eval(type_into("input[name=privacy_name]", " gravitybomb ")), true);
  ASSERT_EQ(eval("document.getElementById('privacy-find-button').click(); return true;"), true);
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('privacy-find-checked');", 20s));
  EXPECT_EQ(eval("return document.getElementById('privacy-find-checked').textContent;"), "4 replay files checked");
  const Json where =
      eval("return [...document.querySelectorAll('#privacy-hits tbody tr')].map(r => r.cells[0].textContent);");
  for (const char* expected :
       {"database: battles.player_name", "database: battle_players.name", "replays folder (headers)"}) {
    EXPECT_NE(std::find(where.begin(), where.end(), Json(expected)), where.end()) << expected << " in " << where.dump();
  }
  EXPECT_EQ(eval("return document.body.innerText.includes('the player who recorded it');"), true);
  ASSERT_TRUE(snapshot_section("#privacy-find", "page-privacy-find.png"));

  exec_main("INSERT INTO remote_raw(key, ts, value) VALUES('tomato:GravityBomb', 1, '{}');");
  ASSERT_EQ(eval("document.getElementById('forget-online').click(); return true;"), true);
  // It asks once more before anything is removed.
  ASSERT_TRUE(page.wait_for(
      "return !!document.querySelector('#privacy-cleanup [data-confirm=online] button[name=confirm-cleanup]');", 10s));
  EXPECT_EQ(eval("return !!document.getElementById('privacy-cleanup-result');"), false);
  ASSERT_EQ(eval("document.querySelector('#privacy-cleanup [data-confirm=online] "
                 "button[name=confirm-cleanup]').click(); return true;"),
            true);
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('privacy-cleanup-result');", 20s));
  EXPECT_EQ(eval("return document.getElementById('privacy-cleanup-result').textContent;"), "Removed 1 stored item(s).");
  EXPECT_TRUE(page.settle("privacy"));
  expect_no_problems("privacy");
}

// The battle planner on the imported replays, with the replays' tanks listed (their hit points
// and damage per minute from the game data) and a stored clan roster: its four maps, a named
// player's strength, and "Generate" showing the edition's message.
TEST_F(PagesWindow, TheBattlePlannerShowsANamedPlayersStrength) {
  // The replays' maps with their minimaps, and each map's bases and spawns in the arena list.
  write_terrain_game(home_.path(), kReplayMaps);
  GameInstall game(home_.path());
  Json arenas = Json::object();
  for (const std::string& map : kReplayMaps) {
    game.packaged("spaces/" + map + "/mmap.dds", solid_rgba_dds(64, 64, 96, 128, 72, 255), map + ".pkg");
    arenas[map] = Json::parse(R"({"bounds":[-500,-500,500,500],"gameplay":{"ctf":{
        "teamBasePositions":{"team1":[[-300,-350]],"team2":[[300,350]]},
        "teamSpawnPoints":{"team1":[[-400,-300],[-330,-420]],"team2":[[400,300],[330,420]]}}}})");
  }
  game.write();
  write_file(home_ / "appdata/Vantrel/game/arenas.json", arenas.dump());
  PageHarness& page = open();
  ASSERT_NO_FATAL_FAILURE(exec_main(
      "INSERT OR IGNORE INTO tanks(tank_id,name,short_name,tier,type,nation,is_premium,tag,image) "
      "SELECT DISTINCT tank_id, 'Tank ' || tank_id, 'Tank ' || tank_id, 6 + tank_id % 5, CASE tank_id % 5 "
      "WHEN 0 THEN 'lightTank' WHEN 1 THEN 'mediumTank' WHEN 2 THEN 'heavyTank' WHEN 3 THEN 'AT-SPG' ELSE 'SPG' END, "
      "'germany', 0, '', '' FROM battle_players;"
      "INSERT OR REPLACE INTO cache(key,ts,value) VALUES('wg:clan',1,"
      "'{\"tag\":\"VNT\",\"members\":[{\"name\":\"_Dacite\"},{\"name\":\"gravitybomb\"},{\"name\":\"SOKAR_XD\"}]}');"));
  Json specs = Json::object();
  {
    app::AppState* state = app::lookup_app_state(*app_);
    ASSERT_NE(state, nullptr);
    std::lock_guard lock(state->main_db.lock);
    auto ids = state->main_db.conn->query("SELECT DISTINCT tank_id FROM battle_players");
    ASSERT_TRUE(ids.ok());
    for (const auto& row : *ids) {
      const std::int64_t id = row.i64(0);
      specs[std::to_string(id)] = {{"hp", 900 + id % 11 * 100}, {"dpm", 1700.0 + static_cast<double>(id % 13) * 95.5}};
    }
  }
  write_file(home_ / "appdata" / "Vantrel" / "game" / "specs.json", specs.dump());
  ASSERT_TRUE(page.open_route("#/planner", "planner"));
  EXPECT_EQ(eval("return document.querySelectorAll('#page select[name=planner-map] option').length;"), 4);
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#page #planner-map-line');", 20s));
  EXPECT_NE(eval("return document.querySelector('#page #planner-map-line').textContent;")
                .get<std::string>()
                .find("1 battle with recorded positions · 1,000 m square · 2 bases, 4 spawn points"),
            std::string::npos)
      << eval("return document.querySelector('#page #planner-map-line').textContent;");
  EXPECT_TRUE(
      page.wait_for("const i = document.querySelector('#page #planner-picture img.map-picture');"
                    " return !!i && i.complete && i.naturalWidth > 0;",
                    60s))
      << "the map picture is not shown";
  const Json data = answer("planner_data", Json::object());
  ASSERT_FALSE(data["tanks"].empty());
  EXPECT_TRUE(data["tanks"][0]["hp"].is_number()) << data["tanks"][0];
  EXPECT_EQ(eval("return document.querySelectorAll('#page table.planner-tanks tbody tr').length;"),
            static_cast<std::int64_t>(data["tanks"].size()));
  EXPECT_EQ(eval("return document.querySelector('#page #planner-clan h2').textContent;"), "Clan [VNT]");
  EXPECT_EQ(eval("return document.querySelectorAll('#page #planner-members option').length;"), 3);

  ASSERT_TRUE(page.run(type_into("#page input[name=planner-name]", "_Dacite")).ok());
  ASSERT_TRUE(page.run("document.getElementById('planner-add').click(); return true;").ok());
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#page table.planner-strength tbody tr');", 20s));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page table.planner-strength tbody tr td')].map(c => "
                 "c.textContent);"),
            Json::parse(R"(["_Dacite","1","192 %"])"));

  ASSERT_TRUE(page.run("document.getElementById('planner-generate-button').click(); return true;").ok());
  EXPECT_TRUE(page.wait_for("return !!document.querySelector('#planner-generate [data-state=error]');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#planner-generate [data-state=error]').textContent;"),
            "Not available in this edition of Vantrel.");
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-planner-map.png"));
  ASSERT_TRUE(snapshot_section("#planner-generate", "page-planner-strength.png", {.above = 70}));
  expect_no_problems("battle planner");
}

// Recaps: the day of the oldest real battle, chosen from the period list, shows its 4,114 damage
// and the best battle, with nothing to compare with.
TEST_F(PagesWindow, RecapsShowTheDayOfTheOldestBattle) {
  PageHarness& page = open();
  const Json periods = answer("recap_periods", Json{{"filter", Json::object()}});
  ASSERT_TRUE(periods["day"].is_array() && !periods["day"].empty()) << periods.dump();
  const std::string oldest = periods["day"].back()["key"].get<std::string>();
  ASSERT_TRUE(page.open_route("#/recaps?period=" + oldest, "recaps", 60000));
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#page #recap-label');", 30s));
  EXPECT_EQ(eval("return document.querySelector('#page select[name=recap-period]').value;"), oldest);
  EXPECT_EQ(eval("return document.querySelector('#page #recap-label').textContent;"), periods["day"].back()["label"]);
  EXPECT_EQ(eval("return document.querySelector('#page [data-value=total_damage]').textContent;"), "4,114");
  EXPECT_EQ(eval("return document.querySelector('#page #recap-best').textContent.includes('4,114 damage');"), true);
  EXPECT_EQ(eval("return document.querySelector('#page #recap-records').textContent;"),
            "Damage record before this period: none yet");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#page [data-state=error]')].map(e => e.textContent);"),
            Json::array());
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-recaps-day.png"));
  // Further down: the tank and map of the day, and the route driven there.
  EXPECT_EQ(eval("return document.querySelectorAll('#page #recap-tanks tbody tr').length;"), 1);
  EXPECT_EQ(eval("return document.querySelectorAll('#page #recap-maps tbody tr').length;"), 1);
  EXPECT_EQ(eval("return document.querySelector('#page #recap-routes-count').textContent;"),
            "1 route \u00b7 1 won \u00b7 0 not won");
  EXPECT_TRUE(snapshot_section("#page #recap-tanks", "page-recaps-day-maps.png"));

  // The year list: the newest year is chosen, 2024 with its one battle.
  ASSERT_TRUE(eval("document.querySelector('#page #recap-kinds [data-kind=year]').click(); return true;") == true);
  EXPECT_TRUE(
      page.wait_for("const l = document.querySelector('#page #recap-label');"
                    " return !!l && l.textContent === '2024';",
                    30s));
  expect_no_problems("recaps");
}

TEST_F(PagesWindow, ManeuversMarksTheTrainingBattleThroughThePage) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/maneuvers", "maneuvers"));
  ASSERT_TRUE(
      page.wait_for("return document.querySelectorAll('#maneuvers-classify table.data tbody tr').length === 1;", 20s));
  EXPECT_EQ(eval("return document.querySelector('#maneuvers-classify tbody tr').innerText.includes('not a skirmish');"),
            true);
  EXPECT_EQ(eval("return document.getElementById('maneuvers-seasons').innerText.includes('Maneuvers November 2026');"),
            true);
  const std::string arena = answer("maneuvers_classify", Json::object())["battles"][0]["arena_id"].get<std::string>();
  ASSERT_EQ(eval("const s = document.querySelector('#maneuvers-classify select[name=correction]');"
                 " s.value = 'yes'; s.dispatchEvent(new Event('change', {bubbles: true})); return true;"),
            true);
  EXPECT_TRUE(
      page.wait_for("const e = document.querySelector('#maneuvers-classify [data-override=\"true\"]');"
                    " return !!e && e.textContent.includes('your correction');",
                    20s));
  EXPECT_TRUE(page.settle("maneuvers"));
  const Json listed = answer("maneuvers_classify", Json::object())["battles"][0];
  EXPECT_EQ(listed["arena_id"], arena);
  EXPECT_EQ(listed["override"], true);
  EXPECT_EQ(listed["maneuvers"], true);
  EXPECT_EQ(listed["auto"], false);
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-maneuvers-classify.png"));
  expect_no_problems("maneuvers");
}

TEST_F(PagesWindow, ManeuversSavePackSaysThereIsNothingToExport) {
  setenv("USERPROFILE", home_.path().c_str(), 1);
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/maneuvers", "maneuvers"));
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#maneuvers-pack button[name=save-pack]');", 20s));
  ASSERT_EQ(eval("document.querySelector('#maneuvers-pack button[name=save-pack]').click(); return true;"), true);
  EXPECT_TRUE(
      page.wait_for("const e = document.querySelector('#maneuvers-pack [data-state=empty]');"
                    " return !!e && e.textContent === 'No Maneuvers battles of yours to export yet.';",
                    20s));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "Downloads"));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-maneuvers-pack.png"));
  unsetenv("USERPROFILE");
  expect_no_problems("maneuvers pack");
}

TEST_F(PagesWindow, ManeuversTeamsKeepTheirNameAfterAReload) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/maneuvers", "maneuvers"));
  ASSERT_TRUE(page.wait_for("return document.querySelectorAll('#maneuvers-teams .team-name').length === 1;", 20s));
  EXPECT_EQ(eval("return document.querySelector('#maneuvers-teams .team-name strong').textContent;"), "Team 1");
  ASSERT_EQ(eval("document.querySelector('#maneuvers-teams button[name=rename-team]').click(); return true;"), true);
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#maneuvers-teams input[name=team-name]');", 10s));
  ASSERT_TRUE(page.run(type_into("#maneuvers-teams input[name=team-name]", "Training squad")).ok());
  ASSERT_EQ(eval("document.querySelector('#maneuvers-teams button[name=save-team-name]').click(); return true;"), true);
  const std::string named =
      "const e = document.querySelector('#maneuvers-teams .team-name strong');"
      " return !!e && e.textContent === 'Training squad';";
  EXPECT_TRUE(page.wait_for(named, 20s));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route("#/maneuvers", "maneuvers"));
  EXPECT_TRUE(page.wait_for(named, 20s)) << "the name is kept";
  EXPECT_EQ(answer("maneuvers_commander", Json{{"filter", Json::object()}})["teams"][0]["name"], "Training squad");
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-maneuvers-teams.png"));
  expect_no_problems("maneuvers teams");
}

// The Clan page's clan import over a folder holding a clan mate's Maneuvers pack beside one of the
// real replays (one left early): the pack's own line, the counts, and the complete replay's line.
TEST_F(PagesWindow, ClanImportTakesAManeuversPackFromAFolder) {
  const fs::path mates = home_ / "mates";
  const Json dump = {
      {"battles", pack_table({"arena_id", "ts", "bonus_type", "player_name"},
                             Json::array({{"8100001", 1762948800, 20, "Mate"}, {"8100002", 1762949800, 20, "Mate"}}))},
      {"battle_players", pack_table({"arena_id", "account_id", "name", "clan"},
                                    Json::array({{"8100001", 77, "Mate", "OWN"}, {"8100002", 77, "Mate", "OWN"}}))},
  };
  write_pack(mates / "vantrel-maneuvers-Mate-20251112-1200.zip", dump, pack_manifest("Mate", 2));
  const fs::path replay = replays_ / "20220421_0117_china-Ch44_114_SP2_45_north_america.wotreplay";
  fs::copy_file(replay, mates / replay.filename());
  const std::string left_early = "20221106_1459_ussr-R149_Object_268_4_44_north_america.wotreplay";
  fs::copy_file(replays_ / left_early, mates / left_early);

  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/clan", "clan"));
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#clan-import input[name=clan_folder]');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#clan-import [data-state=empty]').textContent.includes('packs');"),
            true);
  ASSERT_TRUE(page.run(type_into("#clan-import input[name=clan_folder]", mates.string())).ok());
  ASSERT_EQ(eval("document.querySelector('#clan-import button[type=submit]').click(); return true;"), true);
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('clan-import-summary');", 30s));
  EXPECT_EQ(eval("return document.querySelector('#clan-import-packs li').textContent;"), "Mate: 2 battles");
  EXPECT_EQ(eval("return document.getElementById('clan-import-summary').textContent;"),
            "2 new · 1 already yours or skipped · 0 failed · 1 left early");
  EXPECT_EQ(eval("return document.querySelector('#clan-import .import-errors li').textContent;"),
            replay.filename().string() + import::kNotSkirmish);
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-clan-pack-import.png"));
  expect_no_problems("clan pack import");
}

TEST_F(PagesWindow, BattleMarksAreSavedListedAndKeptAfterAReload) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route(std::string("#/battle?arena=") + kArena118, "battle"));
  ASSERT_TRUE(
      page.wait_for("const e = document.querySelector('#battle-marks [data-state=empty]');"
                    " return !!e && e.textContent.startsWith('No marks on this battle yet');",
                    20s));
  // A save the back end refuses shows its message and writes nothing.
  exec_main("CREATE TRIGGER refuse BEFORE INSERT ON feedback BEGIN SELECT RAISE(ABORT, 'marks are paused'); END;");
  ASSERT_EQ(eval("document.querySelector('#battle-marks button[name=save-mark]').click(); return true;"), true);
  EXPECT_TRUE(
      page.wait_for("const e = document.querySelector('#battle-marks .mark-form ~ [data-state=error]');"
                    " return !!e && e.textContent === 'marks are paused';",
                    20s));
  exec_main("DROP TRIGGER refuse;");

  ASSERT_EQ(eval("document.querySelector('#battle-marks input[name=mark-rating][value=good]').click();"
                 " document.querySelector('#battle-marks input[name=mark-reason][value=teamwork]').click();"
                 " return true;"),
            true);
  ASSERT_TRUE(page.run("const t = document.querySelector('#battle-marks textarea[name=mark-note]');"
                       " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')"
                       ".set.call(t, 'Held the flank together');"
                       " t.dispatchEvent(new Event('input', {bubbles: true})); return true;")
                  .ok());
  ASSERT_EQ(eval("document.querySelector('#battle-marks button[name=save-mark]').click(); return true;"), true);
  const std::string listed =
      "const r = document.querySelectorAll('#battle-marks table.marks tbody tr');"
      " return r.length === 1 && r[0].innerText.includes('Good') && r[0].innerText.includes('Teamwork')"
      " && r[0].innerText.includes('The battle') && r[0].innerText.includes('Held the flank together');";
  EXPECT_TRUE(page.wait_for(listed, 20s));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.open_route(std::string("#/battle?arena=") + kArena118, "battle"));
  EXPECT_TRUE(page.wait_for(listed, 20s)) << "the mark is kept";
  const Json marks = answer("feedback_list", Json{{"arenaId", kArena118}});
  ASSERT_EQ(marks.size(), 1u) << marks.dump();
  EXPECT_EQ(marks[0]["rating"], 1);
  EXPECT_EQ(marks[0]["reasons"], R"(["teamwork"])"_json);
  EXPECT_EQ(marks[0]["account_id"], nullptr);
  ASSERT_TRUE(page.settle("battle"));
  ASSERT_TRUE(snapshot_section("#battle-marks", "page-battle-marks.png", {.above = 70}));
  expect_no_problems("battle marks");
}

TEST_F(PagesWindow, PlannerScenarioMarksAreSavedAndListed) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/planner", "planner"));
  ASSERT_TRUE(
      page.wait_for("const e = document.querySelector('#planner-marks [data-state=empty]');"
                    " return !!e && e.textContent.startsWith('No marks on this plan yet');",
                    20s));
  ASSERT_TRUE(page.run(type_into("#planner-marks input[name=planner-scenario]", "Rush the hill")).ok());
  ASSERT_EQ(eval("document.querySelector('#planner-marks input[name=mark-rating][value=bad]').click();"
                 " document.querySelector('#planner-marks input[name=mark-reason][value=route]').click();"
                 " document.querySelector('#planner-marks button[name=save-mark]').click(); return true;"),
            true);
  EXPECT_TRUE(page.wait_for(
      "const r = document.querySelectorAll('#planner-marks table.marks tbody tr');"
      " return r.length === 1 && r[0].innerText.includes('Rush the hill') && r[0].innerText.includes('Bad')"
      " && r[0].innerText.includes('Route');",
      20s));
  const Json marks = answer("feedback_list", Json::object());
  ASSERT_EQ(marks.size(), 1u) << marks.dump();
  EXPECT_EQ(marks[0]["scenario"], "Rush the hill");
  EXPECT_EQ(marks[0]["rating"], -1);
  EXPECT_EQ(marks[0]["arena_id"], nullptr);
  ASSERT_TRUE(marks[0]["plan"].is_string());
  EXPECT_EQ(answer("feedback_list", Json{{"plan", marks[0]["plan"]}}).size(), 1u);
  ASSERT_TRUE(page.settle("planner"));
  ASSERT_TRUE(snapshot_section("#planner-marks", "page-planner-marks.png", {.above = 70}));
  expect_no_problems("planner marks");
}

TEST_F(PagesWindow, ManeuversReviewShowsTheTrainingBattlesPlayersAndItsMap) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/maneuvers", "maneuvers"));
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#maneuvers-review select[name=review-kind]');", 20s));
  ASSERT_EQ(eval("const s = document.querySelector('#maneuvers-review select[name=review-kind]');"
                 " s.value = 'skirmish'; s.dispatchEvent(new Event('change', {bubbles: true})); return true;"),
            true);
  ASSERT_TRUE(
      page.wait_for("const d = document.querySelector('#maneuvers-review [data-kind]');"
                    " return !!d && d.dataset.kind === 'skirmish'"
                    " && !!document.querySelector('#maneuvers-players table.data tbody tr');",
                    20s));
  EXPECT_TRUE(page.settle("maneuvers"));
  // The user's row, marked as such, with the recorded battle's damage.
  EXPECT_EQ(eval("const r = [...document.querySelectorAll('#maneuvers-players tbody tr')]"
                 ".find(r => r.innerText.includes('(you)'));"
                 " return !!r && r.innerText.includes('2,908');"),
            true);
  EXPECT_EQ(eval("return document.querySelectorAll('#maneuvers-players tbody tr').length;"), 15);
  // The battle's map with its early routes over the map picture.
  EXPECT_EQ(eval("return !!document.querySelector('#maneuvers-review .maneuvers-map[data-map=\"05_prohorovka\"]');"),
            true);
  EXPECT_EQ(eval("return document.querySelectorAll('#maneuvers-review tbody').length >= 3;"), true);
  EXPECT_TRUE(page.wait_for("return !document.querySelector('#page .chart[data-drawn=\"0\"]');", 20s));
  spin_for(300ms);
  EXPECT_TRUE(page.snapshot(artifacts_dir() / "page-maneuvers-review.png"));
  ASSERT_TRUE(snapshot_section("#maneuvers-review .maneuvers-map", "page-maneuvers-review-map.png"));
  expect_no_problems("maneuvers review");
}

// The minute the backup's file name carries ("%Y%m%d-%H%M", local time).
std::string backup_minute() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M", &local);
  return text;
}

// The name of the newest day's recap video, as the page names it (day-KEY-BATTLES.mp4).
std::string newest_day_video(const Json& periods) {
  if (!periods.contains("day") || periods["day"].empty()) return {};
  const Json& days = periods["day"];
  return fmt::format("day-{}-{}.mp4", days[0]["key"].get<std::string>(), days[0]["battles"].get<int>());
}

// On the imported real replays: a recap chart saved as a picture into the profile's Downloads
// (again under a numbered name, and the failure's text where Downloads cannot be written); a recap
// under a filter condition makes and shows no video.
TEST_F(PagesWindow, RecapChartsSaveToDownloadsAndAFilteredRecapMakesNoVideo) {
  const fs::path downloads = use_profile(home_ / "profile");
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/recaps", "recaps"));
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#recap-series button[name=save-chart]');", 20s));
  const std::string saved_note =
      "return document.querySelector('#recap-series .chart-save[data-state=ok] .chart-save-note')?.textContent ?? "
      "null;";
  for (const char* name : {"Vantrel Battle by battle.png", "Vantrel Battle by battle (1).png"}) {
    ASSERT_EQ(eval("document.querySelector('#recap-series button[name=save-chart]').click(); return true;"), true);
    ASSERT_TRUE(
        page.wait_for("return !!document.querySelector('#recap-series .chart-save[data-state=ok]')"
                      " && !document.querySelector('#recap-series button[name=save-chart]').disabled;",
                      20s))
        << name;
    EXPECT_EQ(eval(saved_note), "Saved to " + (downloads / name).string());
    const std::string png = fs::exists(downloads / name) ? read_file(downloads / name) : "";
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    EXPECT_GT(png.size(), 5000u) << name << ": the chart's picture is drawn";
  }
  // A profile whose Downloads is a file: the file system's text shows, nothing is written.
  const fs::path blocked = home_ / "blocked";
  fs::create_directories(blocked);
  write_file(blocked / "Downloads", "not a folder");
  use_profile(blocked);
  ASSERT_EQ(eval("document.querySelector('#recap-series button[name=save-chart]').click(); return true;"), true);
  EXPECT_TRUE(
      page.wait_for("const e = document.querySelector('#recap-series .chart-save[data-state=error]');"
                    " return !!e && e.textContent.trim().length > 0;",
                    20s));
  EXPECT_EQ(read_file(blocked / "Downloads"), "not a folder");
  expect_no_problems("chart saved to Downloads");

  // A recap under a filter condition makes and shows no video: its stored name would not say so.
  ASSERT_TRUE(page.open_route("#/recaps?bonus_types=1", "recaps"));
  EXPECT_TRUE(
      page.wait_for("const e = document.querySelector('#recap-video [data-state=empty]');"
                    " return !!e && e.textContent.startsWith('Videos are made of recaps without filter"
                    " conditions') && !document.querySelector('#recap-video button');",
                    20s))
      << eval("return document.getElementById('page').innerText.slice(0, 400);").dump();
  expect_no_problems("filtered recap");
}

// The database backed up from Settings beside itself, holding every battle; a second backup in the
// same minute is refused with the engine's text.
TEST_F(PagesWindow, SettingsBacksTheDatabaseUpBesideItself) {
  PageHarness& page = open();
  ASSERT_TRUE(page.open_route("#/settings", "settings"));
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('backup-db');", 20s));
  const std::string minute = backup_minute();
  ASSERT_EQ(eval("document.getElementById('backup-db').click(); return true;"), true);
  ASSERT_TRUE(page.wait_for("return !!document.getElementById('database-backup-path');", 60s))
      << eval("return document.getElementById('database-backup').innerText;").dump();
  const fs::path backup =
      eval("return document.getElementById('database-backup-path').textContent;").get<std::string>();
  app::AppState* state = app::lookup_app_state(*app_);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(backup.parent_path(), state->db_path.parent_path());
  const std::string file = backup.filename().string();
  ASSERT_EQ(file.size(), std::string("vantrel-backup-YYYYMMDD-HHMM.db").size()) << file;
  EXPECT_TRUE(file.starts_with("vantrel-backup-") && file.ends_with(".db")) << file;
  {
    auto copy = db::Connection::open_raw(backup.string());
    ASSERT_TRUE(copy.ok()) << copy.error().to_string();
    auto check = (*copy)->query_row("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok() && *check) << (check.ok() ? "no row" : check.error().to_string());
    EXPECT_EQ((**check).text(0), "ok");
    auto battles = (*copy)->query_row("SELECT count(*) FROM battles");
    ASSERT_TRUE(battles.ok() && *battles);
    std::lock_guard lock(state->main_db.lock);
    auto stored = state->main_db.conn->query_row("SELECT count(*) FROM battles");
    ASSERT_TRUE(stored.ok() && *stored);
    EXPECT_GT((**stored).i64(0), 0);
    EXPECT_EQ((**battles).i64(0), (**stored).i64(0));
  }
  ASSERT_TRUE(page.settle("settings"));
  ASSERT_TRUE(snapshot_section("#database-backup", "page-settings-backup.png", {.above = 70}));

  // A second backup within the same minute finds its file taken: the engine's text, the first kept.
  const auto first_size = fs::file_size(backup);
  ASSERT_EQ(eval("document.getElementById('backup-db').click(); return true;"), true);
  ASSERT_TRUE(
      page.wait_for("return !document.getElementById('backup-db').disabled"
                    " && !document.querySelector('#database-backup-result [data-state=loading]');",
                    60s));
  if (backup_minute() == minute && file.find(minute) != std::string::npos) {
    EXPECT_TRUE(
        page.wait_for("const e = document.querySelector('#database-backup-result [data-state=error]');"
                      " return !!e && e.textContent.length > 0;",
                      5s));
    EXPECT_EQ(fs::file_size(backup), first_size);
  }
  expect_no_problems("backup");
}

// A render whose file cannot be written (a folder in the way of its temporary file) says so and
// lists nothing, where this window's engine has a video encoder.
TEST_F(PagesWindow, ARecapVideoThatCannotBeKeptSaysSoAndIsNotListed) {
  PageHarness& page = open();
  const std::string video = newest_day_video(answer("recap_periods", Json{{"filter", Json::object()}}));
  ASSERT_FALSE(video.empty());
  bool encoder = false;
  ASSERT_NO_FATAL_FAILURE(open_recap_video(encoder));
  if (!encoder) GTEST_SKIP() << "this window's web engine offers no video encoder";
  auto recaps = platform::recaps_dir();
  ASSERT_TRUE(recaps.ok()) << recaps.error().to_string();
  const fs::path in_the_way = *recaps / (video.substr(0, video.size() - 4) + ".part");
  fs::create_directories(in_the_way / "inside");
  ASSERT_EQ(eval("document.querySelector('#recap-video button[name=render-video]').click(); return true;"), true);
  ASSERT_TRUE(
      page.wait_for("const e = document.querySelector('#recap-video > [data-state=error]');"
                    " return !!e && e.textContent.startsWith('The video was made but not kept: ');",
                    180s))
      << eval("return document.getElementById('recap-video').innerText;").dump() << page.web_process_ended();
  EXPECT_EQ(answer("recap_cache_list", Json::object()), Json::array());
  EXPECT_EQ(eval("return document.querySelector('#recap-video [data-state=empty]')?.textContent ?? null;"),
            "No video of this day is saved yet.");
  expect_no_problems("video not kept");
}

// Where this window's engine has a video encoder, the newest day's recap rendered, stored, listed,
// played (where the engine plays MP4) and saved into Downloads; a window without an encoder says
// so, and still lists the renders stored before.
TEST_F(PagesWindow, TheNewestDaysRecapVideoIsRenderedPlayedAndSaved) {
  const fs::path downloads = use_profile(home_ / "profile");
  PageHarness& page = open();
  const std::string video = newest_day_video(answer("recap_periods", Json{{"filter", Json::object()}}));
  ASSERT_FALSE(video.empty());
  bool encoder = false;
  ASSERT_NO_FATAL_FAILURE(open_recap_video(encoder));
  if (encoder) {
    ASSERT_EQ(eval("document.querySelector('#recap-video button[name=render-video]').click(); return true;"), true);
    const std::string listed_video = fmt::format("#recap-video li[data-name=\"{}\"]", video);
    ASSERT_TRUE(page.wait_for(
        fmt::format("return !!document.querySelector('{}, #recap-video > [data-state=error]');", listed_video), 180s))
        << eval("return document.getElementById('recap-video').innerText;").dump() << page.web_process_ended();
    ASSERT_EQ(eval(fmt::format("return !!document.querySelector('{}');", listed_video)), true)
        << eval("return document.getElementById('recap-video').innerText;").dump() << page.web_process_ended();
    const Json listed = answer("recap_cache_list", Json::object());
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["name"], video);
    app::CommandReply bytes = invoke_directly(*app_, "recap_cache_read", Json{{"name", video}});
    ASSERT_EQ(bytes.kind, app::CommandReply::Kind::Bytes) << bytes.error;
    ASSERT_GT(bytes.bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.bytes.begin() + 4, bytes.bytes.begin() + 8), "ftyp") << "an MP4 file";
    EXPECT_EQ(listed[0]["size"], bytes.bytes.size());
    // The new render plays at once, for the length of its scenes, where the engine plays MP4 at all;
    // otherwise the page says so and points to Downloads.
    if (eval("return document.createElement('video').canPlayType('video/mp4');") != "") {
      EXPECT_TRUE(page.wait_for(fmt::format("const v = document.querySelector('#recap-video video[data-name=\"{}\"]');"
                                            " return !!v && v.readyState >= 1 && v.duration > 10;",
                                            video),
                                30s))
          << eval(
                 "const v = document.querySelector('#recap-video video');"
                 " return v ? [v.readyState, v.duration, v.error && v.error.message] : null;")
                 .dump();
      ASSERT_TRUE(page.run("const v = document.querySelector('#recap-video video'); v.pause(); v.currentTime = 5;"
                           " return true;")
                      .ok());
    } else {
      EXPECT_TRUE(page.wait_for("return !!document.querySelector('#recap-video [data-state=cannot-play]');", 10s));
    }
    // Saved into Downloads under its own name.
    ASSERT_EQ(
        eval(fmt::format("document.querySelector('{} button[name=save-video]').click(); return true;", listed_video)),
        true);
    ASSERT_TRUE(
        page.wait_for(fmt::format("return !!document.querySelector('{} [data-state=saved]');", listed_video), 30s))
        << eval("return document.getElementById('recap-video').innerText;").dump() << page.web_process_ended();
    EXPECT_EQ(read_file(downloads / video), std::string(bytes.bytes.begin(), bytes.bytes.end()));
    ASSERT_TRUE(snapshot_section("#recap-video", "page-recap-video.png", {.above = 70, .paint = 800ms}));
  } else {
    EXPECT_EQ(answer("recap_cache_list", Json::object()), Json::array());
    EXPECT_TRUE(eval("return document.querySelector('#recap-video [data-state=no-encoder]').textContent;")
                    .get<std::string>()
                    .starts_with("This window's web engine offers no video encoder"));
  }
  expect_no_problems("recap video");

  // A window whose engine has no encoder says so, and still lists the renders stored before (the
  // reload leaves the recaps page, which is then drawn anew without the encoder).
  ASSERT_TRUE(page.open_route("#/overview", "overview"));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.run("delete window.VideoEncoder; return typeof VideoEncoder;").ok());
  ASSERT_TRUE(page.open_route("#/recaps", "recaps"));
  EXPECT_TRUE(
      page.wait_for("const e = document.querySelector('#recap-video [data-state=no-encoder]');"
                    " return !!e && e.textContent.startsWith(\"This window's web engine offers no video encoder\")"
                    " && !document.querySelector('#recap-video button[name=render-video]');",
                    20s));
  if (encoder) {
    EXPECT_TRUE(page.wait_for(
        fmt::format("return !!document.querySelector('#recap-video li[data-name=\"{}\"]');", video), 20s));
  }
  expect_no_problems("no encoder");
}

// The intro film's video, named after the random battles it covers, rendered where this window's
// engine has a video encoder; it keeps the day's recap video stored before it.
TEST_F(PagesWindow, TheIntroFilmsVideoIsRenderedBesideTheDaysRecap) {
  PageHarness& page = open();
  const std::string video = newest_day_video(answer("recap_periods", Json{{"filter", Json::object()}}));
  ASSERT_FALSE(video.empty());
  // The day's render, as the recaps page stores it (the cache keeps its bytes as they are).
  auto recaps = platform::recaps_dir();
  ASSERT_TRUE(recaps.ok()) << recaps.error().to_string();
  fs::create_directories(*recaps);
  write_file(*recaps / video, "a stored render of the day");
  ASSERT_TRUE(page.open_route("#/film", "film"));
  ASSERT_TRUE(
      page.wait_for("return !!document.querySelector('#film-video [data-state=no-encoder],"
                    " #film-video button[name=render-video]');",
                    30s));
  if (eval("return !!document.querySelector('#film-video button[name=render-video]');") != true) {
    GTEST_SKIP() << "this window's web engine offers no video encoder";
  }
  const std::string film = fmt::format("intro-{}-0.mp4", answer("film_data", Json::object())["battles"].get<int>());
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#film-video [data-state=empty]');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#film-video [data-state=empty]').textContent;"),
            "No video of the film is saved yet.");
  ASSERT_EQ(eval("document.querySelector('#film-video button[name=render-video]').click(); return true;"), true);
  ASSERT_TRUE(page.wait_for(fmt::format("return !!document.querySelector('#film-video li[data-name=\"{}\"],"
                                        " #film-video > [data-state=error]');",
                                        film),
                            180s))
      << eval("return document.getElementById('film-video').innerText;").dump() << page.web_process_ended();
  EXPECT_EQ(eval(fmt::format("return !!document.querySelector('#film-video li[data-name=\"{}\"]');", film)), true)
      << eval("return document.getElementById('film-video').innerText;").dump() << page.web_process_ended();
  std::set<std::string> names;
  for (const Json& v : answer("recap_cache_list", Json::object())) names.insert(v["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{video, film})) << "the film's render keeps the day's";
  ASSERT_TRUE(snapshot_section("#film-video", "page-film-video.png", {.above = 70}));
  expect_no_problems("film video");
}

TEST_F(PagesWindow, TheTanksMapsAndPlatoonsPagesShowTheirFindingsCards) {
  PageHarness& page = open();
  // The tank card of the 2024 replay's tank: its damage against the built-in expected damage.
  ASSERT_TRUE(page.open_route("#/tanks?points_tank=60977", "tanks"));
  const std::string shown =
      "const c = document.querySelector('#tank-points [data-state=ready]');"
      " return !!c && [...c.querySelectorAll('.coach-title')].some(e => e.textContent ==="
      " 'Damage is 192% of the expected for this tank');";
  ASSERT_TRUE(page.wait_for(shown, 20s)) << eval("return document.getElementById('tank-points')?.innerText ?? null;");
  EXPECT_EQ(eval("return document.querySelector('#tank-points select[name=points-tank]').value;"), "60977");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#tank-points .coach-detail')].map(e => e.textContent)[1];"),
            "You average 4,114 vs an expected 2,141.");
  // Named as the picker and the table name it, though the tanks table does not know it yet.
  EXPECT_EQ(eval("const s = document.querySelector('#tank-points select[name=points-tank]');"
                 " return s.options[s.selectedIndex].textContent + ' \u00b7 1 battle' ==="
                 " document.querySelector('#tank-points .points-subject').textContent;"),
            true);
  ASSERT_TRUE(snapshot_section("#tank-points", "page-tanks-points.png", {.block = "center"}));
  expect_no_problems("tank points");

  // The map card of the first map listed, and the platoon card, which has no platoon battles here.
  ASSERT_TRUE(page.open_route("#/maps", "maps"));
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#map-points [data-state=ready] .coach-title');", 20s));
  const Json map = eval("return document.querySelector('#map-points select[name=points-map]').value;");
  ASSERT_TRUE(map.is_string());
  const Json card = answer("page_points", {{"scope", "map"}, {"filter", Json::object()}, {"extra", {{"map", map}}}});
  ASSERT_FALSE(card["points"].empty()) << card.dump();
  EXPECT_EQ(eval("return document.querySelector('#map-points .coach-title').textContent;"), card["points"][0]["title"]);
  ASSERT_TRUE(snapshot_section("#map-points", "page-maps-points.png", {.block = "center"}));
  ASSERT_TRUE(page.open_route("#/platoons", "platoons"));
  ASSERT_TRUE(page.wait_for("return !!document.querySelector('#platoon-points [data-state=empty]');", 20s));
  EXPECT_EQ(eval("return document.querySelector('#platoon-points [data-state=empty]').textContent;"),
            "No platoon battles for this filter.");
  expect_no_problems("map and platoon points");
}

}  // namespace
}  // namespace vantrel::testing
