#include "serve_http.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "qv.hpp"
#include "serve_cache.hpp"
#include "serve_request.hpp"
#include "serve_web.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

/// Connections open at once (the socket limit of the process may lower it).
constexpr unsigned MAX_CONNECTIONS = 4096;
/// Files the server keeps open besides its connections: the sources, the
/// listening socket, the event threads' own.
constexpr rlim_t RESERVED_FILES = 64;
/// Threads waiting on the connections' sockets, each answering the cheap
/// requests of its share of them: more than the cores, so that a request
/// that reads a large resource holds up few others.
constexpr unsigned EVENT_THREADS = 4;
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(5);
constexpr auto REQUEST_DEADLINE = std::chrono::seconds(10);
constexpr auto DELIVERY_DEADLINE = std::chrono::seconds(60);
/// After its last answer, a connection that is closed reads and drops what
/// the client still sends for this long, so that closing with unread bytes
/// does not reset the connection before the client has read the answer.
constexpr auto LINGER = std::chrono::seconds(2);
/// ... and at most this many bytes.
constexpr std::size_t MAX_LINGER_BYTES = 1024 * 1024;
/// Bytes read from a connection at once, and the most it holds unparsed
/// (pipelined requests behind one being answered).
constexpr std::size_t READ_CHUNK = 16 * 1024;
constexpr std::size_t MAX_UNREAD = MAX_HEAD_BYTES + READ_CHUNK;
/// Answers queued on one connection before it reads no further request.
constexpr std::size_t MAX_QUEUED_ANSWERS = 8;
/// Exports waiting for a worker, beyond those being made.
constexpr std::size_t MAX_QUEUED_EXPORTS = 32;
constexpr const char* RETRY_AFTER_SECONDS = "2";
/// An export worker with nothing to do for this long ends (one starts again
/// when exports come).
constexpr auto WORKER_IDLE = std::chrono::seconds(2);
/// Finished exports kept for HEAD and repeated requests.
constexpr std::size_t EXPORT_CACHE_BYTES = 64 * 1024 * 1024;
/// An answer carries the texts of at most this many export warnings (and the count of all).
constexpr std::size_t MAX_WARNINGS = 50;

/// The API paths whose answers are made on the export workers (exports, and
/// map tiles drawn on demand), with the type of what they make.
constexpr std::pair<std::string_view, const char*> EXPORT_PATHS[] = {
    {"/api/png", "image/png"},          {"/api/wav", "audio/wav"}, {"/api/glb", "model/gltf-binary"},
    {"/api/tile", "image/png"},         {"/api/compare/png", "image/png"},
};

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

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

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

/// The export's warnings: X-Export-Warnings, how many there were, and
/// X-Export-Warning-Text, a JSON array of the first MAX_WARNINGS texts,
/// percent-encoded.
void add_warnings(const ApiReply& reply, Headers& headers) {
  if (reply.warnings.empty()) return;
  const auto shown = std::min(reply.warnings.size(), MAX_WARNINGS);
  const nlohmann::json texts(std::vector<std::string>(reply.warnings.begin(),
                                                      reply.warnings.begin() + static_cast<std::ptrdiff_t>(shown)));
  headers.emplace_back("X-Export-Warnings", std::to_string(reply.warnings.size()));
  headers.emplace_back("X-Export-Warning-Text",
                       percent_encoded(texts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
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

/// The Date header's value, now.
std::string http_date() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc));
}

/// One answer on its way out: the status line and headers, then the body,
/// whose bytes `owner` keeps alive (or the page's own, built into qv).
struct Outgoing {
  std::string head;
  std::string_view body;
  std::shared_ptr<const ApiReply> owner;
  std::size_t sent = 0;
  bool close_after = false;
  std::size_t size() const { return head.size() + body.size(); }
};

/// What an event of the epoll set is about: the listening socket, the
/// loop's wake-up, or else the id of a connection (from 1).
constexpr std::uint64_t LISTENING = ~std::uint64_t{0};
constexpr std::uint64_t WOKEN = LISTENING - 1;

