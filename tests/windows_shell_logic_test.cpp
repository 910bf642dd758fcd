// The plain parts of the Windows window shell: they run here and, built for Windows, under Wine.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell_windows/bridge_channel.h"
#include "shell_windows/runtime_check.h"
#include "shell_windows/window_placement.h"

namespace tandrel::shell_windows {
namespace {

// The text before the first colon is the id and all after it is the call. The answer side rebuilds
// the same shape with frame, so a reply can be matched to its request by id alone.
TEST(WindowsBridgeChannel, CallsCarryTheirIdAndAnswersGoBackUnderIt) {
  const auto call = unframe(R"(k00ff00ff12345678-17:{"cmd":"get_version","args":{}})");
  // ASSERT rather than EXPECT: the lines below dereference the result, which must not happen when
  // it is empty.
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "k00ff00ff12345678-17");
  EXPECT_EQ(call->call, R"({"cmd":"get_version","args":{}})");
  // The call itself may hold colons; only the first one frames.
  const auto colons = unframe(R"(3:{"cmd":"proxy_request","args":{"path":"/api/v1/a:b"}})");
  ASSERT_TRUE(colons);
  EXPECT_EQ(colons->id, "3");
  EXPECT_EQ(colons->call, R"({"cmd":"proxy_request","args":{"path":"/api/v1/a:b"}})");
  // 64 characters is the longest id accepted; the list below refuses 65. The temporary framed text
  // lives until the comparison ends, so reading the result here is sound.
  EXPECT_EQ(unframe(std::string(64, 'a') + ":")->id, std::string(64, 'a'));
  // An empty call still decodes: unframe checks the id and the colon, not whether the rest is
  // JSON.
  EXPECT_EQ(unframe("5:")->call, "");

