/*
 * Collects the vehicle list page by page and turns each JSON vehicle into a db::TankInfo.
 * fetch_tankopedia asks for the pages in order until the answer's page count or the fixed bound is
 * reached. tank_info_of reads the fields through helpers that put an empty text or 0 where a value
 * is missing or cannot be used.
 */
#include "core/online/tankopedia.h"

#include <string>

#include "core/online/wg_api.h"

namespace vantrel::online {
namespace {

// Bounds the loop whatever page_total says: at 100 vehicles a page, at most 3100 are asked for.
constexpr std::int64_t kLastPage = 31;

std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t integer_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() ? json_exact_i64(*it).value_or(0) : 0;
}

}  // namespace

db::TankInfo tank_info_of(const Json& vehicle) {
  db::TankInfo t;
  if (!vehicle.is_object()) return t;
  t.tank_id = integer_of(vehicle, "tank_id");
  t.name = text_of(vehicle, "name");
  t.short_name = text_of(vehicle, "short_name");
  t.tier = integer_of(vehicle, "tier");
  t.type = text_of(vehicle, "type");
  t.nation = text_of(vehicle, "nation");
  auto premium = vehicle.find("is_premium");
  // The type is tested first because get<bool>() throws on anything but a boolean.
  t.is_premium = premium != vehicle.end() && premium->is_boolean() && premium->get<bool>();
  t.tag = text_of(vehicle, "tag");
  auto images = vehicle.find("images");
  if (images != vehicle.end() && images->is_object()) t.image = text_of(*images, "small_icon");
  return t;
}

Result<std::vector<db::TankInfo>> fetch_tankopedia(HttpClient& client, std::string_view app_id, CancelToken* cancel) {
  std::vector<db::TankInfo> tanks;
  for (std::int64_t page = 1;; ++page) {
    WgRequest request{client,
                      std::string(app_id),
                      "encyclopedia/vehicles",
                      {{"fields", "tank_id,name,short_name,tier,type,nation,is_premium,tag,images.small_icon"},
                       {"page_no", std::to_string(page)},
                       {"limit", "100"}},
                      cancel};
    // An error on any page gives up the pages already read, so a broken download never passes for
    // a whole list.
    VT_TRY(Json answer, wg_api_get(request));
    auto data = answer.find("data");
    if (data != answer.end() && data->is_object()) {
      // nlohmann keeps object members in ascending byte order of their keys.
      for (const auto& [id, vehicle] : data->items()) tanks.push_back(tank_info_of(vehicle));
    }
    // A missing or unreadable count is taken as 1, which ends the loop after the page at hand.
    std::int64_t page_total = 1;
    auto meta = answer.find("meta");
    if (meta != answer.end() && meta->is_object()) {
      auto total = meta->find("page_total");
      if (total != meta->end()) page_total = json_exact_i64(*total).value_or(1);
    }
    if (page >= page_total || page >= kLastPage) break;
  }
  if (tanks.empty()) return Error(kTankopediaEmpty);
  return tanks;
}

}  // namespace vantrel::online
