// Hostile and oversized input against the real sample backend: every case is refused with a
// clear 4xx and a detail, and the server keeps answering; slow clients and a second instance do
// not take the service away from others.
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "backend_process.h"

namespace {

using namespace backend_test;

using Clock = std::chrono::steady_clock;

// Returns a connected blocking socket that the caller must close, or -1. SOCK_CLOEXEC keeps it out
// of programs started later by the test process, where an inherited copy would hold the connection
// open.
int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The body stays null when no complete header arrived, and is a discarded value when what follows
// the header is not JSON.
struct RawAnswer {
  int status = 0;  // 0: no answer
  json body;
};

// Sends a whole request on a raw socket while reading, and stops sending as soon as an answer
// has arrived: a server may refuse a large body before it has read all of it.
RawAnswer send_raw(int port, const std::string& request, int timeout_ms = 20000) {
  RawAnswer a;
  int fd = connect_loopback(port);
  if (fd < 0) return a;
  size_t sent = 0;
  std::string in;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Stays npos until the end of the header has been seen, so the length is worked out once.
  size_t need = std::string::npos;  // bytes of a complete answer, once known
  while (Clock::now() < deadline) {
    // Writability is asked for only while there is something left to send and nothing has come
    // back; otherwise poll would return at once again and again. The 100 ms limit lets the loop
    // check its deadline.
    pollfd p{fd, static_cast<short>(POLLIN | (sent < request.size() && in.empty() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 100) < 0) break;
    // Reading comes before the error and hang-up branch, so an answer that arrived just before the
    // server closed is still collected.
    if (p.revents & POLLIN) {
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        size_t cl = in.find("Content-Length: ");
        // Header, blank line and body together: a header ending at offset 120 with Content-Length
        // 45 needs 120 + 4 + 45 = 169 bytes. Without a Content-Length in the header the answer
        // counts as complete at the blank line.
        need = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(in.substr(cl + 16)) : 0);
      }
      if (need != std::string::npos && in.size() >= need) break;
    } else if (p.revents & POLLOUT) {
      // At most 64 KiB go out per turn, so the loop looks for an early answer between pieces.
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test process.
      ssize_t n = send(fd, request.data() + sent, std::min<size_t>(request.size() - sent, 1 << 16), MSG_NOSIGNAL);
      if (n <= 0) continue;  // the server may have stopped reading: keep waiting for its answer
      sent += static_cast<size_t>(n);
    } else if (p.revents & (POLLERR | POLLHUP)) {
      break;
    }
  }
  close(fd);
  if (in.rfind("HTTP/1.1 ", 0) != 0) return a;
  // "HTTP/1.1 " is nine characters long, so the three digits of the status start at offset 9.
  a.status = std::stoi(in.substr(9, 3));
  size_t end = in.find("\r\n\r\n");
  // Parsing with exceptions off gives a discarded value for a body that is not JSON, so the caller
  // sees a failed expectation and not an exception.
  if (end != std::string::npos) a.body = json::parse(in.substr(end + 4), nullptr, false);
  return a;
}

// The body goes out byte for byte: a caller that passes a Content-Encoding header must also pass a
// body encoded to match, unless the mismatch is the point of the case.
std::string http_request(const std::string& method, const std::string& path, const std::string& body,
                         const std::vector<std::string>& headers = {}, bool chunked = false) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  if (!chunked) return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  r += "Transfer-Encoding: chunked\r\n\r\n";
  // Chunks of 1 MiB, each headed by its size in hex, here 100000. A body slightly over 30 MiB
  // becomes thirty full chunks and a short one.
  const size_t piece = 1 << 20;
  char size[32];
  for (size_t off = 0; off < body.size(); off += piece) {
    size_t n = std::min(piece, body.size() - off);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    r += size;
    r.append(body, off, n);
    r += "\r\n";
  }
  // The zero-sized chunk marks the end of the body; without it the server would go on waiting for
  // more.
  return r + "0\r\n\r\n";
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  // Window bits of 15 + 16 ask zlib for the largest window and a gzip wrapper in place of the zlib
  // one.
  deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size for these settings, which is why it follows the init
  // call and why a single deflate with Z_FINISH is enough. The string is cut to the bytes really
  // written afterwards.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// nested(2) gives [[]]: the brackets balance, so the text is valid JSON and depth is the only
