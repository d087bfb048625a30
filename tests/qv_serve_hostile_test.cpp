// qv serve against hostile clients and pages, all on loopback: names that
// rebind to 127.0.0.1, multi-range requests, oversized headers, malformed
// request heads, slow, idle and abandoned connections from many addresses,
// bodies that would be read as a next request, bursts that grow memory,
// and a second server on the same port. Each case bounds what it costs the
// server (memory, CPU time, the wait of an honest client).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "file_helpers.hpp"
#include "serve_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using quorvane::test_support::connect_to;
using quorvane::test_support::quote;
using quorvane::test_support::read_text;
using quorvane::test_support::receive_until_closed;
using quorvane::test_support::send_all;
using quorvane::test_support::ServeProcess;
using Clock = std::chrono::steady_clock;

// The qv executable path, used by popen in qv_output, by ServeProcess and by the exec of the
// second server.
const std::string QV = QV_EXE;

/// One HTTP answer: its status, headers (names in lower case) and body.
struct Answer {
  // 0 when no answer could be parsed, which is what ask returns then.
  int status = 0;
  // Names are lower-cased and assigned one by one, so when a header repeats, its last copy wins.
  std::map<std::string, std::string> headers;
  std::string body;

  /// A header's value, empty when absent.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

/// The answers in `bytes`, in order (each with a Content-Length, or the
/// last one); the first `heads` answer HEAD requests, and have no body.
std::vector<Answer> parse_answers(std::string_view bytes, std::size_t heads = 0) {
  // Answers are taken from the front of bytes until what is left no longer starts with a complete
  // response head.
  std::vector<Answer> answers;
  // Stops at the first bytes that do not begin a status line or that lack the blank line ending a
  // head.
  while (bytes.starts_with("HTTP/1.")) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    Answer answer;
    // The status code sits at offsets 9 to 11: in "HTTP/1.1 404 Not Found" those are "404".
    answer.status = std::stoi(std::string(bytes.substr(9, 3)));
    // Header lines begin after the status line and run up to the blank line at end.
    std::size_t line = bytes.find("\r\n") + 2;
    while (line < end) {
      const auto next = bytes.find("\r\n", line);
      const auto text = bytes.substr(line, next - line);
      const auto colon = text.find(':');
      std::string name(text.substr(0, colon));
      std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // The value starts after the colon and one space; the name was lower-cased so that lookups
      // ignore case.
      answer.headers[name] = std::string(text.substr(std::min(colon + 2, text.size())));
      line = next + 2;
    }
    bytes.remove_prefix(end + 4);
    // Body length: zero for the first heads answers, else the Content-Length, else everything
    // left, as for a last answer that ends when the server closes.
    const auto length = answers.size() < heads                          ? 0
                        : answer.headers.contains("content-length") ? std::stoull(answer.header("content-length"))
                                                                    : bytes.size();
    answer.body = std::string(bytes.substr(0, length));
    // A Content-Length longer than what arrived takes the rest and never reads past the end.
    bytes.remove_prefix(std::min<std::size_t>(length, bytes.size()));
    answers.push_back(std::move(answer));
  }
  return answers;
}

/// Sends `request` on a new connection and reads until the server closes it.
Answer ask(int port, const std::string& request) {
  // One connection per question: send, then read until the server closes or 10 s pass.
  const int sock = connect_to(port);
  EXPECT_GE(sock, 0);
  EXPECT_TRUE(send_all(sock, request));
  const auto answers = parse_answers(receive_until_closed(sock, 10s));
  ::close(sock);
  // Exactly one answer is expected; with none, an Answer with status 0 comes back.
  EXPECT_EQ(answers.size(), 1u) << request.substr(0, 200);
  return answers.empty() ? Answer{} : answers.front();
}

// Builds a GET with the given Host. Extra headers go between Host and Connection and must end with
// their own CRLF.
std::string get_request(const std::string& path, const std::string& host, const std::string& headers = "") {
  // Every request asks for Connection: close, so the server ends the connection after answering,
  // which receive_until_closed waits for.
  return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n{}Connection: close\r\n\r\n", path, host, headers);
}

/// Runs `qv ARGS` and returns its stdout.
std::string qv_output(const std::string& args) {
  std::string out;
  // Only QV is quoted for the shell; callers quote any paths inside args.
  FILE* pipe = ::popen((quote(QV) + " " + args).c_str(), "r");
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose returns the wait status, so 0 means qv exited with 0.
  EXPECT_EQ(::pclose(pipe), 0) << args;
  return out;
}

/// Waits until the server has used no CPU for half a second (at most 20 s).
void wait_until_idle(const ServeProcess& server) {
  // Samples the server's CPU time every 500 ms and returns at the first sample equal to the one
  // before. After 20 s it returns without failing.
  const auto limit = Clock::now() + 20s;
  double last = server.cpu_seconds();
  while (Clock::now() < limit) {
    std::this_thread::sleep_for(500ms);
    const double now = server.cpu_seconds();
    if (now == last) return;
    last = now;
  }
}

