// A zip archive written entry by entry: stored (uncompressed) entries with their CRC-32, names in
// UTF-8, as every unzip tool and file manager reads them. Sizes stay below 4 GiB (no Zip64).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The CRC-32 of `data` (the zip and PNG one, polynomial 0xEDB88320).
std::uint32_t crc32(std::string_view data);

class ZipWriter {
 public:
  // Writes into `file`, which stays the caller's to close. Entries are dated `when` (local time).
  ZipWriter(std::FILE* file, std::tm when);

  // Adds one entry. Answers false once anything could not be written, or the archive would
  // grow past what a zip without Zip64 can describe.
  bool add(const std::string& name, std::string_view data);
  // Writes the central directory. Answers whether the whole archive was written.
  bool finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint32_t offset;
  };
  bool put(std::string_view bytes);

  std::FILE* file_;
  std::uint16_t dos_time_;
  std::uint16_t dos_date_;
  std::uint64_t written_ = 0;
  bool ok_ = true;
  std::vector<Entry> entries_;
};

}  // namespace tandrel
