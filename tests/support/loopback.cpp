#include "support/loopback.h"

#ifdef _WIN32
#include "support/sockets_windows.h"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <httplib.h>

namespace tandrel::testing {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string loopback_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
int listen_loopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below then writes the chosen one into
  // addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1024) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind/listen on loopback failed");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::string SeenRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  // An absent header and one sent with an empty value both give an empty string; has_header()
  // tells them apart.
  return it == headers.end() ? std::string() : it->second;
}

ScriptedServer::ScriptedServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen{req.method, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      // cpp-httplib adds these itself; they were not on the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      seen.headers.emplace(lower(name), value);
    }
    Scripted answer;
    {
      // The request is recorded before it is answered, so a client holding its response will find
      // the request in requests(). The answer is copied out and the lock released before the
      // delay, so a slow answer holds up neither other handlers nor on().
      std::lock_guard<std::mutex> hold(mutex_);
      seen_.push_back(seen);
      auto it = scripts_.find(req.target);
      if (it != scripts_.end()) {
        answer = it->second;
      } else if (fallback_) {
        answer = *fallback_;
        // Changes the local copy; the stored fallback keeps its own body.
        if (echo_target_) answer.body = req.target;
      } else {
        answer = Scripted{404, R"({"detail":"Not Found"})", {}, "application/json"};
      }
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name.c_str(), value);
    // With an empty body no content is set, so content_type goes unused.
    if (!answer.body.empty()) res.set_content(answer.body, answer.content_type.c_str());
  };
  const char* pattern = ".*";
  server_->Get(pattern, handle);
  server_->Post(pattern, handle);
  server_->Put(pattern, handle);
  server_->Delete(pattern, handle);
  server_->Patch(pattern, handle);
  server_->Options(pattern, handle);

  // The library listens with a backlog of 5: when many calls connect at once on a busy machine
  // the kernel drops their handshakes, and the client's retries then take seconds. The socket
  // is noted when it is made and listened on again with room for all of them.
  int listening = -1;
  server_->set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("ScriptedServer could not bind");
  if (listening >= 0) ::listen(listening, 1024);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

ScriptedServer::~ScriptedServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::url() const { return loopback_url(port_); }

void ScriptedServer::on(const std::string& target, Scripted answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  scripts_[target] = std::move(answer);
}

void ScriptedServer::on_any(Scripted answer, bool echo_target) {
  // Both fields change under one lock, so a handler cannot pair a new fallback with the old echo
  // flag.
  std::lock_guard<std::mutex> hold(mutex_);
  fallback_ = std::move(answer);
  echo_target_ = echo_target;
}

std::vector<SeenRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return seen_;
}

std::vector<std::string> ScriptedServer::targets() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.target);
  return out;
}

RawServer::RawServer(std::vector<std::optional<std::string>> replies, bool hold_open,
                     bool silent_past_list)
    : replies_(std::move(replies)), hold_open_(hold_open), silent_past_list_(silent_past_list) {
  listen_fd_ = listen_loopback(&port_);
  if (pipe2(wake_fds_, O_CLOEXEC) != 0) {
    // A constructor that throws gets no destructor call, so the listening socket is closed here.
    close(listen_fd_);
    throw std::runtime_error("pipe failed");
  }
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // One byte on the wake pipe ends the poll in serve(), which otherwise waits without a timeout.
  // The descriptors are closed after the join, while no thread polls them.
  const char stop = 'x';
  (void)!write(wake_fds_[1], &stop, 1);
  if (thread_.joinable()) thread_.join();
  close(wake_fds_[0]);
  close(wake_fds_[1]);
  close(listen_fd_);
}

std::unique_ptr<RawServer> RawServer::silent() {
  // With an empty list even connection 0 is past the end, so each one is kept without a reply.
  return std::make_unique<RawServer>(std::vector<std::optional<std::string>>{}, true, true);
}

std::string RawServer::url() const { return loopback_url(port_); }

std::vector<std::string> RawServer::received() const {
  std::lock_guard<std::mutex> hold(received_mutex_);
  return received_;
}

