// The one error type of the update layer: its text is shown to the user after "Update check
// failed: " or "Download/install failed: ".
#pragma once

#include <stdexcept>

namespace tandrel::update {

class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tandrel::update
