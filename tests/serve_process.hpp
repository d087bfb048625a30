#pragma once
// `qv serve` in a child process, for the tests that talk HTTP to it: the
// port it printed, its memory and CPU time as the kernel counts them, and
// raw loopback sockets for requests no HTTP client would send.

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::test_support {

/// `qv serve --port 0 ARGS...` running until the object is destroyed.
class ServeProcess {
 public:
  ServeProcess(const std::string& qv, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      ::close(pipe_fds[0]);
      std::vector<std::string> all{qv, "serve", "--port", "0"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(qv.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The first line on stdout is the URL, with the port the server picked.
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') url += c;
    ::close(pipe_fds[0]);
    const auto colon = url.rfind(':');
    if (!url.starts_with("http://127.0.0.1:") || colon == std::string::npos) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("qv serve printed no loopback URL: '" + url + "'");
    }
    port = std::stoi(url.substr(colon + 1));
  }
  ~ServeProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // SIGTERM stops the server cleanly: it exits 0, not by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "qv serve did not stop cleanly";
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  /// Resident memory now, in bytes.
  std::size_t rss_bytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
  }

  /// User and system CPU time used so far, in seconds.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends at the last ')': state is
    // field 3, utime and stime fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
      if (n >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  std::string url;
  int port = 0;

 private:
  pid_t pid_ = -1;
};

/// A raw TCP connection to the server on 127.0.0.1, or -1.
inline int connect_to(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

/// Sends all of `bytes`; false when the peer stopped taking them.
inline bool send_all(int sock, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

/// What a connection receives until the server closes it or `limit`
/// passes; `closed` tells which.
inline std::string receive_until_closed(int sock, std::chrono::milliseconds limit, bool* closed = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  if (closed) *closed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd peer{sock, POLLIN, 0};
    if (::poll(&peer, 1, static_cast<int>(left.count())) <= 0) return got;
    char buffer[65536];
    const auto n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return got;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace quorvane::test_support
