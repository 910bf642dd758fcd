#include "connection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sb {
namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1 << 30));
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// A buffered socket stream for one request on a worker: it starts with what the connection loop
// already read, and its reads end at the request's deadline as well as after the read timeout
// of one wait. The socket is non-blocking; every read and write waits for it first.
class TimedStream final : public httplib::Stream {
 public:
  TimedStream(int sock, int read_timeout_ms, int write_timeout_ms, std::string buffered)
      : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms), buf_(std::move(buffered)) {}

  void set_deadline(Clock::time_point d) { deadline_ = d; }
  bool routed = false;
  bool close_requested = false;

  // What was received and not read yet (the start of a pipelined request).
  std::string take_unread() {
    buf_.erase(0, off_);
    off_ = 0;
    return std::move(buf_);
  }

  bool is_readable() const override { return off_ < buf_.size() || wait(POLLIN, read_wait_ms()); }
  bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (off_ < buf_.size()) {
      size_t n = std::min(size, buf_.size() - off_);
      std::memcpy(ptr, buf_.data() + off_, n);
      off_ += n;
      return static_cast<ssize_t>(n);
    }
    buf_.clear();
    off_ = 0;
    constexpr size_t kChunk = 16384;
    if (size >= kChunk) return receive(ptr, size);
    buf_.resize(kChunk);
    ssize_t n = receive(buf_.data(), kChunk);
    if (n <= 0) {
      buf_.clear();
      return n;
    }
    buf_.resize(static_cast<size_t>(n));
    size_t give = std::min(size, buf_.size());
    std::memcpy(ptr, buf_.data(), give);
    off_ = give;
    return static_cast<ssize_t>(give);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (!is_writable()) return -1;
      ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || !would_block()) return n;
    }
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
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }

  ssize_t receive(char* ptr, size_t size) {
    for (;;) {
      if (!wait(POLLIN, read_wait_ms())) return -1;
      ssize_t n = ::recv(sock_, ptr, size, 0);
      if (n >= 0 || !would_block()) return n;
    }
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
  Clock::time_point deadline_ = Clock::now() + kBodyTime;
  std::string buf_;
  size_t off_ = 0;
};

thread_local TimedStream* t_stream = nullptr;

// The accepted socket goes straight to the connection loop: httplib's accept loop runs this
// queue's jobs itself instead of on threads of its own.
class HandOver final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- the connection loop ------------------------------------------------------------------

struct Conn {
  enum class State {
    Idle,      // between requests: waiting for the first byte of the next one
    Header,    // the request line and headers are coming in
    Body,      // headers in, a small body still coming in
    Working,   // on a worker
    Draining,  // answered and half-closed: dropping what the client still sends
  };
  int fd = -1;
  State state = State::Idle;
  std::string in;                 // received, not yet handed to a worker
  size_t served = 0;              // requests answered on this connection
  Clock::time_point deadline;     // of the current state
  Clock::time_point stall;        // Header and Body: no byte since then
  // Scanning of the header block, line by line as bytes arrive.
  size_t line_start = 0, scan_from = 0, lines = 0;
  size_t need = 0;                // Body: bytes of in that hold the whole request
  size_t content_length = 0;
  int content_lengths = 0;
  bool unframed_body = false;     // Transfer-Encoding or Expect: the worker reads the body
  size_t drained = 0;
};

