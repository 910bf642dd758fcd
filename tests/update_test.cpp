/*
 * Exercises the updater from the bottom up: version order and date text, signature checking, the
 * check_for_update and install_update commands, removal of leftover files, and the exec that
 * starts the next program. The signature tests sign data with generated keys and then damage the
 * result in one way per case. The command tests publish a manifest and a binary on a loopback
 * server, run a command through a registry, and compare the JSON answer, error text, server hit
 * counts and scratch directory contents. Their fixture derives from the signature fixture, so both
 * work with key pairs made once per suite. A successful install shows itself through its restart
 * callback and not through a reply, while a failed one must answer and leave the old program in
 * place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/async_runtime.h"
#include "support/loopback.h"
#include "support/update_fixtures.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/update_commands.h"
#include "update/updater.h"
#include "update/version.h"

namespace tandrel::update {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKeyPair;
using testing::ReleaseServer;
using testing::UpdateScratchDir;
using testing::read_file;
using testing::to_base64;
using testing::write_file;

// Upper bound on waiting for a reply or a restart. It has to stay well above the 5 second connect
// and stall limits set in config(), so that a command that runs into one of them can still give
// its own error.
constexpr auto kWait = std::chrono::seconds(20);
// The next constant is the path part of this address. The commands are given the full address, the
// loopback server is set up by path, so the two must change together.
const std::string kManifestUrl = "https://updates.test/releases/latest/download/latest.json";
const std::string kManifestPath = "/releases/latest/download/latest.json";
// publish() points the manifest here whatever version it offers, so the v0.2.0 in the path has no
// bearing on which version a test is about.
const std::string kBinaryPath = "/releases/download/v0.2.0/tandrel-desktop";

// ---------------------------------------------------------------------------------------------
// Versions and dates

TEST(UpdateVersion, ParsesStrictSemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The near misses matter most: a numeric pre-release part may not start with a zero
  // ("1.0.0-01"), while "0a" may because it is not a number. The twenty-digit major version
  // exceeds 64 bits and must be rejected, not wrapped around.
  const Case cases[] = {
      {"0.1.0", true},         {"v1.2.3", true},         {"1.0.0-alpha.1", true},
      {"1.0.0+build.7", true}, {"1.0.0-rc.1+exp.sha", true}, {"1.0.0-x-y.0a", true},
      {"1.0", false},          {"1.0.0.0", false},       {"01.0.0", false},
      {"1.0.0-01", false},     {"1.0.0-", false},        {"1.0.0-a..b", false},
      {"1.0.0+", false},       {" 1.0.0", false},        {"1.0.0 ", false},
      {"", false},             {"vv1.0.0", false},       {"1.-1.0", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
}

TEST(UpdateVersion, PrecedenceFollowsSemanticVersioning) {
  // Each entry ranks strictly below the next.
  const std::vector<std::string> ascending = {
      "0.0.9",         "0.1.0-alpha",  "0.1.0-alpha.1", "0.1.0-alpha.beta", "0.1.0-beta",
      "0.1.0-beta.2",  "0.1.0-beta.11", "0.1.0-rc.1",   "0.1.0",            "0.1.1",
      "0.2.0",         "0.9.0",        "0.10.0",        "1.0.0",            "10.0.0",
  };
  // Compares each ordered pair, 15 by 15, so both directions and equality with itself are covered.
  // The result must be exactly -1, 0 or 1: "0.1.0-beta.2" against "0.1.0-beta.11" wants -1, which
  // a comparison as text would get wrong.
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      // The parsed values are dereferenced without a check, so an entry added to the list must be
      // one that parse_semver accepts.
      const int got = compare_semver(*parse_semver(ascending[i]), *parse_semver(ascending[j]));
      const int want = i < j ? -1 : (i == j ? 0 : 1);
      EXPECT_EQ(got, want) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build metadata and a leading "v" take no part in the order, so these pairs are equal although
  // their texts differ.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
  EXPECT_EQ(compare_semver(*parse_semver("v1.0.0"), *parse_semver("1.0.0")), 0);
}

TEST(UpdateVersion, FormatsPublicationDates) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  };
  // The output drops the leading zero of the hour and the trailing zeros of the fraction but keeps
  // at least one digit, and the offset gains seconds: "09:04:07.120Z" becomes "9:04:07.12
  // +00:00:00". The time is not converted to UTC, so 23:59:59 at +05:30 keeps its clock time. 29
  // February passes for 2024 but not for 2023, and a date without an offset is rejected.
  const Case cases[] = {
      {"2024-01-15T00:00:00Z", "2024-01-15 0:00:00.0 +00:00:00"},
      {"2024-01-15T00:00:00.000Z", "2024-01-15 0:00:00.0 +00:00:00"},
      {"2023-11-05T09:04:07.120Z", "2023-11-05 9:04:07.12 +00:00:00"},
      {"2023-11-05T23:59:59.123456789+05:30", "2023-11-05 23:59:59.123456789 +05:30:00"},
      {"2023-11-05T12:00:00.5-08:00", "2023-11-05 12:00:00.5 -08:00:00"},
      {"2023-11-05t12:00:00z", "2023-11-05 12:00:00.0 +00:00:00"},
      {"2023-11-05 12:00:00+00:00", "2023-11-05 12:00:00.0 +00:00:00"},
      {"2023-11-05T12:00:00-00:00", "2023-11-05 12:00:00.0 +00:00:00"},
      {"2024-02-29T10:20:30.0001000Z", "2024-02-29 10:20:30.0001 +00:00:00"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2023-13-01T00:00:00Z", nullptr},
      {"2023-11-05T24:00:00Z", nullptr},
      {"2023-11-05T12:00:00", nullptr},
      {"2023-11-05T12:00:00.Z", nullptr},
      {"2023-11-05T12:00Z", nullptr},
      {"2023-11-05", nullptr},
      {"2023-11-05T12:00:00+0530", nullptr},
      {"2023-11-05T12:00:00Z trailing", nullptr},
      {"yesterday", nullptr},
  };
  for (const auto& c : cases) {
    auto got = format_release_date(c.in);
    if (c.out) {
      // Must be a fatal check, because the next line dereferences the optional.
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      EXPECT_FALSE(got.has_value()) << c.in << " -> " << got.value_or("");
    }
  }
}

TEST(UpdateVersion, PlatformKeyNamesOsAndArchitecture) {
  const std::string key = platform_key();
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(key, "linux-x86_64");
#endif
  // Holds on whatever system builds the tests, whereas the exact name above is compared only on
  // 64-bit x86 Linux.
  EXPECT_EQ(key.find("unknown"), std::string::npos) << key;
}

// ---------------------------------------------------------------------------------------------
// Signatures made by the minisign tool

class Minisign : public ::testing::Test {
 protected:
  // googletest runs this once per suite, not per test, so the keys are shared by a suite's tests.
  // UpdateCommands inherits it and therefore gets a fresh pair of its own, assigned after this
  // suite's pair has been deleted.
  static void SetUpTestSuite() {
    trusted_ = new MinisignKeyPair();
    other_ = new MinisignKeyPair();
  }
  static void TearDownTestSuite() {
    delete trusted_;
    delete other_;
  }
  // The public half of trusted_ is what the tests configure the updater with. other_ stands for a
  // key the updater does not know, so its signatures must be refused.
  static MinisignKeyPair* trusted_;
  static MinisignKeyPair* other_;
};
MinisignKeyPair* Minisign::trusted_ = nullptr;
MinisignKeyPair* Minisign::other_ = nullptr;

// Replaces line `index` of a signature file.
std::string replace_line(const std::string& file, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  // at() throws when the file has too few lines, so a wrong index fails the test instead of
  // leaving the file silently unchanged.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Verifies and answers "" or the error text.
std::string check_signature(const std::string& pubkey_config, const std::string& sig_base64,
                            const std::string& data) {
  try {
    // Parsing happens inside the try as well, so a malformed key, a malformed signature and a
    // mismatch all come back as text to compare. An exception that is not a SignatureError escapes
    // and fails the test.
    verify(parse_public_key_config(pubkey_config), parse_signature_base64(sig_base64), data);
    return "";
  } catch (const SignatureError& e) {
    return e.what();
  }
}

TEST_F(Minisign, ConfiguredKeyIsThe152CharacterForm) {
  EXPECT_EQ(trusted_->pubkey_config().size(), 152u);
  EXPECT_NO_THROW(parse_public_key_config(trusted_->pubkey_config()));
  // In turn: nothing at all, text that is not base64, a key file that lacks its key line, and one
  // whose key line is valid base64 but decodes to just 3 bytes.
  for (const std::string& bad : {std::string(), std::string("not base64!"),
                                to_base64("untrusted comment: x\n"),
                                to_base64("untrusted comment: x\nAAAA\n")}) {
    EXPECT_THROW(parse_public_key_config(bad), SignatureError) << bad;
  }
}

TEST_F(Minisign, AcceptsGenuineAndRejectsForgedSignatures) {
  const std::string data = "release payload \x01\x02\x03";
  // By default minisign signs a hash of the data (algorithm "ED"); the legacy form (algorithm
  // "Ed") signs the data itself. Both have to be accepted, so the assertions below first make sure
  // that each form was really produced.
  const std::string hashed = trusted_->sign(data);
  const std::string legacy = trusted_->sign(data, /*legacy=*/true);
  const std::string foreign = other_->sign(data);
  ASSERT_TRUE(parse_signature_file(hashed).prehashed) << "minisign prehashes by default";
  ASSERT_FALSE(parse_signature_file(legacy).prehashed);

  // A signature by the other key, relabelled with the trusted key's id.
  const std::string raw_trusted = decode_base64(hashed.substr(hashed.find('\n') + 1, 100), "t");
  // The second line of a signature file holds 74 bytes as 100 base64 characters: 2 of algorithm, 8
  // of key id, 64 of signature. Overwriting bytes 2 to 9 with the trusted id gets the file past
  // the key id check, so that the signature itself has to fail.
  std::string raw_foreign = decode_base64(foreign.substr(foreign.find('\n') + 1, 100), "f");
  raw_foreign.replace(2, 8, raw_trusted.substr(2, 8));
  const std::string relabelled = replace_line(foreign, 1, to_base64(raw_foreign));

  const std::string key = trusted_->pubkey_config();
  struct Case {
    const char* name;
    std::string sig;  // base64 as a manifest carries it
    std::string data;
    const char* error_part;  // "" when valid
  };
  const std::string hashed_b64 = to_base64(hashed);
  // Each case damages one thing, so the error text shows which check caught it. For the missing
  // trusted comment, the search starts at offset 20 because "untrusted comment:" on the first line
  // contains the same words at offset 2. Cutting at 120 characters, a multiple of four, leaves
  // valid base64 for 90 bytes, so the missing lines are reported and not the encoding. The first
  // line is not signed, so the case that rewrites it with a carriage return stays valid.
  const Case cases[] = {
      {"prehashed ED", hashed_b64, data, ""},
      {"legacy Ed", to_base64(legacy), data, ""},
      {"signature with CRLF lines", to_base64(replace_line(hashed, 0, "untrusted comment: x\r")), data, ""},
      {"tampered file", hashed_b64, data + "!", "does not match"},
      {"tampered legacy file", to_base64(legacy), "Release payload \x01\x02\x03", "does not match"},
      {"empty file", hashed_b64, "", "does not match"},
      {"wrong key id", to_base64(foreign), data, "was made with key"},
      {"other key with trusted id", to_base64(relabelled), data, "does not match"},
      {"trusted comment altered", to_base64(replace_line(hashed, 2, "trusted comment: file:evil")), data,
       "trusted comment"},
      {"trusted comment missing", to_base64(hashed.substr(0, hashed.find("trusted comment:", 20))), data,
       "incomplete"},
      {"truncated base64", hashed_b64.substr(0, hashed_b64.size() / 2), data, "base64"},
      {"truncated on a block", hashed_b64.substr(0, 120), data, "incomplete"},
      {"short signature line", to_base64(replace_line(hashed, 1, to_base64(raw_trusted.substr(0, 60)))), data,
       "wrong length"},
      {"unknown algorithm", to_base64(replace_line(hashed, 1, to_base64("XX" + raw_trusted.substr(2)))), data,
       "unsupported algorithm"},
      {"raw text instead of base64", hashed, data, "base64"},
      {"empty", "", data, "empty"},
  };
  for (const auto& c : cases) {
    const std::string got = check_signature(key, c.sig, c.data);
    // Valid cases need their own branch: find("") succeeds on any text, so the search below would
    // accept an error for them.
    if (*c.error_part == '\0') {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_NE(got.find(c.error_part), std::string::npos) << c.name << ": " << got;
    }
  }
}

