// qv serve over HTTP: the qv binary serves the sample world on a free
// loopback port and an HTTP client asks it for everything. Bytes must equal
// what qv cat, dump and export write; every malformed request gets its
// status and names its parameter; a damaged archive entry gives an error
// answer and the server goes on; a stalled client is dropped.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvane/dat/archive.hpp"

#include "file_helpers.hpp"
#include "serve_process.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using quorvane::test_support::connect_to;
using quorvane::test_support::quote;
using quorvane::test_support::read_text;
using quorvane::test_support::ServeProcess;

const std::string QV = QV_EXE;

/// Runs a qv command; its stdout, or a test failure.
std::string qv_output(const std::string& args, const fs::path& scratch) {
  const auto out = scratch / "qv.out";
  const int status = std::system((quote(QV) + " " + args + " >" + quote(out.string())).c_str());
  EXPECT_EQ(status, 0) << args;
  return read_text(out);
}

/// `qv serve` in a child process, with an HTTP client of its own.
class Server : public ServeProcess {
 public:
  explicit Server(const std::vector<std::string>& args) : ServeProcess(QV, args) {}
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c;
  }
};

class QvServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new fs::path(fs::temp_directory_path() / fmt::format("qv_serve_test_{}", ::getpid()));
    fs::create_directories(*scratch_);
    qv_output("sample " + quote((*scratch_ / "world").string()), *scratch_);
    server_ = new Server({portal(), "--source", cell()});
  }
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(*scratch_);
    delete scratch_;
  }
  static std::string portal() { return (*scratch_ / "world" / "client_portal.dat").string(); }
  static std::string cell() { return (*scratch_ / "world" / "client_cell_1.dat").string(); }

  static httplib::Result get(const std::string& path) {
    auto client = server_->client();
    auto result = client.Get(path);
    if (!result) ADD_FAILURE() << path << ": no answer (" << httplib::to_string(result.error()) << ")";
    return result;
  }
  static Json get_json(const std::string& path) {
    auto result = get(path);
    EXPECT_EQ(result->status, 200) << path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << path;
    return Json::parse(result->body);
  }

  static inline fs::path* scratch_ = nullptr;
  static inline Server* server_ = nullptr;
};

TEST_F(QvServeTest, SourcesCountEveryNamespaceAndKind) {
  const auto sources = get_json("/api/sources");
  EXPECT_EQ(sources["files"].size(), 2u);
  EXPECT_EQ(sources["files"][0]["format"], "dat");
  std::size_t total = 0;
  std::map<std::string, std::size_t> textures;
  for (const auto& ns : sources["namespaces"]) {
    std::size_t in_kinds = 0;
    for (const auto& kind : ns["kinds"]) {
      in_kinds += kind["entries"].get<std::size_t>();
      if (kind["kind"] == "Texture") textures[ns["name"]] = kind["entries"];
    }
    EXPECT_EQ(in_kinds, ns["entries"].get<std::size_t>()) << ns["name"];
    total += ns["entries"].get<std::size_t>();
  }
  EXPECT_EQ(total, sources["entries"].get<std::size_t>());
  EXPECT_EQ(textures["eor/portal"], 11u);
  // The listing counts the same entries as qv ls.
  const auto ls = qv_output("ls " + quote(portal()), *scratch_) + qv_output("ls " + quote(cell()), *scratch_);
  EXPECT_EQ(total, static_cast<std::size_t>(std::ranges::count(ls, '\n')));
}

TEST_F(QvServeTest, EntryPagesAreSortedFilteredAndComplete) {
  // Paging through everything in pages of 7 gives each entry once, in (namespace, id) order.
  std::vector<std::pair<std::string, std::string>> seen;
  std::uint64_t total = 0;
  for (std::uint64_t offset = 0;; offset += 7) {
    const auto page = get_json(fmt::format("/api/entries?offset={}&limit=7", offset));
    total = page["total"];
    for (const auto& e : page["entries"]) seen.emplace_back(e["ns"], e["id"]);
    if (page["entries"].empty()) break;
  }
  EXPECT_EQ(seen.size(), total);
  EXPECT_TRUE(std::ranges::is_sorted(seen));
  EXPECT_EQ(std::ranges::adjacent_find(seen), seen.end());

  struct Case {
    std::string query;
    std::uint64_t total;
    std::string first_id;
  };
  for (const auto& c : std::vector<Case>{{"prefix=06", 11, "0x06000001"},
                                         {"prefix=0x0600000A", 1, "0x0600000A"},
                                         {"kind=texture", 11, "0x06000001"},
                                         {"kind=Landblock&ns=eor/cell", 9, "0xA8B3FFFF"},
                                         {"kind=Landblock&ns=eor/portal", 0, ""},
                                         {"prefix=A9B4&ns=eor/cell", 5, "0xA9B40100"},
                                         {"prefix=FF", 0, ""}}) {
    const auto page = get_json("/api/entries?" + c.query);
    EXPECT_EQ(page["total"], c.total) << c.query;
    if (!c.first_id.empty()) {
      EXPECT_EQ(page["entries"][0]["id"], c.first_id) << c.query;
    }
  }
}

