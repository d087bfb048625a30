// qv refs, find, diff and sql, run as the qv binary on the sample world:
// their JSON read back, diff's exit statuses, and the SQLite file queried
// with SQLite itself, including the README's example queries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "quorvane/testing/sample_world.hpp"

#include "file_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::testing::sample_ids;
using nlohmann::json;
using quorvane::test_support::QvRun;
using quorvane::test_support::quote;
using quorvane::test_support::run_command;
using quorvane::test_support::read_text;

// Suite-wide fixture: one sample world is written under a per-process temporary directory before
// any test runs, and every test reads the same portal and cell files.
class QvStackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps two concurrent runs of this suite from sharing or deleting
    // each other's directory.
    dir_ = fs::temp_directory_path() / fmt::format("qv_stack_test_{}", ::getpid());
    // Clears whatever an earlier run with the same process id left behind, so the sample command
    // starts from an empty directory.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The sample command writes both databases; every later test depends on it, so a failure here
    // stops the suite.
    ASSERT_EQ(qv({"sample", (dir_ / "world").string()}).status, 0);
    portal_ = (dir_ / "world" / "client_portal.dat").string();
    cell_ = (dir_ / "world" / "client_cell_1.dat").string();
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // All runs go through the shared helper with this suite's directory as its third argument; the
  // result carries the exit status and both output streams.
  static QvRun qv(const std::vector<std::string>& args) { return run_command(QV_EXE, args, dir_); }

  // Set once in SetUpTestSuite and only read afterwards; inline statics need no out-of-class
  // definition.
  static inline fs::path dir_;
  static inline std::string portal_, cell_;
};

