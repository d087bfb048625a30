#include "serve_http.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <microhttpd.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qv.hpp"
#include "serve_cache.hpp"
#include "serve_web.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

/// Connections open at once, and from one address (the socket limit of the
/// process may lower the first).
constexpr unsigned MAX_CONNECTIONS = 4096;
constexpr unsigned MAX_CONNECTIONS_PER_ADDRESS = 1024;
/// Files the server keeps open besides its connections: the sources, the
/// listening socket, the event threads' own.
constexpr rlim_t RESERVED_FILES = 64;
/// Threads waiting on the connections' sockets, each answering the cheap
/// requests of its share of them: more than the cores, so that a request
/// that reads a large resource holds up few others.
constexpr unsigned EVENT_THREADS = 4;
/// Memory of one connection: its request line and headers must fit in it.
constexpr std::size_t CONNECTION_MEMORY = 32 * 1024;
constexpr unsigned IDLE_TIMEOUT_SECONDS = 5;
constexpr auto REQUEST_DEADLINE = std::chrono::seconds(10);
constexpr auto DELIVERY_DEADLINE = std::chrono::seconds(60);
/// Exports waiting for a worker, beyond those being made.
constexpr std::size_t MAX_QUEUED_EXPORTS = 32;
constexpr const char* RETRY_AFTER_SECONDS = "2";
/// Finished exports kept for HEAD and repeated requests.
constexpr std::size_t EXPORT_CACHE_BYTES = 64 * 1024 * 1024;
/// An answer carries the texts of at most this many export warnings (and the count of all).
constexpr std::size_t MAX_WARNINGS = 50;

/// The API paths whose answers are made on the export workers: exports, and map tiles drawn on demand.
constexpr std::string_view EXPORT_PATHS[] = {"/api/png", "/api/wav", "/api/glb", "/api/tile", "/api/compare/png"};

/// Scripts, styles, images, sound and data from the server itself only:
/// nothing inline, no other origin, no framing, no forms. Images may also be
/// blob: URLs, which the glTF loader makes for textures embedded in a .glb
/// and reads back with fetch, so data may come from them too; such a URL
/// only ever holds bytes the page already has.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; media-src 'self'; "
    "connect-src 'self' blob:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

/// Headers every answer carries.
constexpr std::pair<const char*, const char*> COMMON_HEADERS[] = {
    {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"X-Frame-Options", "DENY"},
};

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

std::shared_ptr<const ApiReply> error_answer(int status, const std::string& message) {
  return std::make_shared<const ApiReply>(ApiReply{
      status, "application/json", nlohmann::json{{"error", message}, {"status", status}}.dump(), {}});
}

