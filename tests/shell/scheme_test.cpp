// The scheme's routing and body rules, the packed interface table and the opener's refusals,
// without a window.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <sstream>

#include "app/shell/assets.h"
#include "app/shell/context.h"
#include "app/shell/mime.h"
#include "app/shell/opener.h"
#include "app/shell/scheme.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

using shell::Route;

// Each row is routed on its own, and the rows show the order of the rules: the query and fragment
// are dropped, an empty path or "/" becomes "/index.html", and percent escapes are decoded once
// the scheme and host match exactly. A broken escape such as "%zz" or a cut-off "%4" makes the
// whole request NotFound instead of passing through undecoded. The "%2e%2e" row pins that dots are
// decoded but not collapsed, so the target stays a plain page path to look up.
TEST(ShellScheme, RoutesPagePathsAndCalls) {
  struct Case {
    const char* uri;
    Route::Kind kind;
    const char* target;
  };
  const Case cases[] = {
      {"vantrel://localhost/index.html", Route::Kind::Asset, "/index.html"},
      {"vantrel://localhost/", Route::Kind::Asset, "/index.html"},
      {"vantrel://localhost", Route::Kind::Asset, "/index.html"},
      {"vantrel://localhost/main.js?v=2#top", Route::Kind::Asset, "/main.js"},
      {"vantrel://localhost/a%20b.css", Route::Kind::Asset, "/a b.css"},
      {"vantrel://localhost/%2e%2e/etc/passwd", Route::Kind::Asset, "/../etc/passwd"},
      {"vantrel://localhost/ipc/get_settings", Route::Kind::Ipc, "get_settings"},
      {"vantrel://localhost/ipc/plugin%3Adialog%7Copen", Route::Kind::Ipc, "plugin:dialog|open"},
      {"vantrel://localhost/ipc/", Route::Kind::NotFound, ""},
      {"vantrel://localhost/ipc/bad%zz", Route::Kind::NotFound, ""},
      {"vantrel://localhost/bad%4", Route::Kind::NotFound, ""},
      {"vantrel://localhostevil/index.html", Route::Kind::NotFound, ""},
      {"vantrel://ipc/get_settings", Route::Kind::NotFound, ""},
      {"vantrel://other/index.html", Route::Kind::NotFound, ""},
      {"http://localhost/index.html", Route::Kind::NotFound, ""},
  };
  for (const Case& c : cases) {
    Route r = shell::route_request(c.uri);
    EXPECT_EQ(r.kind, c.kind) << c.uri;
    // The empty target in the NotFound rows is only a filler, so a refused route's target is left
    // unchecked.
    if (c.kind != Route::Kind::NotFound) {
      EXPECT_EQ(r.target, c.target) << c.uri;
    }
  }
}

