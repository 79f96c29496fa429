// The program's one HTTP client: default headers and a connection pool shared by every copy of
// the handle. Requests themselves are made by the online services that use it.
#pragma once

#include <memory>
#include <string>

#include "core/util/error.h"

namespace vantrel::online {

inline constexpr const char* kUserAgent = "Quillstat/0.1 (personal desktop app)";

class HttpClient {
 public:
  // Builds the client; fails when the HTTP library cannot be initialised.
  static Result<std::shared_ptr<HttpClient>> create(std::string user_agent = kUserAgent);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& user_agent() const { return user_agent_; }
  // The libcurl share handle (connections, DNS and TLS sessions) that requests attach to.
  void* share_handle() const { return share_; }

 private:
  HttpClient(std::string user_agent, void* share) : user_agent_(std::move(user_agent)), share_(share) {}
  std::string user_agent_;
  void* share_;
};

using HttpClientHandle = std::shared_ptr<HttpClient>;

}  // namespace vantrel::online
