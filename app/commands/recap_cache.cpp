// The cache of rendered videos: `recap_cache_list` (the saved videos with their sizes),
// `recap_cache_read` {name} (one video's bytes as a raw reply) and `recap_cache_save` (the video
// as the raw body, its percent-encoded name in header "x-name"). They touch no database and no
// shared state; the file work runs in the command's own task.
#include "app/commands/commands.h"
#include "core/recap/video_cache.h"

namespace vantrel::app {

void register_recap_cache_commands(CommandTable& table) {
  table.set("recap_cache_list", [](Call&) -> CommandResult {
    VT_TRY(Json videos, recap::recap_cache_list());
    return CommandValue(std::move(videos));
  });
  table.set("recap_cache_read", [](Call& call) -> CommandResult {
    VT_TRY(std::string name, call.args().text("name"));
    VT_TRY(Bytes bytes, recap::recap_cache_read(name));
    return CommandValue(std::move(bytes));
  });
  table.set("recap_cache_save", [](Call& call) -> CommandResult {
    // The dispatcher answers a JSON body with "expected raw bytes" before this runs.
    const Bytes* body = call.invocation().raw_body();
    if (!body) return Error("expected raw bytes");
    const std::string name = recap::recap_name_from_header(call.invocation().header("x-name"));
    VT_TRY_STATUS(recap::recap_cache_save(name, *body));
    return CommandValue(Json());
  });
}

}  // namespace vantrel::app
