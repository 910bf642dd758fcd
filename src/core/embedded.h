// What the build compiled into the host: the interface table and the application icons.
#pragma once

#include <span>
#include <string_view>

#include "core/assets.h"

namespace tandrel::embedded {

struct Icon {
  std::string_view name;  // "icon_128", "icon_256"
  std::span<const unsigned char> png;
};

std::span<const tandrel::assets::Entry> asset_table();
std::span<const Icon> icons();
// True when the build found no interface and embedded the placeholder page.
bool is_placeholder();

}  // namespace tandrel::embedded
