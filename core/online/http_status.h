// The standard reason phrases of HTTP status codes, for error texts that name a status.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::online {

// The phrase of a registered code ("Service Unavailable" for 503); empty for any other code.
std::string_view http_reason_phrase(long status);
// The code, a blank and its phrase, or "<unknown status code>" for an unregistered code:
// "503 Service Unavailable", "599 <unknown status code>".
std::string http_status_text(long status);

}  // namespace vantrel::online