TEST_F(Minisign, TrustedCommentTextIsCovered) {
  const std::string sig = trusted_->sign("abc", false, "timestamp:1 file:tandrel-desktop");
  EXPECT_EQ(parse_signature_file(sig).trusted_comment, "timestamp:1 file:tandrel-desktop");
  EXPECT_EQ(check_signature(trusted_->pubkey_config(), to_base64(sig), "abc"), "");
  // Changes the last letter from p to q, a single bit. The data and its signature are untouched,
  // so it must be the signature over the comment that fails.
  const std::string swapped =
      replace_line(sig, 2, "trusted comment: timestamp:1 file:tandrel-desktoq");
  EXPECT_NE(check_signature(trusted_->pubkey_config(), to_base64(swapped), "abc"), "");
}

// ---------------------------------------------------------------------------------------------
// The commands against a loopback release server

std::string manifest_json(const std::string& version, const std::string& extra_members,
                          const std::string& platforms) {
  // Values are pasted in unescaped, so callers pass text that is already valid inside JSON.
  // extra_members is a bare list of members without braces, platforms a complete object, and an
  // empty argument leaves its part out: ("0.1.0", "", "") gives {"version":"0.1.0"}.
  std::string json = "{\"version\":\"" + version + "\"";
  if (!extra_members.empty()) json += "," + extra_members;
  if (!platforms.empty()) json += ",\"platforms\":" + platforms;
  return json + "}";
}