TEST(ShellScheme, ReadsJsonOrRawBodiesAndWritesReplies) {
  // These bytes are not valid JSON, so getting them back unchanged shows that the octet-stream
  // type alone keeps the body from being parsed.
  auto raw = shell::read_call_body("application/octet-stream", {0, 0xff, '{'});
  ASSERT_TRUE(raw.ok());
  ASSERT_TRUE(std::holds_alternative<shell::Bytes>(*raw));
  EXPECT_EQ(std::get<shell::Bytes>(*raw), (shell::Bytes{0, 0xff, '{'}));

  // The "; charset=utf-8" parameter must not stop the body from being read as JSON.
  auto json = shell::read_call_body("application/json; charset=utf-8", {'[', '1', ']'});
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(std::get<Json>(*json), Json::array({1}));
  // An empty body counts as a call without arguments and reads as {}, even under a type that is
  // not JSON.
  auto empty = shell::read_call_body("text/plain", {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(std::get<Json>(*empty), Json::object());
  EXPECT_FALSE(shell::read_call_body("application/json", {'{', 'x'}).ok());
  // A key repeated in the arguments is the command's argument error.
  const std::string repeated = R"({"filter":{"map":"a","map":"b"}})";
  // The third argument is the command name, which is used in the error text. The top-level key
  // holding the repeat is reported as the argument (`filter`) and the repeated key inside it as
  // the field (`map`).
  auto twice = shell::read_call_body("application/json", shell::Bytes(repeated.begin(), repeated.end()), "overview");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "invalid args `filter` for command `overview`: duplicate field `map`");

  auto ok = shell::http_reply(shell::ShellReply::json(R"({"a":1})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":1})");
  auto bytes = shell::http_reply(shell::ShellReply::raw({1, 0, 2}));
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  // The explicit length of 3 is needed because a string built from the bare literal would end at
  // the zero byte and hold only "\x01".
  EXPECT_EQ(bytes.body, std::string("\x01\x00\x02", 3));
  // The error text reaches the page as a JSON string, quotes and all.
  auto err = shell::http_reply(shell::ShellReply::error("Command \"x\" not found\n"));
  EXPECT_EQ(err.status, 400);
  // Parsing the body back compares the message itself, so the test does not depend on how the
  // quotes and newline are escaped.
  EXPECT_EQ(*parse_json(err.body), Json("Command \"x\" not found\n"));
}

TEST(ShellScheme, CommandsAreForTheProgramsOwnPageAndKeepTheJsonLimits) {
  for (const char* own : {"vantrel://localhost/", "vantrel://localhost/index.html?x=1", "vantrel://localhost"}) {
    EXPECT_TRUE(shell::is_own_page(own)) << own;
  }
  // The first entry begins with the program's own scheme and host text, so a bare prefix
  // comparison would wrongly accept it. The third has the right host under another scheme.
  for (const char* other : {"vantrel://localhostevil/", "vantrel://other/index.html", "https://localhost/",
                            "about:blank", "file:///etc/passwd", "data:text/html,hi", ""}) {
    EXPECT_FALSE(shell::is_own_page(other)) << other;
  }
  // The brackets balance, so depth is the only thing wrong with this input: 100000 levels against
  // a limit of 512. It has to come back as an error value, not exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto too_deep = shell::read_call_body("application/json", shell::Bytes(deep.begin(), deep.end()));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().message().find("nested more than 512 levels deep"), std::string::npos);
  // This is one well-formed JSON string of 50 MiB plus two quotes, so only the 16 MiB size limit
  // can reject it. The braced std::size_t makes the shift happen in that type.
  const std::string huge = "\"" + std::string(std::size_t{50} << 20, 'a') + "\"";
  auto too_big = shell::read_call_body("application/json", shell::Bytes(huge.begin(), huge.end()));
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.error().message().find("larger than 16 MiB"), std::string::npos);
}

TEST(ShellAssets, PackedTableHoldsTheInterfaceFilesExactly) {
  const auto& table = shell::embedded_assets();
  // The bundle step lists every file it wrote, one "PAGE-PATH=FILE" a line.
  std::filesystem::path dist = std::filesystem::path(VANTREL_BINARY_DIR) / "app" / "shell" / "ui-dist";
  std::istringstream manifest(read_file(dist / "manifest.txt"));
  std::size_t listed = 0;
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty()) continue;
    // The split is at the first '=', so a page path cannot contain one, while the file path after
    // it may.
    auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    std::string page_path = line.substr(0, eq);
    const shell::AssetEntry* entry = table.find(page_path);
    ASSERT_NE(entry, nullptr) << page_path;
    EXPECT_EQ(entry->mime, shell::mime_for_path(page_path));
    auto bytes = shell::AssetTable::decode(*entry);
    ASSERT_TRUE(bytes.ok()) << page_path;
    // The decoded bytes must equal the file on disk, so the bundle output has to be present and
    // unchanged since the table was packed.
    EXPECT_EQ(*bytes, read_file(line.substr(eq + 1))) << page_path;
    // Fonts come compressed already.
    bool font = page_path.ends_with(".woff2") || page_path.ends_with(".woff");
    if (!font) {
      EXPECT_LT(entry->size, entry->raw_size) << page_path << " is not compressed";
    }
    ++listed;
  }
  // Every listed path was found above, so with distinct manifest lines an equal count means the
  // table holds nothing extra. A line listed twice would raise the count and fail here.
  EXPECT_EQ(table.entries().size(), listed);
  // The page, the command wrapper and the entry bundle, with the sources' page and wrapper as they stand.
  std::filesystem::path ui = std::filesystem::path(VANTREL_SOURCE_DIR) / "ui";
  for (const char* name : {"index.html", "api.js"}) {
    const shell::AssetEntry* entry = table.find(std::string("/") + name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(*shell::AssetTable::decode(*entry), read_file(ui / name)) << name;
  }
  ASSERT_NE(table.find("/main.js"), nullptr);
  ASSERT_NE(table.find("/main.css"), nullptr);
  ASSERT_NE(table.find("/version.js"), nullptr);
  // The quotes are part of the search, so a longer version such as "10.53.0" would not match. This
  // literal has to change along with the program's version.
  EXPECT_NE(shell::AssetTable::decode(*table.find("/version.js"))->find("\"0.53.0\""), std::string::npos);
  // Lookups that must miss: the version template and the manifest are not packed, and a page path
  // needs its leading slash and exact case.
  EXPECT_EQ(table.find("/version.js.in"), nullptr);
  EXPECT_EQ(table.find("/manifest.txt"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr);
  EXPECT_EQ(table.find("/INDEX.HTML"), nullptr);
}

TEST(ShellAssets, DamagedOrMisSizedEntriesAreErrors) {
  std::string text(5000, 'v');
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  // The size goes in as the buffer's capacity and comes back as the compressed length. The entry
  // below must use that length, not packed.size().
  std::size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, packed.data()));
  // The entry points into `packed` without owning it, and the altered copies below share the same
  // bytes, so `packed` must outlive them all.
  shell::AssetEntry good{"/a.txt", "text/plain", packed.data(), size, text.size()};
  EXPECT_EQ(*shell::AssetTable::decode(good), text);
  // The stream is intact and unpacks to 5000 bytes, so recorded sizes of 4999, 5001 and 0 must
  // each fail on the mismatch alone.
  for (std::size_t recorded : {text.size() - 1, text.size() + 1, std::size_t{0}}) {
    shell::AssetEntry wrong = good;
    wrong.raw_size = recorded;
    EXPECT_FALSE(shell::AssetTable::decode(wrong).ok()) << recorded;
  }
  shell::AssetEntry cut = good;
  // Here the recorded raw size is right but the stream stops halfway, so the decoder has to report
  // unfinished input.
  cut.size = size / 2;
  EXPECT_FALSE(shell::AssetTable::decode(cut).ok());
}

