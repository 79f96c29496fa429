// A scripted HTTP or HTTPS server on 127.0.0.1 (a port of the system's choosing) for the tests of
// the online services: it logs every request (method, raw path and query, headers) and answers
// each path as the test set it up: status, body, headers, a delay, or a dropped connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

struct FakeRequest {
  std::string method;
  std::string path;   // raw, as sent (before "?")
  std::string query;  // raw, as sent (after "?"), empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::multimap<std::string, std::string> params;  // the query decoded

  // The first header of that name (any letter case), or empty.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  // The first decoded query value of that key, or empty.
  std::string param(const std::string& key) const;
};

struct FakeReply {
  FakeReply() = default;
  FakeReply(int status_code, std::string body_text, std::string type = "application/json",
            std::vector<std::pair<std::string, std::string>> extra_headers = {})
      : status(status_code),
        body(std::move(body_text)),
        content_type(std::move(type)),
        headers(std::move(extra_headers)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the answer (cut short when the server stops)
  bool drop = false;                   // send the head, then close without the promised body
  std::size_t stream_bytes = 0;        // when set: a chunked body of this many bytes of "x"
};

class FakeServer {
 public:
  enum class Scheme { Http, Https };
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  // Starts listening before it returns. HTTPS uses a certificate made for this server
  // (127.0.0.1), trusted only by clients given ca_file().
  explicit FakeServer(Scheme scheme = Scheme::Http);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string root() const;
  // The PEM certificate of an HTTPS server.
  std::string ca_file() const;

  // The answer of one raw path (without query); unknown paths answer 404.
  void on(const std::string& path, FakeReply reply);
  void on(const std::string& path, Handler handler);
  // The answer of every path that has none of its own (instead of 404).
  void on_any(FakeReply reply);

  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback port with nothing listening on it (bound once, then closed).
int closed_port();

}  // namespace vantrel::testing
