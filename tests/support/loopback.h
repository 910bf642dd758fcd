// Loopback servers for host tests, each on an ephemeral port of 127.0.0.1:
//  - ScriptedServer: a real HTTP server (cpp-httplib) answering scripted responses by exact
//    request target and recording every request it saw;
//  - RawServer: a plain socket that answers each connection with fixed bytes, or never answers;
//  - refused_port(): a port on which nothing listens.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tandrel::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // as sent, query included, not decoded
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  std::string header(const std::string& lower_name) const;
};

struct Scripted {
  using Headers = std::vector<std::pair<std::string, std::string>>;

  Scripted() = default;
  Scripted(int s, std::string b, Headers h = {}, std::string type = "application/json")
      : status(s), body(std::move(b)), headers(std::move(h)), content_type(std::move(type)) {}

  int status = 200;
  std::string body;
  Headers headers;  // e.g. {"Location", "/next"}
  std::string content_type = "application/json";
  // The answer is written this long after the request arrived (a slow backend).
  std::chrono::milliseconds delay{0};
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Answers every request whose target equals `target` exactly (any method). Requests with no
  // script get 404 with {"detail":"Not Found"}.
  void on(const std::string& target, Scripted answer);
  // Answers targets without a script of their own; `echo` makes the body the target itself.
  void on_any(Scripted answer, bool echo_target = false);

  std::vector<SeenRequest> requests() const;
  std::vector<std::string> targets() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Scripted> scripts_;
  std::optional<Scripted> fallback_;
  bool echo_target_ = false;
  std::vector<SeenRequest> seen_;
};

// Accepts connections; for the i-th connection it reads the whole request and writes
// replies[i]. An empty optional means: never answer. Connections past the list are closed at
// once without an answer, or (with `silent_past_list`) never answered. With `hold_open` a
// connection stays open after its reply until the server ends; otherwise it is closed.
class RawServer {
 public:
  explicit RawServer(std::vector<std::optional<std::string>> replies, bool hold_open = false,
                     bool silent_past_list = false);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url() const;
  std::size_t connections() const { return connections_.load(); }
  // The bytes of every request read so far, in the order of the connections.
  std::vector<std::string> received() const;

  // A server that accepts every connection and never answers.
  static std::unique_ptr<RawServer> silent();

 private:
  void serve();

  std::vector<std::optional<std::string>> replies_;
  bool hold_open_;
  bool silent_past_list_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex received_mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Answers each connection, one after another, with `head` (status line and headers, ending in
// the blank line) and then `body_bytes` bytes of `fill`, written in 64 KiB pieces -- as HTTP
// chunks when `chunked`. A `body_bytes` of 0 with `chunked` streams without end, until the client
// hangs up. Counts the body bytes it managed to write.
class StreamingServer {
 public:
  StreamingServer(std::string head, std::size_t body_bytes, bool chunked, char fill = 'x');
  ~StreamingServer();
  StreamingServer(const StreamingServer&) = delete;
  StreamingServer& operator=(const StreamingServer&) = delete;

  int port() const { return port_; }
  std::string url() const;
  std::size_t body_bytes_written() const { return written_.load(); }

 private:
  void serve();

  std::string head_;
  std::size_t body_bytes_;
  bool chunked_;
  char fill_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> written_{0};
  std::thread thread_;
};

// A loopback port with nothing listening on it (bound once to learn a free port, then closed).
int refused_port();

}  // namespace tandrel::testing