std::string platform_json(const std::string& key, const std::string& url, const std::string& sig) {
  // Yields an object with one platform, ready to be the platforms argument of manifest_json(). The
  // signature goes in as base64, which needs no escaping.
  return "{\"" + key + "\":{\"url\":\"" + url + "\",\"signature\":\"" + sig + "\"}}";
}

// A signature file with its trusted comment replaced (and its global signature left as it was).
std::string rebind(const std::string& signature_file, const std::string& comment) {
  // The leading line feed keeps the search from matching inside "untrusted comment: " on the first
  // line. What follows the comment, the global signature included, is copied as it was and so no
  // longer fits the new comment.
  const std::string prefix = "\ntrusted comment: ";
  const size_t start = signature_file.find(prefix);
  const size_t end = signature_file.find('\n', start + prefix.size());
  return signature_file.substr(0, start + prefix.size()) + comment + signature_file.substr(end);
}

// Gives each test its own scratch directory and release server, while the keys come from the base
// class. A typical test writes the old program, publishes a release, runs a command with call(),
// then looks at the answer, the hit counts and the directory.
class UpdateCommands : public Minisign {
 protected:
  // The version and the platform are fixed here and not taken from the build, so the expected
  // answers are the same on any machine. The executable is the file that install_old_binary()
  // writes; a test that installs without calling it first has nothing to replace.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = kManifestUrl;
    c.pubkey = trusted_->pubkey_config();
    c.current_version = "0.1.0";
    c.target = "linux-x86_64";
    c.executable = dir_.path() / "tandrel-desktop";
    c.test_transport = server_.transport();
    c.connect_timeout_ms = 5000;
    c.stall_seconds = 5;
    return c;
  }

  // Publishes `binary` with `signature` (base64) and a manifest offering `version`.
  void publish(const std::string& version, const std::string& binary, const std::string& signature,
               const std::string& extra = R"("notes":"Faster start","pub_date":"2024-01-15T00:00:00Z")") {
    // The signature is published exactly as given and is not checked against the binary, so a test
    // can offer a mismatch on purpose.
    server_.set(kBinaryPath, {200, binary, "", "application/octet-stream"});
    server_.set_json(kManifestPath,
                     manifest_json(version, extra,
                                   platform_json("linux-x86_64", "https://updates.test" + kBinaryPath,
                                                 signature)));
  }

  // Runs a command through the table and waits for its answer.
  CommandOutcome call(const std::string& name, const UpdaterConfig& cfg) {
    CommandRegistry registry;
    AsyncRuntime runtime;
    // Records the attempt and throws. A restart that returned would count as a success, which
    // gives no reply, and call() would then wait out its full limit.
    register_update_commands(registry, runtime, cfg, [this](const fs::path& exe) {
      restarted_.push_back(exe);
      throw UpdateError("test restart must not be reached");
    });
    // Shared with the callback, so the promise still exists if the reply arrives after the wait
    // below has given up.
    auto done = std::make_shared<std::promise<CommandOutcome>>();
    auto answer = done->get_future();
    registry.invoke(name, Json::object(), [done](CommandOutcome o) { done->set_value(std::move(o)); });
    // The timeout is turned into a rejection whose text has none of the commands' own prefixes, so
    // tests that compare the error text do not mistake it for an expected failure.
    if (answer.wait_for(kWait) != std::future_status::ready)
      return CommandOutcome::reject("test: no reply within the wait");
    return answer.get();
  }
  CommandOutcome call(const std::string& name) { return call(name, config()); }

  void install_old_binary() {
    // The text and the mode 0751 are compared literally in the install tests. The mode is an
    // unusual one so that permissions carried over from the old file can be told from ordinary
    // defaults such as 0755.
    write_file(dir_.path() / "tandrel-desktop", "#!/bin/sh\necho old\n");
    ::chmod((dir_.path() / "tandrel-desktop").c_str(), 0751);
  }

  UpdateScratchDir dir_;
  ReleaseServer server_;
  // Filled by the restart callback in call() and kept for the whole test, so one look at the end
  // covers each call made before it.
  std::vector<fs::path> restarted_;
};

