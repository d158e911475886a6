/*
 * Builds the one-line message for a reached limit from its numbers and the option's name.
 */
#include "tools/dibhost/limits.h"

namespace hostkit {

std::string limitReached(const std::string& what, uint64_t need, uint64_t limit,
                         const std::string& option) {
  return what + " needs " + std::to_string(need) + " bytes, above the limit of " +
         std::to_string(limit) + " (" + option + " raises it)";
}

}  // namespace hostkit