TEST_F(QvServeTest, ResourceAnswersEqualWhatQvWrites) {
  const auto& scratch = *scratch_;
  // "FILE ID --source CELL": the stack as the server has it.
  const auto stack = [&](const std::string& id) { return quote(portal()) + " " + id + " --source " + quote(cell()); };
  const auto exported = [&](const std::string& id, const std::string& extension, const std::string& options = "") {
    const auto out = scratch / ("export" + extension);
    qv_output("export " + stack(id) + " " + options + " -o " + quote(out.string()), scratch);
    return read_text(out);
  };
  struct Case {
    std::string path, content_type, expected;
  };
  const std::vector<Case> cases{
      {"/api/raw?id=0x0E00000E", "application/octet-stream", qv_output("cat " + stack("0x0E00000E"), scratch)},
      {"/api/raw?id=A9B4FFFF&ns=eor/cell", "application/octet-stream", qv_output("cat " + stack("0xA9B4FFFF"), scratch)},
      {"/api/record?id=0x0E00000E", "application/json", qv_output("dump " + stack("0x0E00000E"), scratch)},
      {"/api/record?id=0x02000001", "application/json", qv_output("dump " + stack("0x02000001"), scratch)},
      {"/api/png?id=0x06000001", "image/png", exported("0x06000001", ".png")},
      {"/api/png?id=0x06000004&surface=0x08000004", "image/png", exported("0x06000004", ".png", "--surface 0x08000004")},
      {"/api/png?id=0x08000002&map=normal&strength=2.5", "image/png", exported("0x08000002", ".png", "--normal-map 2.5")},
      {"/api/png?id=0x08000002&map=height", "image/png", exported("0x08000002", ".png", "--height-map 1")},
      {"/api/wav?id=0x0A000002", "audio/wav", exported("0x0A000002", ".wav")},
      {"/api/glb?id=0x02000001", "model/gltf-binary", exported("0x02000001", ".glb")},
      {"/api/glb?id=0x01000003", "model/gltf-binary", exported("0x01000003", ".glb")},
      {"/api/glb?id=0xA9B4FFFF&ns=eor/cell", "model/gltf-binary", exported("0xA9B4FFFF", ".glb")},
      {"/api/glb?id=0xA9B40100&ns=eor/cell", "model/gltf-binary", exported("0xA9B40100", ".glb")},
      {"/api/glb?id=0x02000011", "model/gltf-binary", exported("0x02000011", ".glb")},
      {"/api/glb?id=0x03000003&setup=0x02000011", "model/gltf-binary",
       exported("0x03000003", ".glb", "--setup 0x02000011")},
  };
  for (const auto& c : cases) {
    auto result = get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, 200) << c.path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), c.content_type) << c.path;
    EXPECT_FALSE(c.expected.empty()) << c.path;
    EXPECT_TRUE(result->body == c.expected) << c.path << ": " << result->body.size() << " bytes, expected "
                                            << c.expected.size();
    // The sample world is whole: no export has anything to warn about.
    EXPECT_FALSE(result->has_header("X-Export-Warnings")) << c.path;
  }
}

