/*
 * Supplies the fixed product name, version and identifier of the application.
 */
#include "app/context.h"

namespace vantrel::app {

AppContext make_context() { return AppContext{"Vantrel", "0.53.0", "app.vantrel.desktop"}; }

}  // namespace vantrel::app
