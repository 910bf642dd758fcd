// The HTTP server with per-request time limits: a client has a few seconds to send a request's
// line and headers and a bounded time for its body, however slowly it trickles bytes in, so that
// slow clients give their worker back instead of holding it for as long as they like.
#pragma once

#include <chrono>

#include <httplib.h>

namespace sb {

constexpr std::chrono::seconds kHeaderTime{10};  // request line and headers
constexpr std::chrono::seconds kBodyTime{30};    // the body, once the headers are in

class Server : public httplib::Server {
 public:
  // The listening socket is made with a short queue; a burst of clients needs a longer one.
  void widen_backlog(int n);

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// Called by a handler before it reads the body: from now on the request has kBodyTime.
void allow_body_time();

// Called by a handler that refused a body it did not read to the end: the connection closes
// after the answer, reading and dropping what the client still sends for a moment first, so
// that the client gets to read the answer instead of a connection reset.
void close_after_response();

}  // namespace sb
