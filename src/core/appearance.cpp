/*
 * Maps the appearance choice to one word and back, and keeps that word in a small file. Reading
 * turns every failure into System, while writing throws. A write goes to a sibling ".part" file
 * first and is renamed over the real one only when complete, so a failed write leaves the earlier
 * choice in place.
 */
#include "core/appearance.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/user_folders.h"

namespace tandrel {

namespace fs = std::filesystem;

std::optional<Appearance> parse_appearance(std::string_view word) {
  if (word == "system") return Appearance::System;
  if (word == "light") return Appearance::Light;
  if (word == "dark") return Appearance::Dark;
  return std::nullopt;
}

std::string_view appearance_name(Appearance appearance) {
  switch (appearance) {
    case Appearance::Light:
      return "light";
    case Appearance::Dark:
      return "dark";
    case Appearance::System:
      break;
  }
  return "system";
}

std::optional<fs::path> appearance_file() {
  const fs::path folder = platform::settings_folder();
  if (folder.empty()) return std::nullopt;
  return folder / "appearance";
}

Appearance read_appearance(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Appearance::System;
  // One short word; a longer file is not ours.
  std::string word(16, '\0');
  in.read(word.data(), static_cast<std::streamsize>(word.size()));
  // A file shorter than the buffer puts the stream in a failed state, which is the usual case;
  // gcount() still tells what arrived, so "dark\n" is cut to 5 characters before its line end
  // goes.
  word.resize(static_cast<std::size_t>(in.gcount()));
  while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
  return parse_appearance(word).value_or(Appearance::System);
}

void write_appearance(const fs::path& file, Appearance appearance) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + ec.message());
  fs::path part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << appearance_name(appearance) << '\n';
    // Closing flushes, so a write error shows in the test below.
    out.close();
    if (!out) {
      fs::remove(part, ec);
      throw std::runtime_error("cannot write " + part.string());
    }
  }
  fs::rename(part, file, ec);
  if (ec) {
    // A second code keeps the reason in `ec` for the message.
    std::error_code ignored;
    fs::remove(part, ignored);
    throw std::runtime_error("cannot replace " + file.string() + ": " + ec.message());
  }
}

}  // namespace tandrel