TEST_F(UpdateCommands, CheckOffersNewerVersion) {
  // The signature is a short piece of base64 and not a signature file. The check still succeeds,
  // so signatures only come into play when installing.
  publish("0.2.0", "new", "c2ln");
  auto out = call("check_for_update");
  ASSERT_TRUE(out.ok) << out.error;
  // Compares the serialized text, which pins the order of the members as well as their values. The
  // manifest's notes come back as body and its pub_date as date, reformatted.
  EXPECT_EQ(out.value.dump(),
            R"({"available":true,"current_version":"0.1.0","latest_version":"0.2.0",)"
            R"("body":"Faster start","date":"2024-01-15 0:00:00.0 +00:00:00"})");
  EXPECT_EQ(server_.hits(kBinaryPath), 0) << "a check downloads nothing";
}

TEST_F(UpdateCommands, CheckAnswersNoUpdateForSameOrOlderVersions) {
  // Without an update, latest_version repeats the running version and not the one offered: a
  // manifest with 0.0.9 is still answered with 0.1.0. Notes and date are blank although publish()
  // puts both in the manifest.
  const char* no_update =
      R"({"available":false,"current_version":"0.1.0","latest_version":"0.1.0","body":"","date":""})";
  for (const char* version : {"0.1.0", "v0.1.0", "0.1.0+build.9", "0.1.0-rc.1", "0.0.9"}) {
    publish(version, "x", "c2ln");
    auto out = call("check_for_update");
    ASSERT_TRUE(out.ok) << version << ": " << out.error;
    EXPECT_EQ(out.value.dump(), no_update) << version;
  }
  // Without an entry for this platform it is still simply "no update".
  server_.set_json(kManifestPath, manifest_json("0.1.0", "", ""));
  auto out = call("check_for_update");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value.dump(), no_update);
}

TEST_F(UpdateCommands, CheckWithoutNotesOrDate) {
  for (const char* extra : {"", R"("notes":null,"pub_date":null)"}) {
    // A missing member and a JSON null must both come out as empty text. The version is a
    // pre-release but ranks above 0.1.0, since the patch number is compared before the pre-release
    // part, so it is offered.
    publish("0.1.1-beta.1", "x", "c2ln", extra);
    auto out = call("check_for_update");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value.dump(),
              R"({"available":true,"current_version":"0.1.0","latest_version":"0.1.1-beta.1",)"
              R"("body":"","date":""})");
  }
}

