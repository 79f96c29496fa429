#include "core/online/ext_paths.h"

namespace vantrel::online {

Json load_ext_paths(db::Connection&, std::string_view, std::optional<std::int64_t>, std::int64_t) {
  return Json::array();
}

}  // namespace vantrel::online