class ConnectionLoop {
 public:
  ConnectionLoop(Server& server, int workers) : server_(server) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, wake_fd_, &ev);
    loop_ = std::thread([this] { run(); });
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  }
  ~ConnectionLoop() { stop(); }
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  void adopt(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // An answer goes out in more than one write (head, then body): without this the body would
    // wait for the client's delayed acknowledgement of the head.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    {
      std::lock_guard lk(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      back_.push_back(std::move(c));
    }
    wake();
  }

  void stop() {
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake();
    cv_.notify_all();
    if (loop_.joinable()) loop_.join();
    for (auto& w : workers_) w.join();
    std::lock_guard lk(mu_);
    for (auto& c : back_) ::close(c->fd);
    back_.clear();
    ::close(wake_fd_);
    ::close(ep_);
  }

 private:
  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  // ---- on the loop thread

  void run() {
    std::array<epoll_event, 256> events;
    auto next_sweep = Clock::now();
    for (;;) {
      int n = ::epoll_wait(ep_, events.data(), static_cast<int>(events.size()), 50);
      std::deque<std::unique_ptr<Conn>> back;
      {
        std::lock_guard lk(mu_);
        if (stopping_) break;
        back.swap(back_);
      }
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_fd_) {
          uint64_t v;
          while (::read(wake_fd_, &v, sizeof v) > 0) {
          }
          continue;
        }
        auto it = conns_.find(events[i].data.fd);
        if (it != conns_.end()) readable(it->second);
      }
      for (auto& c : back) resume(std::move(c));
      if (Clock::now() >= next_sweep) {
        sweep();
        next_sweep = Clock::now() + std::chrono::milliseconds(50);
      }
    }
    for (auto& [fd, c] : conns_) ::close(fd);
    conns_.clear();
  }

  // A new connection, or one back from a worker.
  void resume(std::unique_ptr<Conn> c) {
    int fd = c->fd;
    if (c->state == Conn::State::Draining) {
      c->deadline = Clock::now() + std::chrono::seconds(2);
    } else {
      begin_request(*c);
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return;
    }
    auto& slot = conns_[fd];
    slot = std::move(c);
    // A pipelined request may already be complete in what was read with the last one.
    if (!slot->in.empty()) advance(slot);
  }

  void begin_request(Conn& c) {
    c.state = Conn::State::Idle;
    c.deadline = Clock::now() + std::chrono::milliseconds(server_.keep_alive_ms());
    c.line_start = c.scan_from = c.lines = 0;
    c.need = c.content_length = 0;
    c.content_lengths = 0;
    c.unframed_body = false;
  }

  void readable(std::unique_ptr<Conn>& c) {
    std::array<char, 65536> buf;
    bool ended = false;  // the client sent all it will send (it may still read the answer)
    for (;;) {
      ssize_t n = ::recv(c->fd, buf.data(), buf.size(), 0);
      if (n > 0) {
        if (c->state == Conn::State::Draining) {
          c->drained += static_cast<size_t>(n);
          if (c->drained > (64u << 20)) return close(c->fd);
          continue;
        }
        c->in.append(buf.data(), static_cast<size_t>(n));
        c->stall = Clock::now() + kStallTime;
        // Never more than a refused header block or a buffered body: the rest waits in the kernel.
        if (c->in.size() > kMaxHeaderBytes + kBufferedBodyBytes) break;
        continue;
      }
      if (n < 0 && would_block()) break;
      if (n < 0 || c->state == Conn::State::Draining || c->in.empty()) return close(c->fd);
      ended = true;
      break;
    }
    if (c->state == Conn::State::Draining) return;
    int fd = c->fd;
    advance(c);
    // A request completed by the last bytes is still answered; anything else ends here.
    auto it = conns_.find(fd);
    if (ended && it != conns_.end() && it->second->state != Conn::State::Draining) close(fd);
  }

  // Moves the request on with what is buffered: scans the header block, refuses what is too
  // large, waits for a small body, hands a complete request to a worker.
  void advance(std::unique_ptr<Conn>& c) {
    if (c->state == Conn::State::Idle) {
      c->state = Conn::State::Header;
      c->deadline = Clock::now() + kHeaderTime;
      c->stall = Clock::now() + kStallTime;
    }
    if (c->state == Conn::State::Header) {
      size_t end = std::string::npos;
      while (end == std::string::npos) {
        size_t nl = c->in.find('\n', c->scan_from);
        if (nl == std::string::npos) {
          c->scan_from = c->in.size();
          break;
        }
        std::string_view line(c->in.data() + c->line_start, nl + 1 - c->line_start);
        if (c->lines == 0 && line.size() > kMaxRequestLineBytes) return refuse(c, 414, "请求行过长（上限 8 KB）");
        if (c->lines > 0 && line.size() > kMaxHeaderLineBytes) return refuse(c, 431, "请求头过大（每行上限 8 KB）");
        if (c->lines > 0 && line == "\r\n") {
          end = nl + 1;
        } else if (c->lines > 0) {
          header_line(*c, line);
        }
        ++c->lines;
        c->line_start = c->scan_from = nl + 1;
      }
      size_t partial = c->in.size() - c->line_start;
      if (end == std::string::npos) {
        if (c->lines == 0 && partial > kMaxRequestLineBytes) return refuse(c, 414, "请求行过长（上限 8 KB）");
        if (c->lines > 0 && partial > kMaxHeaderLineBytes) return refuse(c, 431, "请求头过大（每行上限 8 KB）");
      }
      if ((end == std::string::npos ? c->in.size() : end) > kMaxHeaderBytes) {
        return refuse(c, 431, "请求头过大（上限 64 KB）");
      }
      if (end == std::string::npos) return;
      // A body announced larger than any request may carry is refused before it is sent.
      if (c->content_lengths == 1 && c->content_length > server_.max_body_bytes()) {
        return refuse(c, 413, "请求体过大（上限 " + std::to_string(server_.max_body_bytes() >> 20) + " MB）");
      }
      // A small body of known length is collected here too; anything else is read by the worker.
      if (c->unframed_body || c->content_lengths != 1 || c->content_length == 0 ||
          c->content_length > kBufferedBodyBytes) {
        return dispatch(c);
      }
      c->state = Conn::State::Body;
      c->need = end + c->content_length;
      c->deadline = Clock::now() + kBodyTime;
    }
    if (c->state == Conn::State::Body && c->in.size() >= c->need) dispatch(c);
  }

  static void header_line(Conn& c, std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = trim_view(line.substr(0, colon));
    std::string_view value = trim_view(line.substr(colon + 1));
    if (ascii_iequal(name, "Transfer-Encoding") || ascii_iequal(name, "Expect")) {
      c.unframed_body = true;
    } else if (ascii_iequal(name, "Content-Length")) {
      ++c.content_lengths;
      bool digits = !value.empty() && value.size() <= 18 &&
                    std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      if (!digits) {
        c.unframed_body = true;  // the parser on the worker answers it
      } else {
        c.content_length = std::stoull(std::string(value));
      }
    }
  }

  void dispatch(std::unique_ptr<Conn>& c) {
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
    c->state = Conn::State::Working;
    int fd = c->fd;
    {
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(c));
    }
    conns_.erase(fd);
    cv_.notify_one();
  }

  // One answer, then the connection only drains until it closes.
  void refuse(std::unique_ptr<Conn>& c, int status, const std::string& detail) {
    std::string body = "{\"detail\":\"" + detail + "\"}";
    std::string reason = status == 408   ? "Request Timeout"
                         : status == 413 ? "Payload Too Large"
                         : status == 414 ? "URI Too Long"
                                         : "Request Header Fields Too Large";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
    // Small enough for any socket's send buffer.
    [[maybe_unused]] ssize_t n = ::send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c->fd, SHUT_WR);
    c->state = Conn::State::Draining;
    c->deadline = Clock::now() + std::chrono::seconds(2);
    c->in.clear();
    c->in.shrink_to_fit();
  }

  void close(int fd) {
    conns_.erase(fd);  // before close: the descriptor may be reused at once
    ::close(fd);
  }

  void sweep() {
    auto now = Clock::now();
    std::vector<int> expired;
    for (auto& [fd, c] : conns_) {
      bool late = now >= c->deadline ||
                  ((c->state == Conn::State::Header || c->state == Conn::State::Body) && now >= c->stall);
      if (late) expired.push_back(fd);
    }
    for (int fd : expired) {
      auto& c = conns_.at(fd);
      switch (c->state) {
        case Conn::State::Header:
          refuse(c, 408, "请求头发送超时");
          break;
        case Conn::State::Body:
          refuse(c, 408, "请求体发送超时");
          break;
        default:
          close(fd);  // idle past the keep-alive time, or drained long enough
      }
    }
  }

  // ---- on the workers

  void work() {
    for (;;) {
      std::unique_ptr<Conn> c;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;
        c = std::move(jobs_.front());
        jobs_.pop_front();
        if (stopping_) {
          ::close(c->fd);
          continue;
        }
      }
      bool linger = false;
      bool keep = server_.serve_one(c->fd, c->in, ++c->served, &linger);
      std::unique_lock lk(mu_);
      if (stopping_ || (!keep && !linger)) {
        lk.unlock();
        ::shutdown(c->fd, SHUT_RDWR);
        ::close(c->fd);
        continue;
      }
      if (linger) {
        ::shutdown(c->fd, SHUT_WR);
        c->state = Conn::State::Draining;
        c->drained = 0;
        c->in.clear();
      } else {
        c->state = Conn::State::Idle;
      }
      back_.push_back(std::move(c));
      lk.unlock();
      wake();
    }
  }

  Server& server_;
  int ep_ = -1;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;                      // guarded by mu_
  std::deque<std::unique_ptr<Conn>> back_;     // new, or back from a worker (mu_)
  std::deque<std::unique_ptr<Conn>> jobs_;     // complete requests for the workers (mu_)
  std::unordered_map<int, std::unique_ptr<Conn>> conns_;  // loop thread only
  std::thread loop_;
  std::vector<std::thread> workers_;
};