TEST_F(UpdateCommands, CheckFailures) {
  // A well-formed entry for this platform, so that cases using it can fail only through the member
  // they spoil.
  const std::string entry = platform_json("linux-x86_64", "https://updates.test/x", "c2ln");
  struct Case {
    const char* name;
    // In order: status, body, redirect target, content type.
    testing::ReleaseServer::Route manifest;
    const char* error_part;
  };
  // The platform cases offer 0.2.0 because the entry is only demanded once the version is newer;
  // the same gap with 0.1.0 is answered as no update. The oversized manifest is valid JSON with 2
  // MiB (2097152 characters) of notes, so size is its one fault. The loop is a redirect from the
  // manifest path to itself.
  const Case cases[] = {
      {"missing platform", {200, manifest_json("0.2.0", "", R"({"windows-x86_64":{"url":"https://a/b","signature":"c2ln"}})"), "", "application/json"},
       "no entry for platform linux-x86_64"},
      {"no platforms at all", {200, manifest_json("0.2.0", "", ""), "", "application/json"}, "no entry for platform"},
      {"entry without signature", {200, manifest_json("0.2.0", "", R"({"linux-x86_64":{"url":"https://a/b"}})"), "", "application/json"},
       "no \"signature\""},
      {"not JSON", {200, "<html>hello</html>", "", "text/html"}, "not valid JSON"},
      {"JSON array", {200, "[1,2]", "", "application/json"}, "not a JSON object"},
      {"no version", {200, R"({"notes":"x"})", "", "application/json"}, "no \"version\""},
      {"bad version", {200, manifest_json("latest", "", entry), "", "application/json"}, "not a semantic version"},
      {"bad date", {200, manifest_json("0.2.0", R"("pub_date":"15/01/2024")", entry), "", "application/json"}, "pub_date"},
      {"notes not text", {200, manifest_json("0.2.0", R"("notes":["a"])", entry), "", "application/json"}, "notes"},
      {"HTTP 404", {404, "gone", "", "text/plain"}, "answered HTTP 404"},
      {"HTTP 500", {500, "{}", "", "application/json"}, "answered HTTP 500"},
      {"oversized manifest", {200, "{\"version\":\"0.2.0\",\"notes\":\"" + std::string(2 << 20, 'a') + "\"}", "", "application/json"},
       "larger than the limit"},
      {"redirect to plain HTTP", {302, "", "http://updates.test/latest.json", "text/plain"}, "refusing a redirect to a non-HTTPS address"},
      {"redirect loop", {302, "", kManifestPath, "text/plain"}, "too many redirects"},
  };
  for (const auto& c : cases) {
    server_.set(kManifestPath, c.manifest);
    auto out = call("check_for_update");
    EXPECT_FALSE(out.ok) << c.name;
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(out.error.rfind("Update check failed: ", 0), 0u) << c.name << ": " << out.error;
    EXPECT_NE(out.error.find(c.error_part), std::string::npos) << c.name << ": " << out.error;
  }
}

TEST_F(UpdateCommands, CheckFollowsHttpsRedirects) {
  // Release hosts answer the "latest" address with a redirect to the file itself.
  server_.set(kManifestPath, {302, "", "https://updates.test/cdn/one", "text/plain"});
  server_.set("/cdn/one", {301, "", "/cdn/latest.json", "text/plain"});  // relative: same origin
  // The two addresses before this one answer with redirects, so finding 0.3.0 in the answer shows
  // that both were followed, the relative one included.
  server_.set_json("/cdn/latest.json", manifest_json("0.3.0", "", platform_json("linux-x86_64", "https://a/b", "c2ln")));
  auto out = call("check_for_update");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value["latest_version"], "0.3.0");
  EXPECT_EQ(server_.hits("/cdn/latest.json"), 1);
}

TEST_F(UpdateCommands, UnreachableOrSilentEndpoint) {
  UpdaterConfig refused = config();
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::refused_port());
  // Ignores the requested address and sends each request to a port that refuses connections. The
  // error must still name the configured address and not the one really contacted.
  refused.test_transport = [dead](const std::string&) { return dead + "/latest.json"; };
  // Installing fetches the manifest first, so a failure there carries the check's prefix for both
  // commands and not the download one.
  for (const char* name : {"check_for_update", "install_update"}) {
    auto out = call(name, refused);
    ASSERT_FALSE(out.ok) << name;
    EXPECT_EQ(out.error.rfind("Update check failed: could not fetch " + kManifestUrl + ": ", 0), 0u)
        << out.error;
  }

  auto silent = testing::RawServer::silent();
  UpdaterConfig stalled = config();
  // Lowered so the test ends quickly. The stall limit itself has to end the request: if call() ran
  // out of patience instead, its text would lack the expected prefix.
  stalled.stall_seconds = 1;
  const std::string quiet = silent->url();
  stalled.test_transport = [quiet](const std::string&) { return quiet + "/latest.json"; };
  auto out = call("check_for_update", stalled);
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error.rfind("Update check failed: could not fetch", 0), 0u) << out.error;
}

TEST_F(UpdateCommands, InitFailures) {
  struct Case {
    const char* name;
    std::function<void(UpdaterConfig&)> change;
    const char* error_part;
  };
  // These settings must be refused before any request goes out, and by both commands alike. The
  // garbled key is cut to 100 of its 152 characters, a multiple of four, so the length alone does
  // not make it bad base64.
  const Case cases[] = {
      {"plain HTTP endpoint", [](UpdaterConfig& c) { c.endpoint = "http://updates.test/latest.json"; }, "not an HTTPS address"},
      {"no endpoint", [](UpdaterConfig& c) { c.endpoint.clear(); }, "no update endpoint"},
      {"relative endpoint", [](UpdaterConfig& c) { c.endpoint = "/latest.json"; }, "not an HTTPS address"},
      {"no key", [](UpdaterConfig& c) { c.pubkey.clear(); }, "no public key"},
      {"garbled key", [](UpdaterConfig& c) { c.pubkey = c.pubkey.substr(0, 100); }, "public key"},
  };
  for (const auto& c : cases) {
    // Starts from a good configuration each time, so a case's change does not carry over to the
    // next.
    UpdaterConfig cfg = config();
    c.change(cfg);
    for (const char* command : {"check_for_update", "install_update"}) {
      auto out = call(command, cfg);
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.error.rfind("Updater init failed: ", 0), 0u) << c.name << ": " << out.error;
      EXPECT_NE(out.error.find(c.error_part), std::string::npos) << c.name << ": " << out.error;
    }
  }
  // Counted over the whole test: ten commands ran and none asked for the manifest.
  EXPECT_EQ(server_.hits(kManifestPath), 0);
}

TEST_F(UpdateCommands, CompiledInConfigurationIsUsable) {
  const UpdaterConfig c = UpdaterConfig::compiled_in();
  EXPECT_EQ(c.endpoint.rfind("https://", 0), 0u);
  EXPECT_NE(c.endpoint.find("/releases/latest/download/latest.json"), std::string::npos);
  EXPECT_EQ(c.pubkey.size(), 152u);
  // Tied to the version the program is built with, so raising that version means changing this
  // text too.
  EXPECT_EQ(c.current_version, "0.1.0");
  EXPECT_EQ(c.target, platform_key());
  // An empty transport leaves addresses as they are, so requests go to the real endpoint.
  EXPECT_FALSE(c.test_transport);
  EXPECT_NO_THROW(Updater{c});
}