/// A world whose interior cells each take a noticeable time to export, on
/// a server that makes one export at a time.
class QvServeHostileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The statics are heap objects made here and deleted in TearDownTestSuite; the scratch
    // directory is named after the process id.
    scratch_ = new fs::path(fs::temp_directory_path() / fmt::format("qv_serve_hostile_{}", ::getpid()));
    fs::create_directories(*scratch_);
    const auto world = *scratch_ / "world";
    // A retail-scale world with 2 landblocks per side, 100 interior cells and 200 portal
    // resources.
    qv_output(fmt::format("sample {} --scale retail --landblock-side 2 --interior-cells 100 --portal-resources 200",
                          quote(world.string())));
    const auto cell = (world / "client_cell_1.dat").string();
    cells_ = new std::vector<std::string>;
    std::istringstream listing(qv_output("ls " + quote(cell)));
    std::string ns, id, kind, rest;
    // Each line of qv ls is read as namespace, id, kind and the rest. Ids of kind EnvCell are
    // collected in listing order, and glb() indexes them.
    while (listing >> ns >> id >> kind && std::getline(listing, rest)) {
      if (kind == "EnvCell") cells_->push_back(id);
    }
    // The server reads the portal with the cell as a second source and runs one export thread.
    server_ = new ServeProcess(QV, {(world / "client_portal.dat").string(), "--source", cell, "--threads", "1"});
  }
  static void TearDownTestSuite() {
    // The server object is deleted before the world it serves is removed.
    delete server_;
    delete cells_;
    fs::remove_all(*scratch_);
    delete scratch_;
  }

  static std::string host() { return fmt::format("127.0.0.1:{}", server_->port); }
  // The export URL of the cell at that index; at() throws if there are fewer cells. Tests take
  // separate index ranges (0–23, 24–47, 48–97, 98, 2, 99), and the HEAD test relies on cell 1
  // being among the abandoned exports.
  static std::string glb(std::size_t cell) { return fmt::format("/api/glb?id={}&ns=eor/cell", cells_->at(cell)); }

  static inline fs::path* scratch_ = nullptr;
  static inline std::vector<std::string>* cells_ = nullptr;
  static inline ServeProcess* server_ = nullptr;
};

TEST_F(QvServeHostileTest, OnlyItsOwnHostNamesAndPagesAreAnswered) {
  const int port = server_->port;
  struct Case {
    std::string host;
    int status;
  };
  // IPv4 loopback addresses anywhere in 127/8, localhost in any case, and [::1] are accepted with
  // the server's port; any other name or port gets 421.
  const Case cases[] = {
      {fmt::format("127.0.0.1:{}", port), 200},
      {fmt::format("127.3.2.1:{}", port), 200},
      {fmt::format("LocalHost:{}", port), 200},
      {fmt::format("[::1]:{}", port), 200},
      // Names that only look like loopback addresses, as a rebinding page has them.
      {fmt::format("127.attacker.example:{}", port), 421},
      {fmt::format("127.0.0.1.evil.com:{}", port), 421},
      {fmt::format("127.1:{}", port), 421},
      {fmt::format("evil.com:{}", port), 421},
      // The right name on another port (none given is port 80).
      {"localhost", 421},
      {fmt::format("localhost:{}", port + 1), 421},
      {fmt::format("localhost:{}x", port), 421},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(port, get_request("/api/sources", c.host)).status, c.status) << c.host;
  }
  // No Host, or two.
  EXPECT_EQ(ask(port, "GET /api/sources HTTP/1.0\r\n\r\n").status, 400);
  // The second Host comes after a correct one. Together with the HTTP/1.0 request without Host
  // above, both must get 400.
  EXPECT_EQ(ask(port, get_request("/api/sources", host(), fmt::format("Host: evil.com:{}\r\n", port))).status, 400);

  // Another site's page: refused before any work, whatever it asks for.
  struct PageCase {
    std::string headers;
    int status;
  };
  const PageCase pages[] = {
      {"Sec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site: same-site\r\n", 403},
      {"Origin: http://evil.example\r\n", 403},
      {"Origin: null\r\n", 403},
      {fmt::format("Origin: http://127.0.0.1:{}\r\n", port + 1), 403},
      {"Sec-Fetch-Site: same-origin\r\n", 200},
      {"Sec-Fetch-Site: none\r\n", 200},
      {fmt::format("Origin: http://127.0.0.1:{}\r\nSec-Fetch-Site: same-origin\r\n", port), 200},
      // Sent twice, each copy counts: one foreign copy is refused, first or last.
      {fmt::format("Origin: http://127.0.0.1:{}\r\nOrigin: http://evil.example\r\n", port), 403},
      {fmt::format("Origin: http://evil.example\r\nOrigin: http://127.0.0.1:{}\r\n", port), 403},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site: none\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: none\r\n", 200},
  };
  // Each header set is tried on a cheap list and on an export; a refusal must come before the
  // export is queued.
  for (const auto& page : pages) {
    for (const auto& path : {std::string("/api/sources"), glb(99)}) {
      EXPECT_EQ(ask(port, get_request(path, host(), page.headers)).status, page.status) << page.headers << path;
    }
  }
}

