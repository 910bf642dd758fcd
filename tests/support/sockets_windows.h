// The POSIX socket calls of the loopback fixtures, on Winsock, for the Windows build of the
// tests. Declared in the fixtures' namespace, so that their unqualified calls (close, read,
// write, poll, accept4, pipe2) reach these instead of the C runtime's file functions.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <strings.h>

#include <cstddef>
#include <vector>

#define SOCK_CLOEXEC 0
#define O_CLOEXEC 0
#define MSG_NOSIGNAL 0
#define SHUT_WR SD_SEND

namespace tandrel::testing {

struct pollfd {
  int fd;
  short events;
  short revents;
};

inline int close(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
inline int read(int fd, char* buf, std::size_t n) { return ::recv(static_cast<SOCKET>(fd), buf, static_cast<int>(n), 0); }
inline int write(int fd, const char* buf, std::size_t n) {
  return ::send(static_cast<SOCKET>(fd), buf, static_cast<int>(n), 0);
}
inline int accept4(int fd, sockaddr* addr, int* len, int) {
  const SOCKET s = ::accept(static_cast<SOCKET>(fd), addr, len);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline int poll(pollfd* fds, std::size_t count, int timeout_ms) {
  std::vector<WSAPOLLFD> native(count);
  for (std::size_t i = 0; i < count; ++i) native[i] = {static_cast<SOCKET>(fds[i].fd), fds[i].events, 0};
  const int r = ::WSAPoll(native.data(), static_cast<ULONG>(count), timeout_ms);
  for (std::size_t i = 0; i < count; ++i) fds[i].revents = native[i].revents;
  return r;
}
// A connected pair of loopback sockets in place of a pipe: [0] reads what [1] writes.
inline int pipe2(int fds[2], int) {
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(listener);
    return -1;
  }
  const SOCKET writer = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(listener);
    ::closesocket(writer);
    return -1;
  }
  const SOCKET reader = ::accept(listener, nullptr, nullptr);
  ::closesocket(listener);
  fds[0] = static_cast<int>(reader);
  fds[1] = static_cast<int>(writer);
  return reader == INVALID_SOCKET ? -1 : 0;
}

}  // namespace tandrel::testing