TEST_F(UpdateCommands, InstallRejectsWhenNothingNewer) {
  install_old_binary();
  for (const char* version : {"0.1.0", "0.0.1"}) {
    // The signature is bound to 0.2.0 while the manifest offers an older version. Getting the
    // plain "No update available" shows that versions are compared before the signature's release
    // is looked at.
    publish(version, "new", to_base64(trusted_->sign_release("new", "0.2.0", "linux-x86_64")));
    auto out = call("install_update");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "No update available") << version;
  }
  EXPECT_EQ(server_.hits(kBinaryPath), 0);
  EXPECT_EQ(read_file(dir_.path() / "tandrel-desktop"), "#!/bin/sh\necho old\n");
}

TEST_F(UpdateCommands, InstallSwapsTheExecutableAndRestarts) {
  install_old_binary();
  const std::string binary = "#!/bin/sh\necho new\n" + std::string(300000, '#');  // several pieces
  publish("0.2.0", binary, to_base64(trusted_->sign_release(binary, "0.2.0", "linux-x86_64")));

  // Wired by hand because call() does not fit: its restart callback throws, and it waits for a
  // reply that a successful install does not give.
  CommandRegistry registry;
  AsyncRuntime runtime;
  auto restarted = std::make_shared<std::promise<fs::path>>();
  auto restart_seen = restarted->get_future();
  auto replied = std::make_shared<std::promise<CommandOutcome>>();
  auto reply_seen = replied->get_future();
  const fs::path exe = dir_.path() / "tandrel-desktop";
  // Reads the file at the moment of the restart, since a look afterwards could not tell whether
  // the swap came first. The 19 characters are the script's first two lines, 10 and 9 long, before
  // the padding.
  register_update_commands(registry, runtime, config(), [restarted, exe](const fs::path& p) {
    // At restart time the new version is already in place.
    EXPECT_EQ(read_file(exe).substr(0, 19), "#!/bin/sh\necho new\n");
    restarted->set_value(p);
  });
  registry.invoke("install_update", Json::object(),
                  [replied](CommandOutcome o) { replied->set_value(std::move(o)); });

  ASSERT_EQ(restart_seen.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(restart_seen.get(), exe);
  // Comes before the look at the reply: straight after the restart signal a late reply might still
  // be on its way, and a wait of zero would miss it.
  runtime.shutdown();
  // The test still holds its own pointer to the promise. Were the callback's the last one,
  // destroying it would make the future ready with a broken promise and this check would fail.
  EXPECT_EQ(reply_seen.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "a successful install never answers: the host restarts";

  EXPECT_EQ(read_file(exe), binary);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u) << "the new executable keeps the old permissions";
  // The previous version stays beside it until the new one has started (which removes it).
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{".tandrel-desktop.previous-" + std::to_string(::getpid()),
                                                      "tandrel-desktop"}))
      << "no staging file left";
}

TEST_F(UpdateCommands, InstallFailuresReplaceNothing) {
  const std::string binary = "#!/bin/sh\necho new\n";
  const std::string good_sig = to_base64(trusted_->sign_release(binary, "0.2.0", "linux-x86_64"));
  struct Case {
    const char* name;
    std::string served;      // the bytes the server hands out
    std::string signature;   // base64 in the manifest
    std::string url;         // download address
    std::function<void(UpdaterConfig&)> change;
    const char* error_part;
    bool downloaded;         // whether the file is fetched at all
  };
  const std::string url = "https://updates.test" + kBinaryPath;
  // The last column tells when a fault is noticed. The release named in the trusted comment, the
  // form of the signature, the address and the old executable are checked before the file is
  // requested; the key, the signatures and the size limit only show up once it is. Cutting 41
  // characters leaves a length that is no multiple of four and so bad base64, while cutting 40
  // decodes but shortens the global signature. The limit of 8 bytes is below the script's 19.
  const Case cases[] = {
      {"tampered file", binary + "rm -rf ~\n", good_sig, url, nullptr, "does not match the downloaded file", true},
      {"wrong key id", binary, to_base64(other_->sign_release(binary, "0.2.0", "linux-x86_64")), url, nullptr, "was made with key", true},
      // Signed releases bound to another version or platform: an older build offered as new, or
      // another platform's file, is refused before it is fetched.
      {"signed as another version", binary, to_base64(trusted_->sign_release(binary, "0.1.5", "linux-x86_64")), url,
       nullptr, "the signature is for \"tandrel-desktop 0.1.5 linux-x86_64\", not for \"tandrel-desktop 0.2.0 linux-x86_64\"", false},
      {"signed for another platform", binary, to_base64(trusted_->sign_release(binary, "0.2.0", "linux-x86_64-deb")),
       url, nullptr, "the signature is for \"tandrel-desktop 0.2.0 linux-x86_64-deb\"", false},
      {"signed with the default comment", binary, to_base64(trusted_->sign(binary)), url, nullptr,
       "the signature is for \"timestamp:", false},
      {"comment rewritten without signing", binary, to_base64(rebind(trusted_->sign_release(binary, "0.1.5", "linux-x86_64"),
                                                                   "tandrel-desktop 0.2.0 linux-x86_64")),
       url, nullptr, "trusted comment is not signed", true},
      {"truncated signature", binary, good_sig.substr(0, good_sig.size() - 41), url, nullptr, "base64", false},
      {"signature cut on a base64 block", binary, good_sig.substr(0, good_sig.size() - 40), url, nullptr,
       "global signature has the wrong length", false},
      {"signature of a block-aligned cut", binary, good_sig.substr(0, 120), url, nullptr, "incomplete", false},
      {"plain HTTP download", binary, good_sig, "http://updates.test" + kBinaryPath, nullptr, "refusing a non-HTTPS address", false},
      {"redirect to plain HTTP", binary, good_sig, "https://updates.test/moved", nullptr, "refusing a redirect to a non-HTTPS", false},
      {"missing file", binary, good_sig, "https://updates.test/nothing-here", nullptr, "answered HTTP 404", false},
      {"oversized file", binary, good_sig, url, [](UpdaterConfig& c) { c.max_download_bytes = 8; }, "larger than the limit", true},
      {"no executable to replace", binary, good_sig, url,
       [](UpdaterConfig& c) { c.executable = c.executable.parent_path() / "missing" / "app"; }, "cannot read", false},
  };
  server_.set("/moved", {302, "", "http://updates.test" + kBinaryPath, "text/plain"});
  for (const auto& c : cases) {
    // Written anew for each case, so that a case which did replace the program cannot make later
    // ones fail as well.
    install_old_binary();
    server_.set(kBinaryPath, {200, c.served, "", "application/octet-stream"});
    server_.set_json(kManifestPath, manifest_json("0.2.0", "", platform_json("linux-x86_64", c.url, c.signature)));
    // Earlier cases may have downloaded from the same path, so only the growth from here on says
    // whether this case did.
    const int hits_before = server_.hits(kBinaryPath);
    UpdaterConfig cfg = config();
    if (c.change) c.change(cfg);

    auto out = call("install_update", cfg);
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_EQ(out.error.rfind("Download/install failed: ", 0), 0u) << c.name << ": " << out.error;
    EXPECT_NE(out.error.find(c.error_part), std::string::npos) << c.name << ": " << out.error;
    EXPECT_EQ(server_.hits(kBinaryPath) > hits_before, c.downloaded) << c.name;
    EXPECT_EQ(read_file(dir_.path() / "tandrel-desktop"), "#!/bin/sh\necho old\n") << c.name;
    // Neither a staging file nor a saved previous version may remain after a failure, unlike after
    // a successful install, which leaves the previous version.
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"tandrel-desktop"}) << c.name;
  }
  EXPECT_TRUE(restarted_.empty());
}