TEST_F(QvServeTest, MetaAndReferences) {
  const auto meta = get_json("/api/meta?id=0x08000001");
  EXPECT_EQ(meta["kind"], "Surface");
  EXPECT_EQ(meta["export"], "png");
  EXPECT_EQ(meta["record"], "Surface");
  EXPECT_EQ(meta["file"], portal());
  EXPECT_EQ(meta["image"]["mips"], 1);
  const auto texture = get_json("/api/meta?id=0x06000004");
  EXPECT_EQ(texture["image"]["palettized"], true);
  const auto cell = get_json("/api/meta?id=0xA9B40100");
  EXPECT_EQ(cell["ns"], "eor/cell");
  EXPECT_EQ(cell["export"], "glb");
  // An animation plays on the setups of its part count.
  const auto turn = get_json("/api/meta?id=0x03000003");
  EXPECT_EQ(turn["setups"], Json::array({"0x02000010", "0x02000011"}));
  EXPECT_EQ(turn["export"], "glb");

  // A setup refers to its parts; a cell to portal resources across namespaces.
  const auto setup = get_json("/api/refs?id=0x02000001");
  ASSERT_EQ(setup["references"].size(), 2u);
  EXPECT_EQ(setup["references"][0]["id"], "0x01000001");
  EXPECT_EQ(setup["references"][0]["present"], true);
  const auto cell_refs = get_json("/api/refs?id=0xA9B40100&ns=eor/cell");
  const Json environment{{"ns", "eor/portal"}, {"id", "0x0D000001"}, {"kind", "Environment"}, {"present", true}};
  EXPECT_NE(std::ranges::find(cell_refs["references"], environment), cell_refs["references"].end());
  // Ids a record mentions outside the followed references: the setup's motion table.
  EXPECT_THAT(setup["mentions"].dump(), HasSubstr("0x09000001"));
}

