// The HTTP server's connections. One thread waits for readable sockets and collects each
// request's line and headers (and a small body) as they trickle in; only a complete request is
// handed to a worker, so slow or idle clients hold no worker at all. A client has a bounded time
// for its headers and its body; one that runs over, or sends more header than allowed, gets one
// answer and its connection is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <httplib.h>

namespace sb {

constexpr std::chrono::seconds kHeaderTime{10};  // request line and headers
constexpr std::chrono::seconds kBodyTime{30};    // the body, once the headers are in
constexpr std::chrono::seconds kStallTime{5};    // no byte at all while a request is coming in
constexpr size_t kMaxRequestLineBytes = 8192;
constexpr size_t kMaxHeaderLineBytes = 8192;
constexpr size_t kMaxHeaderBytes = 64 * 1024;    // request line and headers together
constexpr size_t kBufferedBodyBytes = 64 * 1024; // bodies up to this size are collected before a worker runs

class ConnectionLoop;

class Server : public httplib::Server {
 public:
  explicit Server(int workers);
  ~Server() override;

  // The listening socket is made with a short queue; a burst of clients needs a longer one.
  void widen_backlog(int n);
  // Accepts connections on the bound socket until stop_accepting(). A failed accept() never
  // ends it: errors of one connection (reset while queued, ...) are skipped, a lack of
  // descriptors or memory waits and tries again, each reported on standard error. Answers
  // false, with the reason on standard error, only when the socket itself is unusable.
  bool accept_until_stopped();
  // From any thread, also before accept_until_stopped() has begun.
  void stop_accepting();
  // After listen_after_bind() returned: closes the waiting connections, lets the workers finish
  // the requests they are answering and joins them.
  void close_connections();

  // Runs one request of a connection whose line and headers are in buffered, and leaves there
  // what arrived after it. Answers whether the connection may wait for another request; sets
  // *linger when it must close after draining what the client still sends.
  bool serve_one(int sock, std::string& buffered, size_t served, bool* linger);
  int keep_alive_ms() const { return static_cast<int>(keep_alive_timeout_sec_ * 1000); }
  size_t max_body_bytes() const { return payload_max_length_; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::unique_ptr<ConnectionLoop> loop_;
  std::atomic<bool> stop_accepting_{false};
};

// Called by every route before it answers: the request was parsed and routed, so its framing is
// known. A request answered without this (refused by the parser) closes its connection.
void request_routed();

// Called by a handler before it reads the body: from now on the request has kBodyTime.
void allow_body_time();

// Called by a handler that refused a body it did not read to the end: the connection closes
// after the answer, reading and dropping what the client still sends for a moment first, so
// that the client gets to read the answer instead of a connection reset.
void close_after_response();

}  // namespace sb
