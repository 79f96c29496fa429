// The program's one HTTP client: GET requests on libcurl with the system's CA store and the
// proxies of the environment, time limits, a bounded answer size, redirects only where safe,
// cancellation, and a connection pool shared by every request. Error texts name libcurl's
// message and the host only, never the query or the headers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::online {

inline constexpr const char* kUserAgent = "Quillstat/0.1 (personal desktop app)";

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The URL standard's application/x-www-form-urlencoded serializer: ASCII letters, digits and
// "*-._" stay, a blank becomes "+", every other byte is percent-encoded (upper-case hex).
std::string form_encode(std::string_view text);
// Pairs as key=value joined by "&", both form-encoded; empty for no pairs.
std::string form_encode_query(const QueryPairs& pairs);
// The host of an address (without port or user), or empty when it does not parse.
std::string address_host(std::string_view url);

// Lets another thread stop a request in flight: the transfer is aborted at once and the call
// fails with a cancelled error. One token may serve several requests, one after another.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class HttpClient;
  void attach(void* multi);
  void detach();
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;
  void* multi_ = nullptr;
};

struct HttpClientOptions {
  std::string user_agent = kUserAgent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{60'000};
  std::size_t max_body = std::size_t{64} << 20;  // larger answers fail as transport errors
  std::string ca_file;                           // empty: the system's CA store
};

struct HttpRequest {
  HttpRequest() = default;
  HttpRequest(std::string address, QueryPairs extra_headers = {})  // NOLINT: built from an address
      : url(std::move(address)), headers(std::move(extra_headers)) {}

  std::string url;
  QueryPairs headers;
  // Off for requests that carry a credential (a redirect would resend it elsewhere); when on,
  // at most 3 redirects and only to http or https.
  bool follow_redirects = true;
  CancelToken* cancel = nullptr;
  // Tighter bounds than the client's for this request alone (0: the client's own).
  std::size_t max_body = 0;
  std::chrono::milliseconds request_timeout{0};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string host;  // of the address asked, for error texts
};

class HttpClient {
 public:
  // Builds the client; fails when the HTTP library cannot be initialised.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});
  static Result<std::shared_ptr<HttpClient>> create(std::string user_agent) {
    HttpClientOptions o;
    o.user_agent = std::move(user_agent);
    return create(std::move(o));
  }
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& user_agent() const { return options_.user_agent; }
  const HttpClientOptions& options() const { return options_; }
  // The libcurl share handle (connections, DNS and TLS sessions) that requests attach to.
  void* share_handle() const { return share_; }

  // Ends every request in flight at once with the cancelled error, and fails every later one
  // before it is sent: the program is closing and waits for the threads that make requests.
  void close();

  // One GET; blocks the calling thread until the whole answer is read. Any HTTP status is an
  // answer; an address that cannot be used, no connection, TLS failure, a dropped connection,
  // a time-out, an answer over the size bound and cancellation are errors.
  Result<HttpResponse> get(const HttpRequest& request) const;

 private:
  HttpClient(HttpClientOptions options, void* share) : options_(std::move(options)), share_(share) {}
  HttpClientOptions options_;
  void* share_;
  // The multi handles of the requests in flight, for close() to wake.
  mutable std::mutex active_lock_;
  mutable std::unordered_set<void*> active_;
  std::atomic<bool> closed_{false};
};

using HttpClientHandle = std::shared_ptr<HttpClient>;

// The body of an answer as JSON (nested at most kMaxJsonDepth levels, as in util/json), else
// the decoding error naming the host.
Result<Json> decode_json_body(const HttpResponse& response);

}  // namespace vantrel::online