/// True when the client of a connection has closed or reset it. A client
/// waiting for its answer keeps its side open; the bytes of a pipelined
/// next request do not count.
bool client_gone(int fd) {
  pollfd peer{.fd = fd, .events = POLLRDHUP, .revents = 0};
  return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

/// Raises the process's open-file limit as far as the connections need and
/// the system allows; the connections it leaves room for.
unsigned connection_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 256;
  const rlim_t wanted = MAX_CONNECTIONS + RESERVED_FILES;
  if (files.rlim_cur < wanted) {
    files.rlim_cur = std::min(files.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  return static_cast<unsigned>(std::clamp<rlim_t>(files.rlim_cur - std::min(files.rlim_cur, RESERVED_FILES), 16,
                                                  MAX_CONNECTIONS));
}

/// Where a connection is in its current exchange, for the deadlines.
struct ConnectionClock {
  enum class Phase { Receiving, Working, Sending };
  int fd = -1;
  Phase phase = Phase::Receiving;
  Clock::time_point since = Clock::now();
  bool shut = false;
};

/// Closes connections past their deadline. The event threads never block
/// on a slow client, but a client that sends a byte of its request now and
/// then, or takes its answer as slowly, would hold its connection for ever
/// under the idle timeout alone. Shutting the socket down makes the event
/// thread see the connection end and close it.
class Deadlines {
 public:
  Deadlines() : sweeper_([this] { sweep(); }) {}
  ~Deadlines() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    sweeper_.join();
  }

  void opened(ConnectionClock* clock) {
    const std::lock_guard lock(mutex_);
    open_.insert(clock);
  }
  void closed(ConnectionClock* clock) {
    const std::lock_guard lock(mutex_);
    open_.erase(clock);
  }
  void enter(ConnectionClock* clock, ConnectionClock::Phase phase) {
    if (clock == nullptr) return;
    const std::lock_guard lock(mutex_);
    clock->phase = phase;
    clock->since = Clock::now();
  }

 private:
  void sweep() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
      const auto now = Clock::now();
      for (auto* clock : open_) {
        const auto age = now - clock->since;
        const bool late = (clock->phase == ConnectionClock::Phase::Receiving && age > REQUEST_DEADLINE) ||
                          (clock->phase == ConnectionClock::Phase::Sending && age > DELIVERY_DEADLINE);
        // The connection is closed only after `closed` took it out of
        // open_, under this lock: the socket is still its own here.
        if (late && !clock->shut) {
          ::shutdown(clock->fd, SHUT_RDWR);
          clock->shut = true;
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_set<ConnectionClock*> open_;
  bool stopping_ = false;
  std::thread sweeper_;
};

/// One request, across the calls the HTTP library makes for it.
struct Exchange {
  MHD_Connection* connection = nullptr;
  int fd = -1;
  bool head = false;
  std::string path;
  ApiParams params;
  std::string cache_key;
  /// Set by the export worker before it resumes the connection.
  std::shared_ptr<const ApiReply> reply;
  bool begun = false;
  bool abandoned = false;
};

MHD_Result collect_param(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<ApiParams*>(cls)->emplace(key, value ? value : "");
  return MHD_YES;
}

MHD_Result count_host(void* cls, MHD_ValueKind, const char* key, const char*) {
  if (std::ranges::equal(std::string_view(key), std::string_view("host"),
                         [](unsigned char a, unsigned char b) { return std::tolower(a) == b; })) {
    ++*static_cast<int*>(cls);
  }
  return MHD_YES;
}

std::optional<std::string_view> header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

void add_common_headers(MHD_Response* response) {
  for (const auto& [name, value] : COMMON_HEADERS) MHD_add_response_header(response, name, value);
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const ExplorerApi& api, int listening_socket, HostAllowlist hosts, std::size_t export_threads)
      : api_(api), hosts_(std::move(hosts)), cache_(EXPORT_CACHE_BYTES) {
    for (const auto& file : web_files()) {
      auto* response = MHD_create_response_from_buffer(file.bytes.size(), const_cast<char*>(file.bytes.data()),
                                                        MHD_RESPMEM_PERSISTENT);
      if (response == nullptr) fail("cannot prepare the explorer page");
      add_common_headers(response);
      MHD_add_response_header(response, "Content-Type", std::string(file.content_type).c_str());
      MHD_add_response_header(response, "Cache-Control", "no-cache");
      page_.emplace(file.url, response);
    }
    for (std::size_t i = 0; i < export_threads; ++i) workers_.emplace_back([this] { work(); });
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME;
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::on_request, this,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listening_socket),
        MHD_OPTION_CONNECTION_LIMIT, connection_limit(),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, MAX_CONNECTIONS_PER_ADDRESS,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY,
        MHD_OPTION_CONNECTION_TIMEOUT, IDLE_TIMEOUT_SECONDS,
        MHD_OPTION_THREAD_POOL_SIZE, EVENT_THREADS,
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, this,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, this,
        MHD_OPTION_END);
    if (daemon_ == nullptr) {
      ::close(listening_socket);
      stop_workers();
      release_page();
      fail("the HTTP server could not start");
    }
  }

  ~Impl() {
    stop_workers();
    MHD_stop_daemon(daemon_);
    release_page();
  }

 private:
  // ---- Calls from the HTTP library ------------------------------------------

  static void on_connection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info == nullptr) return;
      // Out of memory, the connection goes without deadlines (its idle timeout still holds).
      auto* clock = new (std::nothrow) ConnectionClock{.fd = info->connect_fd};
      try {
        if (clock != nullptr) self.deadlines_.opened(clock);
        *context = clock;
      } catch (...) {
        delete clock;
      }
    } else {
      auto* clock = static_cast<ConnectionClock*>(*context);
      self.deadlines_.closed(clock);
      delete clock;
      *context = nullptr;
    }
  }

  static void on_completed(void* cls, MHD_Connection* connection, void** request, MHD_RequestTerminationCode) {
    auto& self = *static_cast<Impl*>(cls);
    delete static_cast<Exchange*>(*request);
    *request = nullptr;
    self.deadlines_.enter(clock_of(connection), ConnectionClock::Phase::Receiving);
  }

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                               const char*, const char*, std::size_t* upload_size, void** request) {
    auto& self = *static_cast<Impl*>(cls);
    try {
      // The first call comes with the headers. A request with a body is
      // refused at once, its body unread, and its connection closed after
      // the answer; any other is answered on the next call, when the
      // library has seen the (empty) body, so the connection stays open for
      // the next request.
      if (*request == nullptr) {
        auto* exchange = new Exchange;
        exchange->connection = connection;
        *request = exchange;
        self.deadlines_.enter(clock_of(connection), ConnectionClock::Phase::Working);
        if (has_body(connection)) return self.refuse_body(connection, method);
        return MHD_YES;
      }
      auto& exchange = *static_cast<Exchange*>(*request);
      if (*upload_size != 0) return MHD_NO;  // a body after all: not read
      if (!exchange.begun) {
        exchange.begun = true;
        return self.begin(exchange, url, method);
      }
      // Back from an export worker.
      if (exchange.abandoned) return MHD_NO;
      if (!exchange.reply) return self.send_error(connection, 500, "internal error");
      return self.send(connection, *exchange.reply, exchange.reply);
    } catch (...) {
      try {
        return self.send_error(connection, 500, "internal error");
      } catch (...) {
        return MHD_NO;  // not even that: the connection is closed
      }
    }
  }

  static ConnectionClock* clock_of(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionClock*>(info->socket_context) : nullptr;
  }

  // ---- Requests -------------------------------------------------------------

  static bool has_body(MHD_Connection* connection) {
    const auto length = header(connection, "Content-Length");
    return header(connection, "Transfer-Encoding") || (length && *length != "0");
  }

  static bool read_only(std::string_view method) { return method == "GET" || method == "HEAD"; }

  MHD_Result refuse_method(MHD_Connection* connection, std::string_view method) {
    auto reply = error_answer(405, fmt::format("method {} not allowed: the explorer is read-only", method));
    return send(connection, *reply, reply, {{"Allow", "GET, HEAD"}, {"Connection", "close"}});
  }

  MHD_Result refuse_body(MHD_Connection* connection, std::string_view method) {
    if (!read_only(method)) return refuse_method(connection, method);
    auto reply = error_answer(400, fmt::format("a {} request carries no body", method));
    return send(connection, *reply, reply, {{"Connection", "close"}});
  }

  MHD_Result begin(Exchange& exchange, std::string_view url, std::string_view method) {
    auto* connection = exchange.connection;
    if (!read_only(method)) return refuse_method(connection, method);
    exchange.head = method == "HEAD";
    int hosts = 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &count_host, &hosts);
    const auto host = header(connection, "Host");
    if (hosts != 1) return send_error(connection, 400, "a request names exactly one Host");
    if (!hosts_.allows(*host)) return send_error(connection, 421, "this server does not answer to this host name");
    if (!is_own_page(header(connection, "Sec-Fetch-Site"), header(connection, "Origin"), *host)) {
      return send_error(connection, 403, "requests from other sites' pages are refused");
    }

    if (!url.starts_with("/api/")) {
      const auto file = page_.find(url);
      if (file == page_.end()) return send_error(connection, 404, "no such page");
      return queue(connection, MHD_HTTP_OK, file->second);
    }
    exchange.path = url;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_param, &exchange.params);
    if (std::ranges::find(EXPORT_PATHS, url) == std::end(EXPORT_PATHS)) {
      auto reply = std::make_shared<const ApiReply>(api_.answer(exchange.path, exchange.params));
      return send(connection, *reply, reply);
    }
    exchange.cache_key = export_cache_key(exchange.path, exchange.params);
    if (auto kept = cache_.find(exchange.cache_key)) return send(connection, *kept, kept);
    if (exchange.head) return head_unmade(exchange);
    return submit(exchange);
  }

  /// HEAD of an export not made yet: the request is checked as a GET would
  /// be (parameters, the resource, its form), and the export stops before
  /// its first read. Its length is not known, so none is given; the answer
  /// is HTTP/1.0's, ending the connection, since HTTP/1.1's alternative
  /// (chunked) would have the library send a body's last chunk after it.
  MHD_Result head_unmade(Exchange& exchange) {
    bool started = false;
    auto reply = std::make_shared<const ApiReply>(api_.answer(exchange.path, exchange.params, [&started] {
      started = true;
      return true;
    }));
    if (!started) return send(exchange.connection, *reply, reply);
    auto* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096, [](void*, std::uint64_t, char*, std::size_t) -> ssize_t { return MHD_CONTENT_READER_END_OF_STREAM; },
        nullptr, nullptr);
    if (response == nullptr) return MHD_NO;
    MHD_set_response_options(response, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
    add_common_headers(response);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    const auto result = queue(exchange.connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
  }

  // ---- Exports --------------------------------------------------------------

  MHD_Result submit(Exchange& exchange) {
    {
      const std::lock_guard lock(mutex_);
      if (!stopping_ && queue_.size() < MAX_QUEUED_EXPORTS) {
        exchange.fd = MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        // Suspended before a worker can see it, so its resume comes after.
        MHD_suspend_connection(exchange.connection);
        queue_.push_back(&exchange);
        ready_.notify_one();
        return MHD_YES;
      }
    }
    auto reply = error_answer(503, "too many exports are waiting; try again shortly");
    return send(exchange.connection, *reply, reply, {{"Retry-After", RETRY_AFTER_SECONDS}});
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;  // stopping, and nothing left to resume
      Exchange& exchange = *queue_.front();
      queue_.pop_front();
      lock.unlock();
      const auto gone = [this, &exchange] { return stopping_ || client_gone(exchange.fd); };
      // An exception leaves the reply empty, which is answered 500.
      try {
        if (!gone()) {
          auto reply = std::make_shared<const ApiReply>(api_.answer(exchange.path, exchange.params, gone));
          if (reply->status == 200) cache_.insert(exchange.cache_key, reply);
          exchange.reply = std::move(reply);
        }
      } catch (...) {
      }
      exchange.abandoned = gone();
      // The exchange belongs to the HTTP library again from here.
      MHD_resume_connection(exchange.connection);
      lock.lock();
    }
  }

  void stop_workers() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  }

  // ---- Answers --------------------------------------------------------------

  /// Sends an API answer; `owner` keeps its bytes alive until sent.
  MHD_Result send(MHD_Connection* connection, const ApiReply& reply, std::shared_ptr<const ApiReply> owner,
                  std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    auto* holder = new std::shared_ptr<const ApiReply>(std::move(owner));
    auto* response = MHD_create_response_from_buffer_with_free_callback_cls(
        reply.body.size(), const_cast<char*>(reply.body.data()),
        [](void* cls) { delete static_cast<std::shared_ptr<const ApiReply>*>(cls); }, holder);
    if (response == nullptr) {
      delete holder;
      return MHD_NO;
    }
    add_common_headers(response);
    MHD_add_response_header(response, "Content-Type", reply.content_type.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    // The export's warnings: X-Export-Warnings, how many there were, and
    // X-Export-Warning-Text, a JSON array of the first MAX_WARNINGS texts,
    // percent-encoded.
    if (!reply.warnings.empty()) {
      const auto shown = std::min(reply.warnings.size(), MAX_WARNINGS);
      const nlohmann::json texts(std::vector<std::string>(reply.warnings.begin(),
                                                          reply.warnings.begin() + static_cast<std::ptrdiff_t>(shown)));
      MHD_add_response_header(response, "X-Export-Warnings", std::to_string(reply.warnings.size()).c_str());
      MHD_add_response_header(
          response, "X-Export-Warning-Text",
          percent_encoded(texts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
    }
    for (const auto& [name, value] : extra) MHD_add_response_header(response, name, value);
    const auto result = queue(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return result;
  }

  MHD_Result send_error(MHD_Connection* connection, int status, const std::string& message) {
    auto reply = error_answer(status, message);
    return send(connection, *reply, reply);
  }

  MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
    deadlines_.enter(clock_of(connection), ConnectionClock::Phase::Sending);
    return MHD_queue_response(connection, status, response);
  }

  void release_page() {
    for (auto& [url, response] : page_) MHD_destroy_response(response);
    page_.clear();
  }

  const ExplorerApi& api_;
  const HostAllowlist hosts_;
  ExportCache cache_;
  std::unordered_map<std::string_view, MHD_Response*> page_;
  Deadlines deadlines_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Exchange*> queue_;
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> workers_;

  MHD_Daemon* daemon_ = nullptr;
};

HttpServer::HttpServer(const ExplorerApi& api, int listening_socket, HostAllowlist hosts, std::size_t export_threads)
    : impl_(std::make_unique<Impl>(api, listening_socket, std::move(hosts), export_threads)) {}

HttpServer::~HttpServer() = default;

}  // namespace qv
