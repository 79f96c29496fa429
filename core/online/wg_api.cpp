/*
 * Sends one API call and judges its answer by the JSON body, then finds single entries in an
 * accepted answer. A blank ID returns before anything is sent, and client and decoding errors pass
 * through as they are. The lookup copies nothing: its result points into the caller's answer,
 * which must outlive it, or to one shared null.
 */
#include "core/online/wg_api.h"

#include "core/online/hosts.h"
#include "core/util/utf8.h"

namespace vantrel::online {
namespace {

// Static, so references and pointers to it stay valid after the call.
const Json& json_null() {
  static const Json null_value = nullptr;
  return null_value;
}

// A member of another type counts as absent: a numeric `message` gives the fallback.
std::string text_member(const Json& object, const char* key, std::string_view fallback) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

}  // namespace

Result<Json> wg_api_get(const WgRequest& request) {
  const std::string_view app_id = trim_unicode_space(request.app_id);
  if (app_id.empty()) return Error(kWgAppIdNotSet);

  QueryPairs query;
  query.reserve(request.params.size() + 1);
  query.emplace_back("application_id", std::string(app_id));
  query.insert(query.end(), request.params.begin(), request.params.end());

  HttpRequest http;
  http.url = wg_api_root() + "/" + request.path + "/?" + form_encode_query(query);
  http.follow_redirects = false;
  http.cancel = request.cancel;
  VT_TRY(HttpResponse response, request.client.get(http));
  // The status code is not looked at: a refusal with a JSON envelope speaks through it.
  VT_TRY(Json answer, decode_json_body(response));

  if (answer.is_object()) {
    auto status = answer.find("status");
    if (status != answer.end() && status->is_string() && status->get_ref<const std::string&>() == "ok") return answer;
  }
  const Json* error = nullptr;
  if (answer.is_object()) {
    auto it = answer.find("error");
    if (it != answer.end() && it->is_object()) error = &*it;
  }
  // With no `error` object both members fall back, and the text becomes "Wargaming API: error "
  // with a trailing space.
  const Json& err = error ? *error : json_null();
  return make_error("Wargaming API: {} {}", text_member(err, "message", "error"), text_member(err, "field", ""));
}

void drop_wg_request(CancelToken& token) { token.cancel(); }

// Null is returned only for a null answer, so callers can tell a failed call from an id without
// data.
const Json* wg_answer_data(const Json* answer, std::string_view key) {
  if (!answer) return nullptr;
  if (!answer->is_object()) return &json_null();
  auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) return &json_null();
  auto entry = data->find(key);
  if (entry == data->end()) return &json_null();
  return &*entry;
}

}  // namespace vantrel::online
