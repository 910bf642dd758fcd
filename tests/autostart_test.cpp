// Start at log-in on Linux: the XDG autostart entry under a temporary $XDG_CONFIG_HOME, written,
// read back as a desktop would read it, and removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "commands/autostart_commands.h"
#include "core/command_registry.h"
#include "platform/autostart.h"
#include "support/scoped_config_home.h"
#include "support/temp_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

using testing::ScopedConfigHome;

// The Exec key as a desktop reads it: the key file's string unescaped, split as the Desktop
// Entry Specification quotes, "%%" read as "%".
std::vector<std::string> exec_argv(const fs::path& entry) {
  // A file that does not load, a missing Exec key or an unparsable command line all give an empty
  // list, so the caller's comparison fails instead of the helper crashing.
  GKeyFile* keys = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    // Starts as null because the parse may never run or may fail; g_strfreev and g_free both
    // accept null.
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) {
        std::string arg;
        for (const char* c = *a; *c; ++c) {
          arg += *c;
          // Keeps the first percent sign and skips the second, so "100%%/%%f" becomes "100%/%f"; a
          // lone one stays. Looking at c[1] reads at worst the terminating zero.
          if (*c == '%' && c[1] == '%') ++c;
        }
        out.push_back(arg);
      }
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(keys);
  return out;
}

// Undoes only the key file's own escapes, with no unquoting or percent handling, which is why
// TryExec can be compared with the bare path. A missing file or key gives an empty string.
std::string key(const fs::path& entry, const char* name) {
  GKeyFile* keys = g_key_file_new();
  std::string out;
  if (g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* v = g_key_file_get_string(keys, "Desktop Entry", name, nullptr);
    if (v) out = v;
    g_free(v);
  }
  g_key_file_free(keys);
  return out;
}

// For calls the registry must accept. It uses EXPECT because ASSERT cannot be used in a function
// that returns a value; tests of rejected arguments call invoke directly.
Json call(const CommandRegistry& registry, const std::string& cmd, const Json& args) {
  CommandOutcome got;
  registry.invoke(cmd, args, [&](CommandOutcome o) { got = std::move(o); });
  EXPECT_TRUE(got.ok) << got.error;
  return got.value;
}

