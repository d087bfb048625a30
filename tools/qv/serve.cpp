// qv serve: a local web explorer of the stacked sources. The HTTP side:
// which requests reach the API or the page's files, the headers every
// answer carries, timeouts, a thread for each connection and a few slots
// for the work of requests, and stopping on a signal.
//
// The server is read-only and answers GET and HEAD only. No request names a
// file: the page's files are a fixed table built into qv, and resources
// are named by namespace and id. It listens on the loopback address unless
// --bind says otherwise; bound there, it also refuses requests whose Host
// is not a loopback name, so a web page elsewhere cannot reach it through a
// DNS name that it points at 127.0.0.1.

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <ranges>
#include <semaphore>
#include <thread>

#include <httplib.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include "output.hpp"
#include "qv.hpp"
#include "serve_api.hpp"
#include "serve_web.hpp"
#include "sources.hpp"

namespace qv {

namespace {

struct ServeOptions {
  std::string file;
  std::vector<std::string> sources;
  int port = 8080;
  std::optional<std::string> bind;
  std::size_t threads = 16;
};

/// Connections open at once, each with a thread of its own; more wait for
/// one to close.
constexpr std::size_t MAX_CONNECTIONS = 256;

/// Seconds a client may take to send a request or read an answer, and to
/// stay idle between the requests of a kept-alive connection.
constexpr time_t CLIENT_TIMEOUT_SECONDS = 5;
/// An answer carries the texts of at most this many export warnings (and the count of all).
constexpr std::size_t MAX_WARNINGS = 50;
/// Requests one kept-alive connection may make before it is closed.
constexpr std::size_t KEEP_ALIVE_REQUESTS = 1000;

/// Scripts, styles, images, sound and data from the server itself only:
/// nothing inline, no other origin, no framing, no forms. Images may also be
/// blob: URLs, which the glTF loader makes for textures embedded in a .glb
/// and reads back with fetch, so data may come from them too; such a URL
/// only ever holds bytes the page already has.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; media-src 'self'; "
    "connect-src 'self' blob:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string error_json(int status, const std::string& message) {
  return nlohmann::json{{"error", message}, {"status", status}}.dump();
}

bool is_loopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address == "[::1]" || address == "localhost" ||
         address.starts_with("127.");
}

/// The host part of a Host header: "[::1]:8080" gives "[::1]", "localhost:80" gives "localhost".
std::string host_name(const std::string& host) {
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

/// The HTTP library hands each accepted connection to this queue, which
/// reads its requests and answers them on one thread until it closes. Every
/// connection gets a thread of its own (started on demand, kept for the
/// next one), up to MAX_CONNECTIONS: a client that connects and stalls, or
/// keeps an idle connection open, then holds a sleeping thread until its
/// timeout, never the place of another client. How many requests are
/// worked on at once is a separate, small limit (RequestSlots).
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t limit) : limit_(limit) {}

  void enqueue(std::function<void()> connection) override {
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(connection));
      if (waiting_.size() > idle_ && threads_.size() < limit_) threads_.emplace_back([this] { work(); });
    }
    ready_.notify_one();
  }

  void shutdown() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
      --idle_;
      if (waiting_.empty()) return;  // stopping, and nothing left to serve
      auto connection = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      connection();
      lock.lock();
    }
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

/// The requests worked on at once (--threads): decoding and exporting take
/// memory and CPU, which the many connection threads must not multiply.
using RequestSlots = std::counting_semaphore<256>;

/// A header value carries only visible ASCII: UTF-8 text is percent-encoded
/// as a URI component is, so the page reads it back with decodeURIComponent.
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

