#include "core/import/maneuvers_pack.h"

namespace vantrel::import {

Result<PackImport> import_maneuvers_pack(db::Connection&, std::string_view) { return Error(kPacksNotBuilt); }

}  // namespace vantrel::import