TEST(Autostart, TheEntryStartsTheProgramHiddenWhateverItsPathHolds) {
  testing::TempTree tree;
  ScopedConfigHome home(tree.path("config"));
  const fs::path entry = tree.path("config/autostart/com.tandrel.desktop.desktop");
  const std::vector<std::string> names = {
      "tandrel-desktop",
      "Tandrel Desktop/tandrel desktop",
      "it's \"quoted\"/$HOME `x` \\ back",
      "100%/%f %u ;|&<>*?#()~",
      "桌面/程序",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Nothing is created at this path: enabling needs an absolute path, not an existing program.
    const fs::path program = tree.path("bin") / name;
    // There is no disable between rounds, so each later name also checks that an existing entry is
    // replaced.
    platform::enable_autostart(program);
    ASSERT_TRUE(fs::exists(entry));
    // Comparing the whole list shows that the path stays one argument, whatever blanks or quotes
    // it holds, and that nothing follows the flag.
    EXPECT_EQ(exec_argv(entry), (std::vector<std::string>{program.string(), "--hidden"}));
    EXPECT_EQ(key(entry, "TryExec"), program.string());
    EXPECT_TRUE(platform::autostart_enabled());
  }
  const std::string text = testing::text_of(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The mask leaves the nine read, write and execute bits, which must equal octal 644.
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  platform::disable_autostart();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(platform::autostart_enabled());
  // Removing again is not a failure; nothing else in the folder is touched.
  tree.write_file("config/autostart/other.desktop", "[Desktop Entry]\nExec=other\n");
  platform::disable_autostart();
  EXPECT_TRUE(fs::exists(tree.path("config/autostart/other.desktop")));
  EXPECT_THROW(platform::enable_autostart("relative/tandrel-desktop"), platform::AutostartError);
}

TEST(Autostart, OursByNameEvenWhenTheUserChangedItAndSwitchedOffWithHidden) {
  testing::TempTree tree;
  ScopedConfigHome home(tree.path("config"));
  tree.write_file("config/autostart/com.tandrel.desktop.desktop",
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/tandrel-desktop --hidden\nHidden=true\n");
  EXPECT_FALSE(platform::autostart_enabled());
  // Removal goes by the entry's file name and does not depend on autostart_enabled, which has just
  // answered false.
  platform::disable_autostart();
  EXPECT_FALSE(fs::exists(tree.path("config/autostart/com.tandrel.desktop.desktop")));
}

TEST(Autostart, AnEntryWhoseProgramIsGoneIsRemovedAtStartOthersStay) {
  testing::TempTree tree;
  ScopedConfigHome home(tree.path("config"));
  const fs::path entry = tree.path("config/autostart/com.tandrel.desktop.desktop");
  // The program has to exist for the first check, since a missing one is what makes an entry
  // stale.
  const fs::path program = tree.write_file("bin/tandrel desktop", "#!/bin/sh\n", true);

  platform::enable_autostart(program);
  // The result tells whether an entry was removed, so it is false while the program is there.
  EXPECT_FALSE(platform::remove_stale_autostart());
  EXPECT_TRUE(fs::exists(entry));

  // A command name (found through PATH) is the user's business.
  tree.write_file("config/autostart/com.tandrel.desktop.desktop", "[Desktop Entry]\nExec=tandrel-desktop --hidden\n");
  EXPECT_FALSE(platform::remove_stale_autostart());
  EXPECT_TRUE(fs::exists(entry));

  // Puts the absolute path back in place of the bare command name; with the bare name still there,
  // deleting the program would not make the entry stale.
  platform::enable_autostart(program);
  fs::remove(program);
  EXPECT_TRUE(platform::remove_stale_autostart());
  EXPECT_FALSE(fs::exists(entry));
  // The entry is already gone, so a repeated call has nothing to remove and answers false.
  EXPECT_FALSE(platform::remove_stale_autostart());
}

TEST(Autostart, TheCommandsAnswerWhatStandsAndTheirFailures) {
  testing::TempTree tree;
  ScopedConfigHome home(tree.path("config"));
  CommandRegistry registry;
  register_autostart_commands(registry, tree.path("bin/tandrel-desktop"));

  // Asked before anything has been enabled: the absent entry reads as off, not as an error.
  EXPECT_EQ(call(registry, "get_autostart", Json::object()), Json({{"enabled", false}}));
  Json on = call(registry, "set_autostart", {{"enabled", true}});
  EXPECT_EQ(on["success"], true);
  EXPECT_EQ(on["enabled"], true);
  EXPECT_EQ(call(registry, "get_autostart", Json::object()), Json({{"enabled", true}}));
  Json off = call(registry, "set_autostart", {{"enabled", false}});
  EXPECT_EQ(off["success"], true);
  EXPECT_EQ(off["enabled"], false);

  // A configuration folder that cannot hold the entry (a file in its place): success false with
  // the reason, nothing rejected.
  fs::remove_all(tree.path("config/autostart"));
  // The earlier enable created a folder of this name, so it had to be removed before a plain file
  // could take its place.
  tree.write_file("config/autostart", "not a folder");
  // The helper also expects the outcome to be ok, so this checks that a failed write arrives as an
  // answer and not as a rejection.
  Json failed = call(registry, "set_autostart", {{"enabled", true}});
  EXPECT_EQ(failed["success"], false);
  // Reports the state that holds after the attempt, not the one requested: true was asked for,
  // false is answered.
  EXPECT_EQ(failed["enabled"], false);
  EXPECT_NE(failed["message"].get<std::string>().find("Start at log-in not set: "), std::string::npos);

  // The string "true" is not converted to a boolean; it is refused like a missing or null value.
  for (const Json& bad : {Json::object(), Json({{"enabled", "true"}}), Json({{"enabled", nullptr}})}) {
    CommandOutcome got;
    registry.invoke("set_autostart", bad, [&](CommandOutcome o) { got = std::move(o); });
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.error.find("invalid argument `enabled` for command `set_autostart`"), std::string::npos) << got.error;
  }
}

}  // namespace
}  // namespace tandrel