TEST_F(QvServeHostileTest, ManyRangesGetNoMoreThanTheWholeAnswer) {
  // 1000 ranges, each "0-" covering the whole body.
  std::string ranges = "Range: bytes=0-";
  for (int i = 1; i < 1000; ++i) ranges += ",0-";
  // 1000 empty suffix ranges "-".
  std::string suffixes = "Range: bytes=-";
  for (int i = 1; i < 1000; ++i) suffixes += ",-";
  for (const auto* path : {"/", "/api/sources"}) {
    const auto whole = ask(server_->port, get_request(path, host()));
    ASSERT_EQ(whole.status, 200) << path;
    for (const auto& range : {ranges, suffixes}) {
      const auto answer = ask(server_->port, get_request(path, host(), range + "\r\n"));
      // Either the whole answer or 416. No combined answer may be larger than the body itself, in
      // bytes or in its Content-Length.
      EXPECT_TRUE(answer.status == 200 || answer.status == 416) << path << ": " << answer.status;
      EXPECT_LE(answer.body.size(), whole.body.size()) << path;
      EXPECT_LE(std::stoull(answer.header("content-length")), whole.body.size()) << path;
    }
  }
}

/// Sends `head` then `filler` until the server answers or stops reading;
/// the status it gave, 0 for none.
int status_after_flood(int port, const std::string& head, const std::string& filler, std::size_t total) {
  // The connection is made and the head sent once; then filler is sent repeatedly until total
  // bytes have gone out or the loop stops early.
  const int sock = connect_to(port);
  EXPECT_GE(sock, 0);
  EXPECT_TRUE(send_all(sock, head));
  std::size_t sent = 0;
  while (sent < total) {
    // Waits up to 5 s for the socket to be writable or readable. It stops on a timeout, once the
    // server has something to say (POLLIN), or on a send error other than EAGAIN.
    pollfd peer{sock, POLLIN | POLLOUT, 0};
    if (::poll(&peer, 1, 5000) <= 0 || (peer.revents & POLLIN) != 0) break;
    // MSG_NOSIGNAL keeps a closed peer from killing the test with SIGPIPE. MSG_DONTWAIT makes a
    // full send buffer return EAGAIN, so the loop polls again.
    const auto n = ::send(sock, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0 && errno != EAGAIN) break;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  // Whatever arrives within 5 s; 0 when the server said nothing at all.
  const auto answers = parse_answers(receive_until_closed(sock, 5s));
  ::close(sock);
  return answers.empty() ? 0 : answers.front().status;
}

TEST_F(QvServeHostileTest, OversizedHeadersAreRefusedInBoundedMemory) {
  // Resident size before the floods, the baseline for both memory checks.
  const auto idle = server_->rss_bytes();
  constexpr std::size_t MiB = 1024 * 1024;
  const auto head = fmt::format("GET /api/sources HTTP/1.1\r\nHost: {}\r\n", host());
  // One header line of 64 MiB, never ended.
  const int line = status_after_flood(server_->port, head + "X-Long: ", std::string(64 * 1024, 'a'), 64 * MiB);
  EXPECT_TRUE(line == 431 || line == 400) << line;
  // Staying under the baseline plus 64 MiB shows the server never held the whole line.
  EXPECT_LT(server_->rss_bytes(), idle + 64 * MiB);
  // 100,000 headers of 8 KB each.
  std::string header;
  // Eight lines of "X-Header-i: " plus 1000 'b' and a CRLF, 1014 bytes each, 8112 bytes per chunk.
  for (int i = 0; i < 8; ++i) header += fmt::format("X-Header-{}: {}\r\n", i, std::string(1000, 'b'));
  // 100,000 × 8112 / 8 = 101,400,000 bytes, about 100,000 header lines.
  const int many = status_after_flood(server_->port, head, header, 100'000 * header.size() / 8);
  EXPECT_TRUE(many == 431 || many == 400) << many;
  EXPECT_LT(server_->rss_bytes(), idle + 64 * MiB);
  // The server goes on.
  EXPECT_EQ(ask(server_->port, get_request("/api/sources", host())).status, 200);
}

TEST_F(QvServeHostileTest, SlowClientsStarveNobodyAndAreDropped) {
  // The client side needs a socket per connection too.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // The soft limit is raised to 4096, or to the hard limit if that is lower. At least 1100 is
  // needed for the 1000 slow sockets and the rest.
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, 1100u);

  constexpr int SLOW = 1000;
  std::vector<int> slow;
  const auto opened = Clock::now();
  for (int i = 0; i < SLOW; ++i) {
    const int sock = connect_to(server_->port);
    ASSERT_GE(sock, 0);
    // Each slow connection sends a head that stops in the middle of a header, so its request never
    // completes.
    ASSERT_TRUE(send_all(sock, fmt::format("GET /api/sources HTTP/1.1\r\nHost: {}\r\nX-Slow: ", host())));
    slow.push_back(sock);
  }
  const auto start = Clock::now();
  const auto list = ask(server_->port, get_request("/api/entries?limit=100", host()));
  EXPECT_EQ(list.status, 200);
  // A list request sent behind 1000 unfinished requests must be answered within a second.
  EXPECT_LT(Clock::now() - start, 1s) << "a list page waited behind slow connections";

  // A few go on sending a byte a second: the idle timeout never ends them,
  // the deadline of a request does.
  const std::vector<int> trickling(slow.begin(), slow.begin() + 4);
  std::vector<bool> closed(trickling.size(), false);
  // Runs until 20 s after the slow connections were opened, or until all four are closed.
  while (Clock::now() - opened < 20s && std::ranges::count(closed, false) > 0) {
    for (std::size_t i = 0; i < trickling.size(); ++i) {
      if (closed[i]) continue;
      char byte;
      const auto got = ::recv(trickling[i], &byte, 1, MSG_DONTWAIT);
      // A byte from the server, such as an answer, does not count; only the end of the stream, a
      // receive error or a failed send marks a connection closed.
      closed[i] = got == 0 || (got < 0 && errno != EAGAIN) || !send_all(trickling[i], "x");
    }
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(std::ranges::count(closed, true), 4) << "a trickling request was kept open for 20 s";
  // All 1000 slow sockets are closed, the four trickling ones included.
  for (const int sock : slow) ::close(sock);
}

TEST_F(QvServeHostileTest, AbandonedExportsAndHeadsCostLittle) {
  // Baseline CPU once the server is idle, so earlier tests do not count.
  wait_until_idle(*server_);
  const double before = server_->cpu_seconds();
  // 24 exports whose clients close at once.
  for (std::size_t i = 0; i < 24; ++i) {
    const int sock = connect_to(server_->port);
    ASSERT_GE(sock, 0);
    // The request is sent and the socket closed at once, without reading anything.
    send_all(sock, get_request(glb(i), host()));
    ::close(sock);
  }
  wait_until_idle(*server_);
  const double abandoned = server_->cpu_seconds() - before;
  // 24 exports whose clients left may cost at most 3 s of CPU together.
  EXPECT_LT(abandoned, 3.0) << "abandoned exports ran on";

  // HEAD of an export not made yet computes nothing; once made, it has the length.
  for (std::size_t i = 24; i < 48; ++i) {
    const auto head = ask(server_->port, fmt::format("HEAD {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", glb(i), host()));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
  }
  wait_until_idle(*server_);
  // The CPU used since the baseline, minus the abandoned share, must stay under 1 s.
  EXPECT_LT(server_->cpu_seconds() - before - abandoned, 1.0) << "HEAD made exports";
  // Once the GET has made cell 24's export, its HEAD gives the exact length and type.
  const auto made = ask(server_->port, get_request(glb(24), host()));
  ASSERT_EQ(made.status, 200);
  const auto head = ask(server_->port, fmt::format("HEAD {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", glb(24), host()));
  EXPECT_EQ(head.header("content-length"), std::to_string(made.body.size()));
  EXPECT_EQ(head.header("content-type"), "model/gltf-binary");
  // A HEAD of a resource that is not there is the GET's error.
  EXPECT_EQ(ask(server_->port, fmt::format("HEAD /api/glb?id=0x7FFF0100&ns=eor/cell HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", host())).status, 404);
}

TEST_F(QvServeHostileTest, AFullExportQueueIsRefusedAndListsStayQuick) {
  // One export at a time and a bounded queue: the rest are told to come back.
  std::vector<int> waiting;
  // 50 export requests for cells 48 to 97, sent and left unread.
  for (std::size_t i = 48; i < 98; ++i) {
    const int sock = connect_to(server_->port);
    ASSERT_GE(sock, 0);
    send_all(sock, get_request(glb(i), host()));
    waiting.push_back(sock);
  }
  const auto start = Clock::now();
  // A list page is answered within 1 s while the exports wait.
  const auto list = ask(server_->port, get_request("/api/entries?limit=1000", host()));
  EXPECT_EQ(list.status, 200);
  EXPECT_LT(Clock::now() - start, 1s) << "a list page waited behind exports";
  int refused = 0;
  for (const int sock : waiting) {
    pollfd peer{sock, POLLIN, 0};
    // Only connections already readable (poll with a zero timeout) are counted; the others are
    // still queued or running.
    if (::poll(&peer, 1, 0) <= 0) continue;
    const auto answers = parse_answers(receive_until_closed(sock, 2s));
    if (!answers.empty() && answers.front().status == 503) {
      ++refused;
      EXPECT_EQ(answers.front().headers.count("retry-after"), 1u);
    }
  }
  // The failure text gives 50 exports, a queue of 32 and one worker, so 50 − 32 − 1 = 17 refusals;
  // at least 10 are required.
  EXPECT_GE(refused, 10) << "50 exports and a queue of 32 behind one worker";
  for (const int sock : waiting) ::close(sock);
  // Lets the remaining exports finish, so the next test starts from an idle server.
  wait_until_idle(*server_);
}

TEST_F(QvServeHostileTest, BodiesAreNeverReadAsRequestsAndPipelinesAreAnswered) {
  // A complete request that asks to close, used as a body so that any wrong reading of the body
  // would answer it.
  const auto next = get_request("/api/sources", host());
  struct Case {
    std::string request;
    std::vector<int> statuses;
  };
  // A POST with this body gets only 405, and a GET with a body or a chunked body gets 400; the
  // embedded request is never answered.
  const Case cases[] = {
      // A body the server refuses to read is not taken as the next request.
      {fmt::format("POST /api/sources HTTP/1.1\r\nHost: {}\r\nContent-Length: {}\r\n\r\n{}", host(), next.size(), next), {405}},
      {fmt::format("GET /api/sources HTTP/1.1\r\nHost: {}\r\nContent-Length: {}\r\n\r\n{}", host(), next.size(), next), {400}},
      {fmt::format("GET /api/sources HTTP/1.1\r\nHost: {}\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", host(),
                   next.size(), next),
       {400}},
      // Pipelined requests are answered in order, and the last closes the connection.
      {fmt::format("GET / HTTP/1.1\r\nHost: {0}\r\n\r\nGET /api/entries?limit=1 HTTP/1.1\r\nHost: {0}\r\n\r\n", host()) + next,
       {200, 200, 200}},
  };
  for (const auto& c : cases) {
    const int sock = connect_to(server_->port);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_all(sock, c.request));
    bool closed = false;
    const auto start = Clock::now();
    // closed is set when the server ends the stream within 4 s; the checks below require it within
    // 2 s.
    const auto answers = parse_answers(receive_until_closed(sock, 4s, &closed));
    ::close(sock);
    EXPECT_TRUE(closed) << c.request.substr(0, 40);
    EXPECT_LT(Clock::now() - start, 2s) << c.request.substr(0, 40);
    std::vector<int> statuses;
    for (const auto& answer : answers) statuses.push_back(answer.status);
    EXPECT_EQ(statuses, c.statuses) << c.request.substr(0, 40);
  }
}

TEST_F(QvServeHostileTest, MalformedHeadsGetOneWellFormedRefusalAndTheConnectionEnds) {
  const auto next = get_request("/api/sources", host());
  // Joins a request line and its header fields, then adds the blank line that ends the head.
  const auto line = [](const std::string& request_line, const std::string& fields) {
    return request_line + "\r\n" + fields + "\r\n";
  };
  const auto own = fmt::format("Host: {}\r\n", host());
  std::string parameters = "/api/entries?limit=1";
  // Adds 451 "&p=1", for 452 parameters in all; that target must get 414.
  for (int i = 0; i < 451; ++i) parameters += "&p=1";
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      // Framing two readers could disagree on: the next request would be taken from the body.
      {line("GET / HTTP/1.1", own + "Content-Length: 0\r\nContent-Length: 5\r\n"), 400},
      {line("GET / HTTP/1.1", own + "Content-Length: 0\r\nContent-Length: 0\r\n"), 400},
      {line("GET / HTTP/1.1", own + "Content-Length : 5\r\n"), 400},
      {line("GET / HTTP/1.1", own + "Content-Length: 5x\r\n"), 400},
      {line("GET / HTTP/1.1", own + "Content-Length: 99999999999999999999999\r\n"), 400},
      {line("GET / HTTP/1.1", own + "X-Folded: a\r\n b\r\n"), 400},
      {line("GET / HTTP/1.1", own + "X-Control: a\x01z\r\n"), 400},
      {"GET / HTTP/1.1\n" + own + "\n", 400},
      // Targets.
      {line("GET /api/so urces HTTP/1.1", own), 400},
      {line("GET " + parameters + " HTTP/1.1", own), 414},
      {line("GET /" + std::string(40 * 1024, 'a') + " HTTP/1.1", own), 414},
      {line("GET /app.js%00.html HTTP/1.1", own), 400},
      {line("GET /api/raw?id=06000001%00junk HTTP/1.1", own), 400},
      {line("GET /api/raw?id%00=06000001 HTTP/1.1", own), 400},
      {line("GET /api/raw?id=0600000%1 HTTP/1.1", own), 400},
      {line("GET /api/sources\x7f HTTP/1.1", own), 400},
      {line("GET http://evil.example/ HTTP/1.1", own), 400},
      // Methods and versions.
      {line("\xff\xfe / HTTP/1.1", own), 400},
      {line("G(T / HTTP/1.1", own), 400},
      {line("GET / HTTP/2.0", own), 505},
      {line("GET / HTTP/1.1x", own), 400},
      // Too much header.
      {line("GET / HTTP/1.1", own + "X-Long: " + std::string(40 * 1024, 'a') + "\r\n"), 431},
  };
  for (const auto& c : cases) {
    const int sock = connect_to(server_->port);
    ASSERT_GE(sock, 0);
    // Each bad head is followed by a valid request, which must go unanswered because the
    // connection ends after the refusal.
    ASSERT_TRUE(send_all(sock, c.request + next));
    bool closed = false;
    const auto start = Clock::now();
    const auto bytes = receive_until_closed(sock, 4s, &closed);
    ::close(sock);
    const auto what = c.request.substr(0, 60);
    EXPECT_TRUE(closed) << what;
    EXPECT_LT(Clock::now() - start, 2s) << what;
    // One answer, of HTTP/1.1, with every header the others carry; the
    // request behind it is not answered.
    EXPECT_THAT(bytes, StartsWith("HTTP/1.1 ")) << what;
    // No second status line appears anywhere after the first.
    EXPECT_EQ(bytes.find("\nHTTP/1."), std::string::npos) << what << "\n" << bytes;
    const auto answers = parse_answers(bytes);
    ASSERT_EQ(answers.size(), 1u) << what;
    const auto& answer = answers.front();
    EXPECT_EQ(answer.status, c.status) << what;
    EXPECT_EQ(answer.header("connection"), "close") << what;
    // Refusals are JSON, and their body carries the status, as checked below.
    EXPECT_EQ(answer.header("content-type"), "application/json") << what;
    EXPECT_EQ(answer.header("content-length"), std::to_string(answer.body.size())) << what;
    // These headers must be present on refusals too.
    for (const auto* name : {"content-security-policy", "x-content-type-options", "referrer-policy",
                             "cross-origin-resource-policy", "x-frame-options"}) {
      EXPECT_FALSE(answer.header(name).empty()) << name << " missing: " << what;
    }
    EXPECT_THAT(answer.body, HasSubstr(fmt::format("\"status\":{}", c.status))) << what;
  }
  // Well-formed neighbours of those cases are served.
  EXPECT_EQ(ask(server_->port, get_request("/api/entries?limit=1&offset=0", host())).status, 200);
  // A blank line before the request line is tolerated, and Content-Length: 0 on a GET is accepted.
  EXPECT_EQ(ask(server_->port, "\r\n" + get_request("/app.js", host(), "Content-Length: 0\r\n")).status, 200);
  // %31 decodes to '1', so this must be answered exactly like the plain id; "%1" above is an
  // incomplete escape and gets 400.
  EXPECT_EQ(ask(server_->port, get_request("/api/raw?id=0600000%31", host())).status,
            ask(server_->port, get_request("/api/raw?id=06000001", host())).status);
}

