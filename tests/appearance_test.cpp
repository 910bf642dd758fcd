// The window's appearance choice: set_appearance as the page calls it through the command table,
// the one-word file it keeps among the per-user settings ($XDG_CONFIG_HOME here), and what a
// start reads back from that file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/appearance_command.h"
#include "core/appearance.h"
#include "core/command_registry.h"
#include "support/scoped_config_home.h"
#include "support/temp_tree.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

using testing::ScopedConfigHome;

// Drives set_appearance through a command registry and checks where a choice ends up: in the
// command's answer, in the file that read_appearance reads back, and with the listener standing in
// for the window. The command tests point the configuration home at a temporary tree first, then
// register the command with a file path, then install the listener. The answer is moved into a
// local through a reference, so this helper relies on the callback running before invoke returns.
CommandOutcome invoke(const CommandRegistry& registry, const Json& args) {
  CommandOutcome got;
  registry.invoke("set_appearance", args, [&](CommandOutcome o) { got = std::move(o); });
  return got;
}

// Records what the window was told.
struct Listener {
  // Notifications in order, repeats included, so a test can check both how many arrived and which.
  std::vector<Appearance> told;
  Listener() {
    // The callback keeps this object's address, so the registration must not outlive the object.
    set_appearance_listener([this](Appearance a) { told.push_back(a); });
  }
  // The listener is process-wide, not tied to a registry; it is cleared here while told still
  // exists, and the next test starts without it.
  ~Listener() { set_appearance_listener(nullptr); }
};

TEST(Appearance, EachChoiceIsToldToTheWindowAndKeptForTheNextStart) {
  testing::TempTree tree;
  ScopedConfigHome home(tree.path("config"));
  // Asked for only after ScopedConfigHome is in place, because the path is resolved under the
  // configuration home.
  const auto file = appearance_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, tree.path("config/tandrel-desktop/appearance"));
  EXPECT_EQ(read_appearance(*file), Appearance::System) << "nothing stored yet";

  CommandRegistry registry;
  register_appearance_command(registry, file);
  Listener window;
  // Dark returns at the end so that a shorter word replaces a longer one: "system" and its newline
  // take 7 bytes, "dark" and its newline 5, and comparing the whole text would show any bytes left
  // over.
  const struct {
    const char* word;
    Appearance appearance;
  } kCases[] = {{"dark", Appearance::Dark}, {"light", Appearance::Light}, {"system", Appearance::System},
                {"dark", Appearance::Dark}};
  std::vector<Appearance> expected;
  for (const auto& c : kCases) {
    const CommandOutcome got = invoke(registry, {{"appearance", c.word}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value["success"], true) << got.value.dump();
    EXPECT_EQ(got.value["appearance"], c.word);
    EXPECT_EQ(testing::text_of(*file), std::string(c.word) + "\n");
    EXPECT_EQ(read_appearance(*file), c.appearance);
    expected.push_back(c.appearance);
  }
  EXPECT_EQ(window.told, expected);
  // No partial file may remain beside the stored one after the writes.
  EXPECT_FALSE(fs::exists(file->string() + ".part"));
}

TEST(Appearance, AnotherWordChangesNothingAndABadArgumentIsRefused) {
  testing::TempTree tree;
  ScopedConfigHome home(tree.path("config"));
  CommandRegistry registry;
  register_appearance_command(registry, appearance_file());
  Listener window;
  ASSERT_EQ(invoke(registry, {{"appearance", "dark"}}).value["success"], true);

  // The match is exact: case, a trailing blank and a joined word all count as different. Even
  // "system" with a newline is refused as an argument, although the file stores the word in that
  // form.
  for (const char* word : {"", "Dark", "dark ", "blue", "system\n", "lightdark"}) {
    const CommandOutcome got = invoke(registry, {{"appearance", word}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value["success"], false) << word;
    EXPECT_EQ(got.value["appearance"], "dark") << "the stored choice stands";
  }
  EXPECT_EQ(read_appearance(*appearance_file()), Appearance::Dark);
  // One entry from the valid call before the loop; the six refused words told the listener
  // nothing.
  EXPECT_EQ(window.told, std::vector<Appearance>{Appearance::Dark});

  // A missing or non-string argument fails the command itself, whereas an unknown word is answered
  // normally with success false.
  for (const Json& bad : {Json::object(), Json({{"appearance", 1}}), Json({{"appearance", nullptr}}),
                          Json({{"appearance", Json::array({"dark"})}})}) {
    const CommandOutcome got = invoke(registry, bad);
    EXPECT_FALSE(got.ok) << bad.dump();
    EXPECT_NE(got.error.find("invalid argument `appearance` for command `set_appearance`"), std::string::npos)
        << got.error;
  }
}

TEST(Appearance, AChoiceThatCannotBeKeptIsStillAppliedAndSaysWhy) {
  testing::TempTree tree;
  ScopedConfigHome home(tree.path("config"));
  // A file where the settings folder should be.
  tree.write_file("config/tandrel-desktop", "not a folder");
  CommandRegistry registry;
  register_appearance_command(registry, appearance_file());
  Listener window;
  const CommandOutcome got = invoke(registry, {{"appearance", "dark"}});
  ASSERT_TRUE(got.ok) << got.error;
  // Success speaks of keeping the choice, so it is false here although the listener was told.
  EXPECT_EQ(got.value["success"], false);
  EXPECT_NE(got.value["message"].get<std::string>().find("Appearance applied but not kept: "), std::string::npos)
      << got.value.dump();
  EXPECT_EQ(window.told, std::vector<Appearance>{Appearance::Dark});

  // With no file path to register, a valid word still gets an answer, again with success false.
  CommandRegistry nowhere;
  register_appearance_command(nowhere, std::nullopt);
  EXPECT_EQ(invoke(nowhere, {{"appearance", "light"}}).value["success"], false);
}

TEST(Appearance, AStoredFileThatIsNotOneOfTheWordsReadsAsFollowTheSystem) {
  testing::TempTree tree;
  // "darkness" would pass a prefix match and must not. The last two show that a carriage return
  // before the newline, or no newline at all, does not spoil a valid word.
  const std::vector<std::string> kContents = {"", "\n", "purple\n", "darkness\n", std::string(100000, 'd'), "dark\r\n", "light"};
  for (const std::string& content : kContents) {
    const fs::path file = tree.write_file("appearance", content);
    const Appearance expected = content == "dark\r\n" ? Appearance::Dark
                                : content == "light"  ? Appearance::Light
                                                      : Appearance::System;
    EXPECT_EQ(read_appearance(file), expected) << content.substr(0, 20);
  }
  EXPECT_EQ(read_appearance(tree.path("missing")), Appearance::System);
  // The start's decision.
  EXPECT_TRUE(appearance_is_dark(Appearance::Dark, false));
  // The second argument, the system's own preference, counts only for System; an explicit choice
  // overrides it in both directions.
  EXPECT_FALSE(appearance_is_dark(Appearance::Light, true));
  EXPECT_TRUE(appearance_is_dark(Appearance::System, true));
  EXPECT_FALSE(appearance_is_dark(Appearance::System, false));
}

}  // namespace
}  // namespace tandrel