TEST_F(QvServeTest, EveryErrorHasItsStatusAndNamesTheParameter) {
  struct Case {
    std::string path;
    int status;
    std::string parameter;  ///< for 400
  };
  const std::string long_value(4000, '7');
  const std::vector<Case> cases{
      {"/api/raw", 400, "id"},
      {"/api/raw?id=", 400, "id"},
      {"/api/raw?id=xyz", 400, "id"},
      {"/api/raw?id=-1", 400, "id"},
      {"/api/raw?id=0x100000000", 400, "id"},
      {"/api/raw?id=99999999999999999999999", 400, "id"},
      {"/api/raw?id=" + long_value, 400, "id"},
      {"/api/raw?id=0x06000001&id=0x06000002", 400, "id"},
      {"/api/raw?id=0x06000001&path=/etc/passwd", 400, "path"},
      {"/api/raw?id=0x06000001&ns=../../etc", 400, "ns"},
      {"/api/entries?limit=0", 400, "limit"},
      {"/api/entries?limit=1001", 400, "limit"},
      {"/api/entries?limit=-5", 400, "limit"},
      {"/api/entries?offset=18446744073709551616", 400, "offset"},
      {"/api/entries?offset=1e3", 400, "offset"},
      {"/api/entries?offset=" + long_value, 400, "offset"},
      {"/api/entries?kind=Nonsense", 400, "kind"},
      {"/api/entries?ns=eor/nowhere", 400, "ns"},
      {"/api/entries?prefix=0xG", 400, "prefix"},
      {"/api/entries?prefix=123456789", 400, "prefix"},
      {"/api/sources?x=1", 400, "x"},
      {"/api/png?id=0x08000001&mip=64", 400, "mip"},
      {"/api/png?id=0x08000001&strength=nan", 400, "strength"},
      {"/api/png?id=0x08000001&strength=-1", 400, "strength"},
      {"/api/png?id=0x08000001&map=blue", 400, "map"},
      {"/api/png?id=0x08000001&surface=0x0800000001", 400, "surface"},
      {"/api/wav?id=0x0A000001&mip=1", 400, "mip"},
      {"/api/glb?id=0x03000003", 400, "setup"},
      {"/api/glb?id=0x02000011&setup=0x02000011", 400, "setup"},
      {"/api/png?id=0x06000001&setup=0x02000011", 400, "setup"},
      {"/api/glb?id=0x03000001&setup=0x02000011", 422, ""},
      {"/api/raw?id=0x06FFFFFF", 404, ""},
      {"/api/meta?id=0", 404, ""},
      {"/api/png?id=0x01000001", 404, ""},
      {"/api/glb?id=0x0A000001", 404, ""},
      {"/api/wav?id=0x06000001", 404, ""},
      {"/api/nothing", 404, ""},
      {"/nothing.js", 404, ""},
      {"/../../etc/passwd", 404, ""},
      // The texture's palette taken from a surface without one.
      {"/api/png?id=0x06000004&surface=0x08000100", 422, ""},
      {"/api/png?id=0x08000001&mip=5", 422, ""},
  };
  for (const auto& c : cases) {
    auto result = get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << c.path;
    EXPECT_THAT(result->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'")) << c.path;
    const auto body = Json::parse(result->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.path << ": " << result->body;
    EXPECT_EQ(body["status"], c.status) << c.path;
    EXPECT_FALSE(body["error"].get<std::string>().empty()) << c.path;
    if (c.status == 400) {
      EXPECT_EQ(body["parameter"], c.parameter) << c.path;
    }
  }
  // The library's own text for a missing resource.
  EXPECT_THAT(get("/api/raw?id=0x06FFFFFF")->body, HasSubstr("0x06FFFFFF"));
}

TEST_F(QvServeTest, OnlyGetAndHeadFromLoopbackHosts) {
  auto client = server_->client();
  std::vector<httplib::Result> refused;
  refused.push_back(client.Post("/api/raw?id=0x06000001", "x", "text/plain"));
  refused.push_back(client.Put("/api/sources", "x", "text/plain"));
  refused.push_back(client.Delete("/api/sources"));
  refused.push_back(client.Patch("/", "x", "text/plain"));
  refused.push_back(client.Options("/"));
  for (const auto& result : refused) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 405);
    EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD");
  }
  // HEAD: the headers of GET, no body.
  auto head = client.Head("/api/raw?id=0x0E00000E");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get("/api/raw?id=0x0E00000E")->body.size()));

  // A page elsewhere reaching 127.0.0.1 through a name of its own is refused.
  auto foreign = client.Get("/api/sources", {{"Host", "attacker.example:80"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 421);
  EXPECT_EQ(client.Get("/api/sources", {{"Host", fmt::format("localhost:{}", server_->port)}})->status, 200);

  // The page and its headers.
  auto page = get("/");
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_THAT(page->body, HasSubstr("/app.js"));
  EXPECT_EQ(get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // A URI beyond what a connection may hold.
  auto huge = client.Get("/api/raw?id=" + std::string(100000, '0'));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 414);
}

// More stalled clients than the server works on requests at once (16): some
// connect and send nothing, some half a request. Others are still answered
// at once, and each stalled one is dropped after its timeout.
TEST_F(QvServeTest, StalledClientsAreDroppedWithoutHoldingUpOthers) {
  constexpr int STALLED = 40;
  std::vector<int> stalled;
  for (int i = 0; i < STALLED; ++i) {
    const int sock = connect_to(server_->port);
    ASSERT_GE(sock, 0);
    if (i % 2 == 1) {
      const std::string partial = "GET /api/sources HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      ASSERT_EQ(::send(sock, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
    }
    stalled.push_back(sock);
  }
  const auto opened = std::chrono::steady_clock::now();

  for (const auto* path : {"/api/sources", "/api/entries?limit=5", "/api/png?id=0x06000001", "/"}) {
    const auto start = std::chrono::steady_clock::now();
    auto result = get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << path;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(4))
      << "the answers came only after the stalled clients were dropped";

  // After its read timeout the server answers a stalled request with an
  // error, if anything, and closes the connection.
  for (const int sock : stalled) {
    timeval limit{15, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(sock, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0) << "a stalled connection was not closed";
    EXPECT_THAT(answer, ::testing::Not(HasSubstr(" 200 "))) << answer;
    ::close(sock);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(12));
}

TEST_F(QvServeTest, ConcurrentClientsGetTheSameBytes) {
  const auto raw = get("/api/raw?id=0x0E00000E")->body;
  const auto png = get("/api/png?id=0x06000008")->body;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      auto client = server_->client();
      for (int i = 0; i < 25; ++i) {
        auto a = client.Get("/api/raw?id=0x0E00000E");
        auto b = client.Get("/api/png?id=0x06000008");
        if (!a || !b || a->body != raw || b->body != png) ++wrong;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong, 0);
}

// serve fails like every qv command, before it listens: a command line it
// does not accept is one line and status 2, a file it cannot open status 1.
TEST(QvServeCommandLine, FailuresEndWithOneLineAndQvsStatus) {
  const auto scratch = fs::temp_directory_path() / fmt::format("qv_serve_cli_{}", ::getpid());
  fs::create_directories(scratch);
  const auto missing = (scratch / "missing.dat").string();
  struct Case {
    std::string args;
    int status;
    std::string names;
  };
  const Case cases[] = {
      {"serve x.dat --port 70000", 2, "--port"},
      {"serve x.dat --threads 0", 2, "--threads"},
      {"serve x.dat --colour red", 2, "--colour"},
      {"serve " + quote(missing) + " --port 0", 1, missing},
  };
  for (const auto& c : cases) {
    const auto err = scratch / "err";
    const int status = std::system((quote(QV) + " " + c.args + " </dev/null >/dev/null 2>" + quote(err.string())).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
    const auto text = read_text(err);
    EXPECT_THAT(text, HasSubstr(c.names)) << c.args;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.args << ": " << text;
  }
  fs::remove_all(scratch);
}

TEST(QvServeArchive, ADamagedEntryIsAnErrorAnswerAndTheServerGoesOn) {
  const auto scratch = fs::temp_directory_path() / fmt::format("qv_serve_archive_{}", ::getpid());
  fs::create_directories(scratch);
  qv_output("sample " + quote((scratch / "world").string()), scratch);
  const auto archive = scratch / "world.qva";
  qv_output(fmt::format("strip --portal {} --cell {} --manifest logic -o {}",
                        quote((scratch / "world" / "client_portal.dat").string()),
                        quote((scratch / "world" / "client_cell_1.dat").string()), quote(archive.string())),
            scratch);
  // Break the zstd frame magic of one compressed entry, and find a sound one.
  std::uint32_t damaged = 0, sound = 0;
  std::string damaged_ns, sound_ns;
  {
    auto reader = quorvane::QvaReader::open(archive);
    ASSERT_TRUE(reader);
    auto entries = reader->entries();
    ASSERT_TRUE(entries);
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& entry : *entries) {
      const std::string ns(reinterpret_cast<const char*>(entry.ns.data()), ::strnlen(reinterpret_cast<const char*>(entry.ns.data()), entry.ns.size()));
      if (entry.is_compressed() && damaged == 0) {
        damaged = entry.file_id;
        damaged_ns = ns;
        file.seekp(static_cast<std::streamoff>(entry.offset));
        file.write("\xFF\xFF\xFF\xFF", 4);
      } else if (sound == 0) {
        sound = entry.file_id;
        sound_ns = ns;
      }
    }
    ASSERT_TRUE(file.flush());
  }
  ASSERT_NE(damaged, 0u);
  ASSERT_NE(sound, 0u);

  Server server({archive.string()});
  auto client = server.client();
  for (const auto* what : {"raw", "meta", "record", "refs"}) {
    auto result = client.Get(fmt::format("/api/{}?id=0x{:08X}&ns={}", what, damaged, damaged_ns));
    ASSERT_TRUE(result) << what;
    EXPECT_EQ(result->status, 422) << what << ": " << result->body;
    EXPECT_THAT(result->body, HasSubstr(fmt::format("0x{:08X}", damaged))) << what;
  }
  EXPECT_EQ(client.Get(fmt::format("/api/raw?id=0x{:08X}&ns={}", sound, sound_ns))->status, 200);
  EXPECT_EQ(client.Get("/api/sources")->status, 200);
  fs::remove_all(scratch);
}

/// Undoes the percent-encoding of a header value.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An archive kept for the game's logic holds meshes, setups and cells but
// not their surfaces: their glTF is made untextured, and the answer says
// which surfaces were left out and why.
TEST(QvServeArchive, ExportWarningsComeWithTheFile) {
  const auto scratch = fs::temp_directory_path() / fmt::format("qv_serve_warnings_{}", ::getpid());
  fs::create_directories(scratch);
  qv_output("sample " + quote((scratch / "world").string()), scratch);
  const auto archive = scratch / "logic.qva";
  qv_output(fmt::format("strip --portal {} --cell {} --manifest logic -o {}",
                        quote((scratch / "world" / "client_portal.dat").string()),
                        quote((scratch / "world" / "client_cell_1.dat").string()), quote(archive.string())),
            scratch);
  Server server({archive.string()});
  auto client = server.client();
  struct Case {
    std::string path;
    std::vector<std::string> surfaces;  ///< the surfaces the warnings name
  };
  const Case cases[] = {
      {"/api/glb?id=0x01000001", {"0x08000001", "0x08000002"}},
      {"/api/glb?id=0xA9B40100&ns=eor/cell", {"0x08000001", "0x08000002", "0x08000003", "0x08000004"}},
  };
  for (const auto& c : cases) {
    auto result = client.Get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, 200) << c.path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "model/gltf-binary") << c.path;
    const auto count = std::stoul(result->get_header_value("X-Export-Warnings"));
    const auto texts = Json::parse(percent_decoded(result->get_header_value("X-Export-Warning-Text")));
    ASSERT_TRUE(texts.is_array()) << c.path;
    EXPECT_EQ(texts.size(), count) << c.path;
    EXPECT_GE(count, c.surfaces.size()) << c.path;
    std::string all;
    for (const auto& text : texts) all += text.get<std::string>() + "\n";
    for (const auto& surface : c.surfaces) EXPECT_THAT(all, HasSubstr("surface " + surface)) << c.path;
    EXPECT_THAT(all, HasSubstr("untextured")) << c.path;
  }
  // A HEAD gives the same headers without the body.
  auto head = client.Head("/api/glb?id=0x01000001");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_header_value("X-Export-Warnings"), "2");
  fs::remove_all(scratch);
}

}  // namespace