TEST(ShellOpener, OpensOnlyWebAddressesAndExistingFolders) {
  // The scheme is matched without regard to case, as the last address shows.
  for (const char* url : {"https://worldoftanks.eu/", "http://example.com/a?b=c", "HTTPS://tomato.gg/stats"}) {
    EXPECT_TRUE(shell::opener_url_target(url).ok()) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "https://",
                          "http:///path", "example.com", "", "https://a.com/ b", "https://a.com/\nb",
                          "vantrel://localhost/index.html", "smb://server/share"}) {
    EXPECT_FALSE(shell::opener_url_target(url).ok()) << url;
  }
  TempDir dir;
  write_file(dir / "file.txt", "x");
  auto folder = shell::opener_folder_target(dir.str());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->rfind("file:///", 0), 0u);
  // A regular file, a missing path, a relative path and an empty one are all refused; only an
  // existing folder given by its full path gets through.
  for (std::string path : {(dir / "file.txt").string(), (dir / "missing").string(), std::string("relative/dir"),
                           std::string()}) {
    EXPECT_FALSE(shell::opener_folder_target(path).ok()) << path;
  }
}

TEST(ShellContext, WindowAndPermissions) {
  auto ctx = shell::build_context({"Vantrel", "0.53.0", "app.vantrel.desktop"}, shell::embedded_assets());
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "Vantrel");
  EXPECT_EQ(ctx.window.width, 1440);
  EXPECT_EQ(ctx.window.height, 900);
  EXPECT_EQ(ctx.window.min_width, 1100);
  EXPECT_EQ(ctx.window.min_height, 700);
  EXPECT_TRUE(ctx.permissions.allows_plugin("dialog", "open"));
  EXPECT_TRUE(ctx.permissions.allows_plugin("opener", "open_url"));
  EXPECT_TRUE(ctx.permissions.allows_plugin("event", "unlisten"));
  // Command names must match whole: "ope" is a shortened "open", and "open_url2" extends an
  // allowed name, so prefix matching in either direction would fail here.
  EXPECT_FALSE(ctx.permissions.allows_plugin("dialog", "ope"));
  EXPECT_FALSE(ctx.permissions.allows_plugin("opener", "open_url2"));
  EXPECT_FALSE(ctx.permissions.allows_plugin("shell", "execute"));
  EXPECT_TRUE(ctx.permissions.has_plugin("dialog"));
  EXPECT_FALSE(ctx.permissions.has_plugin("dialo"));
  // The icon is raw pixels at four bytes each, so a 32 by 32 icon would need exactly 4096 bytes.
  EXPECT_EQ(ctx.icon.rgba.size(), static_cast<std::size_t>(ctx.icon.width * ctx.icon.height * 4));
}

}  // namespace
}  // namespace vantrel::testing
