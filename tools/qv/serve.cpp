// qv serve: a local web explorer of the stacked sources. The command: its
// options, the listening socket, the URL it prints, and stopping on a
// signal. The HTTP side is serve_http.hpp.
//
// The server is read-only and answers GET and HEAD only. No request names a
// file: the page's files are a fixed table built into qv, and resources
// are named by namespace and id. It listens on the loopback address unless
// --bind says otherwise, and answers only to the host names it is known by
// (serve_hosts.hpp), so a web page elsewhere cannot reach it through a DNS
// name of its own pointed at 127.0.0.1.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "output.hpp"
#include "qv.hpp"
#include "serve_api.hpp"
#include "serve_hosts.hpp"
#include "serve_http.hpp"
#include "serve_web.hpp"
#include "sources.hpp"

namespace qv {

namespace {

struct ServeOptions {
  std::string file;
  std::vector<std::string> sources;
  std::optional<std::string> compare;
  std::vector<std::string> compare_sources;
  int port = 8080;
  std::optional<std::string> bind;
  std::vector<std::string> allowed_hosts;
  std::size_t threads = 16;
};

/// Connections the kernel holds for the server before it accepts them.
constexpr int LISTEN_BACKLOG = 1024;

/// A socket address of `address` (IPv4 or IPv6 literal) and `port`.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool ipv6 = false;
};

SocketAddress socket_address(const std::string& address, int port) {
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof *v6;
    out.ipv6 = true;
  } else {
    fail(fmt::format("--bind {}: not an IPv4 or IPv6 address", address));
  }
  return out;
}

/// A socket listening on `address` and `port` (0: a free port), with the
/// port it got. The port is the server's own: no SO_REUSEPORT, so a second
/// server on it fails here rather than sharing its requests.
std::pair<int, int> listen_on(const std::string& address, int port) {
  const auto where = socket_address(address, port);
  const int fd = ::socket(where.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(fmt::format("cannot open a socket: {}", std::strerror(errno)));
  const auto failed = [&](std::string_view what) {
    const int error = errno;
    ::close(fd);
    fail(fmt::format("cannot {} {} port {}: {}", what, address, port, std::strerror(error)));
  };
  // Lets a restarted server take its port back while the last one's
  // connections linger in TIME_WAIT; it does not let two servers listen.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) failed("set up a socket for");
  if (where.ipv6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) failed("set up a socket for");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where.storage), where.length) != 0) failed("listen on");
  if (::listen(fd, LISTEN_BACKLOG) != 0) failed("listen on");
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) failed("listen on");
  const auto bound_port = where.ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
  return {fd, ntohs(bound_port)};
}

/// The URL a browser on this machine opens: a wildcard address is reached
/// through loopback.
std::string browser_url(const std::string& address, int port) {
  std::string host = address;
  if (address == "0.0.0.0") host = "127.0.0.1";
  else if (address == "::" || address == "::0") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("http://{}:{}/", host, port);
}

/// Waits for SIGINT or SIGTERM, blocked in every thread (before the server
/// starts any), so that only this one takes them.
void wait_for_stop_signal(const sigset_t& signals) {
  int signal = 0;
  while (::sigwait(&signals, &signal) != 0) {
  }
}

void run_serve(const ServeOptions& options) {
  // Exports build buffers of megabytes on many threads. Served from the
  // heap, each thread's arena would keep the largest it ever freed; mapped
  // on their own, they go back to the system when freed. A fixed threshold
  // also stops the allocator raising it after the first such free, and the
  // free memory a heap keeps at its top is set to match, so that smaller
  // answers do not grow and shrink it on every request.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  const std::string address = options.bind.value_or("127.0.0.1");
  std::optional<SourceStack> compare;
  if (options.compare) compare = open_stack(*options.compare, options.compare_sources);
  ExplorerApi api(open_stack(options.file, options.sources), web_has_3d(), std::move(compare));

  const auto [fd, port] = listen_on(address, options.port);
  std::vector<std::string> names = options.allowed_hosts;
  if (options.bind) names.push_back(address);
  HostAllowlist hosts(static_cast<std::uint16_t>(port), names);

  // Signals go to this thread alone: blocked before the server's threads start.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  HttpServer server(api, fd, std::move(hosts), options.threads);

  if (!is_loopback_name(address) && address != "::1") {
    std::fprintf(stderr, "qv serve: listening on %s, reachable from other machines on that network\n", address.c_str());
  }
  qv::print("{}\n", browser_url(address, port));
  flush_stdout();
  std::fprintf(stderr, "qv serve: %zu entries; Ctrl-C stops\n", api.entry_count());
  wait_for_stop_signal(signals);
}

}  // namespace

void register_serve_command(CLI::App& app) {
  auto options = std::make_shared<ServeOptions>();
  auto* serve = app.add_subcommand("serve", "A local web explorer of the sources: prints its URL and serves until interrupted");
  serve->add_option("FILE", options->file, "a DAT database or a .qva archive")->required();
  serve->add_option("--source", options->sources, "further files stacked below FILE");
  auto* compare = serve->add_option("--compare", options->compare,
                                    "compare with this other version (a DAT database or .qva archive): "
                                    "the list marks what differs, the preview shows how");
  serve->add_option("--compare-source", options->compare_sources, "further files stacked below the --compare file")
      ->needs(compare);
  serve->add_option("--port", options->port, "TCP port; 0 picks a free one (default 8080)")->check(CLI::Range(0, 65535));
  auto* bind = serve->add_option("--bind", options->bind, "listen on this address instead of 127.0.0.1 (reachable by others)");
  serve->add_option("--allow-host", options->allowed_hosts,
                    "with --bind: a host name (or address) the server also answers to; repeatable")
      ->needs(bind);
  serve->add_option("--threads", options->threads, "exports made at once (default 16)")->check(CLI::Range(1, 256));
  serve->callback([options] { run_serve(*options); });
}

}  // namespace qv