void RawServer::serve() {
  struct Conn {
    size_t index;
    int fd;
    std::optional<std::string> reply;
    std::string received;
    bool answered = false;
  };
  std::vector<Conn> conns;
  // Expects the head, the blank line and Content-Length bytes of body. For "POST / HTTP/1.1",
  // "Content-Length: 5" and "hello", head_end is 34, so 34 + 4 + 5 = 43 bytes are needed. Without
  // that header the length stays 0 and the blank line completes the request.
  auto request_complete = [](const std::string& data) {
    const size_t head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    size_t length = 0;
    size_t pos = 0;
    while ((pos = data.find('\n', pos)) != std::string::npos && pos < head_end) {
      ++pos;
      if (strncasecmp(data.c_str() + pos, "content-length:", 15) == 0) {
        length = std::stoul(data.substr(pos + 15));
      }
    }
    return data.size() >= head_end + 4 + length;
  };

  for (;;) {
    // Rebuilt each round since connections come and go: slot 0 is the wake pipe, slot 1 the
    // listener, and slot i from 2 on belongs to conns[i - 2].
    std::vector<pollfd> fds{{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;

    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        const size_t index = connections_++;
        {
          std::lock_guard<std::mutex> hold(received_mutex_);
          // Connections closed at once get an entry too, which keeps received_ indexed by
          // connection number.
          received_.emplace_back();
        }
        if (index < replies_.size()) {
          conns.push_back({index, fd, replies_[index], {}});
        } else if (silent_past_list_) {
          conns.push_back({index, fd, std::nullopt, {}});
        } else {
          close(fd);
        }
      }
    }

    std::vector<int> finished;
    // A connection accepted in this round sits at the end of conns without a slot in fds, so the i
    // - 2 mapping still holds and it is first read in the next round.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Conn& c = conns[i - 2];
      char buf[4096];
      const ssize_t n = read(c.fd, buf, sizeof buf);
      if (n <= 0) {
        finished.push_back(c.fd);
        continue;
      }
      // Later bytes on an answered connection are read and dropped; left unread, they would make
      // poll return at once every round.
      if (c.answered) continue;
      c.received.append(buf, static_cast<size_t>(n));
      {
        std::lock_guard<std::mutex> hold(received_mutex_);
        received_[c.index] = c.received;
      }
      if (c.reply && request_complete(c.received)) {
        (void)!write(c.fd, c.reply->data(), c.reply->size());
        c.answered = true;
        if (!hold_open_) {
          shutdown(c.fd, SHUT_WR);
          finished.push_back(c.fd);
        }
      }
    }
    // Removal waits until the loop above is done, as erasing inside it would shift conns against
    // fds.
    for (int fd : finished) {
      close(fd);
      conns.erase(std::remove_if(conns.begin(), conns.end(), [fd](const Conn& c) { return c.fd == fd; }),
                  conns.end());
    }
  }
  for (const Conn& c : conns) close(c.fd);
}

int refused_port() {
  int port = 0;
  const int fd = listen_loopback(&port);
  close(fd);
  return port;
}

StreamingServer::StreamingServer(std::string head, std::size_t body_bytes, bool chunked, char fill)
    : head_(std::move(head)), body_bytes_(body_bytes), chunked_(chunked), fill_(fill) {
  listen_fd_ = listen_loopback(&port_);
  thread_ = std::thread([this] { serve(); });
}

StreamingServer::~StreamingServer() {
  stopping_ = true;
  thread_.join();
  close(listen_fd_);
}

std::string StreamingServer::url() const { return loopback_url(port_); }

void StreamingServer::serve() {
  // Writes all of `data`, giving up when the client is gone or the server stops.
  auto write_all = [this](int fd, const char* data, std::size_t size) {
    while (size > 0) {
      pollfd p{fd, POLLOUT, 0};
      // While the client is not reading and the buffer is full, poll times out every 100 ms,
      // giving a chance to notice stopping_.
      if (poll(&p, 1, 100) <= 0) {
        if (stopping_) return false;
        continue;
      }
      // Without MSG_NOSIGNAL, writing to a client that hung up could raise SIGPIPE and end the
      // test process. A send may take only part of the data, hence the loop.
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  const std::string piece(64 * 1024, fill_);
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The request head (no body is expected) is read before the answer starts.
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
      pollfd r{fd, POLLIN, 0};
      if (poll(&r, 1, 100) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    bool open = write_all(fd, head_.data(), head_.size());
    std::size_t left = body_bytes_;
    // A size of 0 without chunking sends the head alone.
    const bool endless = chunked_ && body_bytes_ == 0;
    while (open && (endless || left > 0)) {
      // A chunked body of 100000 bytes goes out as 65536 bytes under the size line "10000", then
      // 34464 under "86a0", both in hexadecimal.
      const std::size_t n = endless ? piece.size() : std::min(left, piece.size());
      if (chunked_) {
        char size_line[32];
        const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        open = write_all(fd, size_line, static_cast<std::size_t>(len));
      }
      open = open && write_all(fd, piece.data(), n);
      if (chunked_) open = open && write_all(fd, "\r\n", 2);
      if (!open) break;
      // Counts a piece once it is written whole, without chunk framing. The total runs across
      // connections, and means bytes handed to the socket, not bytes the client has read.
      written_ += n;
      left -= endless ? 0 : n;
    }
    // The zero-length chunk marks the end of the body, so it is left out when a write failed.
    if (open && chunked_) write_all(fd, "0\r\n\r\n", 5);
    close(fd);
  }
}

}  // namespace tandrel::testing
