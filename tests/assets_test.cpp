/*
 * Checks how the embedded interface files are packed, looked up and answered, and which addresses
 * count as the application's own. Most lookups run against a small in-memory table that stands for
 * the generated one, with entries that point into its buffers. The tests go from the compressed
 * bytes, through path lookup with its fallback to the entry page, up to the full response with
 * status and headers. The content policy is compared as parsed directives and again as literal
 * text in the configuration files that repeat it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/assets.h"

namespace tandrel::assets {
namespace {

// A small embedded table built the way the generator builds it.
class Table {
 public:
  void add(std::string path, const std::string& content) {
    paths_.push_back(std::move(path));
    blobs_.push_back(compress(content, 5));
  }
  // Stores the bytes as given, without compressing them, so that a test can plant an entry that
  // fails to decompress.
  void add_raw(std::string path, std::string stored) {
    paths_.push_back(std::move(path));
    blobs_.push_back(std::move(stored));
  }
  // Each entry holds a raw pointer into blobs_, so the entries are valid only while this table
  // lives and nothing more is added: growth of the vector may move the strings. This is why the
  // tests keep the table in a named variable beside its entries.
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      out.push_back({paths_[i], reinterpret_cast<const unsigned char*>(blobs_[i].data()),
                     blobs_[i].size()});
    }
    return out;
  }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> blobs_;
};

const std::string kIndex = "<!doctype html><title>Tandrel</title><div id=\"root\"></div>";
const std::string kScript = "console.log('\xe4\xbb\xbb\xe5\x8a\xa1');";  // UTF-8 kept intact

// The blank in "logo mark.svg" is deliberate: a request can reach that entry only if "%20" is
// decoded before the lookup.
Table sample() {
  Table t;
  t.add("/index.html", kIndex);
  t.add("/assets/index-DO-w5o9F.js", kScript);
  t.add("/assets/index-DfPpItEZ.css", "body{margin:0}");
  t.add("/assets/logo mark.svg", "<svg/>");
  return t;
}

TEST(Assets, RoundTripKeepsBytes) {
  std::string big;
  // 7919 is odd, so any 256 consecutive steps produce every byte value once, zero included. The
  // largest product, 199999 * 7919, is about 1.58 billion and still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 7919) % 256));
  for (const std::string& plain : {std::string(), kScript, big}) {
    const std::string packed = compress(plain, 5);
    EXPECT_EQ(decompress({reinterpret_cast<const unsigned char*>(packed.data()), packed.size()}),
              plain);
  }
}

TEST(Assets, BadStreamsAreErrorsNotGarbage) {
  // The three damaged forms fail in different ways: a stream that ends too early, a complete
  // stream with bytes after it, and bytes that were never a stream. The trailing case matters
  // because a decoder that stops at the end of the stream would otherwise return the right text
  // and hide the damage.
  const std::string packed = compress(std::string(5000, 'x') + kScript, 5);
  const std::string truncated = packed.substr(0, packed.size() / 2);
  const std::string trailing = packed + "junk";
  const std::string garbage = "\xff\xff\xff\xff not brotli at all";
  for (const std::string* bad : {&truncated, &trailing, &garbage}) {
    EXPECT_THROW(decompress({reinterpret_cast<const unsigned char*>(bad->data()), bad->size()}),
                 AssetError);
  }
}

TEST(Assets, ContentTypeByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The edge cases: the extension is matched without regard to case (INDEX.CSS), a dot in a folder
  // name is not an extension (/assets.d/noext), and a final dot with nothing after it gives the
  // default type.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-DO-w5o9F.js", "text/javascript; charset=utf-8"},
      {"/assets/INDEX.CSS", "text/css; charset=utf-8"},
      {"/icons/a.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/assets.d/noext", "application/octet-stream"},
      {"/weird.", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Assets, ServesFilesAndFallsBackToEntryPage) {
  const Table t = sample();
  const auto entries = t.entries();
  struct Case {
    const char* request;
    const char* answered;
    const char* type;
  };
  // File lookup is exact in case, so the upper-case script path falls back to the entry page
  // although content types ignore case. An asset name that is not in the table is answered with
  // the page too, and its type is then the page's, not the one its ".js" suggests.
  const Case cases[] = {
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-DO-w5o9F.js", "/assets/index-DO-w5o9F.js", "text/javascript; charset=utf-8"},
      {"/assets/index-DfPpItEZ.css", "/assets/index-DfPpItEZ.css", "text/css; charset=utf-8"},
      {"/assets/logo%20mark.svg", "/assets/logo mark.svg", "image/svg+xml"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/settings", "/index.html", "text/html; charset=utf-8"},
      {"/market?tab=plans#top", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-OLDHASH.js", "/index.html", "text/html; charset=utf-8"},
      {"/../index.html", "/index.html", "text/html; charset=utf-8"},
      {"/ASSETS/INDEX-DO-W5O9F.JS", "/index.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Served s = serve(entries, c.request);
    EXPECT_EQ(s.path, c.answered);
    EXPECT_EQ(s.content_type, c.type);
  }
  EXPECT_EQ(serve(entries, "/login").body, kIndex);
  EXPECT_EQ(serve(entries, "/assets/index-DO-w5o9F.js").body, kScript);
}

TEST(Assets, MissingEntryPageOrCorruptEntryIsAnError) {
  Table no_index;
  no_index.add("/assets/a.js", "x");
  const auto a = no_index.entries();
  // A table without an entry page still serves the files it has; the missing page becomes an error
  // only when the fallback needs it.
  EXPECT_EQ(serve(a, "/assets/a.js").body, "x");
  EXPECT_THROW(serve(a, "/settings"), AssetError);
  EXPECT_THROW(serve({}, "/"), AssetError);

  Table corrupt;
  corrupt.add_raw("/index.html", "not brotli");
  const auto c = corrupt.entries();
  EXPECT_THROW(serve(c, "/"), AssetError);
}

// The policy, directive by directive: the page runs only its own code, reaches only its own
// origin and the loopback backend, and embeds or is embedded by nothing.
TEST(Assets, PolicyIsStrict) {
  const std::string csp = content_security_policy();
  EXPECT_EQ(csp.find('\n'), std::string::npos);  // one header line
  std::map<std::string, std::vector<std::string>> directives;
  std::istringstream parts(csp);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    words >> name;
    ASSERT_FALSE(name.empty()) << csp;
    // Must come before the lookup below, since operator[] creates the entry and the count would
    // then be 1 every time.
    EXPECT_EQ(directives.count(name), 0u) << "repeated " << name;
    auto& sources = directives[name];
    for (std::string w; words >> w;) sources.push_back(w);
  }
  using Sources = std::vector<std::string>;
  const Sources self{"'self'"};
  const Sources none{"'none'"};
  const std::map<std::string, Sources> wanted = {
      {"default-src", self},
      {"script-src", self},
      {"style-src", self},
      {"img-src", self},
      {"font-src", self},
      {"connect-src", {"'self'", "http://127.0.0.1:8000", "http://localhost:8000"}},
      {"object-src", none},
      {"frame-src", none},
      {"child-src", none},
      {"worker-src", none},
      {"frame-ancestors", none},
      {"base-uri", self},
      {"form-action", none},
  };
  // The map makes the order of directives irrelevant, but each source list is a vector, so the
  // order of sources within a directive has to match. An additional directive fails as surely as a
  // missing one.
  EXPECT_EQ(directives, wanted) << csp;
  // A search of the whole text, independent of the parsing above. The quotes are left out of the
  // keywords so that they are found however they are written.
  for (const char* loose : {"unsafe-inline", "unsafe-eval", "wasm-unsafe-eval", "data:", "blob:", "https:", "*"})
    EXPECT_EQ(csp.find(loose), std::string::npos) << loose;
}

// The development server and the end-to-end runs serve the interface under the same policy: the
// copies in their configuration are this text.
TEST(Assets, DevelopmentServerAndEndToEndRunsUseThePolicy) {
  for (const char* file : {"interface/vite.config.ts", "e2e/harness.mjs", "tests/e2e-host/host_e2e.py"}) {
    std::ifstream in(std::string(TANDREL_SOURCE_DIR) + "/" + file);
    ASSERT_TRUE(in) << file;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The double quotes are part of the search, so the file must hold the policy as one complete
    // string literal; a copy with a directive appended or split over several literals does not
    // match.
    EXPECT_NE(text.find("\"" + content_security_policy() + "\""), std::string::npos)
        << file << " does not carry the host's policy";
  }
}

TEST(Assets, OnlyTheAppOriginIsOurs) {
  struct Case {
    const char* uri;
    const char* dev_url;
    bool ours;
  };
  const Case cases[] = {
      {"tandrel://app/", "", true},
      {"tandrel://app/settings?x=1", "", true},
      {"TANDREL://APP/", "", true},
      {"tandrel://app", "", true},
      {"tandrel://app.evil/", "", false},
      {"tandrel://app@evil/", "", false},
      {"tandrel://app:80/", "", false},
      {"tandrel:app", "", false},
      {"http://127.0.0.1:8000/", "", false},
      {"about:blank", "", false},
      {"data:text/html,<p>", "", false},
      {"", "", false},
      {"http://127.0.0.1:1420/market", "http://127.0.0.1:1420/", true},
      {"http://127.0.0.1:14200/", "http://127.0.0.1:1420/", false},
      {"http://localhost:1420/", "http://127.0.0.1:1420/", false},
      {"tandrel://app/", "http://127.0.0.1:1420/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_app_uri(c.uri, c.dev_url), c.ours) << c.uri << " with dev url '" << c.dev_url << "'";
  }
}

}  // namespace
}  // namespace tandrel::assets

namespace tandrel::assets {
namespace {

// What either window shell hands to its web view for one request.
TEST(AssetResponse, AnswersAppAddressesWithHeadersAndTheEntryPageFallback) {
  const Table t = sample();
  const auto entries = t.entries();
  struct Case {
    const char* uri;
    const char* type;
    const std::string* body;  // nullptr: not checked
  };
  const Case cases[] = {
      {"tandrel://app/", "text/html; charset=utf-8", &kIndex},
      {"tandrel://app", "text/html; charset=utf-8", &kIndex},
      {"tandrel://app?from=tray", "text/html; charset=utf-8", &kIndex},
      {"tandrel://app/settings/secrets?tab=1#top", "text/html; charset=utf-8", &kIndex},
      {"TANDREL://APP/assets/index-DO-w5o9F.js", "text/javascript; charset=utf-8", &kScript},
      {"tandrel://app/assets/index-DO-w5o9F.js?v=2", "text/javascript; charset=utf-8", &kScript},
      {"tandrel://app/assets/logo%20mark.svg", "image/svg+xml", nullptr},
      {"tandrel://app/../../index.html", "text/html; charset=utf-8", &kIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const Response r = respond(entries, c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "OK");
    using Header = std::pair<std::string, std::string>;
    // Compared as a vector, so the order of the headers and the absence of others are checked too.
    // The fallback page and real files carry the same three.
    EXPECT_EQ(r.headers, (std::vector<Header>{{"Content-Type", c.type},
                                               {"Content-Security-Policy", content_security_policy()},
                                               {"Cache-Control", "no-cache"}}));
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
    }
  }
}

TEST(AssetResponse, RefusesOtherOriginsAndReportsABrokenTable) {
  const Table t = sample();
  const auto entries = t.entries();
  // A foreign address gets a bare 404, not the entry page: the fallback applies only to paths
  // within the application's origin.
  for (const char* uri : {"tandrel://evil/", "tandrel://app.evil/index.html", "tandrel://app@evil/",
                          "tandrel://app:8080/", "https://app/index.html", "http://127.0.0.1:8000/",
                          "tandrel:app/index.html", "about:blank", ""}) {
    SCOPED_TRACE(uri);
    const Response r = respond(entries, uri);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body.empty());
  }

  Table corrupt;
  corrupt.add_raw("/index.html", "not brotli");
  const auto c = corrupt.entries();
  // A table that cannot be served is reported as a status rather than an exception, unlike
  // serve(), which throws for the same table. The body names the cause.
  const Response broken = respond(c, "tandrel://app/settings");
  EXPECT_EQ(broken.status, 500);
  EXPECT_NE(broken.body.find("Brotli"), std::string::npos) << broken.body;
  EXPECT_EQ(respond({}, "tandrel://app/").status, 500);
}

}  // namespace
}  // namespace tandrel::assets
