#include "connection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sb {
namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1 << 30));
}

// A buffered socket stream whose reads end at the request's deadline as well as after the
// read timeout of one wait.
class TimedStream final : public httplib::Stream {
 public:
  TimedStream(int sock, int read_timeout_ms, int write_timeout_ms)
      : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  void set_deadline(Clock::time_point d) { deadline_ = d; }
  bool close_requested = false;
  bool has_buffered() const { return off_ < len_; }

  bool is_readable() const override { return has_buffered() || wait(POLLIN, read_wait_ms()); }
  bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (has_buffered()) {
      size_t n = std::min(size, len_ - off_);
      std::memcpy(ptr, buf_.data() + off_, n);
      off_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!wait(POLLIN, read_wait_ms())) return -1;
    if (size >= buf_.size()) return receive(ptr, size);
    ssize_t n = receive(buf_.data(), buf_.size());
    if (n <= 0) return n;
    size_t give = std::min(size, static_cast<size_t>(n));
    std::memcpy(ptr, buf_.data(), give);
    off_ = give;
    len_ = static_cast<size_t>(n);
    return static_cast<ssize_t>(give);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { name_of(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { name_of(false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  int read_wait_ms() const { return std::min(read_timeout_ms_, ms_until(deadline_)); }

  bool wait(short events, int timeout_ms) const {
    if (timeout_ms <= 0) return false;
    pollfd p{sock_, events, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (events | POLLHUP)) != 0;
  }

  ssize_t receive(char* ptr, size_t size) {
    ssize_t n;
    do {
      n = ::recv(sock_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void name_of(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if ((peer ? ::getpeername(sock_, sa, &len) : ::getsockname(sock_, sa, &len)) != 0) return;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(serv);
    }
  }

  int sock_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  Clock::time_point deadline_ = Clock::now() + kHeaderTime;
  std::array<char, 4096> buf_{};
  size_t off_ = 0, len_ = 0;
};

thread_local TimedStream* t_stream = nullptr;

}  // namespace

void allow_body_time() {
  if (t_stream) t_stream->set_deadline(Clock::now() + kBodyTime);
}

void close_after_response() {
  if (t_stream) t_stream->close_requested = true;
}

void Server::widen_backlog(int n) { ::listen(svr_sock_, n); }

bool Server::process_and_close_socket(socket_t sock) {
  TimedStream strm(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                   static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
  t_stream = &strm;
  // Waits for the next request on a kept-alive connection, watching for the server's stop.
  auto next_request = [&] {
    if (strm.has_buffered()) return true;
    auto until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
      int left = ms_until(until);
      if (left <= 0) return false;
      pollfd p{sock, POLLIN, 0};
      int rc = ::poll(&p, 1, std::min(left, 100));
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  };
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0 && next_request(); --left) {
    strm.set_deadline(Clock::now() + kHeaderTime);
    bool connection_closed = false;
    ok = process_request(strm, left == 1, connection_closed, nullptr);
    if (!ok || connection_closed || strm.close_requested) break;
  }
  t_stream = nullptr;
  if (strm.close_requested) {
    // Lingering close: no more answers, then drop what still arrives (up to 2 s or 64 MB).
    ::shutdown(sock, SHUT_WR);
    auto until = Clock::now() + std::chrono::seconds(2);
    size_t dropped = 0;
    std::array<char, 65536> sink;
    while (dropped < (64u << 20)) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, ms_until(until)) <= 0) break;
      ssize_t n = ::recv(sock, sink.data(), sink.size(), 0);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace sb