// A new version that cannot be started is undone: the previous program goes back in place and,
// being the one that runs, keeps running; the answer says so.
TEST_F(UpdateCommands, NewVersionThatCannotStartIsRolledBack) {
  struct Case {
    const char* name;
    std::string binary;
    RestartFn restart;
    const char* why;
  };
  // The second program contains zero bytes, so its length of 8 is given explicitly; built from a
  // plain literal it would end after three. Its exec runs in the test process itself, so the loop
  // can only go on because exec refuses the file and returns.
  const Case cases[] = {
      {"restart step fails", "#!/bin/sh\necho new\n",
       [](const fs::path&) { throw UpdateError("test restart failed"); }, "(test restart failed)"},
      // Another platform's program, as a swapped release would bring: exec refuses it.
      {"not a program for this system", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(4096, '\0'),
       exec_restart, "Exec format error"},
  };
  for (const auto& c : cases) {
    install_old_binary();
    publish("0.2.0", c.binary, to_base64(trusted_->sign_release(c.binary, "0.2.0", "linux-x86_64")));
    CommandRegistry registry;
    AsyncRuntime runtime;
    // Registered directly because call() always supplies its own restart callback. Here the
    // install does answer, so waiting for a reply works.
    register_update_commands(registry, runtime, config(), c.restart);
    auto done = std::make_shared<std::promise<CommandOutcome>>();
    auto answer = done->get_future();
    registry.invoke("install_update", Json::object(), [done](CommandOutcome o) { done->set_value(std::move(o)); });
    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready) << c.name;
    const CommandOutcome out = answer.get();
    ASSERT_FALSE(out.ok) << c.name;
    // The message has three parts, each checked: this opening, the reason in parentheses, and the
    // statement that the previous version is back.
    EXPECT_EQ(out.error.rfind("Download/install failed: the new version could not be started (", 0), 0u) << out.error;
    EXPECT_NE(out.error.find(c.why), std::string::npos) << out.error;
    EXPECT_NE(out.error.find("; the previous version was put back and keeps running"), std::string::npos) << out.error;
    EXPECT_EQ(read_file(dir_.path() / "tandrel-desktop"), "#!/bin/sh\necho old\n") << c.name;
    struct stat st {};
    ASSERT_EQ(::stat((dir_.path() / "tandrel-desktop").c_str(), &st), 0);
    // The old program must return with its own mode, not just its content.
    EXPECT_EQ(st.st_mode & 07777, 0751u) << c.name;
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"tandrel-desktop"}) << c.name;
  }
}

