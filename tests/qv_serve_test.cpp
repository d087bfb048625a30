// qv serve over HTTP: the qv binary serves the sample world on a free
// loopback port and an HTTP client asks it for everything. Bytes must equal
// what qv cat, dump and export write; every malformed request gets its
// status and names its parameter; a damaged archive entry gives an error
// answer and the server goes on; a stalled client is dropped.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// Path of the qv binary under test, taken from the QV_EXE build definition; every helper below
// runs this binary, whether through the shell or as the served child process.
const std::string QV = QV_EXE;

/// Runs a qv command; its stdout, or a test failure.
std::string qv_output(const std::string& args, const fs::path& scratch) {
  // The output file has one fixed name in the scratch directory, so each call overwrites the last
  // one's output; callers must read the result before the next call.
  const auto out = scratch / "qv.out";
  // Runs through the shell with stdout redirected to that file, so the output bytes reach the test
  // unchanged; stderr is not captured.
  const int status = std::system((quote(QV) + " " + args + " >" + quote(out.string())).c_str());
  // A non-zero status is recorded as a failure but not fatal: the file is still read and returned,
  // so the caller may get stale or empty text.
  EXPECT_EQ(status, 0) << args;
  return read_text(out);
}

/// `qv serve` in a child process, with an HTTP client of its own.
class Server : public ServeProcess {
 public:
  // Starts the child at construction with the given qv arguments; destroying the Server stops it,
  // which the suite teardown relies on.
  explicit Server(const std::vector<std::string>& args) : ServeProcess(QV, args) {}
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    // A 30-second read timeout covers slow exports and background indexing; a hung answer ends as
    // a failed Result instead of blocking the test forever.
    c.set_read_timeout(30, 0);
    return c;
  }
};

// Fixture for the tests that share one served sample world: the world is generated and the server
// started once per suite, not once per test.
class QvServeTest : public ::testing::Test {
 protected:
  // Order matters here: the sample world must exist on disk before the server is started on its
  // portal and cell files.
  static void SetUpTestSuite() {
    // The directory name carries the process id, so two test runs on one machine do not write into
    // each other's world.
    scratch_ = new fs::path(fs::temp_directory_path() / fmt::format("qv_serve_test_{}", ::getpid()));
    fs::create_directories(*scratch_);
    // Writes the sample world (client_portal.dat and client_cell_1.dat) into the world
    // subdirectory that portal() and cell() point at.
    qv_output("sample " + quote((*scratch_ / "world").string()), *scratch_);
    // The served stack is the portal file with the cell file as an extra source, the same stack
    // the CLI comparisons below name with --source.
    server_ = new Server({portal(), "--source", cell()});
  }
  // The server is deleted before the directory is removed, so the child stops using the world
  // files before they are deleted.
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(*scratch_);
    delete scratch_;
  }
  static std::string portal() { return (*scratch_ / "world" / "client_portal.dat").string(); }
  static std::string cell() { return (*scratch_ / "world" / "client_cell_1.dat").string(); }

  // A missing answer is reported with httplib's error text, yet the empty Result is still returned
  // and callers decide whether to stop.
  static httplib::Result get(const std::string& path) {
    auto client = server_->client();
    auto result = client.Get(path);
    if (!result) ADD_FAILURE() << path << ": no answer (" << httplib::to_string(result.error()) << ")";
    return result;
  }
  // Expects 200 and an exact application/json content type, then parses the body; a body that is
  // not JSON makes Json::parse throw, failing the test.
  static Json get_json(const std::string& path) {
    auto result = get(path);
    EXPECT_EQ(result->status, 200) << path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << path;
    return Json::parse(result->body);
  }

  // Held as raw static pointers so they live across all tests of the suite; set in SetUpTestSuite
  // and freed in TearDownTestSuite.
  static inline fs::path* scratch_ = nullptr;
  static inline Server* server_ = nullptr;
};

// The source listing must add up: kind counts sum to their namespace's count, namespaces sum to
// the total, and the total equals the line count of qv ls over both files.
TEST_F(QvServeTest, SourcesCountEveryNamespaceAndKind) {
  const auto sources = get_json("/api/sources");
  // Two files were served, portal then cell; the first is expected to report the dat format.
  EXPECT_EQ(sources["files"].size(), 2u);
  EXPECT_EQ(sources["files"][0]["format"], "dat");
  std::size_t total = 0;
  std::map<std::string, std::size_t> textures;
  for (const auto& ns : sources["namespaces"]) {
    std::size_t in_kinds = 0;
    for (const auto& kind : ns["kinds"]) {
      in_kinds += kind["entries"].get<std::size_t>();
      // Records each namespace's Texture count under its name, so the portal's count can be
      // checked after the loop.
      if (kind["kind"] == "Texture") textures[ns["name"]] = kind["entries"];
    }
    EXPECT_EQ(in_kinds, ns["entries"].get<std::size_t>()) << ns["name"];
    total += ns["entries"].get<std::size_t>();
  }
  EXPECT_EQ(total, sources["entries"].get<std::size_t>());
  // The sample portal holds 11 textures; the prefix=06 and kind=texture filter cases below expect
  // the same 11.
  EXPECT_EQ(textures["eor/portal"], 11u);
  // The listing counts the same entries as qv ls.
  const auto ls = qv_output("ls " + quote(portal()), *scratch_) + qv_output("ls " + quote(cell()), *scratch_);
  EXPECT_EQ(total, static_cast<std::size_t>(std::ranges::count(ls, '\n')));
}

