#include "core/window_state.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace tandrel {

namespace fs = std::filesystem;

namespace {

// Larger than any screen set-up; beyond it the file is taken as damaged.
constexpr int kMaxExtent = 100000;

long long overlap(const WindowRect& a, const WindowRect& b) {
  const long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// `start` moved so that [start, start + length) lies inside [lo, lo + room) where it can; a
// window longer than the room starts at its edge.
int clamp_into(int start, int length, int lo, int room) {
  if (length >= room) return lo;
  return std::clamp(start, lo, lo + room - length);
}

}  // namespace

std::string window_state_to_json(const WindowState& s) {
  nlohmann::json j = {{"width", s.normal.width}, {"height", s.normal.height}, {"maximized", s.maximized}};
  if (s.has_position) {
    j["x"] = s.normal.x;
    j["y"] = s.normal.y;
  }
  return j.dump();
}

std::optional<WindowState> window_state_from_json(const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto integer = [&](const char* key) -> std::optional<int> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    const long long v = it->get<long long>();
    if (v < -kMaxExtent || v > kMaxExtent) return std::nullopt;
    return static_cast<int>(v);
  };
  WindowState s;
  const auto w = integer("width");
  const auto h = integer("height");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.normal.width = *w;
  s.normal.height = *h;
  const auto x = integer("x");
  const auto y = integer("y");
  s.has_position = x && y;
  if (s.has_position) {
    s.normal.x = *x;
    s.normal.y = *y;
  }
  const auto m = j.find("maximized");
  s.maximized = m != j.end() && m->is_boolean() && m->get<bool>();
  return s;
}

fs::path window_state_file(const fs::path& settings_folder) { return settings_folder / "window-state.json"; }

std::optional<WindowState> load_window_state(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().size() > 4096) return std::nullopt;
  return window_state_from_json(text.str());
}

bool save_window_state(const fs::path& file, const WindowState& state) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return false;
  fs::path temp = file;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << window_state_to_json(state) << '\n';
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return false;
    }
  }
  if (platform::replace_file(temp, file)) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

WindowPlacement place_window(const std::optional<WindowState>& saved, const std::vector<WindowRect>& work_areas,
                             std::size_t primary, WindowSize minimum, WindowSize initial) {
  WindowPlacement p;
  if (!saved) {
    p.rect = {0, 0, std::max(initial.width, minimum.width), std::max(initial.height, minimum.height)};
    return p;
  }
  p.maximized = saved->maximized;
  WindowRect r = saved->normal;
  r.width = std::max(r.width, minimum.width);
  r.height = std::max(r.height, minimum.height);
  if (work_areas.empty()) {
    p.rect = r;
    return p;
  }
  if (primary >= work_areas.size()) primary = 0;

  // The monitor it was on: the one it overlaps most (without a position, the primary).
  std::size_t on = primary;
  bool found = false;
  if (saved->has_position) {
    long long best = 0;
    for (std::size_t i = 0; i < work_areas.size(); ++i) {
      const long long o = overlap(r, work_areas[i]);
      if (o > best) {
        best = o;
        on = i;
        found = true;
      }
    }
  }
  const WindowRect& area = work_areas[on];
  r.width = std::max(std::min(r.width, area.width), minimum.width);
  r.height = std::max(std::min(r.height, area.height), minimum.height);
  if (found) {
    r.x = clamp_into(r.x, r.width, area.x, area.width);
    r.y = clamp_into(r.y, r.height, area.y, area.height);
    p.has_position = true;
  } else if (saved->has_position) {
    // Its monitor is gone: centred on the primary one.
    r.x = area.x + std::max(0, (area.width - r.width) / 2);
    r.y = area.y + std::max(0, (area.height - r.height) / 2);
    p.has_position = true;
  }
  p.rect = r;
  return p;
}

}  // namespace tandrel