struct Connection {
  std::uint64_t id = 0;
  int fd = -1;
  std::string input;
  std::deque<Outgoing> output;
  /// The export of its current request is being made.
  bool working = false;
  /// The current request's answer ends the connection.
  bool close_after_work = false;
  /// No further request is read: the last answer is queued (or the client
  /// has finished sending).
  bool closing = false;
  bool peer_closed = false;
  /// Answers sent and the write side shut: input is dropped until the
  /// client closes or LINGER passes.
  bool draining = false;
  std::size_t dropped = 0;
  Clock::time_point last_activity = Clock::now();
  /// When the connection began waiting for its current request, or when its
  /// first answer in the queue was ready, or began draining.
  Clock::time_point phase_start = Clock::now();
  /// Set when the client has gone, for the export made for it.
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  /// Its place among its loop's connections waiting for a request, oldest first.
  std::list<Connection*>::iterator waiting;
  bool is_waiting = false;
  std::uint32_t events = 0;
};

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const ExplorerApi& api, int listening_socket, HostAllowlist hosts, std::size_t export_threads)
      : api_(api), hosts_(std::move(hosts)), cache_(EXPORT_CACHE_BYTES), listen_fd_(listening_socket),
        budget_(connection_limit()), max_workers_(export_threads) {
    for (const auto& file : web_files()) page_.emplace(file.url, &file);
    const int flags = ::fcntl(listen_fd_, F_GETFL);
    if (flags < 0 || ::fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
      ::close(listen_fd_);
      fail("the HTTP server could not start");
    }
    try {
      for (unsigned i = 0; i < EVENT_THREADS; ++i) loops_.push_back(std::make_unique<Loop>(*this));
    } catch (...) {
      ::close(listen_fd_);
      throw;
    }
    for (auto& loop : loops_) loop->thread = std::thread([this, &loop = *loop] { run(loop); });
  }

  ~Impl() {
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      ready_.notify_all();
      retired_.wait(lock, [this] { return workers_ == 0; });
    }
    for (auto& loop : loops_) {
      loop->stop = true;
      wake(*loop);
    }
    for (auto& loop : loops_) loop->thread.join();
    loops_.clear();
    ::close(listen_fd_);
  }

 private:
  /// One event thread: its epoll set, its connections, and the exports
  /// finished for them.
  struct Loop {
    explicit Loop(Impl& server) {
      epoll = ::epoll_create1(EPOLL_CLOEXEC);
      wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (epoll < 0 || wake < 0) fail("the HTTP server could not start");
      epoll_event listen{.events = EPOLLIN | EPOLLEXCLUSIVE, .data = {.u64 = LISTENING}};
      epoll_event woken{.events = EPOLLIN, .data = {.u64 = WOKEN}};
      if (::epoll_ctl(epoll, EPOLL_CTL_ADD, server.listen_fd_, &listen) != 0 ||
          ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &woken) != 0) {
        fail("the HTTP server could not start");
      }
    }
    ~Loop() {
      for (auto& [id, connection] : connections) ::close(connection->fd);
      if (epoll >= 0) ::close(epoll);
      if (wake >= 0) ::close(wake);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    int epoll = -1;
    int wake = -1;
    std::thread thread;
    std::atomic<bool> stop = false;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::list<Connection*> waiting;  ///< connections with no request in progress, longest waiting first
    std::uint64_t next_id = 0;
    Clock::time_point last_sweep = Clock::now();
    std::mutex finished_mutex;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const ApiReply>>> finished;
  };

  // ---- The event loop -------------------------------------------------------

  void run(Loop& loop) {
    epoll_event events[64];
    while (!loop.stop) {
      const int n = ::epoll_wait(loop.epoll, events, 64, 1000);
      for (int i = 0; i < n; ++i) {
        const auto tag = events[i].data.u64;
        try {
          if (tag == LISTENING) {
            accept_all(loop);
          } else if (tag == WOKEN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(loop.wake, &count, sizeof count);
            take_finished(loop);
          } else {
            // Events carry a connection's id: one closed by an earlier event
            // of this batch is no longer found.
            const auto it = loop.connections.find(tag);
            if (it != loop.connections.end()) on_event(loop, *it->second, events[i].events);
          }
        } catch (...) {
          // Out of memory for a connection's bytes: that connection ends,
          // the server goes on.
          const auto it = loop.connections.find(tag);
          if (it != loop.connections.end()) close_connection(loop, *it->second);
        }
      }
      if (Clock::now() - loop.last_sweep >= std::chrono::seconds(1)) sweep(loop);
    }
  }

  void wake(Loop& loop) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto put = ::write(loop.wake, &one, sizeof one);
  }

  void accept_all(Loop& loop) {
    for (int accepted = 0; accepted < 64; ++accepted) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of files (other files the process opened took the room):
        // the longest-waiting connection makes room, or the newcomer waits
        // in the listen queue.
        if ((errno == EMFILE || errno == ENFILE) && evict_one(loop)) continue;
        return;
      }
      // Each loop has its share of the budget and makes room in it itself.
      if (loop.connections.size() >= budget_ / EVENT_THREADS && !evict_one(loop)) {
        ::close(fd);
        continue;
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto connection = std::make_unique<Connection>();
      connection->id = ++loop.next_id;
      connection->fd = fd;
      auto* raw = connection.get();
      epoll_event event{.events = EPOLLIN | EPOLLRDHUP, .data = {.u64 = raw->id}};
      if (::epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        continue;
      }
      raw->events = event.events;
      loop.connections.emplace(raw->id, std::move(connection));
      set_waiting(loop, *raw, true);
    }
  }

  /// Closes the connection of this loop that has waited longest for a
  /// request, to make room for a new one; false when none waits.
  bool evict_one(Loop& loop) {
    if (loop.waiting.empty()) return false;
    close_connection(loop, *loop.waiting.front());
    return true;
  }

  void on_event(Loop& loop, Connection& connection, std::uint32_t events) {
    if ((events & (EPOLLERR | EPOLLHUP)) != 0) return close_connection(loop, connection);
    if ((events & (EPOLLIN | EPOLLRDHUP)) != 0) {
      if (!receive(loop, connection)) return;
    }
    if ((events & EPOLLOUT) != 0 && !transmit(loop, connection)) return;
    advance(loop, connection);
  }

  /// Reads what the client sent; false when the connection was closed.
  bool receive(Loop& loop, Connection& connection) {
    char buffer[READ_CHUNK];
    for (;;) {
      const bool dropping = connection.draining;
      if (!dropping && connection.input.size() >= MAX_UNREAD) return true;
      const auto want = dropping ? sizeof buffer : std::min(sizeof buffer, MAX_UNREAD - connection.input.size());
      const auto n = ::recv(connection.fd, buffer, want, 0);
      if (n > 0 && dropping && (connection.dropped += static_cast<std::size_t>(n)) > MAX_LINGER_BYTES) {
        close_connection(loop, connection);
        return false;
      }
      if (n > 0) {
        if (!dropping) connection.input.append(buffer, static_cast<std::size_t>(n));
        connection.last_activity = Clock::now();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      // The client has closed (or reset) its side. An export made for it
      // is abandoned; requests it sent in full before are still answered.
      if (n < 0 || connection.working || connection.draining) {
        close_connection(loop, connection);
        return false;
      }
      connection.peer_closed = true;
      return true;
    }
  }

  /// Sends what it can of the queued answers; false when the connection was closed.
  bool transmit(Loop& loop, Connection& connection) {
    while (!connection.output.empty()) {
      auto& out = connection.output.front();
      iovec parts[2];
      int count = 0;
      if (out.sent < out.head.size()) {
        parts[count++] = {const_cast<char*>(out.head.data()) + out.sent, out.head.size() - out.sent};
      }
      const auto body_sent = out.sent > out.head.size() ? out.sent - out.head.size() : 0;
      if (body_sent < out.body.size()) {
        parts[count++] = {const_cast<char*>(out.body.data()) + body_sent, out.body.size() - body_sent};
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      const auto n = count == 0 ? 0 : ::sendmsg(connection.fd, &message, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR) continue;
        close_connection(loop, connection);
        return false;
      }
      out.sent += static_cast<std::size_t>(n);
      connection.last_activity = Clock::now();
      if (out.sent < out.size()) continue;
      const bool last = out.close_after;
      connection.output.pop_front();
      ++answered_;
      if (last) {
        connection.output.clear();
        ::shutdown(connection.fd, SHUT_WR);
        connection.draining = true;
        connection.input.clear();
        connection.phase_start = Clock::now();
        return true;
      }
      connection.phase_start = Clock::now();
    }
    return true;
  }

  /// Answers the whole requests the connection holds, in order, as far as
  /// it may now, then sets what it waits for.
  void advance(Loop& loop, Connection& connection) {
    for (;;) {
      while (!connection.working && !connection.closing && !connection.draining &&
             connection.output.size() < MAX_QUEUED_ANSWERS) {
        const auto parsed = parse_request_head(connection.input);
        if (std::holds_alternative<HeadIncomplete>(parsed)) break;
        if (const auto* refusal = std::get_if<RequestRefusal>(&parsed)) {
          const auto reply = error_answer(refusal->status, refusal->message);
          enqueue(connection, *reply, reply, false, true, {});
          break;
        }
        const auto& head = std::get<RequestHead>(parsed);
        try {
          handle(loop, connection, head);
        } catch (...) {
          // Unless its export was queued already, whose answer will come.
          if (!connection.working) {
            const auto reply = error_answer(500, "internal error");
            enqueue(connection, *reply, reply, head.method == "HEAD", !head.keep_alive(), {});
          }
        }
        connection.input.erase(0, head.size);
      }
      // A full queue of answers that all went out at once makes room for
      // the requests behind them.
      const bool full = connection.output.size() >= MAX_QUEUED_ANSWERS;
      if (!connection.output.empty() && !connection.draining && !transmit(loop, connection)) return;
      if (!full || connection.output.size() >= MAX_QUEUED_ANSWERS) break;
    }
    // A client that has closed its side does not wait for an export: the
    // one just queued is abandoned as if it had gone a moment later.
    if (connection.peer_closed && connection.working) return close_connection(loop, connection);
    if (connection.peer_closed && !connection.working && !connection.closing) {
      // Nothing more comes: what was not a whole request is dropped.
      connection.closing = true;
      if (connection.output.empty()) return close_connection(loop, connection);
      connection.output.back().close_after = true;
    }
    if (!connection.output.empty() && !connection.draining && !transmit(loop, connection)) return;
    set_waiting(loop, connection, !connection.working && connection.output.empty() && !connection.draining);
    watch(loop, connection);
  }

  void watch(Loop& loop, Connection& connection) {
    std::uint32_t events = 0;
    if (!connection.peer_closed) events |= EPOLLRDHUP;
    if (connection.draining || (!connection.peer_closed && !connection.closing && connection.input.size() < MAX_UNREAD)) {
      events |= EPOLLIN;
    }
    if (!connection.output.empty()) events |= EPOLLOUT;
    if (events == connection.events) return;
    epoll_event event{.events = events, .data = {.u64 = connection.id}};
    if (::epoll_ctl(loop.epoll, EPOLL_CTL_MOD, connection.fd, &event) == 0) connection.events = events;
  }

  void set_waiting(Loop& loop, Connection& connection, bool waiting) {
    if (waiting == connection.is_waiting) return;
    if (waiting) {
      connection.waiting = loop.waiting.insert(loop.waiting.end(), &connection);
    } else {
      loop.waiting.erase(connection.waiting);
    }
    connection.is_waiting = waiting;
  }

  void close_connection(Loop& loop, Connection& connection) {
    set_waiting(loop, connection, false);
    connection.gone->store(true);
    ::close(connection.fd);
    loop.connections.erase(connection.id);
  }

  /// Closes connections past their deadlines, and gives memory back after a burst.
  void sweep(Loop& loop) {
    const auto now = Clock::now();
    loop.last_sweep = now;
    std::vector<Connection*> late;
    for (auto& [id, connection] : loop.connections) {
      const auto& c = *connection;
      if (c.working) continue;
      const bool expired =
          c.draining ? now - c.phase_start > LINGER
          : !c.output.empty()
              ? now - c.phase_start > DELIVERY_DEADLINE || now - c.last_activity > IDLE_TIMEOUT
              : now - c.last_activity > IDLE_TIMEOUT || (!c.input.empty() && now - c.phase_start > REQUEST_DEADLINE);
      if (expired) late.push_back(connection.get());
    }
    for (auto* connection : late) close_connection(loop, *connection);
    if (&loop == loops_.front().get()) give_back_memory();
  }

  /// Once no request has been answered and no worker has ended for a
  /// second after some were, the free memory the allocator kept from the
  /// burst goes back to the system (every thread's heap, not only the top of
  /// the main one).
  void give_back_memory() {
    const auto answered = answered_.load() + retired_count_.load();
    if (answered != answered_at_last_sweep_) {
      answered_at_last_sweep_ = answered;
      return;
    }
    if (answered == answered_at_last_trim_) return;
    answered_at_last_trim_ = answered;
    ::malloc_trim(0);
  }

  // ---- Requests -------------------------------------------------------------

  static bool read_only(std::string_view method) { return method == "GET" || method == "HEAD"; }

  void handle(Loop& loop, Connection& connection, const RequestHead& head) {
    const bool is_head = head.method == "HEAD";
    const bool close = !head.keep_alive();
    const auto refuse = [&](int status, const std::string& message, Headers extra = {}, bool end = false) {
      const auto reply = error_answer(status, message);
      enqueue(connection, *reply, reply, is_head, close || end, std::move(extra));
    };
    if (!read_only(head.method)) {
      return refuse(405, fmt::format("method {} not allowed: the explorer is read-only", head.method),
                    {{"Allow", "GET, HEAD"}}, true);
    }
    // The body is left unread, and the connection ends after the answer.
    if (head.has_body()) return refuse(400, fmt::format("a {} request carries no body", head.method), {}, true);
    const auto host = head.values("Host");
    if (host.size() != 1) return refuse(400, "a request names exactly one Host");
    if (!hosts_.allows(host.front())) return refuse(421, "this server does not answer to this host name");
    if (!is_own_page(head.values("Sec-Fetch-Site"), head.values("Origin"), host.front())) {
      return refuse(403, "requests from other sites' pages are refused");
    }

    auto target = decode_target(head.target);
    if (!target.path.starts_with("/api/")) {
      const auto file = page_.find(target.path);
      if (file == page_.end()) return refuse(404, "no such page");
      return enqueue_page(connection, *file->second, is_head, close);
    }
    const auto exported = std::ranges::find(EXPORT_PATHS, std::string_view(target.path),
                                            &std::pair<std::string_view, const char*>::first);
    if (exported == std::end(EXPORT_PATHS)) {
      auto reply = std::make_shared<const ApiReply>(api_.answer(target.path, target.params));
      return enqueue(connection, *reply, reply, is_head, close, {});
    }
    auto key = export_cache_key(target.path, target.params);
    if (auto kept = cache_.find(key)) return enqueue(connection, *kept, kept, is_head, close, {});
    if (is_head) return head_unmade(connection, target, exported->second, close);
    submit(loop, connection, std::move(target), std::move(key), close);
  }

  /// HEAD of an export not made yet: the request is checked as a GET would
  /// be (parameters, the resource, its form), and the export stops before
  /// its first read. Its length is not known, so none is given; a HEAD
  /// answer has no body to frame, so the connection stays open.
  void head_unmade(Connection& connection, const DecodedTarget& target, const char* type, bool close) {
    bool started = false;
    auto reply = std::make_shared<const ApiReply>(api_.answer(target.path, target.params, [&started] {
      started = true;
      return true;
    }));
    if (!started) return enqueue(connection, *reply, reply, true, close, {});
    auto made = std::make_shared<const ApiReply>(ApiReply{200, type, {}, {}});
    enqueue(connection, *made, made, true, close, {}, false);
  }

  // ---- Exports --------------------------------------------------------------

  struct Job {
    Loop* loop;
    std::uint64_t connection;
    std::shared_ptr<std::atomic<bool>> gone;
    DecodedTarget target;
    std::string cache_key;
  };

  void submit(Loop& loop, Connection& connection, DecodedTarget target, std::string key, bool close) {
    {
      const std::lock_guard lock(mutex_);
      if (!stopping_ && queue_.size() < MAX_QUEUED_EXPORTS) {
        if (idle_workers_ == 0 && workers_ < max_workers_) start_worker();
        if (workers_ > 0) {
          queue_.push_back(Job{&loop, connection.id, connection.gone, std::move(target), std::move(key)});
          connection.working = true;
          connection.close_after_work = close;
          ready_.notify_one();
          return;
        }
      }
    }
    const auto reply = error_answer(503, "too many exports are waiting; try again shortly");
    enqueue(connection, *reply, reply, false, close, {{"Retry-After", RETRY_AFTER_SECONDS}});
  }

  /// Starts a worker, under mutex_; none when the system has no thread to give.
  void start_worker() {
    try {
      std::thread([this] { work(); }).detach();
      ++workers_;
    } catch (const std::system_error&) {
    }
  }

  /// Makes exports until the server stops, or until none has come for
  /// WORKER_IDLE: a worker's thread then ends, and with it what the export
  /// libraries keep per thread (compressors, decompression contexts), so
  /// that memory goes back to the system after a burst.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_workers_;
      const bool woken = ready_.wait_for(lock, WORKER_IDLE, [this] { return !queue_.empty() || stopping_; });
      --idle_workers_;
      if (stopping_ || !woken) break;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const auto gone = [this, &job] { return stopping_ || job.gone->load(); };
      std::shared_ptr<const ApiReply> reply;
      try {
        if (!gone()) {
          reply = std::make_shared<const ApiReply>(api_.answer(job.target.path, job.target.params, gone));
          if (reply->status == 200) cache_.insert(job.cache_key, reply);
        }
      } catch (...) {
        reply = error_answer(500, "internal error");
      }
      if (!gone()) {
        const std::lock_guard finished(job.loop->finished_mutex);
        job.loop->finished.emplace_back(job.connection, std::move(reply));
      }
      wake(*job.loop);
      lock.lock();
    }
    --workers_;
    ++retired_count_;
    retired_.notify_all();
  }

  /// Queues the exports made for this loop's connections (those still open).
  void take_finished(Loop& loop) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const ApiReply>>> finished;
    {
      const std::lock_guard lock(loop.finished_mutex);
      finished.swap(loop.finished);
    }
    for (auto& [id, reply] : finished) {
      const auto it = loop.connections.find(id);
      if (it == loop.connections.end()) continue;
      auto& connection = *it->second;
      connection.working = false;
      try {
        enqueue(connection, *reply, reply, false, connection.close_after_work, {});
        advance(loop, connection);
      } catch (...) {
        if (loop.connections.contains(id)) close_connection(loop, connection);
      }
    }
  }

  // ---- Answers --------------------------------------------------------------

  /// Queues an answer: the status line, Date, the common headers, its type,
  /// its length (unless `with_length` is false, for a HEAD whose length is
  /// not known), `extra`, and, unless `is_head`, its body. `owner` keeps
  /// the body's bytes alive until sent.
  void enqueue(Connection& connection, const ApiReply& reply, std::shared_ptr<const ApiReply> owner, bool is_head,
               bool close, Headers extra, bool with_length = true) {
    add_warnings(reply, extra);
    extra.emplace_back("Cache-Control", "no-store");
    queue_answer(connection, reply.status, reply.content_type, reply.body, std::move(owner), is_head, close, extra,
                 with_length);
  }

  void enqueue_page(Connection& connection, const WebFile& file, bool is_head, bool close) {
    queue_answer(connection, 200, file.content_type, file.bytes, nullptr, is_head, close, {{"Cache-Control", "no-cache"}},
                 true);
  }

  void queue_answer(Connection& connection, int status, std::string_view type, std::string_view body,
                    std::shared_ptr<const ApiReply> owner, bool is_head, bool close, const Headers& extra,
                    bool with_length) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nDate: {}\r\n", status, reason(status), http_date());
    if (close) head += "Connection: close\r\n";
    for (const auto& [name, value] : COMMON_HEADERS) head += fmt::format("{}: {}\r\n", name, value);
    head += fmt::format("Content-Type: {}\r\n", type);
    if (with_length) head += fmt::format("Content-Length: {}\r\n", body.size());
    for (const auto& [name, value] : extra) head += fmt::format("{}: {}\r\n", name, value);
    head += "\r\n";
    if (connection.output.empty()) connection.phase_start = Clock::now();
    connection.output.push_back(Outgoing{std::move(head), is_head ? std::string_view() : body, std::move(owner), 0, close});
    if (close) connection.closing = true;
  }

  const ExplorerApi& api_;
  const HostAllowlist hosts_;
  ExportCache cache_;
  std::unordered_map<std::string_view, const WebFile*> page_;
  int listen_fd_;
  const unsigned budget_;
  std::atomic<std::uint64_t> answered_ = 0;
  std::uint64_t answered_at_last_sweep_ = 0;
  std::uint64_t answered_at_last_trim_ = 0;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable retired_;
  std::deque<Job> queue_;
  std::atomic<bool> stopping_ = false;
  const std::size_t max_workers_;
  std::size_t workers_ = 0;       ///< running, under mutex_
  std::size_t idle_workers_ = 0;  ///< waiting for a job, under mutex_
  std::atomic<std::uint64_t> retired_count_ = 0;

  std::vector<std::unique_ptr<Loop>> loops_;
};

HttpServer::HttpServer(const ExplorerApi& api, int listening_socket, HostAllowlist hosts, std::size_t export_threads)
    : impl_(std::make_unique<Impl>(api, listening_socket, std::move(hosts), export_threads)) {}

HttpServer::~HttpServer() = default;

}  // namespace qv
