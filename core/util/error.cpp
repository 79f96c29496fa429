/*
 * Joins an error's messages into one text, empty for no messages.
 */
#include "core/util/error.h"

namespace vantrel {

std::string Error::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace vantrel