TEST_F(QvServeHostileTest, HeadAnswersAsGetWithoutBodyAndKeepsTheConnection) {
  // An export not made yet (its length unknown), one made, and a page file,
  // each HEAD pipelined before a GET on the same connection.
  const auto unmade = glb(1);  // its export was abandoned above, never made
  // Cell 98 has not been exported before; the GET below makes it, so its length is then known.
  const auto made = glb(98);
  const auto whole = ask(server_->port, get_request(made, host()));
  ASSERT_EQ(whole.status, 200);
  const auto page = ask(server_->port, get_request("/app.js", host()));
  struct Case {
    std::string path;
    std::string type;
    std::string length;
  };
  const Case cases[] = {
      {unmade, "model/gltf-binary", ""},
      {made, "model/gltf-binary", std::to_string(whole.body.size())},
      {"/app.js", page.header("content-type"), std::to_string(page.body.size())},
  };
  for (const auto& c : cases) {
    const int sock = connect_to(server_->port);
    ASSERT_GE(sock, 0);
    // The HEAD has no Connection: close and the GET after it does: both must be answered on the
    // same connection, which then closes.
    ASSERT_TRUE(send_all(sock, fmt::format("HEAD {} HTTP/1.1\r\nHost: {}\r\n\r\n", c.path, host()) +
                                   get_request("/api/sources", host())));
    bool closed = false;
    const auto bytes = receive_until_closed(sock, 4s, &closed);
    ::close(sock);
    EXPECT_TRUE(closed) << c.path;
    EXPECT_THAT(bytes, StartsWith("HTTP/1.1 200")) << c.path;
    // The first answer has no body (heads = 1), so the GET's answer is parsed right after the
    // HEAD's head.
    const auto answers = parse_answers(bytes, 1);
    ASSERT_EQ(answers.size(), 2u) << c.path << "\n" << bytes;
    // No Connection header on the HEAD answer means the connection is kept open for the GET.
    EXPECT_EQ(answers[0].header("connection"), "") << c.path;
    EXPECT_EQ(answers[0].header("content-type"), c.type) << c.path;
    // For the export not yet made, the expected Content-Length is empty: its length is unknown
    // until it is made.
    EXPECT_EQ(answers[0].header("content-length"), c.length) << c.path;
    EXPECT_FALSE(answers[0].header("x-frame-options").empty()) << c.path;
    EXPECT_EQ(answers[1].status, 200) << c.path;
    EXPECT_THAT(answers[1].body, StartsWith("{")) << c.path;
  }
}