// Walks the entry list with small pages, then checks filters by their total and first id.
TEST_F(QvServeTest, EntryPagesAreSortedFilteredAndComplete) {
  // Paging through everything in pages of 7 gives each entry once, in (namespace, id) order.
  std::vector<std::pair<std::string, std::string>> seen;
  std::uint64_t total = 0;
  // No upper bound: the loop ends only when a page comes back empty, so an offset past the end
  // must give an empty page rather than an error.
  for (std::uint64_t offset = 0;; offset += 7) {
    const auto page = get_json(fmt::format("/api/entries?offset={}&limit=7", offset));
    // Taken from the last page read, which is the empty one; the total is expected to stay the
    // same on every page.
    total = page["total"];
    for (const auto& e : page["entries"]) seen.emplace_back(e["ns"], e["id"]);
    if (page["entries"].empty()) break;
  }
  EXPECT_EQ(seen.size(), total);
  // Sorted pairs of (namespace, id) strings, plus no two adjacent equal pairs, means each entry
  // appears once and in order.
  EXPECT_TRUE(std::ranges::is_sorted(seen));
  EXPECT_EQ(std::ranges::adjacent_find(seen), seen.end());

  struct Case {
    std::string query;
    std::uint64_t total;
    std::string first_id;
  };
  // Prefixes are hex digits of the id with or without 0x, matched from the start: prefix=06
  // selects the 11 textures, and a full 8-digit prefix selects exactly one entry.
  for (const auto& c : std::vector<Case>{{"prefix=06", 11, "0x06000001"},
                                         {"prefix=0x0600000A", 1, "0x0600000A"},
                                         {"kind=texture", 11, "0x06000001"},
                                         {"kind=Landblock&ns=eor/cell", 9, "0xA8B3FFFF"},
                                         {"kind=Landblock&ns=eor/portal", 0, ""},
                                         {"prefix=A9B4&ns=eor/cell", 5, "0xA9B40100"},
                                         {"prefix=FF", 0, ""}}) {
    const auto page = get_json("/api/entries?" + c.query);
    EXPECT_EQ(page["total"], c.total) << c.query;
    // An empty first_id marks a case expected to match nothing, so there is no first entry to
    // check.
    if (!c.first_id.empty()) {
      EXPECT_EQ(page["entries"][0]["id"], c.first_id) << c.query;
    }
  }
}

// Each binary endpoint must return exactly the bytes qv cat, dump or export write for the same id
// and options on the same stack.
TEST_F(QvServeTest, ResourceAnswersEqualWhatQvWrites) {
  const auto& scratch = *scratch_;
  // "FILE ID --source CELL": the stack as the server has it.
  const auto stack = [&](const std::string& id) { return quote(portal()) + " " + id + " --source " + quote(cell()); };
  // Exports to a scratch file named by extension and reads it back at once, since the next export
  // with that extension overwrites it.
  const auto exported = [&](const std::string& id, const std::string& extension, const std::string& options = "") {
    const auto out = scratch / ("export" + extension);
    qv_output("export " + stack(id) + " " + options + " -o " + quote(out.string()), scratch);
    return read_text(out);
  };
  struct Case {
    std::string path, content_type, expected;
  };
  // All expected bytes are computed while the vector is built, before any request, by running qv
  // once per case.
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
    // Guards against a vacuous pass: if both qv and the server produced nothing, the byte
    // comparison alone would succeed.
    EXPECT_FALSE(c.expected.empty()) << c.path;
    // Compared with == rather than EXPECT_EQ so a mismatch prints only the two sizes, not two
    // binary bodies.
    EXPECT_TRUE(result->body == c.expected) << c.path << ": " << result->body.size() << " bytes, expected "
                                            << c.expected.size();
    // The sample world is whole: no export has anything to warn about.
    EXPECT_FALSE(result->has_header("X-Export-Warnings")) << c.path;
  }
}

