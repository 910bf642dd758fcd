// Loaded with LD_PRELOAD into the sample backend by the tests: makes accept() fail the way a
// busy system makes it fail (a connection reset while queued, no buffers, the system's file
// table full). SB_ACCEPT_FAULTS="ERRNO:FROM:COUNT" fails COUNT calls from call number FROM on
// with errno ERRNO; every other call goes to the real accept().
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/socket.h>

namespace {
std::atomic<long> g_calls{0};

struct Plan {
  int err = 0;
  long from = 0, count = 0;
};

Plan plan() {
  Plan p;
  if (const char* v = std::getenv("SB_ACCEPT_FAULTS")) {
    if (std::sscanf(v, "%d:%ld:%ld", &p.err, &p.from, &p.count) != 3) p = Plan{};
  }
  return p;
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool fail_now() {
  static const Plan p = plan();
  long n = ++g_calls;
  if (p.err == 0 || n < p.from || n >= p.from + p.count) return false;
  errno = p.err;
  return true;
}
}  // namespace

extern "C" int accept(int fd, sockaddr* addr, socklen_t* len) {
  if (fail_now()) return -1;
  static auto next = real<int (*)(int, sockaddr*, socklen_t*)>("accept");
  return next(fd, addr, len);
}

extern "C" int accept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
  if (fail_now()) return -1;
  static auto next = real<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
  return next(fd, addr, len, flags);
}
