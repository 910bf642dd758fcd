// The asset table's lookup: any request path is answered from a table with an entry page, and
// the answer is either the file at exactly that path or the entry page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"

namespace {

struct Table {
  std::vector<std::string> bodies;
  std::vector<tandrel::assets::Entry> entries;
  Table() {
    const char* paths[] = {"/index.html", "/assets/index-abc.js", "/assets/index-abc.css", "/favicon.ico",
                           "/assets/中文.svg"};
    for (const char* p : paths) bodies.push_back(tandrel::assets::compress(std::string("body of ") + p, 1));
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      entries.push_back({paths[i], reinterpret_cast<const unsigned char*>(bodies[i].data()), bodies[i].size()});
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table table;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tandrel::assets::Served served = tandrel::assets::serve(table.entries, text);
  if (tandrel::assets::find(table.entries, served.path) == nullptr) std::abort();
  if (served.body != "body of " + served.path) std::abort();
  (void)tandrel::assets::content_type_for(text);
  (void)tandrel::assets::origin_of(text);
  (void)tandrel::assets::is_app_uri(text, "http://127.0.0.1:1420/");
  return 0;
}
