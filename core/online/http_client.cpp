#include "core/online/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace vantrel::online {
namespace {

// The share handle is used from several threads; libcurl asks for one lock per data kind.
std::mutex g_share_locks[CURL_LOCK_DATA_LAST];

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) { g_share_locks[data].lock(); }
void unlock_share(CURL*, curl_lock_data data, void*) { g_share_locks[data].unlock(); }

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(std::string user_agent) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return make_error("cannot initialise libcurl: {}", curl_easy_strerror(global));
  CURLSH* share = curl_share_init();
  if (!share) return make_error("cannot create the shared connection pool");
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(user_agent), share));
}

HttpClient::~HttpClient() { curl_share_cleanup(static_cast<CURLSH*>(share_)); }

}  // namespace vantrel::online
