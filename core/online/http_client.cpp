/*
 * Runs blocking HTTP GETs over libcurl and turns form pairs and JSON answers to and from text.
 * Each get builds its own easy and multi handle, feeds the body through write_body into a bounded
 * Sink, and waits in a poll loop until the transfer ends or is called off. Calls on one client
 * share its connection, DNS and TLS session caches through a locked share handle.
 * CancelToken::cancel and HttpClient::close work from other threads: they set a flag, then wake
 * the poll, so the handle must be registered before the loop and unregistered before it is freed.
 */
#include "core/online/http_client.h"

#include <curl/curl.h>

#include <algorithm>

#include "core/util/text.h"

namespace vantrel::online {
namespace {

// The share handle is used from several threads; libcurl asks for one lock per data kind.
std::mutex g_share_locks[CURL_LOCK_DATA_LAST];

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) { g_share_locks[data].lock(); }
void unlock_share(CURL*, curl_lock_data data, void*) { g_share_locks[data].unlock(); }

// The body collected so far and its limit. body never grows past max, which keeps the subtraction
// in write_body from wrapping.
struct Sink {
  std::string body;
  std::size_t max = 0;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Compares with the room left, not with a sum that could overflow: with max 100 and 90 bytes
  // held, a chunk of 10 is kept and one of 11 ends the transfer.
  if (n > sink->max - sink->body.size()) {
    sink->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink->body.append(data, n);
  return n;
}

// Whole mebibytes are shortened, other sizes stay exact: 2097152 gives "2 MiB", 199999 gives
// "199999 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// Frees a transfer on every way out of get. The easy handle leaves the multi handle before either
// is cleaned up, and the header list goes last because libcurl keeps a pointer to it, not a copy.
struct EasyHandles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  ~EasyHandles() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

}  // namespace

std::string form_encode(std::string_view text) {
  // curl's percent-encoder keeps the unreserved characters (letters, digits and "-._~"); the
  // form serializer differs from it only in keeping "*", writing a blank as "+" and encoding "~".
  std::string out;
  // curl takes an int length: a longer text goes in parts.
  constexpr std::size_t kPart = std::size_t{1} << 30;
  // Empty text never enters the loop, which matters because curl takes a length of 0 to mean "use
  // strlen", and a string_view need not end in a null. Escaping works byte by byte, so a cut
  // between parts changes nothing.
  for (std::size_t at = 0; at < text.size(); at += kPart) {
    const std::size_t part = std::min(text.size() - at, kPart);
    char* escaped = curl_easy_escape(nullptr, text.data() + at, static_cast<int>(part));
    std::string_view encoded(escaped ? escaped : "");
    out.reserve(out.size() + encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      // "a b*~" arrives as "a%20b%2A~" and leaves as "a+b*%7E". A literal "%20" in the input
      // arrives as "%2520", so it cannot be mistaken for a blank.
      if (encoded.compare(i, 3, "%20") == 0) {
        out += '+';
        i += 2;
      } else if (encoded.compare(i, 3, "%2A") == 0) {
        out += '*';
        i += 2;
      } else if (encoded[i] == '~') {
        out += "%7E";
      } else {
        out += encoded[i];
      }
    }
    curl_free(escaped);
  }
  return out;
}

// Keeps the order of the pairs and writes empty values too: (a, 1), (b, "") gives "a=1&b=".
std::string form_encode_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

// Gives an empty string when curl cannot parse the address, including one without a scheme. A user
// name, password or port is not part of the result.
std::string address_host(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string host;
  const std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  return host;
}

// The wake-up happens under the lock that detach also takes, so the multi handle cannot be freed
// in between. The flag is set first, so the woken loop sees it.
void CancelToken::cancel() {
  std::lock_guard lock(lock_);
  cancelled_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Holds one handle at a time: a second attach replaces the first, whose transfer would then no
// longer be woken.
void CancelToken::attach(void* multi) {
  std::lock_guard lock(lock_);
  multi_ = multi;
}

void CancelToken::detach() {
  std::lock_guard lock(lock_);
  multi_ = nullptr;
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  // The static runs libcurl's global set-up once per process, even with several threads in create;
  // a failure is remembered and returned to later calls as well.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return make_error("cannot initialise libcurl: {}", curl_easy_strerror(global));
  CURLSH* share = curl_share_init();
  if (!share) return make_error("cannot create the shared connection pool");
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), share));
}

// No get may still be running here, since its easy handle uses the share.
HttpClient::~HttpClient() { curl_share_cleanup(static_cast<CURLSH*>(share_)); }

