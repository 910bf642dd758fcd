#include "core/zip_writer.h"

#include <array>
#include <limits>

namespace tandrel {

namespace {

constexpr std::uint64_t kMaxArchive = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kUtf8Names = 1u << 11;

const std::array<std::uint32_t, 256>& crc_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

void le16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void le32(std::string& out, std::uint32_t v) {
  le16(out, v & 0xffff);
  le16(out, v >> 16);
}

}  // namespace

std::uint32_t crc32(std::string_view data) {
  const auto& table = crc_table();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xff] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

ZipWriter::ZipWriter(std::FILE* file, std::tm when) : file_(file) {
  // DOS dates start in 1980.
  const int year = when.tm_year + 1900 < 1980 ? 1980 : when.tm_year + 1900;
  dos_date_ = static_cast<std::uint16_t>(((year - 1980) << 9) | ((when.tm_mon + 1) << 5) | when.tm_mday);
  dos_time_ = static_cast<std::uint16_t>((when.tm_hour << 11) | (when.tm_min << 5) | (when.tm_sec / 2));
}

bool ZipWriter::put(std::string_view bytes) {
  if (!ok_) return false;
  if (written_ + bytes.size() > kMaxArchive || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    ok_ = false;
    return false;
  }
  written_ += bytes.size();
  return true;
}

bool ZipWriter::add(const std::string& name, std::string_view data) {
  if (!ok_ || name.empty() || name.size() > 0xffff || data.size() > kMaxArchive) return ok_ = false;
  Entry entry{name, crc32(data), static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(written_)};
  std::string header;
  le32(header, 0x04034b50);
  le16(header, 10);  // version needed: 1.0, stored
  le16(header, kUtf8Names);
  le16(header, 0);  // stored
  le16(header, dos_time_);
  le16(header, dos_date_);
  le32(header, entry.crc);
  le32(header, entry.size);
  le32(header, entry.size);
  le16(header, static_cast<std::uint32_t>(name.size()));
  le16(header, 0);
  header += name;
  if (!put(header) || !put(data)) return false;
  entries_.push_back(std::move(entry));
  return true;
}

bool ZipWriter::finish() {
  if (!ok_ || entries_.size() > 0xffff) return false;
  const std::uint64_t directory_start = written_;
  for (const auto& e : entries_) {
    std::string record;
    le32(record, 0x02014b50);
    le16(record, 0x0300 | 20);  // made by: Unix attributes, zip format 2.0
    le16(record, 10);
    le16(record, kUtf8Names);
    le16(record, 0);
    le16(record, dos_time_);
    le16(record, dos_date_);
    le32(record, e.crc);
    le32(record, e.size);
    le32(record, e.size);
    le16(record, static_cast<std::uint32_t>(e.name.size()));
    le16(record, 0);  // extra
    le16(record, 0);  // comment
    le16(record, 0);  // disk
    le16(record, 0);  // internal attributes
    le32(record, 0100600u << 16);  // a regular file, readable by its owner
    le32(record, e.offset);
    record += e.name;
    if (!put(record)) return false;
  }
  const std::uint64_t directory_size = written_ - directory_start;
  std::string end;
  le32(end, 0x06054b50);
  le16(end, 0);
  le16(end, 0);
  le16(end, static_cast<std::uint32_t>(entries_.size()));
  le16(end, static_cast<std::uint32_t>(entries_.size()));
  le32(end, static_cast<std::uint32_t>(directory_size));
  le32(end, static_cast<std::uint32_t>(directory_start));
  le16(end, 0);
  return put(end) && std::fflush(file_) == 0;
}

}  // namespace tandrel
