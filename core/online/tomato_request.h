// One request to the Tomato service's player API: GET {tomato_api_root}/{path}?{query} with the
// trimmed key in header `x-api-key`, no redirect followed (it would resend the key).
#pragma once

#include <string_view>

#include "core/online/http_client.h"
#include "core/util/error.h"

namespace vantrel::online {

// The key as sent: white space removed at both ends; a key that then holds a control character
// other than tab is refused (a CR or LF would add header lines).
Result<std::string> tomato_key_header(std::string_view key);

// The answer whatever its status; a refused key, a transport failure or a cancel is an error.
Result<HttpResponse> tomato_get(HttpClient& client, std::string_view key, std::string_view path,
                                const QueryPairs& query, CancelToken* cancel = nullptr);

}  // namespace vantrel::online
