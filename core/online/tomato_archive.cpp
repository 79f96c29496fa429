/*
 * Answers planned requests from the database or the network. fetch_tomato_item asks stored_row
 * first, otherwise loops over send until an answer is final or the tries run out, and hands the
 * outcome to store_row for later runs. Its error exits leave before that write and so change no
 * row. ArchiveAnswer::value parses the kept text only on demand, and has_replay is a separate test
 * that touches neither database nor network.
 */
#include "core/online/tomato_archive.h"

#include <fmt/format.h>

#include <cmath>

#include "core/online/hosts.h"
#include "core/online/tomato_readers.h"
#include "core/online/tomato_request.h"
#include "core/util/text.h"

namespace vantrel::online {
namespace {

std::optional<ArchiveAnswer> stored_row(const ArchiveFetcher& f, const std::string& key) {
  std::lock_guard lock(f.db_lock);
  auto row = f.conn.query_row("SELECT status, value FROM tomato_archive WHERE key=?1", {key});
  if (!row.ok() || !*row) return std::nullopt;
  ArchiveAnswer out;
  const std::int64_t status = (**row).i64(0);
  // A number outside 16 bits becomes 0, which fetch_tomato_item does not take as final, so such a
  // row is requested again.
  out.status = status >= 0 && status <= 0xffff ? static_cast<std::uint16_t>(status) : 0;
  out.text = (**row).opt_text(1);
  return out;
}

void store_row(const ArchiveFetcher& f, const ArchiveRequest& request, const ArchiveAnswer& answer) {
  const std::string path = archive_path_text(request);
  std::lock_guard lock(f.db_lock);
  // A failed write is not the request's outcome: the answer is still used in this run.
  (void)f.conn.execute_cached("INSERT OR REPLACE INTO tomato_archive(key,path,status,ts,value) VALUES(?1,?2,?3,?4,?5)",
                              {request.key, path, static_cast<std::int64_t>(answer.status), f.unix_now(), answer.text});
}

// One GET; a key that cannot be a header value fails here like a transport failure.
Result<HttpResponse> send(const ArchiveFetcher& f, const ArchiveRequest& request) {
  VT_TRY(std::string header, tomato_key_header(f.api_key));
  HttpRequest wire;
  wire.url = tomato_api_root() + "/" + request.path;
  if (!request.query.empty()) wire.url += "?" + form_encode_query(request.query);
  wire.headers = {{"x-api-key", std::move(header)}};
  wire.follow_redirects = false;  // a redirect would resend the key
  wire.request_timeout = f.timeout;
  return f.client.get(wire);
}

}  // namespace

std::optional<Json> ArchiveAnswer::value() const {
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text, "archive answer");
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<Json> ArchiveAnswer::value(std::size_t max_items) const {
  if (!text) return std::nullopt;
  auto parsed = parse_log_page(*text, max_items);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::string archive_key_rejected_message() {
  return fmt::format("{} rejected the API key (401). Check it in Settings.", kTomatoName);
}

std::string archive_path_text(const ArchiveRequest& request) {
  std::string out = request.path + "?";
  for (std::size_t i = 0; i < request.query.size(); ++i) {
    if (i) out += '&';
    out += request.query[i].first;
    out += '=';
    out += request.query[i].second;
  }
  return out;
}

Result<ArchiveAnswer> fetch_tomato_item(const ArchiveFetcher& f, const ArchiveRequest& request) {
  // Any status but 0 and 429 is final, so a stored 404 or 500 is reused too and not sent again
  // while its row stands.
  if (auto stored = stored_row(f, request.key); stored && stored->status != 0 && stored->status != 429) {
    return std::move(*stored);
  }
  ArchiveAnswer answer;
  // One counter serves both kinds of failure: after two transport failures and three answers of
  // 429 it stands at 5 and the loop gives up. Four answers of 429 and then a transport failure
  // give up as well, since 5 is past the limit of 3.
  int attempts = 0;
  for (;;) {
    if (f.job.stop.load()) return Error(std::string(kArchiveStopped));
    // The pause precedes each send, retries included, so after a 429 it comes on top of the long
    // wait: 65 + 1.6 = 66.6 s.
    if (!f.sleep(kArchivePace)) return Error(std::string(kArchiveStopped));
    Result<HttpResponse> sent = send(f, request);
    ++attempts;
    if (!sent.ok()) {
      if (attempts >= kArchiveTransportTries) {
        // Status 0 is still written, and the next run tries this key afresh.
        answer = ArchiveAnswer{0, std::nullopt};
        break;
      }
      if (!f.sleep(kArchiveTransportWait)) return Error(std::string(kArchiveStopped));
      continue;
    }
    const long status = sent->status;
    if (status == 429) {
      if (attempts >= kArchiveRateLimitTries) {
        answer = ArchiveAnswer{429, std::nullopt};
        break;
      }
      if (!f.sleep(kArchiveRateLimitWait)) return Error(std::string(kArchiveStopped));
      continue;
    }
    // Leaving here skips the write, so a rejected key does not become the stored final answer of
    // this request.
    if (status == 401) return Error(archive_key_rejected_message());
    answer.status = status > 0 && status <= 0xffff ? static_cast<std::uint16_t>(status) : 0;
    if (status >= 200 && status <= 299) {
      // A log page keeps only the items asked for: a page of millions is never built whole.
      auto parsed = request.max_items > 0 ? parse_log_page(sent->body, request.max_items)
                                          : parse_json(sent->body, "archive answer");
      // A 2xx body that does not parse leaves the text unset but keeps its status, so the row
      // counts as final.
      if (parsed.ok()) answer.text = to_compact(*parsed);
    }
    break;
  }
  store_row(f, request, answer);
  return answer;
}

ReplayMarker has_replay(const Json& battle) {
  if (!battle.is_object()) return ReplayMarker::None;
  // nlohmann's objects iterate in ascending byte order of their keys.
  for (auto it = battle.begin(); it != battle.end(); ++it) {
    const std::string lower = to_lower_ascii(it.key());
    if (lower.find("replay") == std::string::npos || lower.find("url") != std::string::npos) continue;
    const Json& v = it.value();
    if (v.is_boolean()) return v.get<bool>() ? ReplayMarker::Yes : ReplayMarker::No;
    if (v.is_number()) {
      // 0.4 rounds to 0 and gives No, 0.5 rounds to 1 and gives Yes.
      const double d = v.get<double>();
      return std::isfinite(d) && std::round(d) > 0 ? ReplayMarker::Yes : ReplayMarker::No;
    }
    if (v.is_string()) return v.get_ref<const std::string&>().empty() ? ReplayMarker::No : ReplayMarker::Yes;
    // Null, arrays and objects under the deciding key mean No; later keys are not tried.
    return ReplayMarker::No;
  }
  return ReplayMarker::None;
}

}  // namespace vantrel::online