/// A connection to the server from `source` (an address of 127.0.0.0/8),
/// or -1.
int connect_from(const char* source, int port) {
  // A TCP socket that will be bound to a chosen loopback source address.
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  // IP_BIND_ADDRESS_NO_PORT (set on the next line) delays choosing the source port until connect.
  // Thousands of connections from one address then do not run out of ports at bind.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

TEST_F(QvServeHostileTest, IdleConnectionsFromManyLoopbackAddressesStarveNobody) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Raised to 8192, or the hard limit if lower. At least 4600 is needed: 4400 flood sockets, plus
  // the patient client and the list clients.
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, 4600u);
  wait_until_idle(*server_);
  const auto before = server_->rss_bytes();
  const double cpu_before = server_->cpu_seconds();

  // 4,400 idle connections from 8 addresses, each reopened as soon as the
  // server closes it, for as long as the honest client below asks.
  // A client whose request has arrived keeps its connection through the
  // flood: it reads its export only once the flood is over.
  const int patient = connect_to(server_->port);
  ASSERT_GE(patient, 0);
  ASSERT_TRUE(send_all(patient, get_request(glb(2), host())));

  constexpr int FLOOD = 4400;
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                           "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
  std::atomic<bool> done = false;
  std::atomic<int> reopened = 0;
  std::thread flood([&] {
    std::vector<pollfd> idle;
    // 4400 sockets; i % 8 picks the source, so each of the 8 addresses opens 550.
    for (int i = 0; i < FLOOD; ++i) idle.push_back({connect_from(sources[i % 8], server_->port), POLLIN, 0});
    while (!done) {
      // A 50 ms poll, so done is checked often.
      if (::poll(idle.data(), idle.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < idle.size() && !done; ++i) {
        // A socket is reopened when the server closed it or sent anything (any revents), or when
        // its last connect failed (fd -1, which poll ignores).
        if (idle[i].revents == 0 && idle[i].fd >= 0) continue;
        if (idle[i].fd >= 0) ::close(idle[i].fd);
        idle[i].fd = connect_from(sources[i % 8], server_->port);
        idle[i].revents = 0;
        ++reopened;
      }
    }
    for (const auto& peer : idle) {
      if (peer.fd >= 0) ::close(peer.fd);
    }
  });
  // Gives the flood a second to open its connections.
  std::this_thread::sleep_for(1s);
  int answered = 0;
  double slowest = 0;
  // Nine list requests 200 ms apart, each given 2 s: all nine must be answered 200, and the
  // slowest in under 1 s.
  for (int i = 0; i < 9; ++i) {
    const auto start = Clock::now();
    const int sock = connect_to(server_->port);
    if (sock >= 0 && send_all(sock, get_request("/api/entries?limit=100", host()))) {
      const auto answers = parse_answers(receive_until_closed(sock, 2s));
      if (answers.size() == 1 && answers.front().status == 200) ++answered;
    }
    if (sock >= 0) ::close(sock);
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
    std::this_thread::sleep_for(200ms);
  }
  // The flood is stopped and joined before the patient client reads its export.
  done = true;
  flood.join();
  EXPECT_EQ(answered, 9) << "list requests went unanswered behind idle connections";
  // The patient export must arrive whole, within 10 s, with a Content-Length equal to its body.
  const auto export_answers = parse_answers(receive_until_closed(patient, 10s));
  ::close(patient);
  ASSERT_EQ(export_answers.size(), 1u) << "a connection with its request in was closed for the flood";
  EXPECT_EQ(export_answers.front().status, 200);
  EXPECT_EQ(export_answers.front().header("content-length"), std::to_string(export_answers.front().body.size()));
  EXPECT_LT(slowest, 1.0);
  std::printf("flood: %d connections reopened, slowest list %.3f s, server CPU %.2f s\n", reopened.load(), slowest,
              server_->cpu_seconds() - cpu_before);

  // What the connections cost is given back once they are gone.
  std::this_thread::sleep_for(3s);
  // Waits for the server to release the closed connections and go idle before memory is measured.
  wait_until_idle(*server_);
  std::this_thread::sleep_for(2s);
  const auto after = server_->rss_bytes();
  std::printf("flood: resident %.1f MB before, %.1f MB after\n", before / 1e6, after / 1e6);
  // Once the flood is gone, resident memory must come back to within 8 MiB of the level before it.
  EXPECT_LT(after, before + 8 * 1024 * 1024);
}