// ground for refusing it.
std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

std::string login_body() { return json{{"email", kDemoEmail}, {"password", "tandrel-demo"}}.dump(); }

// One backend serves all tests of the suite, so what a test stores or changes is seen by those
// after it. Each test gets its own signed-in client.
class LimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { backend_ = new Backend(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    api_ = std::make_unique<Api>(backend_->port());
    api_->sign_in(kDemoEmail, "tandrel-demo", false);
    // Relies on the demo account having at least one employee, which is why the suite's backend is
    // started without --empty.
    employee_ = api_->get("/employees").body["items"][0]["id"];
  }
  // Uses a new client, so it shows that the server still accepts connections and not just that an
  // old one is alive.
  void ExpectAlive() {
    Api fresh(backend_->port());
    EXPECT_EQ(fresh.raw("GET", "/health").status, 200) << "the server stopped answering";
  }
  static Backend* backend_;
  std::unique_ptr<Api> api_;
  std::string employee_;
};
Backend* LimitsTest::backend_ = nullptr;

TEST_F(LimitsTest, OversizedAndHostileBodiesAreRefusedWithADetail) {
  const std::string big_json = json{{"email", std::string(30u << 20, 'x')}, {"password", "p"}}.dump();
  // Forty MiB of one repeated letter shrink about a thousandfold, to some tens of KB.
  const std::string gzip_bomb = gzip(json{{"email", std::string(40u << 20, 'x')}}.dump());
  // Being far below the limits as sent, the body can be refused with 413 only for what it unpacks
  // to.
  ASSERT_LT(gzip_bomb.size(), 1u << 20) << "the bomb itself is small";
  struct Case {
    const char* name;
    std::string request;
    int status;
    // Searched in the serialized detail, so the same check works for a plain text and for a list
    // of entries.
    const char* detail_has;  // in the detail text (or the type of its first entry)
  };
  // Each row is built to reach one particular check. The 2 MiB login is below the 20 MB limit and
  // so meets the smaller JSON one, whose text speaks of KB; the row with brackets in a string
  // expects 401, which shows that it got past the depth check to the credentials.
  const std::vector<Case> cases = {
      {"JSON nested 50,000 deep, no token", http_request("POST", "/api/v1/users/login", nested(50000)), 422, "json_too_deep"},
      {"JSON nested 33 deep inside a member",
       http_request("POST", "/api/v1/users/login", R"({"email":)" + nested(33) + "}"), 422, "json_too_deep"},
      {"brackets inside strings do not count",
       http_request("POST", "/api/v1/users/login", json{{"email", std::string(100, '[')}, {"password", "x"}}.dump()),
       401, "邮箱"},
      {"gzip body expanding past 20 MB", http_request("POST", "/api/v1/users/login", gzip_bomb, {"Content-Encoding: gzip"}), 413, "20 MB"},
      {"chunked body of 30 MB", http_request("POST", "/api/v1/users/login", big_json, {}, true), 413, "20 MB"},
      {"Content-Length of 30 MB", http_request("POST", "/api/v1/users/login", big_json), 413, "20 MB"},
      {"JSON body over 1 MB", http_request("POST", "/api/v1/users/login", json{{"email", std::string(2u << 20, 'x')}}.dump()), 413, "KB"},
      {"unknown Content-Encoding", http_request("POST", "/api/v1/users/login", "{}", {"Content-Encoding: zstd-x"}), 415, "Content-Encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = send_raw(backend_->port(), c.request);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    // The type is tested first because a missing answer leaves a null body; the detail is then
    // empty and the expectation below fails with a readable message.
    std::string detail = a.body.is_object() && a.body.contains("detail") ? a.body["detail"].dump() : "";
    EXPECT_NE(detail.find(c.detail_has), std::string::npos) << detail;
    // Checked after every case, while the trace still names the request that may have brought the
    // server down.
    ExpectAlive();
  }
  // A small compressed body is still read as usual.
  auto ok = send_raw(backend_->port(), http_request("POST", "/api/v1/users/login", gzip(login_body()), {"Content-Encoding: gzip"}));
  EXPECT_EQ(ok.status, 200) << ok.body.dump();
}

TEST_F(LimitsTest, NumbersOutOfRangeAndLargeFreeFormValuesAnswer422) {
  const std::string search = "/knowledge/employees/" + employee_ + "/search";
  struct Case {
    const char* name;
    std::function<Answer()> send;
    const char* type;
  };
  // The extreme numbers are sent as literal text so that they arrive exactly as written. 2^64 - 1
  // would turn into -1 if forced into a signed 64-bit integer and then break the lower bound, so
  // the upper one is expected by name. 2.5 is refused while 2.0 is accepted below: the value
  // counts, not the decimal point.
  const std::vector<Case> cases = {
      {"limit 1e300", [&] { return api_->raw("POST", "/api/v1" + search, {{"Authorization", "Bearer " + api_->token}}, R"({"query":"退货","limit":1e300})"); }, "less_than_equal"},
      {"limit -1e300", [&] { return api_->raw("POST", "/api/v1" + search, {{"Authorization", "Bearer " + api_->token}}, R"({"query":"退货","limit":-1e300})"); }, "greater_than_equal"},
      {"limit 2^64 - 1", [&] { return api_->raw("POST", "/api/v1" + search, {{"Authorization", "Bearer " + api_->token}}, R"({"query":"退货","limit":18446744073709551615})"); }, "less_than_equal"},
      {"limit 2.5", [&] { return api_->post(search, json{{"query", "退货"}, {"limit", 2.5}}); }, "int_type"},
      {"advance 1e300 seconds", [&] { return api_->control("POST", "/advance", json::parse(R"({"seconds":1e300})")); }, "less_than_equal"},
      {"guide metadata of 20 KB", [&] { return api_->put("/onboarding/guides/first_use", json{{"status", "completed"}, {"metadata", json{{"k", std::string(20000, 'x')}}}}); }, "too_long"},
      {"profile pain points of 20 KB", [&] { return api_->put("/users/me/profile", json{{"pain_points", json::array({std::string(20000, 'x')})}}); }, "too_long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = c.send();
    EXPECT_EQ(a.status, 422) << a.body.dump();
    // The error type is looked for in the whole body, wherever the entry that carries it stands.
    EXPECT_NE(a.body.dump().find(c.type), std::string::npos) << a.body.dump();
  }
  // In range, the same requests work; the clock stays where it was after a refused advance.
  EXPECT_EQ(api_->post(search, json{{"query", "退货"}, {"limit", 2.0}}).status, 200);
  EXPECT_EQ(api_->put("/onboarding/guides/first_use", json{{"status", "completed"}, {"metadata", json{{"k", "v"}}}}).status, 200);
  // Advancing by zero seconds reads the server's clock without moving it.
  auto now = api_->control("POST", "/advance", json{{"seconds", 0}});
  ASSERT_EQ(now.status, 200);
  // The time starts with a four-digit year, which is enough here: an advance of 1e300 seconds,
  // even if cut down to some maximum, would land far from the present.
  auto year = std::stoi(now.body["now"].get<std::string>().substr(0, 4));
  EXPECT_LT(year, 2200) << "a refused advance must not move the clock";
}

// A PDF whose one compressed stream unpacks to size bytes of spaces.
std::string pdf_with_stream_of(size_t size) {
  std::string raw(size, ' ');
  // compressBound is the worst case; compress2 then stores the real length in zlen. The string
  // must be cut to it before the PDF is put together, since its size becomes the stream's /Length.
  uLongf zlen = compressBound(raw.size());
  std::string z(zlen, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  z.resize(zlen);
  // The header "%PDF-1.4" and its newline take nine bytes, and the upload test relies on that when
  // it joins several of these files.
  return "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>\nstream\n" + z +
         "\nendstream\nendobj\n%%EOF\n";
}

TEST_F(LimitsTest, UploadsAreBoundedByWhatTheyUnpackTo) {
  const std::string path = "/knowledge/employees/" + employee_ + "/documents/upload";
  struct Case {
    const char* name;
    std::string file;
    // Sent with the same neutral content type in every case, so the file name is what tells the
    // formats apart.
    std::string content;
    int status;
  };
  // In the second row each stream stays far below 20 MB, and only the sum of 20 times 2 MiB goes
  // over. A limit applied to each stream alone would let it through.
  const std::vector<Case> cases = {
      {"PDF unpacking to 40 MB", "bomb.pdf", pdf_with_stream_of(40u << 20), 413},
      {"PDF of 20 streams of 2 MB each (40 MB together)", "many.pdf",
       [] {
         std::string one = pdf_with_stream_of(2u << 20), all = one;
         for (int i = 1; i < 20; ++i) all += one.substr(9);  // more objects after the header
         return all;
       }(),
       413},
      {"text file over 20 MB", "big.txt", std::string(21u << 20, 'a'), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = api_->upload(path, c.file, c.content, "application/octet-stream");
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    // Here the detail must be a plain text, and the object test comes first so that a body of
    // another type fails the check without an exception.
    EXPECT_TRUE(a.body.is_object() && a.body["detail"].is_string()) << a.body.dump();
    ExpectAlive();
  }
}

// Everything the server sends on a connection until it closes it (or timeout_ms pass: then
// *closed stays false).
std::string read_until_closed(int fd, int timeout_ms, bool* closed) {
  std::string in;
  *closed = false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A quiet interval or a failed poll just goes round again; the deadline ends the loop.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An orderly end of stream and a reset connection both count as closed, and what was received
    // before is kept.
    if (n <= 0) {
      *closed = true;
      break;
    }
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

// The status of every answer in what a connection received, in order.
std::vector<int> answers_in(const std::string& in) {
  std::vector<int> statuses;
  // Goes from one status line to the next, so two answers in a row give for example 200 and 422.
  // This assumes that no body contains the text it searches for.
  for (size_t at = in.find("HTTP/1.1 "); at != std::string::npos; at = in.find("HTTP/1.1 ", at + 9)) {
    statuses.push_back(std::stoi(in.substr(at + 9, 3)));
  }
  return statuses;
}

// Each case gets its own connection and sends the bad request and a good one together. Exactly one
// status may come back, followed by the close.
TEST_F(LimitsTest, ARefusedRequestGetsOneAnswerAndItsConnectionCloses) {
  // Each request is followed on the same connection by a well-formed one, as a pipelining or
  // confused client sends it: that one must never be answered from what is left of the first.
  const std::string next = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Grown by lines of 112 bytes to 1 MiB, over nine thousand of them, so each line is short and
  // only the block as a whole is too large.
  std::string many_lines = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  while (many_lines.size() < (1u << 20)) many_lines += "X-Filler: " + std::string(100, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The last row announces 30 MiB but sends only the first few bytes, so the refusal has to come
  // from the announced length. The request that follows it lies inside that unsent body.
  const std::vector<Case> cases = {
      {"one header line of 9 KB", "GET /health HTTP/1.1\r\nX-Big: " + std::string(9 * 1024, 'a') + "\r\n\r\n", 431},
      {"a header block of 1 MB in short lines", many_lines + "\r\n", 431},
      {"a request line of 9 KB", "GET /health?q=" + std::string(9 * 1024, 'q') + " HTTP/1.1\r\n\r\n", 414},
      {"a request line that is not one", "HELLO THERE\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"an unknown HTTP version", "GET /health HTTP/7.0\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"a body in an unknown encoding",
       http_request("POST", "/api/v1/users/login", login_body(), {"Content-Encoding: zstd-x"}), 415},
      {"a body over 20 MB, announced", "POST /api/v1/users/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                      "Content-Length: 31457280\r\n\r\n{\"email\":\"",
       413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_loopback(backend_->port());
    ASSERT_GE(fd, 0);
    std::string all = c.request + next;
    // Both requests go out in one buffer, so the second is already on its way when the server
    // refuses the first.
    send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    bool closed = false;
    std::string in = read_until_closed(fd, 5000, &closed);
    close(fd);
    // The whole list is compared: a second status would mean that leftover bytes were taken for a
    // request, an empty list that the refusal was never delivered.
    EXPECT_EQ(answers_in(in), std::vector<int>{c.status}) << in.substr(0, 300);
    EXPECT_TRUE(closed) << "the connection stays open after a refused request";
    ExpectAlive();
  }
  // Well-formed requests on one connection are answered one by one, the last one closing it.
  int fd = connect_loopback(backend_->port());
  ASSERT_GE(fd, 0);
  // The login with an empty object is well formed as HTTP and fails only on its content. Its 422
  // must therefore leave the connection open for the third request, unlike the refusals above.
  std::string pipelined = next + http_request("POST", "/api/v1/users/login", "{}") +
                          "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL);
  bool closed = false;
  std::string in = read_until_closed(fd, 5000, &closed);
  close(fd);
  EXPECT_EQ(answers_in(in), (std::vector<int>{200, 422, 200})) << in;
  EXPECT_TRUE(closed);
  // A client that stops sending right after its request still reads the answer.
  fd = connect_loopback(backend_->port());
  ASSERT_GE(fd, 0);
  send(fd, next.data(), next.size(), MSG_NOSIGNAL);
  // Closes only the sending direction: the server sees the end of the input while this side can
  // still read.
  shutdown(fd, SHUT_WR);
  in = read_until_closed(fd, 5000, &closed);
  close(fd);
  EXPECT_EQ(answers_in(in), std::vector<int>{200}) << in;
}

TEST_F(LimitsTest, SlowClientsDoNotStallTheOthersAndAreCutOff) {
  // More connections than the server has workers, each sending one header line now and then
  // as a slow-loris client does: waiting for their headers must hold no worker.
  constexpr size_t kSlow = 400;
  std::vector<int> slow;
  for (size_t i = 0; i < kSlow; ++i) {
    int fd = connect_loopback(backend_->port());
    if (fd < 0) break;
    // There is no blank line at the end, so the server cannot regard the headers as complete.
    std::string start = "GET /health HTTP/1.1\r\nHost: x\r\n";
    send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // Stops here if the system would not give that many connections, since fewer might not outnumber
  // the workers.
  ASSERT_EQ(slow.size(), kSlow);
  // Taken once every connection is open, so the earliest ones have already been waiting a little
  // longer than this clock shows.
  const auto began = Clock::now();
  for (int round = 0; round < 3; ++round) {
    for (int fd : slow) send(fd, "X-A: b\r\n", 8, MSG_NOSIGNAL);
    Api other(backend_->port());
    auto t0 = Clock::now();
    EXPECT_EQ(other.raw("GET", "/health").status, 200);
    // This client has no token, so 401 is the right answer; what matters is that it comes
    // promptly.
    EXPECT_EQ(other.get("/users/me").status, 401);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // However slowly they keep sending, their headers get a bounded time: then each gets one
  // answer (408) and is closed, whatever it still sends.
  std::vector<std::string> got(slow.size());
  std::vector<bool> closed(slow.size(), false);
  size_t n_closed = 0;
  while (n_closed < slow.size() && Clock::now() - began < std::chrono::seconds(20)) {
    for (size_t i = 0; i < slow.size(); ++i) {
      if (closed[i]) continue;
      // Sending goes on up to the close, which shows that a trickle of header lines does not
      // extend the time allowed.
      send(slow[i], "X-A: b\r\n", 8, MSG_NOSIGNAL);
      char buf[512];
      ssize_t n;
      while ((n = recv(slow[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) got[i].append(buf, static_cast<size_t>(n));
      // Zero means the server closed the connection. EAGAIN and EWOULDBLOCK only mean that nothing
      // has arrived yet, while other errors, such as a reset, count as closed.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed[i] = true;
        ++n_closed;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(n_closed, slow.size());
  // Stricter than the 20 s after which the loop gives up, so a server that is late fails here and
  // one that does not close at all still lets the test end.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(15)) << "cut off after about 10 s";
  size_t answered_once = 0;
  // Counts the connections that received a single 408 and nothing else; the comparison adds 0 or
  // 1.
  for (const auto& in : got) answered_once += answers_in(in) == std::vector<int>{408};
  EXPECT_EQ(answered_once, slow.size()) << "first: " << got[0];
  for (int fd : slow) close(fd);
}

// Resident memory in KiB as Linux reports it in /proc, or -1 when the process is gone or has no
// such line. The offset 6 skips "VmRSS:", and atol passes over the blanks before the number.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// About size bytes of text in Chinese and English words drawn from a fixed seed.
std::string document_text(size_t size, unsigned seed) {
  // The 14 words must match the modulus used to pick one below.
  static const char* const kWords[] = {"退货", "客户", "订单", "物流", "售后", "商品", "价格", "库存",
                                       "return", "refund", "order", "shipping", "policy", "stock"};
  std::string out;
  // The xorshift steps below would stay at zero forever if started there; the seeds 1 to 3 used
  // here give other values. Overflow of the unsigned product simply wraps around, so a seed gives
  // the same text on each run.
  unsigned x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += kWords[x % 14];
    if (x % 3 == 0) out += std::to_string(x % 700) + " ";
    if (x % 37 == 0) out += "。\n\n";
  }
  return out;
}

// Compares the server's memory after one search with that after 20 more, sent by four clients with
// five searches each.
TEST(SearchMemory, RepeatedSearchesGiveTheirMemoryBack) {
  // A scaled-down demo machine: a few large documents, then searches from several connections
  // at once, as several windows would send them.
  Backend backend;
  Api api(backend.port());
  api.sign_in(kDemoEmail, "tandrel-demo", false);
  const std::string emp = api.get("/employees").body["items"][0]["id"];
  const std::string base = "/knowledge/employees/" + emp;
  for (unsigned d = 0; d < 3; ++d) {
    auto r = api.post(base + "/documents", json{{"title", "手册 " + std::to_string(d)}, {"content", document_text(1500 * 1024, d + 1)}});
    ASSERT_EQ(r.status, 201) << r.body.dump();
  }
  auto first = api.post(base + "/search", json{{"query", "退货 refund"}});
  ASSERT_EQ(first.status, 200);
  ASSERT_FALSE(first.body["results"].empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Measured after a first search, so that whatever the server builds and keeps on first use
  // belongs to the baseline and does not look like growth.
  const long after_one = rss_kib(backend.pid());
  std::vector<std::thread> searchers;
  for (int t = 0; t < 4; ++t) {
    searchers.emplace_back([&, t] {
      // Each thread has its own client and connection and shares only the token, so the searches
      // really overlap on the server.
      Api mine(backend.port());
      mine.token = api.token;
      for (int i = 0; i < 5; ++i) {
        auto r = mine.post(base + "/search", json{{"query", t % 2 ? "物流 shipping" : "客户 policy"}});
        EXPECT_EQ(r.status, 200);
      }
    });
  }
  for (auto& t : searchers) t.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long after_all = rss_kib(backend.pid());
  // Allows growth by half: from 200 MB up to 300 MB would pass. Memory kept from every search
  // would add up over the 20 and go beyond that.
  EXPECT_LE(after_all, after_one * 3 / 2) << "memory after 1 search " << after_one / 1024 << " MB, after 21 "
                                          << after_all / 1024 << " MB";
  // The same search answers the same chunks every time.
  EXPECT_EQ(api.post(base + "/search", json{{"query", "退货 refund"}}).body, first.body);
}

TEST(Sockets, ASecondInstanceFailsAtOnceAndARestartBindsAtOnce) {
  int port = 0;
  {
    Backend first;
    port = first.port();
    // The first instance is still running on this port, so the second must give up by itself with
    // an error that names the reason.
    auto again = run_capture({"--port", std::to_string(port), "--empty"});
    EXPECT_NE(again.code, 0);
    EXPECT_NE(again.err.find("already in use"), std::string::npos) << again.err;
    // Connections still open when the server stops leave its side in TIME_WAIT.
    std::vector<std::unique_ptr<Api>> open;
    // The clients are kept in the list so that their connections are still open at the stop below,
    // which makes the server the side that closes first.
    for (int i = 0; i < 5; ++i) {
      open.push_back(std::make_unique<Api>(port));
      EXPECT_EQ(open.back()->raw("GET", "/health").status, 200);
    }
    EXPECT_EQ(first.stop(), 0);
  }
  // Starts on the same port right after the stop. Connections in TIME_WAIT can make a plain bind
  // fail for a while on Linux, so this start works only if the server allows for them.
  Backend restarted({"--port", std::to_string(port), "--empty"});
  EXPECT_EQ(restarted.port(), port);
  EXPECT_EQ(Api(port).raw("GET", "/health").status, 200);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// accept() fails now and then on a busy system: a client that reset its connection while it
// was queued, no buffers, no descriptors. Each is one line on standard error and the server
// goes on accepting (it used to stop listening and exit without a word).
TEST(Sockets, AFailedAcceptIsReportedAndTheServerGoesOn) {
  struct Case {
    int err;
    const char* says;
  };
  const Case cases[] = {{ECONNABORTED, "one connection dropped"},
                        {EPROTO, "one connection dropped"},
                        {ENOBUFS, "waiting for resources"},
                        {ENFILE, "waiting for resources"},
                        {EMFILE, "waiting for resources"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    std::string log = ::testing::TempDir() + "accept-" + std::to_string(c.err) + ".err";
    // The second to the fourth accept() fail; a sanitizer's runtime may come after the preload.
    Backend backend({"--empty"},
                    {std::string("LD_PRELOAD=") + ACCEPT_FAULT_PRELOAD,
                     "SB_ACCEPT_FAULTS=" + std::to_string(c.err) + ":2:3", "ASAN_OPTIONS=verify_asan_link_order=0"},
                    log);
    int answered = 0;
    for (int i = 0; i < 8; ++i) answered += Api(backend.port()).raw("GET", "/health").status == 200;
    EXPECT_EQ(answered, 8);
    EXPECT_EQ(backend.wait_for_exit(200), -1) << "the backend stopped";
    EXPECT_EQ(backend.stop(), 0);
    std::string err = read_all(log);
    EXPECT_NE(err.find(std::string("accept: ") + std::strerror(c.err) + " (" + c.says + ")"), std::string::npos) << err;
    // One line for the run of three failures.
    EXPECT_EQ(err.find("accept:"), err.rfind("accept:")) << err;
  }
}

TEST(Sockets, ADeathBySignalLeavesALineOnStandardError) {
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    std::string log = ::testing::TempDir() + "signal-" + std::to_string(sig) + ".err";
    Backend backend({"--empty"}, {}, log);
    ASSERT_EQ(Api(backend.port()).raw("GET", "/health").status, 200);
    kill(backend.pid(), sig);
    int status = backend.wait_for_exit(5000);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_NE(read_all(log).find(std::string("fatal signal ") + sigabbrev_np(sig)), std::string::npos) << read_all(log);
  }
}

}  // namespace
