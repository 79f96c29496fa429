#include "app/setup.h"

namespace vantrel::app {

Status setup_app(App&) { return Error("the database core is not built yet").context("open database"); }

}  // namespace vantrel::app