TEST_F(QvServeHostileTest, MemoryABurstGrewIsGivenBack) {
  wait_until_idle(*server_);
  const auto before = server_->rss_bytes();
  // Record, raw and list answers are not kept: after the burst the server
  // holds what it held before, give or take the allocator's slack. (Exports
  // are kept, up to the export cache's bound, for the requests that ask again.)
  std::vector<std::string> paths;
  // Three paths per cell: its record, its raw bytes and a list page at offset i.
  for (std::size_t i = 0; i < cells_->size(); ++i) {
    paths.push_back(fmt::format("/api/record?id={}&ns=eor/cell", cells_->at(i)));
    paths.push_back(fmt::format("/api/raw?id={}&ns=eor/cell", cells_->at(i)));
    paths.push_back(fmt::format("/api/entries?limit=1000&offset={}", i));
  }
  std::size_t peak = before;
  std::vector<std::thread> clients;
  std::atomic<int> ok = 0;
  // 16 threads of 4 rounds. Thread t sends paths t, t+16, t+32 and so on, so each round covers
  // every path once, and the final request closes the connection.
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        const int sock = connect_to(server_->port);
        if (sock < 0) return;
        std::string batch;
        for (std::size_t i = static_cast<std::size_t>(t); i < paths.size(); i += 16) {
          batch += fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", paths[i], host());
        }
        batch += get_request("/api/sources", host());
        send_all(sock, batch);
        // ok counts every 200, /api/sources included; at least 4 × paths.size() means every path
        // was answered in every round.
        for (const auto& answer : parse_answers(receive_until_closed(sock, 30s))) ok += answer.status == 200;
        ::close(sock);
      }
    });
  }
  std::atomic<bool> done = false;
  // Samples resident memory every 20 ms. peak is written only by this thread and read after the
  // join.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, server_->rss_bytes());
      std::this_thread::sleep_for(20ms);
    }
  });
  for (auto& client : clients) client.join();
  done = true;
  sampler.join();
  EXPECT_GE(ok.load(), 4 * static_cast<int>(paths.size()));
  // Gives the server 3 s to release what the burst used.
  std::this_thread::sleep_for(3s);
  const auto after = server_->rss_bytes();
  std::printf("burst: resident %.1f MB before, %.1f MB at most seen, %.1f MB after\n", before / 1e6, peak / 1e6,
              after / 1e6);
  EXPECT_LT(after, before + 8 * 1024 * 1024);
}