  // Ids are handed back inside the answer: nothing but their own characters may pass.
  for (const std::string& bad : {std::string(""), std::string(":{}"), std::string("{\"cmd\":\"x\"}"),
                                std::string("x.1:{}"), std::string(" 1:{}"), std::string("1 :{}"),
                                std::string("a'b:{}"), std::string("a\"b:{}"), std::string("<b>:{}"),
                                std::string(65, 'a') + ":{}", std::string("12")}) {
    // An empty text and "12" fail for want of a colon, ":{}" for an empty id. Bare JSON does have
    // a colon, but what stands before it, {"cmd", holds a brace and quotes.
    EXPECT_FALSE(unframe(bad)) << bad;
  }
  EXPECT_EQ(frame("k1-17", R"({"ok":null})"), R"(k1-17:{"ok":null})");
  // The decoded call views the framed text, which must outlive it.
  const std::string framed = frame("k2-42", "x");
  const auto round = unframe(framed);
  ASSERT_TRUE(round);
  EXPECT_EQ(round->id, "k2-42");
}

TEST(WindowsBridgeChannel, ScriptIsBoundToTheAppOriginAndTheTopDocument) {
  const std::string script = bridge_script("tandrel://app");
  EXPECT_NE(script.find("here !== 'tandrel://app'"), std::string::npos);
  EXPECT_NE(script.find("window !== window.top"), std::string::npos);
  EXPECT_NE(script.find("__TANDREL_HOST__"), std::string::npos);
  // No placeholder may survive, or the script would compare the page's origin with the literal
  // marker and never match.
  EXPECT_EQ(script.find("@APP_ORIGIN@"), std::string::npos);
  // Nothing but an origin's characters reaches the script's string.
  const std::string hostile = bridge_script("http://x'+alert(1)+'");
  EXPECT_EQ(hostile.find("alert(1)+'"), std::string::npos);
  // Characters outside the allowed set are dropped one by one and the rest is kept: the quotes and
  // parentheses go, the plus signs stay, so the value cannot close the string literal.
  EXPECT_NE(hostile.find("here !== 'http://x+alert1+'"), std::string::npos);
}

TEST(WindowsBridgeChannel, OnlyWebAndMailLinksLeaveForTheSystem) {
  for (const char* yes : {"https://example.com/", "HTTP://example.com/a?b", "mailto:owner@example.com"}) {
    // The scheme is matched without regard to case.
    EXPECT_TRUE(is_external_link(yes)) << yes;
  }
  for (const char* no : {"", "tandrel://app/", "file:///C:/Windows/System32/calc.exe", "javascript:alert(1)",
                         "ms-settings:privacy", "http:", "https://", "mailto:", "\\\\server\\share",
                         "C:\\Windows\\notepad.exe", "data:text/html,x"}) {
    // A scheme with nothing behind it is refused too, as is a drive path, whose "C:" looks like a
    // scheme.
    EXPECT_FALSE(is_external_link(no)) << no;
  }
}

// The boundary is 110.0.1587.40, itself accepted. Text with no leading number counts as not
// installed, a channel name after the number is ignored, and an absent part counts as zero, so
// "110.0.1587" falls short by its last part.
TEST(WindowsRuntimeCheck, MissingTooOldOrReady) {
  struct Case {
    std::optional<std::string> installed;
    RuntimeState state;
  };
  const Case cases[] = {
      {std::nullopt, RuntimeState::Missing},
      {"", RuntimeState::Missing},
      {"unknown", RuntimeState::Missing},
      {"109.0.1518.78", RuntimeState::TooOld},
      {"110.0.1587.39", RuntimeState::TooOld},
      {"110.0.1587", RuntimeState::TooOld},
      {"110.0.1587.40", RuntimeState::Ready},
      {"110.0.1587.41", RuntimeState::Ready},
      {"111", RuntimeState::Ready},
      {"131.0.2903.40", RuntimeState::Ready},
      {"132.0.2957.11 beta", RuntimeState::Ready},
      {"99.0.9999.99 canary", RuntimeState::TooOld},
  };
  for (const Case& c : cases) {
    // The fallback text only labels a failure, keeping an absent version apart from an empty one.
    EXPECT_EQ(runtime_state(c.installed), c.state) << c.installed.value_or("(none)");
  }
  EXPECT_LT(compare_versions("9.0", "10.0"), 0);  // by number, not by text
  EXPECT_EQ(compare_versions("110.0", "110.0.0.0"), 0);
  // As text "100" would sort before "40"; as numbers it is the newer build.
  EXPECT_GT(compare_versions("110.0.1587.100", "110.0.1587.40"), 0);
}

TEST(WindowsRuntimeCheck, MessagesSayWhatIsMissingAndWhereToGetIt) {
  const std::string missing = runtime_message(RuntimeState::Missing, std::nullopt);
  const std::string old = runtime_message(RuntimeState::TooOld, std::string("100.0.1185.36"));
  for (const std::string& text : {missing, old, webview_failed_message(static_cast<long>(0x80070002))}) {
    EXPECT_NE(text.find("WebView2"), std::string::npos) << text;
    EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << text;
  }
  EXPECT_NE(missing.find("没有安装"), std::string::npos) << missing;
  EXPECT_NE(old.find("版本过旧"), std::string::npos) << old;
  EXPECT_NE(old.find("100.0.1185.36"), std::string::npos) << old;
  EXPECT_NE(old.find(std::string(kMinimumRuntime)), std::string::npos) << old;
  // long has 32 bits on Windows, where this value is negative, and may have 64 elsewhere. The
  // message must show the same eight hex digits in both cases, with no sign extension.
  EXPECT_NE(webview_failed_message(static_cast<long>(0x80070002)).find("0x80070002"), std::string::npos);
  EXPECT_NE(loader_missing_message().find("WebView2Loader.dll"), std::string::npos);
  // Zero would tell the parent process that the start had succeeded.
  EXPECT_NE(kExitRuntimeMissing, 0);
  EXPECT_NE(kExitWebViewFailed, 0);
}

TEST(WindowsWindowPlacement, ScaledCentredAndKeptOnScreen) {
  // The insets are added to the client size after scaling and are not scaled themselves: 16 across
  // and 39 down at each DPI, so 1800 x 1200 becomes 1816 x 1239.
  const FrameInsets frame{8, 31, 8, 8};
  struct Case {
    const char* name;
    unsigned dpi;
    Rect work;
    Rect expected;
  };
  const Case cases[] = {
      // 1200 x 800 client at 100 %, centred in a 1920 x 1040 work area.
      {"100 %", 96, {0, 0, 1920, 1040}, {352, 100, 352 + 1216, 100 + 839}},
      // 150 %: 1800 x 1200 client on a 2560 x 1400 work area.
      {"150 %", 144, {0, 0, 2560, 1400}, {372, 80, 372 + 1816, 80 + 1239}},
      // A second monitor to the left, with its own origin.
      {"other monitor", 96, {-1920, 200, 0, 1240}, {-1568, 300, -1568 + 1216, 300 + 839}},
      // Too large for a 1366 x 728 work area at 125 %: cut to it.
      {"small screen", 120, {0, 0, 1366, 728}, {0, 0, 1366, 728}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The margin is half the spare room, fractions dropped, added to the work area's origin. In
    // the first case (1920 - 1216) / 2 = 352 and (1040 - 839) / 2 = 100.5, giving 100; on the left
    // monitor -1920 + 352 = -1568.
    const Rect r = centred_window(1200, 800, c.dpi, frame, c.work);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  EXPECT_EQ(scale_for_dpi(800, 96), 800);
  EXPECT_EQ(scale_for_dpi(800, 120), 1000);
  EXPECT_EQ(scale_for_dpi(600, 144), 900);
  EXPECT_EQ(scale_for_dpi(601, 168), 1052);  // 1051.75 rounds up
  EXPECT_EQ(scale_for_dpi(800, 0), 800);     // an unknown DPI counts as 100 %
}

}  // namespace
}  // namespace tandrel::shell_windows
