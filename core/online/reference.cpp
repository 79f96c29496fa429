#include "core/online/reference.h"

#include <string>
#include <vector>

#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/db/wn8.h"
#include "core/online/hosts.h"
#include "core/online/tankopedia.h"
#include "core/util/utf8.h"

namespace vantrel::online {
namespace {

// The expected values of the published document, or the sentence's cause.
Result<db::Wn8Map> download_wn8_expected(HttpClient& client) {
  HttpRequest request;
  request.url = wn8_exp_address();
  // The status is not looked at: whatever body arrives is read.
  VT_TRY(HttpResponse response, client.get(request));
  const std::string text = utf8_lossy(response.body);
  if (json_nests_too_deep(text, kMaxJsonDepth)) return make_error("answer from {} is not JSON", response.host);
  VT_TRY(db::Wn8Map map, db::parse_wn8_expected(text));
  // Replacing the table with nothing would lose every tank's values.
  if (map.empty()) return Error("the document holds no tanks");
  return map;
}

}  // namespace

Result<Json> refresh_reference(HttpClient& client, std::mutex& db_lock, db::Connection& conn, std::string_view app_id,
                               std::int64_t now_unix) {
  Json messages = Json::array();
  // The parts that were refreshed and the lines of the ones that failed (a skipped part is neither).
  int refreshed = 0;
  std::vector<std::string> failures;

  if (auto map = download_wn8_expected(client); !map.ok()) {
    failures.push_back("WN8 values: " + map.error().message());
    messages.push_back(failures.back());
  } else {
    {
      std::lock_guard lock(db_lock);
      if (auto st = db::store_wn8_expected(conn, *map); !st.ok()) return Error(st.error().message());
    }
    ++refreshed;
    messages.push_back(fmt::format("WN8 expected values updated ({} tanks)", map->size()));
  }

  if (trim_unicode_space(app_id).empty()) {
    messages.push_back("Tankopedia skipped: add your Wargaming application ID");
  } else if (auto tanks = fetch_tankopedia(client, app_id); !tanks.ok()) {
    failures.push_back("Tankopedia: " + tanks.error().message());
    messages.push_back(failures.back());
  } else {
    {
      std::lock_guard lock(db_lock);
      if (auto st = db::store_tanks(conn, *tanks); !st.ok()) return Error(st.error().message());
    }
    ++refreshed;
    messages.push_back(fmt::format("Tankopedia updated ({} vehicles)", tanks->size()));
  }

  // The time of the last refresh is that of the last one that refreshed something; the outcome
  // of this one is kept beside it, a failure marked as one.
  const char* outcome = failures.empty() ? (refreshed > 0 ? "ok" : "skipped") : (refreshed > 0 ? "partial" : "failed");
  std::string note;
  for (const auto& line : failures) note += (note.empty() ? "" : "; ") + line;
  {
    std::lock_guard lock(db_lock);
    if (refreshed > 0) {
      if (auto st = db::set_setting(conn, "reference_updated", std::to_string(now_unix)); !st.ok()) {
        return Error(st.error().message());
      }
    }
    const Json last = {{"at", now_unix}, {"message", note}, {"outcome", outcome}};
    if (auto st = db::set_setting(conn, "reference_outcome", last.dump()); !st.ok()) return Error(st.error().message());
  }
  return Json{{"messages", std::move(messages)}};
}

}  // namespace vantrel::online