// Ends running transfers and refuses later ones. A get that registers after this loop is not
// woken, but finds closed_ set before its first step.
void HttpClient::close() {
  std::lock_guard lock(active_lock_);
  closed_ = true;
  for (void* multi : active_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

Result<HttpResponse> HttpClient::get(const HttpRequest& request) const {
  // The address is checked before anything is sent; the error names neither it nor its query.
  const std::string host = address_host(request.url);
  const bool web = starts_with(to_lower_ascii(request.url.substr(0, 8)), "https://") ||
                   starts_with(to_lower_ascii(request.url.substr(0, 7)), "http://");
  if (host.empty() || !web) return Error("cannot make a request of this address");
  for (const auto& [name, value] : request.headers) {
    for (char c : name + value) {
      // A line break in a value would start a header line of its own. The cast keeps bytes from
      // 0x80 up, negative where char is signed, from counting as control characters.
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
        return make_error("request to {} refused: a header holds a control character", host);
      }
    }
  }
  if ((request.cancel && request.cancel->cancelled()) || closed_.load()) {
    return make_error("request to {} was cancelled", host);
  }

  EasyHandles h;
  h.easy = curl_easy_init();
  h.multi = curl_multi_init();
  if (!h.easy || !h.multi) return make_error("request to {} failed: cannot create a transfer", host);
  // A request can only tighten the client's limits, and 0 means the client's own: under a 2 MiB
  // client limit, asking for 199999 bytes gives 199999, asking for 5 MiB gives 2 MiB.
  const std::size_t max_body = request.max_body > 0 ? std::min(request.max_body, options_.max_body) : options_.max_body;
  const auto timeout = request.request_timeout.count() > 0 ? std::min(request.request_timeout, options_.request_timeout)
                                                           : options_.request_timeout;
  Sink sink;
  sink.max = max_body;
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  // Without this libcurl may use signals for name lookup timeouts, which is unsafe in a program
  // with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
  // An empty string offers every encoding this libcurl can decode. write_body then receives
  // decoded bytes, so its limit applies to the unpacked size.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  // Stops early when the server declares too great a length; write_body covers answers whose
  // length is not known beforehand.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(h.headers, line.c_str());
    // A failed append leaves the old list untouched, so h.headers still owns it and is freed on
    // return.
    if (!next) return make_error("request to {} failed: out of memory", host);
    h.headers = next;
  }
  if (h.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

  // One transfer on its own multi handle, so that a cancel can wake the wait at once.
  if (curl_multi_add_handle(h.multi, e) != CURLM_OK) return make_error("request to {} failed: cannot start", host);
  // This guard and Active are declared after h and so run before its destructor: no other thread
  // can reach the multi handle once it is being freed.
  struct Attached {
    CancelToken* token;
    ~Attached() {
      if (token) token->detach();
    }
  } attached{request.cancel};
  if (request.cancel) request.cancel->attach(h.multi);
  struct Active {
    const HttpClient& client;
    void* multi;
    ~Active() {
      std::lock_guard lock(client.active_lock_);
      client.active_.erase(multi);
    }
  };
  {
    std::lock_guard lock(active_lock_);
    active_.insert(h.multi);
  }
  const Active active{*this, h.multi};

  CURLcode code = CURLE_OK;
  bool finished = false, cancelled = false;
  while (!finished) {
    // Checked after registration and before each step, so a cancel that came before attach is
    // still noticed.
    if ((request.cancel && request.cancel->cancelled()) || closed_.load()) {
      cancelled = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) {
      finished = true;
      break;
    }
    // Returns on socket activity, a curl timer, a wake-up or after one second. A wake-up sent
    // before the wait begins makes it return at once, so none is lost.
    if (curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  if (cancelled) return make_error("request to {} was cancelled", host);
  // Tested before the general failure, because a stop by write_body reaches here as a plain write
  // error that would hide the reason.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return make_error("answer from {} is larger than {}", host, size_text(max_body));
  }
  if (code != CURLE_OK) return make_error("request to {} failed: {}", host, curl_easy_strerror(code));
  // Any HTTP status counts as success here, 404 and 500 included; callers must look at it
  // themselves. The host returned is the one asked for, even after a redirect.
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{status, std::move(sink.body), host};
}

// Does not look at the status, so an error answer with a JSON body decodes like any other.
Result<Json> decode_json_body(const HttpResponse& response) {
  const std::string what = fmt::format("answer from {}", response.host);
  // The client has bounded the answer's size already (HttpClientOptions::max_body); the nesting
  // limit is that of every JSON read from outside.
  auto value = parse_json(response.body, what, response.body.size());
  if (!value.ok()) return make_error("{} is not JSON", what);
  return value;
}

}  // namespace vantrel::online