// What crashed or quit hosts left behind is removed at start; what a live process uses stays.
TEST(UpdateStaleFiles, LeftoversOfEndedProcessesAreRemoved) {
  UpdateScratchDir dir;
  const fs::path exe = dir.path() / "tandrel-desktop";
  const fs::path downloads = dir.path() / "downloads";
  fs::create_directory(downloads);
  write_file(exe, "program");
  // A pid that is certainly gone: a child that has been reaped.
  const pid_t child = ::fork();
  // _exit leaves without running the exit handlers or flushing the output buffers copied from the
  // parent. The waitpid that follows is needed because an unreaped child keeps its process number
  // and would still look alive.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string gone = std::to_string(child);
  // The parent of the test process serves as some other host that is still running.
  const std::string alive = std::to_string(::getppid());
  const std::string me = std::to_string(::getpid());
  // Expected to go are both files of the ended process and the "previous" file with this process's
  // own number: exec keeps the process number, so that file is what the program before the restart
  // left. Expected to stay are the live process's staging file, the name with "x" where a number
  // belongs, and the unrelated file.
  for (const std::string& name : {".tandrel-desktop.update-" + gone + "-abcdef", ".tandrel-desktop.previous-" + gone,
                                  ".tandrel-desktop.previous-" + me, ".tandrel-desktop.update-" + alive + "-abcdef",
                                  std::string(".tandrel-desktop.update-x-abcdef"), std::string("notes.txt")})
    write_file(dir.path() / name, "x");
  for (const std::string& name : {"tandrel-update-" + gone + "-abc", "tandrel-update-" + alive + "-abc",
                                  "tandrel-update-" + gone + "-busy", std::string("other-" + gone)}) {
    // Each folder is given content, so removing one has to work on a folder that is not empty.
    fs::create_directory(downloads / name);
    write_file(downloads / name / "tandrel-desktop-update.deb", "deb");
  }
  // An installer started from that folder still runs, after its host ended.
  write_file(downloads / ("tandrel-update-" + gone + "-busy") / "installer.pid", alive + "\n");

  remove_stale_update_files(exe, downloads);
  // The folder named "busy" belongs to an ended host but survives, because its installer.pid names
  // a live process. The checks further down cover the folders.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{".tandrel-desktop.update-" + alive + "-abcdef",
                                                     ".tandrel-desktop.update-x-abcdef", "downloads", "notes.txt",
                                                     "tandrel-desktop"}));
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(downloads)) folders.push_back(e.path().filename().string());
  // A directory iterator gives entries in no particular order, so they are sorted before the
  // comparison.
  std::sort(folders.begin(), folders.end());
  // Sorted as text, whichever of the two process numbers is the larger.
  std::vector<std::string> kept{"other-" + gone, "tandrel-update-" + alive + "-abc", "tandrel-update-" + gone + "-busy"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folders, kept);
}

TEST(UpdateRestart, ExecKeepsTheArgumentsAndNothingElse) {
  UpdateScratchDir dir;
  // This script plays the next program and writes what it finds to the two files below, which the
  // test reads after it has ended.
  const fs::path script = dir.path() / "next";
  const fs::path record = dir.path() / "args";
  const fs::path state = dir.path() / "state";
  // The arguments; then what it inherited: blocked and ignored signals, open descriptors.
  write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" + record.string() +
                         "'\ngrep -E '^Sig(Blk|Ign)' /proc/$$/status > '" + state.string() +
                         "'\nls /proc/$$/fd >> '" + state.string() + "'\n");
  ::chmod(script.c_str(), 0755);

  std::string cmdline = read_file("/proc/self/cmdline");
  std::string expected;  // every argument after the program name
  size_t first = cmdline.find('\0');
  // exec_restart is given no arguments, so it has to pass on those of this process. Each is
  // followed by a zero byte in cmdline: for "test\0--x\0" the first zero is at 4, the loop takes
  // positions 5 to 7 and adds "--x|", then start is 9, the size, and it stops. Empty arguments are
  // kept as a lone "|".
  for (size_t start = first + 1; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    expected += cmdline.substr(start, end - start) + "|";
    start = end + 1;
  }

  // A descriptor that is not close-on-exec, a blocked and an ignored signal: none reaches the
  // next program.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Below 3 would be standard input, output or error, which are not what this test is about.
  ASSERT_GE(leaked, 3);
  // F_DUPFD picks the lowest free number from 40 up and gives the copy no close-on-exec flag. The
  // gap shows whether descriptors far above the first few are dealt with too.
  const int high = ::fcntl(leaked, F_DUPFD, 40);
  ASSERT_GE(high, 40);
  // A successful exec replaces the process that calls it, so it happens in a child. The signal
  // changes below stay there as well.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    // Ignored signals and the blocked mask survive an exec, whereas handlers are reset by it.
    // exec_restart therefore has to undo these itself.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    // If the exec fails, the child must not go on into the rest of the test as a second copy. It
    // swallows the error and leaves with 99, which the status check tells apart from the script's
    // 0.
    try {
      exec_restart(script);
    } catch (...) {
    }
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(record), expected);
  const std::string inherited = read_file(state);
  // Both masks have one bit per signal, with signal n at bit n - 1. On x86 a blocked SIGUSR1 (10)
  // would show as 200, and ignored SIGHUP (1) and SIGPIPE (13) together as 1001, so zero means
  // they were cleared.
  EXPECT_NE(inherited.find("SigBlk:\t0000000000000000\n"), std::string::npos) << inherited;
  EXPECT_NE(inherited.find("SigIgn:\t0000000000000000\n"), std::string::npos) << inherited;
  // Descriptors are listed one per line, and the line feeds on both sides keep 4 from being found
  // in 40. The signal lines come first in the file, so even the first descriptor has a line feed
  // before it.
  EXPECT_EQ(inherited.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << inherited;
  EXPECT_EQ(inherited.find("\n" + std::to_string(high) + "\n"), std::string::npos) << inherited;

  // An exec that fails leaves this process as it was.
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_THROW(exec_restart(dir.path() / "does-not-exist"), UpdateError);
  // signal returns the setting it replaces, so one call both checks that SIGPIPE was still ignored
  // and puts the test's original handling back.
  EXPECT_EQ(std::signal(SIGPIPE, old_pipe), SIG_IGN) << "the ignored SIGPIPE was not put back";
  EXPECT_EQ(::fcntl(leaked, F_GETFD) & FD_CLOEXEC, 0) << "a descriptor was left close-on-exec";
  ::close(leaked);
  ::close(high);
}

}  // namespace
}  // namespace tandrel::update
