/*
 * Checks the key first and then sends one GET through the caller's client, so a refused key
 * returns its error before any request is built.
 */
#include "core/online/tomato_request.h"

#include <string>

#include "core/online/hosts.h"
#include "core/util/utf8.h"

namespace vantrel::online {

Result<std::string> tomato_key_header(std::string_view key) {
  const std::string_view trimmed = trim_unicode_space(key);
  // Read as unsigned so that UTF-8 bytes from 0x80 up don't compare as negative, and so below
  // 0x20, where char is signed.
  for (unsigned char c : trimmed) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return make_error("the {} API key holds a control character; check it in Settings", kTomatoName);
    }
  }
  return std::string(trimmed);
}

Result<HttpResponse> tomato_get(HttpClient& client, std::string_view key, std::string_view path,
                                const QueryPairs& query, CancelToken* cancel) {
  VT_TRY(std::string header, tomato_key_header(key));
  HttpRequest request;
  request.url = tomato_api_root() + "/" + std::string(path);
  // Without parameters the URL ends at the path, with no bare "?".
  if (!query.empty()) request.url += "?" + form_encode_query(query);
  request.headers = {{"x-api-key", std::move(header)}};
  request.follow_redirects = false;
  request.cancel = cancel;
  return client.get(request);
}

}  // namespace vantrel::online