// ---- the server ---------------------------------------------------------------------------

void request_routed() {
  if (t_stream) t_stream->routed = true;
}

void allow_body_time() {
  if (t_stream) t_stream->set_deadline(Clock::now() + kBodyTime);
}

void close_after_response() {
  if (t_stream) t_stream->close_requested = true;
}

Server::Server(int workers) {
  new_task_queue = [] { return new HandOver(); };
  loop_ = std::make_unique<ConnectionLoop>(*this, workers);
}

Server::~Server() { close_connections(); }

void Server::widen_backlog(int n) { ::listen(svr_sock_, n); }

bool Server::accept_until_stopped() {
  int last_reported = 0;
  auto report = [&](int err, const char* what) {
    // One line per run of the same error, not one per failed call.
    if (err != last_reported) std::fprintf(stderr, "tandrel-sample-backend: accept: %s (%s)\n", std::strerror(err), what);
    last_reported = err;
  };
  while (!stop_accepting_) {
    int listener = svr_sock_;
    if (listener == INVALID_SOCKET) break;
    pollfd p{listener, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "tandrel-sample-backend: poll on the listening socket: %s\n", std::strerror(errno));
      return false;
    }
    if (ready <= 0 || stop_accepting_) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      switch (err) {
        case EINTR:
        case EAGAIN:
          continue;
        // Errors of the connection being accepted (Linux passes a queued connection's pending
        // network error to accept()): that client is gone, the others are not.
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
          report(err, "one connection dropped");
          continue;
        // Out of descriptors or memory for now: the queued clients wait until some are free.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          report(err, "waiting for resources");
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        default:
          if (stop_accepting_) break;
          std::fprintf(stderr, "tandrel-sample-backend: accept: %s; no longer accepting connections\n", std::strerror(err));
          return false;
      }
      break;
    }
    last_reported = 0;
    loop_->adopt(fd);
  }
  return true;
}

void Server::stop_accepting() {
  stop_accepting_ = true;
  // Wakes a waiting poll() at once instead of after its timeout.
  int listener = svr_sock_;
  if (listener != INVALID_SOCKET) ::shutdown(listener, SHUT_RDWR);
}

void Server::close_connections() {
  if (loop_) loop_->stop();
}

bool Server::process_and_close_socket(socket_t sock) {
  loop_->adopt(sock);
  return true;
}

bool Server::serve_one(int sock, std::string& buffered, size_t served, bool* linger) {
  TimedStream strm(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                   static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000), std::move(buffered));
  t_stream = &strm;
  bool connection_closed = false;
  bool last = served >= keep_alive_max_count_;
  bool ok = process_request(strm, last, connection_closed, nullptr);
  t_stream = nullptr;
  buffered = strm.take_unread();
  // A request the parser refused, or whose body was refused unread: its answer is the last.
  *linger = ok && (strm.close_requested || !strm.routed);
  return ok && !connection_closed && !last && !*linger;
}

}  // namespace sb