// refs answers both directions: what an id references, and with --used-by what references it, and
// an id with no links at all is an error.
TEST_F(QvStackTest, RefsBothWays) {
  // Forward direction: the entries 0x05000100 points at, as JSON.
  auto run = qv({"refs", portal_, "0x05000100", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto references = json::parse(run.out);
  // The JSON echoes the queried id, so the argument 0x05000100 must be the sample's clip-map
  // surface texture.
  EXPECT_EQ(references["id"], CLIP_MAP_SURFACE_TEXTURE);
  EXPECT_THAT(references["references"], ::testing::Contains(json{{"ns", "eor/portal"},
                                                                 {"id", CLIP_MAP_TEXTURE},
                                                                 {"kind", "Texture"},
                                                                 {"how", "referenced"},
                                                                 {"present", true}}));

  // The second source stacks the cell file under the portal so cell entries can be found as users;
  // 0x0D000001 is in the range that env cells name as their environment.
  run = qv({"refs", portal_, "0x0D000001", "--source", cell_, "--used-by"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Plain-text form: how, namespace, eight-digit hex id and kind, separated by two spaces.
  EXPECT_THAT(run.out, ::testing::HasSubstr(fmt::format("referenced  eor/cell  0x{:08X}  EnvCell", FIRST_ENV_CELL)));

  // An id nothing holds or references is an error, not an empty answer.
  run = qv({"refs", portal_, "0x06FFFFFF", "--used-by"});
  // Status 1 marks a failed lookup, as against 2 for usage errors elsewhere in these tests.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, ::testing::HasSubstr("nothing references it"));
}

// Takes a real spell name from the dump rather than hard-coding one, so the test follows whatever
// names the sample generates.
TEST_F(QvStackTest, FindsASpellByPartOfItsName) {
  const auto table = json::parse(qv({"dump", portal_, "0x0E00000E"}).out);
  // Only the first spell is used; its key becomes part of the expected JSON path below.
  const auto& [spell_id, spell] = *table["spells"].items().begin();
  const std::string name = spell["name"];
  // Three characters starting at the second one: the search must match inside a name, not only at
  // its start.
  auto run = qv({"find", portal_, name.substr(1, 3), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each hit reports the entry and the path within its dump where the matching text sits.
  EXPECT_THAT(json::parse(run.out), ::testing::Contains(json{{"ns", "eor/portal"},
                                                             {"id", 0x0E00000E},
                                                             {"kind", "Table"},
                                                             {"path", "/spells/" + spell_id + "/name"},
                                                             {"text", name}}));
}

// diff's statuses: 0 for equal inputs, 1 for differences, 2 for a missing file, an unknown kind or
// a missing operand.
TEST_F(QvStackTest, DiffExitsAsDiffDoes) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Comparing the portal with itself is equal; stacking the cell file on the left side only gives
  // entries the right side lacks.
  const std::vector<Case> cases = {
      {{"diff", portal_, portal_}, 0},
      {{"diff", portal_, portal_, "--source", cell_}, 1},  // the cell entries are removed
      {{"diff", portal_, (dir_ / "missing.dat").string()}, 2},
      {{"diff", portal_, portal_, "--kind", "NoSuchKind"}, 2},
      {{"diff", portal_}, 2},
  };
  for (const auto& c : cases) {
    const auto run = qv(c.args);
    // On failure the message shows the whole command line and qv's stderr.
    EXPECT_EQ(run.status, c.status) << fmt::format("{}", fmt::join(c.args, " ")) << "\n" << run.err;
  }
  // The same unequal comparison again, this time as JSON, to check the report's shape as well as
  // its status.
  auto run = qv({"diff", portal_, portal_, "--source", cell_, "--json"});
  ASSERT_EQ(run.status, 1) << run.err;
  const auto diff = json::parse(run.out);
  EXPECT_EQ(diff["equal"], false);
  ASSERT_FALSE(diff["entries"].empty());
  // The first entry reports a removal from the cell namespace, the side that --source added.
  EXPECT_EQ(diff["entries"][0]["change"], "removed");
  EXPECT_EQ(diff["entries"][0]["ns"], "eor/cell");
}

/// Every row of `sql` as texts; fails the test on an SQLite error.
std::vector<std::vector<std::string>> query(sqlite3* db, const std::string& sql) {
  // Every column of every row is kept as text, whatever its SQLite type.
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* statement = nullptr;
  // A length of -1 makes SQLite read the SQL up to its terminating NUL; a failure is reported with
  // the message and the SQL text.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n"
                                                                                     << sql;
  int rc;
  // Each SQLITE_ROW is one result row; the loop ends on SQLITE_DONE or on any error code.
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    // The column count is read from the statement, so the same helper serves any query.
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const auto* text = sqlite3_column_text(statement, c);
      // A NULL column gives a null pointer and becomes an empty string, so NULL and '' read the
      // same here.
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  // Only SQLITE_DONE means every row was read; any other code left by the loop is a failure.
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
  // Finalising releases the statement before the caller closes the database.
  sqlite3_finalize(statement);
  return rows;
}

// The example queries of the qv guide run in the documentation test.
TEST_F(QvStackTest, SqliteHoldsQvDumpAndTheGameTables) {
  // The database file goes in the suite's directory and is removed with it.
  const auto out = (dir_ / "world.sqlite").string();
  // Both sources go into one SQLite file, so records from both namespaces share its tables.
  auto run = qv({"sql", portal_, "--source", cell_, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  sqlite3* db = nullptr;
  // Opened read-only, so the queries cannot alter what qv wrote.
  ASSERT_EQ(sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);

  // Every decodable entry's record is qv dump's JSON.
  const auto records = query(db, "SELECT ns, id, json FROM records WHERE error IS NULL ORDER BY ns, id");
  // A lower bound only, which guards against an export that is nearly empty but still decodes.
  EXPECT_GT(records.size(), 50u);
  for (const auto& row : records) {
    // Cell-namespace rows are dumped from the cell file and all others from the portal; the id
    // column's text follows "#".
    const auto dumped = qv({"dump", row[0] == "eor/cell" ? cell_ : portal_, "#" + row[1]});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // Compared as parsed JSON, so key order and spacing in either text do not matter.
    EXPECT_EQ(json::parse(row[2]), json::parse(dumped.out)) << row[0] << " " << row[1];
  }
  // No entry failed to decode, so the loop above covered every record.
  EXPECT_EQ(query(db, "SELECT count(*) FROM records WHERE error IS NOT NULL")[0][0], "0");
  // Every entry is listed, and the tables have their rows.
  EXPECT_EQ(query(db, "SELECT count(*) FROM entries WHERE source = '" + cell_ + "'")[0][0],
            query(db, "SELECT count(*) FROM entries WHERE ns = 'eor/cell'")[0][0]);
  // The game tables built from the portal's tables hold rows, not just their definitions.
  EXPECT_NE(query(db, "SELECT count(*) FROM skills")[0][0], "0");
  EXPECT_NE(query(db, "SELECT count(*) FROM experience_levels")[0][0], "0");
  // Closed before the refusal checks so no handle stays open on the output.
  sqlite3_close(db);

  // An output that is not a regular file is refused; the inputs are never overwritten.
  EXPECT_NE(qv({"sql", portal_, "-o", "/dev/null"}).status, 0);
  // Naming an input as the output must be refused before anything is written.
  EXPECT_NE(qv({"sql", portal_, "-o", portal_}).status, 0);
  // The portal still opens after that refusal, so it was not overwritten.
  EXPECT_EQ(qv({"info", portal_}).status, 0);
}

}  // namespace