// Checks what meta reports per kind and what refs and usedby report about links between entries.
TEST_F(QvServeTest, MetaAndReferences) {
  const auto meta = get_json("/api/meta?id=0x08000001");
  EXPECT_EQ(meta["kind"], "Surface");
  EXPECT_EQ(meta["export"], "png");
  EXPECT_EQ(meta["record"], "Surface");
  EXPECT_EQ(meta["file"], portal());
  // The surface 0x08000001 has a single mip level; the error test relies on this when mip=5 is
  // refused with 422.
  EXPECT_EQ(meta["image"]["mips"], 1);
  const auto texture = get_json("/api/meta?id=0x06000004");
  EXPECT_EQ(texture["image"]["palettized"], true);
  const auto cell = get_json("/api/meta?id=0xA9B40100");
  EXPECT_EQ(cell["ns"], "eor/cell");
  EXPECT_EQ(cell["export"], "glb");
  // An animation plays on the setups of its part count.
  const auto turn = get_json("/api/meta?id=0x03000003");
  // Meta lists the setups this animation can be exported with; the same setup 0x02000011 is
  // accepted for its glb in the resource test.
  EXPECT_EQ(turn["setups"], Json::array({"0x02000010", "0x02000011"}));
  EXPECT_EQ(turn["export"], "glb");

  // A setup refers to its parts; a cell to portal resources across namespaces.
  const auto setup = get_json("/api/refs?id=0x02000001");
  ASSERT_EQ(setup["references"].size(), 2u);
  EXPECT_EQ(setup["references"][0]["id"], "0x01000001");
  EXPECT_EQ(setup["references"][0]["present"], true);
  const auto cell_refs = get_json("/api/refs?id=0xA9B40100&ns=eor/cell");
  // A cell entry's reference into the portal namespace; whole-object equality also checks that
  // kind and presence are reported.
  const Json environment{{"ns", "eor/portal"}, {"id", "0x0D000001"}, {"kind", "Environment"}, {"present", true}};
  EXPECT_NE(std::ranges::find(cell_refs["references"], environment), cell_refs["references"].end());
  // Ids a record mentions outside the followed references: the setup's motion table.
  EXPECT_THAT(setup["mentions"].dump(), HasSubstr("0x09000001"));

  // What uses a resource comes from the index built after start: wait until it is ready.
  Json used_by;
  // Polls for up to 200 × 50 ms = 10 s; while the index is not ready, percent must stay at 99 or
  // below, so 100 appears only with ready.
  for (int attempt = 0; attempt < 200; ++attempt) {
    used_by = get_json("/api/usedby?id=0x01000001");
    if (used_by["ready"] == true) break;
    EXPECT_LE(used_by["percent"].get<int>(), 99);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(used_by["ready"], true) << used_by.dump();
  const Json user{{"ns", "eor/portal"}, {"id", "0x02000001"}, {"kind", "Setup"}, {"how", "referenced"}};
  EXPECT_NE(std::ranges::find(used_by["used_by"], user), used_by["used_by"].end()) << used_by.dump();
  const auto total = used_by["total"].get<std::size_t>();
  // Asks for a one-item page at offset total-1; it must equal the last item of the full answer, so
  // paging and the full list agree on order.
  const auto page = get_json(fmt::format("/api/usedby?id=0x01000001&offset={}&limit=1", total - 1));
  EXPECT_EQ(page["used_by"].size(), 1u);
  EXPECT_EQ(page["used_by"][0], used_by["used_by"][total - 1]);
  // An id nothing refers to still gives a normal answer with total 0, not an error.
  EXPECT_EQ(get_json("/api/usedby?id=0x0100FFFF")["total"], 0);
}

/// Asks `path` until its answer says "ready" (the background index or comparison is made).
Json when_ready(const std::function<Json(const std::string&)>& get, const std::string& path) {
  Json answer;
  for (int attempt = 0; attempt < 400; ++attempt) {
    answer = get(path);
    if (answer["ready"] == true) return answer;
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << path << " never became ready: " << answer.dump();
  return answer;
}

// The name search must return the same matches, in the same order, as qv find --json for the same
// text over the same stack.
TEST_F(QvServeTest, NameSearchFindsWhatQvFindFinds) {
  // A spell by part of its name, as qv find lists it: the same matches, in the same order.
  const auto spells = Json::parse(qv_output("dump " + quote(portal()) + " 0x0E00000E", *scratch_))["spells"];
  std::string name;
  for (const auto& spell : spells) {
    // Takes the first spell whose name has at least 4 characters, so the 3-character slice below
    // lies strictly inside it.
    if (spell["name"].get<std::string>().size() >= 4) {
      name = spell["name"];
      break;
    }
  }
  ASSERT_FALSE(name.empty());
  // Three characters from the second on; for a name such as "Flame" this gives "lam", text that
  // occurs inside the name but not at its start.
  const auto part = name.substr(1, 3);
  const auto expected = Json::parse(qv_output(fmt::format("find {} {} --source {} --json", quote(portal()), quote(part),
                                                          quote(cell())), *scratch_));
  // The text is percent-encoded because a spell name may contain spaces or other characters a
  // query string cannot carry raw.
  const auto found = when_ready(get_json, "/api/find?text=" + httplib::detail::encode_query_param(part) + "&limit=1000");
  ASSERT_EQ(found["total"], expected.size());
  ASSERT_EQ(found["matches"].size(), expected.size());
  bool spell_found = false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& match = found["matches"][i];
    // qv find gives the id as an integer; the server gives it as 0x plus 8 uppercase hex digits,
    // so the expected id is formatted the same way.
    EXPECT_EQ(match["id"], fmt::format("0x{:08X}", expected[i]["id"].get<std::uint32_t>()));
    EXPECT_EQ(match["path"], expected[i]["path"]);
    EXPECT_EQ(match["text"], expected[i]["text"]);
    // The chosen spell itself must be among the matches, at a path ending in /name, with the full
    // name as the matched text.
    spell_found |= match["id"] == "0x0E00000E" && match["text"] == name && match["path"].get<std::string>().ends_with("/name");
  }
  EXPECT_TRUE(spell_found) << found.dump();

  // Narrowed by kind and id prefix, paged, and the position of an entry's first match.
  EXPECT_EQ(get_json("/api/find?text=" + httplib::detail::encode_query_param(part) + "&kind=Texture")["total"], 0);
  const auto skills = get_json("/api/find?text=axe&prefix=0E000004&limit=1");
  // The limit cuts the page to one match, but total still counts every match under the prefix.
  ASSERT_GE(skills["total"].get<int>(), 2) << skills.dump();  // "Axe" and "Retired skill: Axe"
  EXPECT_EQ(skills["matches"].size(), 1u);
  // Uppercase AXE must find the same matches as axe; the page at offset total-1 holds exactly the
  // last match.
  const auto last = get_json(fmt::format("/api/find?text=AXE&offset={}&limit=5", skills["total"].get<int>() - 1));
  EXPECT_EQ(last["matches"].size(), 1u);
  // With at= the answer gives the position of that entry's first match in the result list: 0 for
  // the first entry with a match, null for an entry without one.
  EXPECT_EQ(get_json("/api/find?text=axe&at=0x0E000004")["position"], 0);
  EXPECT_EQ(get_json("/api/find?text=axe&at=0x06000001")["position"], nullptr);
}

// Positions in the filtered entry list, and the annotations meta gives for landblock terrain.
TEST_F(QvServeTest, ListPositionsAndTerrainNotes) {
  // The position an entry has in the list as filtered: the page at it starts with the entry.
  for (const auto* filter : {"", "&kind=Landblock", "&ns=eor/cell", "&prefix=A9"}) {
    const auto at = get_json(fmt::format("/api/entries?at=0xA9B4FFFF&at_ns=eor/cell{}", filter));
    ASSERT_TRUE(at["position"].is_number()) << filter << ": " << at.dump();
    const auto page = get_json(fmt::format("/api/entries?offset={}&limit=1{}", at["position"].get<int>(), filter));
    EXPECT_EQ(page["entries"][0]["id"], "0xA9B4FFFF") << filter;
  }
  // An entry the filter excludes has no position: the answer is null, not an error.
  EXPECT_EQ(get_json("/api/entries?at=0xA9B4FFFF&at_ns=eor/cell&kind=EnvCell")["position"], nullptr);
  // Omitting at_ns must give the same position as naming eor/portal for this portal texture.
  EXPECT_EQ(get_json("/api/entries?at=0x06000001")["position"], get_json("/api/entries?at=0x06000001&at_ns=eor/portal")["position"]);

  // A landblock's terrain words: road, type by the region's name for it, scenery.
  const auto meta = get_json("/api/meta?id=0xA9B4FFFF&ns=eor/cell");
  const auto record = get_json("/api/record?id=0xA9B4FFFF&ns=eor/cell");
  const auto region = get_json("/api/record?id=0x13000000");
  const auto& notes = meta["annotations"];
  // One annotation per terrain word, keyed by its JSON pointer path /terrain/<index>.
  ASSERT_EQ(notes.size(), record["terrain"].size());
  for (std::size_t v = 0; v < record["terrain"].size(); ++v) {
    const auto word = record["terrain"][v].get<std::uint16_t>();
    // The 16-bit word packs three fields: road in bits 0–1, type in bits 2–6, scenery in bits
    // 11–15. For 0x0805 this gives road 1, type 1, scenery 1.
    const auto type = (word >> 2) & 0x1F;
    // The type's name is looked up in the region record 0x13000000 at
    // terrain_info.terrain_types[type].
    EXPECT_EQ(notes[fmt::format("/terrain/{}", v)],
              fmt::format("road {} · {} (type {}) · scenery {}", word & 3,
                          region["terrain_info"]["terrain_types"][type]["name"].get<std::string>(), type, word >> 11))
        << v;
  }
  // An entry with nothing to annotate gives an empty object, not a missing key.
  EXPECT_EQ(get_json("/api/meta?id=0x06000001")["annotations"], Json::object());
}

// Every refusal is JSON with its status repeated in the body and a non-empty error text; each 400
// also names the one parameter it refused.
TEST_F(QvServeTest, EveryErrorHasItsStatusAndNamesTheParameter) {
  struct Case {
    std::string path;
    int status;
    // Empty for non-400 cases, which name no parameter.
    std::string parameter;  ///< for 400
  };
  // A 4000-digit value that must be refused as out of range, not accepted or truncated.
  const std::string long_value(4000, '7');
  // Cases cover a missing or empty value, ids over 32 bits, a repeated parameter, parameters the
  // endpoint does not know, and path-like values in ns.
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
      {"/api/usedby", 400, "id"},
      {"/api/usedby?id=0x01000001&limit=1001", 400, "limit"},
      {"/api/usedby?id=0x01000001&mip=1", 400, "mip"},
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
      // Positions in a list, and the name search.
      {"/api/entries?at=0xXYZ", 400, "at"},
      {"/api/entries?at_ns=eor/cell", 400, "at_ns"},
      {"/api/find", 400, "text"},
      {"/api/find?text=", 400, "text"},
      {"/api/find?text=" + std::string(201, 'a'), 400, "text"},
      {"/api/find?text=a&kind=Nonsense", 400, "kind"},
      {"/api/find?text=a&ns=eor/nowhere", 400, "ns"},
      {"/api/find?text=a&limit=1001", 400, "limit"},
      {"/api/find?text=a&id=0x06000001", 400, "id"},
      // A server started without --compare has nothing to compare.
      {"/api/compare", 404, ""},
      {"/api/compare/entry?id=0x06000001", 404, ""},
      {"/api/compare/png?id=0x06000001", 404, ""},
  };
  // ASSERT stops at the first case without an answer, since the checks below read the response.
  for (const auto& c : cases) {
    auto result = get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path << ": " << result->body;
    // Errors, even 404s for unknown paths, are JSON and carry a Content-Security-Policy whose
    // default source is 'none'.
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << c.path;
    EXPECT_THAT(result->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'")) << c.path;
    // Parsed without exceptions: a non-JSON body becomes a discarded value, which the is_object
    // check reports with the raw body.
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
  // A kind without the form asked for, named after its article.
  EXPECT_THAT(get("/api/glb?id=0x0A000001")->body, HasSubstr("an Audio has no glb form"));
  // The article follows the kind name: "an Audio" but "a Model".
  EXPECT_THAT(get("/api/png?id=0x01000001")->body, HasSubstr("a Model has no png form"));
}

// Methods other than GET and HEAD are refused with 405; requests naming a host that is not
// loopback are refused too.
TEST_F(QvServeTest, OnlyGetAndHeadFromLoopbackHosts) {
  auto client = server_->client();
  std::vector<httplib::Result> refused;
  // Each refused method is checked on a different path, including the root, so the 405 does not
  // depend on which route the request names.
  refused.push_back(client.Post("/api/raw?id=0x06000001", "x", "text/plain"));
  refused.push_back(client.Put("/api/sources", "x", "text/plain"));
  refused.push_back(client.Delete("/api/sources"));
  refused.push_back(client.Patch("/", "x", "text/plain"));
  refused.push_back(client.Options("/"));
  for (const auto& result : refused) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 405);
    // A 405 must list the allowed methods in the Allow header.
    EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD");
  }
  // HEAD: the headers of GET, no body.
  auto head = client.Head("/api/raw?id=0x0E00000E");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  // The HEAD Content-Length must equal the size of the body GET returns for the same URL.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get("/api/raw?id=0x0E00000E")->body.size()));

  // A page elsewhere reaching 127.0.0.1 through a name of its own is refused.
  auto foreign = client.Get("/api/sources", {{"Host", "attacker.example:80"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 421);
  // The localhost name with the server's port is accepted, so the check is on the host name, not
  // an exact match of 127.0.0.1.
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
  // 40 stalled sockets, well over the 16 requests the server works on at once, so a server serving
  // one connection per worker would have no worker left.
  constexpr int STALLED = 40;
  std::vector<int> stalled;
  for (int i = 0; i < STALLED; ++i) {
    const int sock = connect_to(server_->port);
    ASSERT_GE(sock, 0);
    // Odd sockets send request headers with no closing blank line; even ones send nothing. Both
    // kinds leave a worker waiting for more bytes.
    if (i % 2 == 1) {
      const std::string partial = "GET /api/sources HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      ASSERT_EQ(::send(sock, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
    }
    stalled.push_back(sock);
  }
  // Taken after all stalled sockets are open; the time limits below count from here.
  const auto opened = std::chrono::steady_clock::now();

  for (const auto* path : {"/api/sources", "/api/entries?limit=5", "/api/png?id=0x06000001", "/"}) {
    const auto start = std::chrono::steady_clock::now();
    auto result = get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
    // Each request must be answered within 2 s while the stalled sockets are still open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << path;
  }
  // All four together within 4 s, well before the read timeout after which stalled connections are
  // dropped.
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(4))
      << "the answers came only after the stalled clients were dropped";

  // After its read timeout the server answers a stalled request with an
  // error, if anything, and closes the connection.
  for (const int sock : stalled) {
    // A 15-second receive timeout on the test side: if the server never closed the socket, recv
    // would end with -1 instead of 0.
    timeval limit{15, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(sock, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
    // A return of 0 means the server closed the connection; -1 means the 15-second wait ran out
    // first.
    EXPECT_EQ(got, 0) << "a stalled connection was not closed";
    // A half-sent request must not be answered as if it were complete; an error status or no
    // answer at all is accepted.
    EXPECT_THAT(answer, ::testing::Not(HasSubstr(" 200 "))) << answer;
    ::close(sock);
  }
  // All 40 must be dropped within 12 s of opening, so the server's read timeout lies below that.
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(12));
}

// 8 threads × 25 rounds × 2 requests = 400 requests, each checked against the bytes one client got
// alone.
TEST_F(QvServeTest, ConcurrentClientsGetTheSameBytes) {
  const auto raw = get("/api/raw?id=0x0E00000E")->body;
  const auto png = get("/api/png?id=0x06000008")->body;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    // Each thread builds its own client, so no client object is shared across threads.
    clients.emplace_back([&] {
      auto client = server_->client();
      for (int i = 0; i < 25; ++i) {
        auto a = client.Get("/api/raw?id=0x0E00000E");
        auto b = client.Get("/api/png?id=0x06000008");
        // Failures are counted in an atomic, since gtest assertions from worker threads do not
        // stop the test.
        if (!a || !b || a->body != raw || b->body != png) ++wrong;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong, 0);
}

// The world queries: every answer is the library's JSON, the very text qv
// query --json prints for the same query, from any number of clients at once.
TEST_F(QvServeTest, WorldQueriesAnswerAsQvQueryDoes) {
  // Landblock A9B4 starts at (32448, 34560); its cell 0100 stands at (96, 96, 60) in it.
  const double x0 = 0xA9 * 192.0, y0 = 0xB4 * 192.0;
  struct Case {
    std::string path;           ///< the endpoint's query
    std::string words;          ///< the same query for qv query, which has no filter
    std::string kind;           ///< what a ray must hit, "" for none
  };
  // Formats with the shortest text that reads back to the same double, so the CLI and the URL
  // carry the same number.
  const auto at = [](double v) { return fmt::format("{}", v); };
  const auto ray = [&](double ox, double oy, double oz, double dx, double dy, double dz, std::string what, std::string kind) {
    auto path = fmt::format("/api/query/ray?ox={}&oy={}&oz={}&dx={}&dy={}&dz={}", at(ox), at(oy), at(oz), at(dx), at(dy), at(dz));
    if (!what.empty()) path += "&what=" + what;
    // Rays with a what filter get no CLI words, since qv query takes no filter; those cases check
    // only the hit kind.
    const auto words = what.empty() ? fmt::format("ray {} {} {} {} {} {}", at(ox), at(oy), at(oz), at(dx), at(dy), at(dz)) : "";
    return Case{path, words, kind};
  };
  std::vector<Case> cases{
      {fmt::format("/api/query/ground?x={}&y={}", at(x0 + 30.25), at(y0 + 40.5)), fmt::format("ground {} {}", at(x0 + 30.25), at(y0 + 40.5)), ""},
      // Both sides of a landblock edge, and a landblock the world does not hold.
      {fmt::format("/api/query/ground?x={}&y={}", at(x0 - 1e-9), at(y0 + 7)), fmt::format("ground {} {}", at(x0 - 1e-9), at(y0 + 7)), ""},
      {fmt::format("/api/query/ground?x={}&y={}", at(x0), at(y0 + 7)), fmt::format("ground {} {}", at(x0), at(y0 + 7)), ""},
      {"/api/query/ground?x=10&y=10", "ground 10 10", ""},
      {"/api/query/ground?x=-5&y=60000", "ground -5 60000", ""},
      {fmt::format("/api/query/cell?x={}&y={}&z=62", at(x0 + 97), at(y0 + 97)), fmt::format("cell {} {} 62", at(x0 + 97), at(y0 + 97)), ""},
      {fmt::format("/api/query/cell?x={}&y={}&z=140", at(x0 + 97), at(y0 + 97)), fmt::format("cell {} {} 140", at(x0 + 97), at(y0 + 97)), ""},
      ray(x0 + 97, y0 + 97, 300, 0, 0, -1, "", "terrain"),
      ray(x0 + 97, y0 + 97, 63, 0, 0, -1, "", "object"),
      ray(x0 + 98, y0 + 94, 63, 0, 0, -1, "", "cell"),
      ray(x0 + 97, y0 + 97, 63, 0, 0, -1, "cells", "cell"),
      ray(x0 + 97, y0 + 97, 63, 0, 0, -1, "terrain", ""),
      ray(x0 + 97, y0 + 97, 63, 0, 0, 0, "", ""),
  };
  // The default reach and filter, given: the same answer.
  cases.push_back(cases[7]);
  cases.back().path += "&max=1000&what=terrain,cells,objects";
  // cases[8] is the ray that hits an object; what=all must answer the same as giving no filter.
  cases.push_back(cases[8]);
  cases.back().path += "&what=all";
  for (const auto& c : cases) {
    auto result = get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, 200) << c.path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << c.path;
    if (!c.words.empty()) {
      // qv query ends its output with a newline; the HTTP body does not.
      EXPECT_EQ(result->body + "\n",
                qv_output("query " + quote(cell()) + " --source " + quote(portal()) + " --json -- " + c.words, *scratch_))
          << c.path;
    }
    const auto body = Json::parse(result->body);
    if (c.path.starts_with("/api/query/ray")) {
      // A null hit maps to "", which matches cases whose ray must hit nothing.
      EXPECT_EQ(body["hit"].is_null() ? "" : body["hit"]["kind"].get<std::string>(), c.kind) << c.path << ": " << result->body;
    }
  }
  EXPECT_EQ(get_json(cases[3].path)["ground"], nullptr);
  EXPECT_EQ(get_json(cases[5].path)["cell"], "0xA9B40100");
  EXPECT_EQ(get_json(cases[6].path)["cell"], nullptr);

  // Many clients at once share the world and each get the same answers.
  std::vector<std::string> answers;
  // The single-client answers become the reference for the concurrent rounds.
  for (const auto& c : cases) answers.push_back(get(c.path)->body);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    // Thread t starts at case t and steps through all cases ten times, so at any moment the
    // threads are asking different queries.
    clients.emplace_back([&, t] {
      auto client = server_->client();
      for (std::size_t i = 0; i < 10 * cases.size(); ++i) {
        const auto k = (i + t) % cases.size();
        auto a = client.Get(cases[k].path);
        if (!a || a->body != answers[k]) ++wrong;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong, 0);
}

// A world query's parameters are outside input: each must be there once, a
// finite number in its range; anything else is a 400 naming it.
TEST_F(QvServeTest, WorldQueryInputIsRefusedWithItsParameter) {
  // A valid ray that hits an object; cases append one bad parameter to it, and the last check
  // reuses it unchanged.
  const std::string ray = "/api/query/ray?ox=32545&oy=34657&oz=63&dx=0&dy=0&dz=-1";
  // The ground range, per the error text below, is -49152 to 98304: 98305 and -49153 are just
  // outside it, and 1e300 is finite but far beyond it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/api/query/ground", "x"},
      {"/api/query/ground?x=1", "y"},
      {"/api/query/ground?x=&y=1", "x"},
      {"/api/query/ground?x=nan&y=1", "x"},
      {"/api/query/ground?x=1&y=NaN", "y"},
      {"/api/query/ground?x=inf&y=1", "x"},
      {"/api/query/ground?x=-infinity&y=1", "x"},
      {"/api/query/ground?x=1e309&y=1", "x"},
      {"/api/query/ground?x=1e300&y=1", "x"},
      {"/api/query/ground?x=98305&y=1", "x"},
      {"/api/query/ground?x=-49153&y=1", "x"},
      {"/api/query/ground?x=0x10&y=1", "x"},
      {"/api/query/ground?x=+1&y=1", "x"},
      {"/api/query/ground?x=1%20&y=1", "x"},
      {"/api/query/ground?x=1,5&y=1", "x"},
      {"/api/query/ground?x=" + std::string(40, '1') + "&y=1", "x"},
      {"/api/query/ground?x=1&y=1&z=1", "z"},
      {"/api/query/ground?x=1&x=2&y=1", "x"},
      {"/api/query/cell?x=1&y=1", "z"},
      {"/api/query/cell?x=1&y=1&z=-1e99", "z"},
      {"/api/query/cell?x=1&y=1&z=1&id=0x06000001", "id"},
      {"/api/query/ray?ox=1&oy=1&oz=1&dx=0&dy=0", "dz"},
      {ray + "&max=1921", "max"},
      {ray + "&max=-1", "max"},
      {ray + "&max=nan", "max"},
      {ray + "&what=", "what"},
      {ray + "&what=walls", "what"},
      {ray + "&what=cells,", "what"},
      {ray + "&what=cells&what=terrain", "what"},
      {ray + "&dx=1", "dx"},
      {"/api/query/ray?ox=1&oy=1&oz=1&dx=2e6&dy=0&dz=0", "dx"},
      {"/api/query/ray?ox=1&oy=1&oz=1&dx=1&dy=-inf&dz=0", "dy"},
      {ray + "&origin=1", "origin"},
  };
  for (const auto& [path, parameter] : cases) {
    auto result = get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 400) << path << ": " << result->body;
    const auto body = Json::parse(result->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << path << ": " << result->body;
    EXPECT_EQ(body["parameter"], parameter) << path << ": " << result->body;
    EXPECT_THAT(body["error"].get<std::string>(), HasSubstr("parameter '" + parameter + "'")) << path;
  }
  // The exact error texts for a number out of range and for an unknown what item.
  EXPECT_EQ(Json::parse(get("/api/query/ground?x=nan&y=1")->body)["error"],
            "parameter 'x': expected a number from -49152 to 98304");
  EXPECT_EQ(Json::parse(get(ray + "&what=walls")->body)["error"],
            "parameter 'what': 'walls' is not one of all, terrain, cells, objects");
  // An unknown query endpoint is a plain 404.
  EXPECT_EQ(get("/api/query/sphere?x=1&y=1&z=1&r=1")->status, 404);
  // The server goes on answering.
  EXPECT_EQ(get_json(ray)["hit"]["kind"], "object");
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
  // Exit 2 for options qv refuses (a port past 65535, zero threads, an unknown option); exit 1 for
  // a file it cannot open.
  const Case cases[] = {
      {"serve x.dat --port 70000", 2, "--port"},
      {"serve x.dat --threads 0", 2, "--threads"},
      {"serve x.dat --colour red", 2, "--colour"},
      {"serve " + quote(missing) + " --port 0", 1, missing},
  };
  for (const auto& c : cases) {
    const auto err = scratch / "err";
    // stderr goes to a file that is overwritten for each case and read straight after.
    const int status = std::system((quote(QV) + " " + c.args + " </dev/null >/dev/null 2>" + quote(err.string())).c_str());
    // Checks the process exited normally before WEXITSTATUS is read; a signal would make the
    // status meaningless.
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
    const auto text = read_text(err);
    EXPECT_THAT(text, HasSubstr(c.names)) << c.args;
    // Exactly one newline: the message is a single line that names what was wrong.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.args << ": " << text;
  }
  fs::remove_all(scratch);
}

// A qva archive with one corrupted compressed entry: requests for it give 422, while other entries
// and the listing keep working.
TEST(QvServeArchive, ADamagedEntryIsAnErrorAnswerAndTheServerGoesOn) {
  const auto scratch = fs::temp_directory_path() / fmt::format("qv_serve_archive_{}", ::getpid());
  fs::create_directories(scratch);
  qv_output("sample " + quote((scratch / "world").string()), scratch);
  const auto archive = scratch / "world.qva";
  // Builds the archive with the logic manifest from the sample world, as qv strip writes it.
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
    // Opened for read and write without truncation, so writing 4 bytes changes only those bytes.
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& entry : *entries) {
      // The namespace is a fixed-size byte field; strnlen stops at the first NUL, or at the
      // field's end if it has none.
      const std::string ns(reinterpret_cast<const char*>(entry.ns.data()), ::strnlen(reinterpret_cast<const char*>(entry.ns.data()), entry.ns.size()));
      // Only the first compressed entry is damaged; every later entry, compressed or not, falls to
      // the else branch.
      if (entry.is_compressed() && damaged == 0) {
        damaged = entry.file_id;
        damaged_ns = ns;
        // entry.offset is where the stored data starts, so the write replaces its first 4 bytes
        // with 0xFF.
        file.seekp(static_cast<std::streamoff>(entry.offset));
        file.write("\xFF\xFF\xFF\xFF", 4);
      } else if (sound == 0) {
        sound = entry.file_id;
        sound_ns = ns;
      }
    }
    // The flush must succeed, or the server would read the archive unchanged.
    ASSERT_TRUE(file.flush());
  }
  ASSERT_NE(damaged, 0u);
  ASSERT_NE(sound, 0u);

  Server server({archive.string()});
  auto client = server.client();
  // Each endpoint that reads the entry's data must answer 422 and name the entry's id in the
  // error.
  for (const auto* what : {"raw", "meta", "record", "refs"}) {
    auto result = client.Get(fmt::format("/api/{}?id=0x{:08X}&ns={}", what, damaged, damaged_ns));
    ASSERT_TRUE(result) << what;
    EXPECT_EQ(result->status, 422) << what << ": " << result->body;
    EXPECT_THAT(result->body, HasSubstr(fmt::format("0x{:08X}", damaged))) << what;
  }
  // An undamaged entry still reads with 200, so one bad entry does not make the whole archive
  // fail.
  EXPECT_EQ(client.Get(fmt::format("/api/raw?id=0x{:08X}&ns={}", sound, sound_ns))->status, 200);
  EXPECT_EQ(client.Get("/api/sources")->status, 200);
  fs::remove_all(scratch);
}

// qv serve A --compare B: the sample world against a bigger one (more
// meshes and textures, other pixels and table rows). What the server says
// differs is what qv diff B A says, entry for entry and field for field.
TEST(QvServeCompare, ListsMarksAndDescribesWhatQvDiffFinds) {
  const auto scratch = fs::temp_directory_path() / fmt::format("qv_serve_compare_{}", ::getpid());
  fs::create_directories(scratch);
  qv_output("sample " + quote((scratch / "a").string()), scratch);
  // World b is made with --bulk 3, which makes it hold more entries than a, as the removed entries
  // below show.
  qv_output("sample --bulk 3 " + quote((scratch / "b").string()), scratch);
  const auto file = [&](const char* world, const char* name) { return (scratch / world / name).string(); };
  // qv diff B A, which exits 1 as the stacks differ.
  const auto diff_out = scratch / "diff.json";
  // The old stack is b and the new is a, matching the server, which serves a and compares it with
  // b.
  const int status = std::system(fmt::format("{} diff {} {} --source {} --new-source {} --json >{}", quote(QV),
                                             quote(file("b", "client_portal.dat")), quote(file("a", "client_portal.dat")),
                                             quote(file("b", "client_cell_1.dat")), quote(file("a", "client_cell_1.dat")),
                                             quote(diff_out.string()))
                                     .c_str());
  // qv diff exits 1 when the stacks differ; anything else, including 0, fails here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  const auto expected = Json::parse(read_text(diff_out));
  ASSERT_FALSE(expected["entries"].empty());

  Server server({file("a", "client_portal.dat"), "--source", file("a", "client_cell_1.dat"), "--compare",
                 file("b", "client_portal.dat"), "--compare-source", file("b", "client_cell_1.dat")});
  auto client = server.client();
  // A local client for this test's own server, not the suite's; a failed request gives a null
  // Json.
  const auto get_json = [&](const std::string& path) {
    auto result = client.Get(path);
    EXPECT_TRUE(result) << path;
    if (!result) return Json();
    EXPECT_EQ(result->status, 200) << path << ": " << result->body;
    return Json::parse(result->body);
  };
  EXPECT_EQ(get_json("/api/sources")["compare"]["files"],
            Json::array({file("b", "client_portal.dat"), file("b", "client_cell_1.dat")}));

  // The list of what differs: every entry qv diff lists, in its order, with its change.
  const auto all = when_ready(get_json, "/api/compare?limit=1000");
  ASSERT_EQ(all["entries"].size(), expected["entries"].size());
  std::map<std::string, int> counts;
  for (std::size_t i = 0; i < all["entries"].size(); ++i) {
    const auto& row = all["entries"][i];
    const auto& want = expected["entries"][i];
    EXPECT_EQ(row["id"], fmt::format("0x{:08X}", want["id"].get<std::uint32_t>()));
    EXPECT_EQ(row["change"], want["change"]);
    // A removed entry exists only in b, so its size is the old size; others report the size in a.
    EXPECT_EQ(row["size"], want["change"] == "removed" ? want["old_size"] : want["new_size"]);
    ++counts[want["change"]];
  }
  // The totals the server reports for changed and removed must match the counts of qv diff's rows.
  EXPECT_EQ(all["changed"], counts["changed"]);
  EXPECT_EQ(all["removed"], counts["removed"]);
  EXPECT_GT(counts["removed"], 0);
  EXPECT_GT(counts["changed"], 0);
  // Removed textures: 3 in total, the one at 0x06010001 in position 1, and the first row's file is
  // b's portal, the only stack holding it.
  const auto removed = get_json("/api/compare?change=removed&kind=Texture&at=0x06010001");
  EXPECT_EQ(removed["total"], 3);
  EXPECT_EQ(removed["position"], 1);
  EXPECT_EQ(removed["entries"][0]["file"], file("b", "client_portal.dat"));

  // The entry list marks its rows.
  const auto textures = get_json("/api/entries?kind=Texture&limit=100");
  for (const auto& row : textures["entries"]) {
    const bool changed = std::ranges::any_of(expected["entries"], [&](const Json& e) {
      return e["change"] == "changed" && fmt::format("0x{:08X}", e["id"].get<std::uint32_t>()) == row["id"];
    });
    EXPECT_EQ(row.contains("change"), changed) << row.dump();
    if (changed) {
      EXPECT_EQ(row["change"], "changed");
    }
  }

  // One entry: its fields as qv diff gives them, a page at a time; a
  // texture's image change; an unchanged entry.
  for (const auto& want : expected["entries"]) {
    // Only changed entries have fields to compare; removed and added entries are skipped.
    if (want["change"] != "changed") continue;
    const auto id = fmt::format("0x{:08X}", want["id"].get<std::uint32_t>());
    // limit=1000 asks for the whole field list in one page.
    const auto entry = get_json(fmt::format("/api/compare/entry?id={}&ns={}&limit=1000", id, want["ns"].get<std::string>()));
    // The diff schema of qv diff --json: the same keys, the id an integer.
    EXPECT_EQ(entry["id"], want["id"]) << id;
    // Every key of qv diff's entry object must be present in the server's answer.
    for (const auto& [key, value] : want.items()) EXPECT_TRUE(entry.contains(key)) << id << " " << key;
    EXPECT_EQ(entry["field_count"], want["field_count"]) << id;
    EXPECT_EQ(entry["image"], want["image"]) << id;
    ASSERT_EQ(entry["fields"].size(), want["fields"].size()) << id;
    for (std::size_t f = 0; f < want["fields"].size(); ++f) {
      EXPECT_EQ(entry["fields"][f]["path"], want["fields"][f]["path"]) << id;
      for (const auto* side : {"old", "new"}) {
        // A side is compared only when the server did not cut it short: a <side>_cut key marks a
        // value trimmed for the answer.
        if (want["fields"][f].contains(side) && !entry["fields"][f].contains(std::string(side) + "_cut")) {
          EXPECT_EQ(entry["fields"][f][side], want["fields"][f][side]) << id << " " << want["fields"][f]["path"];
        }
      }
    }
    // With more than 2 fields, the page at offset 2 of size 1 must be the third field, so field
    // paging keeps qv diff's order.
    if (want["fields"].size() > 2) {
      const auto page = get_json(fmt::format("/api/compare/entry?id={}&offset=2&limit=1", id));
      ASSERT_EQ(page["fields"].size(), 1u);
      EXPECT_EQ(page["fields"][0]["path"], want["fields"][2]["path"]);
    }
  }
  const auto texture = get_json("/api/compare/entry?id=0x06000008");
  EXPECT_EQ(texture["change"], "changed");
  // For a texture, picture true marks a change the image view can show.
  EXPECT_EQ(texture["picture"], true);
  EXPECT_EQ(get_json("/api/compare/entry?id=0x06000001")["change"], "unchanged");
  // A removed entry still answers for its id in the portal namespace, from the compared stack.
  EXPECT_EQ(get_json("/api/compare/entry?id=0x06010001&ns=eor/portal")["change"], "removed");

  // The other stack's picture is the one qv export makes from it.
  const auto out = scratch / "other.png";
  // The expected picture is exported from b alone, since the entry exists only there.
  qv_output(fmt::format("export {} 0x06010001 -o {}", quote(file("b", "client_portal.dat")), quote(out.string())), scratch);
  auto png = client.Get("/api/compare/png?id=0x06010001&ns=eor/portal");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  EXPECT_TRUE(png->body == read_text(out));

  struct Case {
    std::string path;
    int status;
    std::string parameter;
  };
  // Compare endpoints refuse bad parameters the way the main endpoints do; at and id together are
  // refused, naming id.
  const Case cases[] = {
      {"/api/compare?change=moved", 400, "change"},
      {"/api/compare?limit=0", 400, "limit"},
      {"/api/compare?kind=Nonsense", 400, "kind"},
      {"/api/compare?at=0x06000001&id=0x06000001", 400, "id"},
      {"/api/compare/entry", 400, "id"},
      {"/api/compare/entry?id=0x06000001&ns=eor/nowhere", 400, "ns"},
      {"/api/compare/entry?id=0x06000001&limit=1001", 400, "limit"},
      {"/api/compare/png", 400, "id"},
      {"/api/compare/png?id=0x06000001&path=/etc/passwd", 400, "path"},
      {"/api/compare/png?id=0x06000001&file=b.dat", 400, "file"},
      {"/api/compare/png?id=0x06000001&mip=1", 400, "mip"},
      {"/api/compare/png?id=0x06000001&ns=../../etc", 400, "ns"},
      {"/api/compare/entry?id=0x06FFFFFF", 404, ""},
      {"/api/compare/png?id=0x06FFFFFF", 404, ""},
      {"/api/compare/png?id=0x01000001", 404, ""},
  };
  for (const auto& c : cases) {
    auto result = client.Get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path << ": " << result->body;
    const auto body = Json::parse(result->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.path;
    EXPECT_FALSE(body["error"].get<std::string>().empty()) << c.path;
    if (c.status == 400) {
      EXPECT_EQ(body["parameter"], c.parameter) << c.path;
    }
  }
  fs::remove_all(scratch);
}

// --compare needs its file to open, and --compare-source needs --compare.
TEST(QvServeCompare, ACompareFileThatCannotBeOpenedStopsTheServerBeforeItListens) {
  const auto scratch = fs::temp_directory_path() / fmt::format("qv_serve_compare_cli_{}", ::getpid());
  fs::create_directories(scratch);
  qv_output("sample " + quote((scratch / "a").string()), scratch);
  const auto portal = quote((scratch / "a" / "client_portal.dat").string());
  const auto missing = (scratch / "missing.dat").string();
  // A missing compare file is status 1, an open failure; --compare-source without --compare is
  // status 2, a usage failure.
  const std::pair<std::string, int> cases[] = {
      {"serve " + portal + " --port 0 --compare " + quote(missing), 1},
      {"serve " + portal + " --port 0 --compare-source " + portal, 2},
  };
  for (const auto& [args, status] : cases) {
    const auto err = scratch / "err";
    // The err file is overwritten by each case, so after the loop it holds the last case's
    // message.
    const int code = std::system((quote(QV) + " " + args + " </dev/null >/dev/null 2>" + quote(err.string())).c_str());
    ASSERT_TRUE(WIFEXITED(code)) << args;
    EXPECT_EQ(WEXITSTATUS(code), status) << args << ": " << read_text(err);
  }
  // The usage message for --compare-source without --compare must name --compare.
  EXPECT_THAT(read_text(scratch / "err"), HasSubstr("--compare"));
  fs::remove_all(scratch);
}

/// Undoes the percent-encoding of a header value.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % needs two characters after it; with fewer it is copied literally. std::stoi throws if
    // the two characters are not hex, which fails the test.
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
  // The archive alone is served, with no --source, so no surfaces can be found anywhere.
  Server server({archive.string()});
  auto client = server.client();
  struct Case {
    std::string path;
    // The test expects each of these surfaces to be named in at least one warning.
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
    // X-Export-Warnings holds the count of warnings; std::stoul throws if the header is missing or
    // empty.
    const auto count = std::stoul(result->get_header_value("X-Export-Warnings"));
    // X-Export-Warning-Text holds a percent-encoded JSON array of warning strings, one per
    // warning.
    const auto texts = Json::parse(percent_decoded(result->get_header_value("X-Export-Warning-Text")));
    ASSERT_TRUE(texts.is_array()) << c.path;
    EXPECT_EQ(texts.size(), count) << c.path;
    // At least one warning per missing surface; there may be more.
    EXPECT_GE(count, c.surfaces.size()) << c.path;
    std::string all;
    for (const auto& text : texts) all += text.get<std::string>() + "\n";
    for (const auto& surface : c.surfaces) EXPECT_THAT(all, HasSubstr("surface " + surface)) << c.path;
    // The warnings must say the model was made untextured.
    EXPECT_THAT(all, HasSubstr("untextured")) << c.path;
  }
  // A HEAD gives the same headers without the body.
  auto head = client.Head("/api/glb?id=0x01000001");
  ASSERT_TRUE(head);
  // The HEAD for the first case gives the same count, 2, matching its two missing surfaces, while
  // sending no body.
  EXPECT_EQ(head->get_header_value("X-Export-Warnings"), "2");
  fs::remove_all(scratch);
}

}  // namespace
