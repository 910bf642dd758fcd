// The host's log: what it keeps out (credentials of every shape the host and the page handle),
// how it rotates, and how it bounds the page's console messages.
#include "core/host_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/temp_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostLogRedact, KeepsCredentialsOut) {
  struct Case {
    const char* text;
    const char* secret;  // must be gone
    const char* kept;    // must stay
  };
  const Case cases[] = {
      {"Authorization: Bearer abc.DEF-123_token", "abc.DEF-123_token", "Authorization: Bearer [redacted]"},
      {"header authorization=Basic dXNlcjpwYXNz", "dXNlcjpwYXNz", "header"},
      {R"({"email":"a@b.c","password":"hunter2 with spaces"})", "hunter2", "a@b.c"},
      {R"({"token": "tk_live_0123456789", "path": "/tasks"})", "tk_live_0123456789", "/tasks"},
      {"GET /api/v1/x?access_token=s3cr3tvalue&page=2", "s3cr3tvalue", "page=2"},
      {"saved llm_custom_api_key='sk-proj-abcdefghijkl'", "abcdefghijkl", "saved"},
      {"key sk-abcdefghijklmnop in a sentence", "sk-abcdefghijklmnop", "in a sentence"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end", "eyJzdWIiOiIxIn0", "end"},
      {"shopee_secret: 98f7a6b5", "98f7a6b5", "shopee_secret"},
      {"Cookie: session=abcdef123456", "abcdef123456", "Cookie"},
      {R"(credential="C:\\secret\\path" done)", "secret\\\\path", "done"},
  };
  for (const Case& c : cases) {
    const std::string out = hostlog::redact(c.text);
    EXPECT_EQ(out.find(c.secret), std::string::npos) << c.text << " -> " << out;
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.text << " -> " << out;
    EXPECT_NE(out.find("[redacted]"), std::string::npos) << c.text << " -> " << out;
  }
  // Ordinary lines pass as they are.
  for (const char* plain : {"Backend is healthy (was: Backend is not running)",
                            "the interface's web process ended (it crashed or was killed); loading tandrel://app/tasks again",
                            "update check: version 0.2.0 is available"})
    EXPECT_EQ(hostlog::redact(plain), plain);
}

TEST(HostLog, RotatesBySizeAndKeepsAFewFiles) {
  testing::TempTree tree;
  const fs::path folder = tree.path("state/tandrel-desktop/logs");
  ASSERT_TRUE(hostlog::open(folder));
  EXPECT_EQ(hostlog::current_file(), folder / hostlog::kFileName);
  EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  const std::string chunk(1000, 'a');
  // Enough for more rotations than files are kept.
  const std::size_t lines = (hostlog::kKeptFiles + 2) * hostlog::kMaxFileBytes / chunk.size();
  for (std::size_t i = 0; i < lines; ++i) hostlog::write("test", std::to_string(i) + " " + chunk);
  for (int g = 0; g <= hostlog::kKeptFiles; ++g) {
    std::string name(hostlog::kFileName);
    if (g) name.append(".").append(std::to_string(g));
    const fs::path f = folder / name;
    ASSERT_TRUE(fs::exists(f)) << f;
    EXPECT_LE(fs::file_size(f), hostlog::kMaxFileBytes) << f;
  }
  EXPECT_FALSE(fs::exists(folder / (std::string(hostlog::kFileName) + "." + std::to_string(hostlog::kKeptFiles + 1))));
  // The newest line is in the current file, as one line with its time and category.
  const std::string current = read(folder / hostlog::kFileName);
  EXPECT_NE(current.find(" test: " + std::to_string(lines - 1) + " "), std::string::npos);
  EXPECT_EQ(current.find('\r'), std::string::npos);
}

TEST(HostLog, OneLineEachCutAndBounded) {
  testing::TempTree tree;
  ASSERT_TRUE(hostlog::open(tree.path("logs")));
  hostlog::write("page error", "two\nlines\rand\ta tab " + std::string(5000, 'x'));
  std::string text = read(hostlog::current_file());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text.substr(0, 200);
  EXPECT_NE(text.find("two lines and a tab"), std::string::npos);
  EXPECT_NE(text.find(" [cut]\n"), std::string::npos);
  EXPECT_LT(text.size(), hostlog::kMaxLineText + 100);

  // The page: a burst, then one a second; what was dropped is said with the next line.
  const auto t0 = std::chrono::steady_clock::now();
  int written = 0;
  for (int i = 0; i < hostlog::kPageBurst + 15; ++i) written += hostlog::page_message("error", "burst", t0);
  EXPECT_EQ(written, hostlog::kPageBurst);
  EXPECT_FALSE(hostlog::page_message("error", "still too soon", t0 + std::chrono::milliseconds(500)));
  EXPECT_TRUE(hostlog::page_message("warn", "a second later", t0 + std::chrono::milliseconds(1500)));
  text = read(hostlog::current_file());
  EXPECT_NE(text.find("page: 16 console message(s) dropped"), std::string::npos) << text;
  EXPECT_NE(text.find("page warn: a second later"), std::string::npos);
}

}  // namespace
}  // namespace tandrel