/// The export's warnings as headers: X-Export-Warnings, how many there
/// were, and X-Export-Warning-Text, a JSON array of the first MAX_WARNINGS
/// texts, percent-encoded.
void set_warning_headers(httplib::Response& res, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  const auto shown = std::min(warnings.size(), MAX_WARNINGS);
  const nlohmann::json texts(std::vector<std::string>(warnings.begin(), warnings.begin() + static_cast<std::ptrdiff_t>(shown)));
  res.set_header("X-Export-Warnings", std::to_string(warnings.size()));
  res.set_header("X-Export-Warning-Text",
                 percent_encoded(texts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void answer(const ExplorerApi& api, RequestSlots& slots, const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with("/api/")) {
    ApiParams params(req.params.begin(), req.params.end());
    slots.acquire();
    const std::unique_ptr<RequestSlots, void (*)(RequestSlots*)> slot(&slots, [](RequestSlots* s) { s->release(); });
    auto reply = api.answer(req.path, params);
    res.status = reply.status;
    res.set_header("Cache-Control", "no-store");
    set_warning_headers(res, reply.warnings);
    res.set_content(std::move(reply.body), reply.content_type.c_str());
    return;
  }
  for (const auto& file : web_files()) {
    if (file.url == req.path) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(file.bytes.data(), file.bytes.size(), std::string(file.content_type).c_str());
      return;
    }
  }
  res.status = 404;
  res.set_content(error_json(404, "no such page"), "application/json");
}

/// The HTTP library compresses an answer as the request's Accept-Encoding
/// allows, preferring brotli, which it runs at its slowest setting: 1.4 s
/// for three.js, 40 ms for a page of the list, where gzip takes 36 ms and
/// 1 ms. So "br" is taken out of what the client accepts and gzip is used.
/// The library hands the handlers its own request object, which is not
/// itself const, so it may be changed here before anything reads it.
void accept_no_brotli(const httplib::Request& req) {
  auto& headers = const_cast<httplib::Request&>(req).headers;
  for (auto [it, end] = headers.equal_range("Accept-Encoding"); it != end; ++it) {
    std::string kept;
    for (const auto part : std::views::split(std::string_view(it->second), ',')) {
      auto coding = std::string_view(part.begin(), part.end());
      while (coding.starts_with(' ')) coding.remove_prefix(1);
      if (coding == "br" || coding.starts_with("br;")) continue;
      if (!kept.empty()) kept += ", ";
      kept += coding;
    }
    it->second = kept;
  }
}

/// Waits for SIGINT or SIGTERM (blocked in every thread, so only this one
/// takes them) and stops the server; ends by itself once `done` is set.
void stop_on_signal(httplib::Server& server, const std::atomic<bool>& done) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  const timespec wait{0, 200'000'000};
  while (!done) {
    if (sigtimedwait(&signals, nullptr, &wait) > 0) {
      server.stop();
      return;
    }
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
  ExplorerApi api(open_stack(options.file, options.sources), web_has_3d());

  httplib::Server server;
  server.new_task_queue = [] { return new ConnectionThreads(MAX_CONNECTIONS); };
  RequestSlots slots(static_cast<std::ptrdiff_t>(options.threads));
  server.set_read_timeout(CLIENT_TIMEOUT_SECONDS, 0);
  server.set_write_timeout(CLIENT_TIMEOUT_SECONDS, 0);
  server.set_keep_alive_timeout(CLIENT_TIMEOUT_SECONDS);
  server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  server.set_payload_max_length(64 * 1024);
  // Headers and body go out in separate writes: without this, delayed
  // acknowledgements hold each small answer back by tens of milliseconds.
  server.set_tcp_nodelay(true);
  server.set_default_headers({{"Content-Security-Policy", CONTENT_SECURITY_POLICY},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cross-Origin-Resource-Policy", "same-origin"},
                              {"X-Frame-Options", "DENY"}});
  const bool loopback = is_loopback(address);
  server.set_pre_routing_handler([loopback](const httplib::Request& req, httplib::Response& res) {
    accept_no_brotli(req);
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      res.set_content(error_json(405, fmt::format("method {} not allowed: the explorer is read-only", req.method)),
                      "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without a Host (HTTP/1.0) cannot come from a browser page.
    const auto host = host_name(req.get_header_value("Host"));
    if (loopback && !host.empty() && !is_loopback(host)) {
      res.status = 421;
      res.set_content(error_json(421, "this server answers to loopback host names only"), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(".*", [&api, &slots](const httplib::Request& req, httplib::Response& res) { answer(api, slots, req, res); });
  // Answers the HTTP library makes itself (a malformed request, a URI too long) get a JSON body too.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(error_json(res.status, fmt::format("the request was refused (HTTP {})", res.status)), "application/json");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(error_json(500, "internal error"), "application/json");
  });

  const int port = options.port == 0 ? server.bind_to_any_port(address) : options.port;
  if (port < 0 || (options.port != 0 && !server.bind_to_port(address, port))) {
    fail(fmt::format("cannot listen on {} port {}", address, options.port));
  }
  if (!loopback) {
    std::fprintf(stderr, "qv serve: listening on %s, reachable from other machines on that network\n", address.c_str());
  }
  const auto host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  qv::print("http://{}:{}/\n", host, port);
  flush_stdout();
  std::fprintf(stderr, "qv serve: %zu entries; Ctrl-C stops\n", api.entry_count());

  // Signals go to the watcher thread alone: block them before any other thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::atomic<bool> done = false;
  std::thread watcher(stop_on_signal, std::ref(server), std::cref(done));
  const bool served = server.listen_after_bind();
  done = true;
  watcher.join();
  if (!served) fail(fmt::format("the server on {} port {} stopped with an error", address, port));
}

}  // namespace

void register_serve_command(CLI::App& app) {
  auto options = std::make_shared<ServeOptions>();
  auto* serve = app.add_subcommand("serve", "A local web explorer of the sources: prints its URL and serves until interrupted");
  serve->add_option("FILE", options->file, "a DAT database or a .qva archive")->required();
  serve->add_option("--source", options->sources, "further files stacked below FILE");
  serve->add_option("--port", options->port, "TCP port; 0 picks a free one (default 8080)")->check(CLI::Range(0, 65535));
  serve->add_option("--bind", options->bind, "listen on this address instead of 127.0.0.1 (reachable by others)");
  serve->add_option("--threads", options->threads, "requests worked on at once (default 16); each connection has a thread of its own")->check(CLI::Range(1, 256));
  serve->callback([options] { run_serve(*options); });
}

}  // namespace qv
