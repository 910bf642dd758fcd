/*
 * Writes one prefixed line to standard error, then returns 1.
 */
#include "core/fatal.h"

#include <iostream>

namespace tandrel {

int report_fatal(std::string_view error) {
  std::cerr << kFatalPrefix << ": " << error << std::endl;
  return 1;
}

}  // namespace tandrel