TEST(QvServeListening, BoundElsewhereItAnswersOnlyToTheNamesItIsGiven) {
  const auto scratch = fs::temp_directory_path() / fmt::format("qv_serve_bound_{}", ::getpid());
  qv_output("sample " + quote((scratch / "world").string()));
  // Listens on every address and adds two allowed names.
  ServeProcess server(QV, {(scratch / "world" / "client_portal.dat").string(), "--bind", "0.0.0.0",
                           "--allow-host", "explorer.lan", "--allow-host", "Atlas"});
  // The printed URL is one a browser here can open.
  EXPECT_EQ(server.url, fmt::format("http://127.0.0.1:{}/", server.port));
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"evil.com", 421}, {"127.evil.com", 421}, {"explorer.lan.evil.com", 421},
      {"explorer.lan", 200}, {"atlas", 200}, {"127.0.0.1", 200}, {"0.0.0.0", 200},
  };
  for (const auto& c : cases) {
    const auto answer = ask(server.port, get_request("/api/sources", fmt::format("{}:{}", c.host, server.port)));
    EXPECT_EQ(answer.status, c.status) << c.host;
  }
  fs::remove_all(scratch);
}

TEST(QvServeListening, ASecondServerOnTheSamePortFailsWithOneLine) {
  const auto scratch = fs::temp_directory_path() / fmt::format("qv_serve_port_{}", ::getpid());
  qv_output("sample " + quote((scratch / "world").string()));
  const auto portal = (scratch / "world" / "client_portal.dat").string();
  ServeProcess first(QV, {portal});

  const auto err = scratch / "err";
  // The second server runs as a forked child so that its exit status and its stderr can be
  // checked.
  const pid_t second = ::fork();
  if (second == 0) {
    // stderr goes to the err file and stdout is discarded.
    std::freopen(err.c_str(), "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    const auto port = std::to_string(first.port);
    ::execl(QV.c_str(), QV.c_str(), "serve", portal.c_str(), "--port", port.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  // Polls waitpid with WNOHANG every 50 ms for up to 10 s.
  const auto limit = Clock::now() + 10s;
  while (::waitpid(second, &status, WNOHANG) == 0 && Clock::now() < limit) std::this_thread::sleep_for(50ms);
  // Still running after 10 s means it started serving: it is killed, reaped and reported as a
  // failure.
  if (Clock::now() >= limit) {
    ::kill(second, SIGKILL);
    ::waitpid(second, &status, 0);
    ADD_FAILURE() << "a second server started on port " << first.port;
  } else {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto text = read_text(err);
    EXPECT_THAT(text, StartsWith("qv: "));
    EXPECT_THAT(text, HasSubstr(std::to_string(first.port)));
    // Exactly one newline: the message is a single line.
    EXPECT_EQ(std::ranges::count(text, '\n'), 1) << text;
  }
  fs::remove_all(scratch);
}

}  // namespace
