// Which proxy the updater's client takes for an address: loopback never through one, the proxy
// environment variables before the user's system setting, and the system setting's bypass list
// and per-scheme servers read as Windows writes them.
#include <gtest/gtest.h>

#include <map>

#include "update/https_fetch.h"

namespace tandrel::update {
namespace {

using Setting = std::optional<platform::ProxySetting>;

// Each row feeds url, system and a lookup over env to proxy_for and gives the exact answer
// expected.
struct Case {
  const char* name;
  std::string url;
  Setting system;
  std::map<std::string, std::string> env;
  // A present but empty string means a direct connection, which differs from nullopt: the
  // localhost row sets https_proxy and still expects an empty string, so that the variable cannot
  // apply.
  std::optional<std::string> proxy;  // nullopt: libcurl follows the environment
};

TEST(UpdateProxy, ChoiceForAnAddress) {
  const platform::ProxySetting office{"proxy.corp:3128", "*.corp.example;<local>;10.*;intranet:8080"};
  const platform::ProxySetting per_scheme{"http=web.corp:80;https=secure.corp:8443", ""};
  const Case cases[] = {
      {"no setting, no environment", "https://updates.example/latest.json", std::nullopt, {}, std::nullopt},
      {"the system's proxy", "https://updates.example/latest.json", office, {}, "http://proxy.corp:3128"},
      {"a name the bypass list matches by wildcard", "https://files.corp.example/x", office, {}, ""},
      {"matching ignores case", "https://FILES.Corp.Example/x", office, {}, ""},
      {"<local>: a name without a dot", "https://intranet/x", office, {}, ""},
      {"<local> does not take addresses", "https://[fe80::1]/x", platform::ProxySetting{"p:1", "<local>"}, {}, "http://p:1"},
      {"an address the list names with a wildcard", "https://10.1.2.3/x", office, {}, ""},
      {"the wildcard is not a prefix match", "https://110.1.2.3/x", office, {}, "http://proxy.corp:3128"},
      {"a bypass entry with a port", "https://intranet:8080/x", office, {}, ""},
      {"per scheme: https takes its own", "https://updates.example/x", per_scheme, {}, "http://secure.corp:8443"},
      {"per scheme: no https entry means direct", "https://updates.example/x",
       platform::ProxySetting{"http=web.corp:80;ftp=f:21", ""}, {}, ""},
      {"a proxy given with its scheme", "https://updates.example/x", platform::ProxySetting{"socks5://s:1080", ""},
       {}, "socks5://s:1080"},
      {"the environment takes precedence", "https://updates.example/x", office, {{"https_proxy", "http://env:1"}},
       std::nullopt},
      {"also in upper case, or all_proxy", "https://updates.example/x", office, {{"ALL_PROXY", "http://env:1"}},
       std::nullopt},
      {"an empty variable is not set", "https://updates.example/x", office, {{"HTTPS_PROXY", ""}},
       "http://proxy.corp:3128"},
      {"loopback never through a proxy", "http://127.0.0.1:8123/latest.json", office, {}, ""},
      {"not even the environment's", "http://localhost:8123/x", std::nullopt, {{"https_proxy", "http://env:1"}}, ""},
      {"nor for IPv6 loopback", "http://[::1]:8123/x", office, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Behaves like getenv: null for a name that is absent, else a pointer into the row's map,
    // which outlives the call. The row with an empty HTTPS_PROXY therefore yields a non-null
    // pointer to an empty text, and proxy_for has to treat that as unset.
    const auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(proxy_for(c.url, c.system, env), c.proxy);
  }
}

}  // namespace
}  // namespace tandrel::update
