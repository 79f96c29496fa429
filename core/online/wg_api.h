// The Wargaming public API client: one GET against the API root of the current region with the
// user's application ID first in the query, accepted only when the answer's `status` is "ok";
// and the lookup of one id's entry in an accepted answer's `data`. Keeps no state of its own.
#pragma once

#include <string>
#include <string_view>

#include "core/online/http_client.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::online {

inline constexpr const char* kWgAppIdNotSet = "Wargaming application ID is not set (Settings).";

// One call. The application ID is a credential: it travels only in the query, follows no
// redirect and is never part of an error text.
struct WgRequest {
  HttpClient& client;
  std::string app_id;  // as stored; trimmed by the call
  std::string path;    // the endpoint, without leading or trailing "/", e.g. "account/info"
  QueryPairs params;   // sent after application_id, in this order
  // Set by the caller's owner to drop the call in flight (see drop_wg_request).
  CancelToken* cancel = nullptr;
};

// GET {root}/{path}/?application_id=ID&... (form-encoded). The whole answer object when its
// `status` is "ok"; else "Wargaming API: {message} {field}" from its `error`, the client's
// transport or decoding error, or kWgAppIdNotSet (nothing sent) for a blank ID. Blocks until the
// answer is read; never retries.
Result<Json> wg_api_get(const WgRequest& request);

// Releases a pending call: its transfer is aborted and the call fails as cancelled.
void drop_wg_request(CancelToken& token);

// `answer` null stands for a failed call (result null). Otherwise answer["data"][key] when
// answer is an object whose `data` is an object holding `key` (exact match), else JSON null.
const Json* wg_answer_data(const Json* answer, std::string_view key);

}  // namespace vantrel::online
