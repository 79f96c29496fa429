/*
 * Checks what the page asks to open, then has GIO start the default handler without blocking.
 * run_opener picks the check for the command; a refusal is answered before it returns, while an
 * accepted target travels in a heap-allocated Launch to the launched callback, which answers from
 * the main loop.
 */
#include "app/shell/opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "core/util/text.h"

namespace vantrel::shell {

Result<std::string> opener_url_target(std::string_view url) {
  std::string text(url);
  for (unsigned char c : text) {
    // Refuses spaces and control characters, NUL included, which would cut text.c_str() short. The
    // loop variable is unsigned so that UTF-8 bytes of 0x80 and above do not count as negative and
    // fail the test.
    if (c <= 0x20 || c == 0x7f) return make_error("not a web address: {}", text);
  }
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_clear_error(&error);
    return make_error("not a web address: {}", text);
  }
  std::string scheme = to_lower_ascii(g_uri_get_scheme(uri));
  const char* host = g_uri_get_host(uri);
  // "mailto:" fails on the scheme and an address without a host fails on the host. An accepted
  // address is returned as it was given, not rebuilt from its parts.
  bool web = (scheme == "http" || scheme == "https") && host && *host;
  std::string out = web ? text : std::string();
  g_uri_unref(uri);
  if (!web) return make_error("only http and https addresses can be opened: {}", text);
  return out;
}

Result<std::string> opener_folder_target(std::string_view path) {
  std::filesystem::path p(path);
  if (path.empty() || !p.is_absolute()) return make_error("not a folder: {}", std::string(path));
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as not a folder instead of
  // throwing.
  if (!std::filesystem::is_directory(p, ec)) return make_error("not a folder: {}", std::string(path));
  GError* error = nullptr;
  char* uri = g_filename_to_uri(p.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return make_error("not a folder: {}", std::string(path));
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

namespace {

struct Launch {
  std::string uri;
  std::function<void(ShellReply)> done;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back the ownership released in run_opener, so both ways out free the Launch.
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    launch->done(ShellReply::json("null"));
    return;
  }
  std::string message = error ? error->message : "unknown failure";
  g_clear_error(&error);
  launch->done(ShellReply::error("cannot open " + launch->uri + ": " + message));
}

}  // namespace

void run_opener(std::string_view command, const Json& args, std::function<void(ShellReply)> done) {
  // Starts as the refusal for an unknown command; a known one overwrites it.
  Result<std::string> target = make_error("unknown opener command {}", std::string(command));
  if (command == "open_url") {
    auto url = args.is_object() ? json_str_at(args, {"url"}) : std::nullopt;
    target = url ? opener_url_target(*url) : Result<std::string>(Error("missing url"));
  } else if (command == "open_path") {
    auto path = args.is_object() ? json_str_at(args, {"path"}) : std::nullopt;
    target = path ? opener_folder_target(*path) : Result<std::string>(Error("missing path"));
  }
  if (!target.ok()) {
    done(ShellReply::error(target.error().message()));
    return;
  }
  // Must stay alive until GIO calls back, so it is freed in launched and not here.
  auto* launch = new Launch{*target, std::move(done)};
  g_app_info_launch_default_for_uri_async(launch->uri.c_str(), nullptr, nullptr, launched, launch);
}

}  // namespace vantrel::shell
