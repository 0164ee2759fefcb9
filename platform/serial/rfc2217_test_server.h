#pragma once

// A small RFC 2217 server for the client's tests, on 127.0.0.1 in a thread of its own: it agrees
// to the options, answers the line settings (or refuses them), reports the modem state it is
// given, and records the data and the SET-CONTROL values it receives. POSIX sockets or Winsock,
// through the few calls of `test_sockets` below.

#ifdef _WIN32
#include "platform/host/win32.h"
// The Windows headers first.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/rfc2217_telnet.h"

namespace platform::testing {

// The host's sockets as the server uses them.
namespace test_sockets {
#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNone = INVALID_SOCKET;
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kSendFlags = 0;
inline void Close(Socket socket) { ::closesocket(socket); }
inline int Poll(pollfd* entries, unsigned long count, int wait_ms) {
  return ::WSAPoll(entries, count, wait_ms);
}
// Winsock is started once for the process and left running to its end.
inline bool Start() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
inline constexpr Socket kNone = -1;
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline void Close(Socket socket) { ::close(socket); }
inline int Poll(pollfd* entries, nfds_t count, int wait_ms) {
  return ::poll(entries, count, wait_ms);
}
inline bool Start() { return true; }
#endif

// True when `socket` has something to read (or a connection to accept) within `wait_ms`.
inline bool Readable(Socket socket, int wait_ms) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLIN;
  return Poll(&entry, 1, wait_ms) > 0;
}

inline int Receive(Socket socket, std::uint8_t* data, std::size_t size) {
  return int(
      ::recv(socket, reinterpret_cast<char*>(data), int(std::min<std::size_t>(size, INT_MAX)), 0));
}

inline void Send(Socket socket, const std::vector<std::uint8_t>& bytes) {
  ::send(socket, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), kSendFlags);
}

// A socket listening on 127.0.0.1 at a port the host chose, and that port.
inline Socket Listen(int& port) {
  if (!Start()) throw std::runtime_error("cannot start the host's sockets");
  const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener == kNone || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener != kNone) Close(listener);
    throw std::runtime_error("no listening socket");
  }
  port = ntohs(address.sin_port);
  return listener;
}
}  // namespace test_sockets

struct TestServerBehaviour {
  bool agree_com_port = true;
  bool answer_polls = true;  // NOTIFY-MODEMSTATE from the client
  bool answer_control = true;
  std::optional<std::uint32_t> baud_answer = std::nullopt;  // instead of the rate asked for
  bool answer_line = true;                  // the settings; a query of the rate is answered anyway
  std::size_t close_after_data = SIZE_MAX;  // closes the connection after this many data bytes
};

class TestServer final : private telnet::StreamSink {
 public:
  explicit TestServer(TestServerBehaviour behaviour = {})
      : behaviour_(behaviour), listener_(test_sockets::Listen(port_)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TestServer() override {
    stop_ = true;
    thread_.join();
    test_sockets::Close(listener_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string port() const { return std::to_string(port_); }
  void SetModemState(std::uint8_t state) { modem_state_ = state; }
  // Sends a NOTIFY-MODEMSTATE now, unasked.
  void ReportModemState(std::uint8_t state) {
    modem_state_ = state;
    report_now_ = true;
  }

  std::vector<std::uint8_t> data() {
    std::lock_guard lock(mutex_);
    return data_;
  }
  std::vector<std::uint8_t> controls() {
    std::lock_guard lock(mutex_);
    return controls_;
  }

 private:
  void Run() {
    while (!stop_) {
      if (!test_sockets::Readable(listener_, 20)) continue;
      connection_ = ::accept(listener_, nullptr, nullptr);
      if (connection_ == test_sockets::kNone) continue;
      Serve();
      test_sockets::Close(connection_);
    }
  }

  void Serve() {
    std::uint8_t buffer[4096];
    while (!stop_) {
      if (report_now_.exchange(false)) Report();
      if (!test_sockets::Readable(connection_, 10)) continue;
      const int got = test_sockets::Receive(connection_, buffer, sizeof buffer);
      if (got <= 0) return;
      reader_.Feed({buffer, std::size_t(got)}, *this);
      if (closed_) return;
    }
  }

  void Send(const std::vector<std::uint8_t>& bytes) { test_sockets::Send(connection_, bytes); }
  void Answer(std::vector<std::uint8_t> body) {
    body[0] = std::uint8_t(body[0] + 100);
    std::vector<std::uint8_t> out;
    telnet::AppendSubnegotiation(telnet::kComPortOption, body, out);
    Send(out);
  }
  void Report() { Answer({7, modem_state_.load()}); }

  void OnData(std::uint8_t value) override {
    std::lock_guard lock(mutex_);
    data_.push_back(value);
    if (data_.size() >= behaviour_.close_after_data && !closed_) {
      ::shutdown(connection_, test_sockets::kShutBoth);
      closed_ = true;
    }
  }
  void OnOption(std::uint8_t verb, std::uint8_t option) override {
    std::vector<std::uint8_t> out;
    if (verb == telnet::kWill && option == telnet::kComPortOption) {
      telnet::AppendOption(behaviour_.agree_com_port ? telnet::kDo : telnet::kDont, option, out);
    } else if (verb == telnet::kWill) {
      telnet::AppendOption(telnet::kDo, option, out);
    } else if (verb == telnet::kDo) {
      telnet::AppendOption(telnet::kWill, option, out);
    }
    Send(out);
  }
  void OnSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> body) override {
    if (option != telnet::kComPortOption || body.empty()) return;
    std::vector<std::uint8_t> answer(body.begin(), body.end());
    switch (body[0]) {
      case 1:
        // A query of the rate (0) is answered all the same.
        if (!behaviour_.answer_line && body.size() == 5 &&
            (body[1] | body[2] | body[3] | body[4])) {
          return;
        }
        if (behaviour_.baud_answer && body.size() == 5 && (body[1] | body[2] | body[3] | body[4])) {
          const std::uint32_t baud = *behaviour_.baud_answer;
          answer = {1, std::uint8_t(baud >> 24), std::uint8_t(baud >> 16), std::uint8_t(baud >> 8),
                    std::uint8_t(baud)};
        }
        Answer(answer);
        return;
      case 2:
      case 3:
      case 4:
        if (behaviour_.answer_line) Answer(answer);
        return;
      case 5:
        if (body.size() == 2 && body[1] >= 7) {
          std::lock_guard lock(mutex_);
          controls_.push_back(body[1]);
        }
        if (body.size() == 2 &&
            (body[1] < 7 ? behaviour_.answer_line : behaviour_.answer_control)) {
          Answer(answer);
        }
        return;
      case 7:
        if (behaviour_.answer_polls) Report();
        return;
      default:
        return;
    }
  }

  TestServerBehaviour behaviour_;
  int port_ = 0;  // before listener_, which sets it
  test_sockets::Socket listener_;
  test_sockets::Socket connection_ = test_sockets::kNone;
  telnet::StreamReader reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> report_now_{false};
  std::atomic<std::uint8_t> modem_state_{0};
  bool closed_ = false;
  std::mutex mutex_;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> controls_;
  std::thread thread_;
};

}  // namespace platform::testing
