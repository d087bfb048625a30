// How qv writes its outputs, run as a separate process: an output that is
// one of the inputs is refused; devices are written in place and never
// removed; a full device or a file-size limit is a failure that names the
// file and the reason and leaves no partial file; a replaced file keeps its
// permissions and a symbolic link stays a link. Devices are private nodes
// made in the test's own directory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/testing/sample_world.hpp"

#include "file_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::testing::sample_ids;
using quorvane::test_support::read_bytes;
using quorvane::test_support::read_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Outcome of one qv run: status is the exit code, or -1 when the child did not exit normally or no
// pipe could be made. out is filled only when stdout went to the shared run.out file; err always
// holds everything written to stderr.
struct QvRun {
  int status = -1;
  std::string out, err;
};

// With both fields empty, stdout goes to root_/run.out and the child keeps the file-size limit it
// inherits.
struct RunOptions {
  std::optional<fs::path> stdout_to;       ///< default: a file of the test
  std::optional<rlim_t> file_size_limit;   ///< RLIMIT_FSIZE of the child
};

// Formats an id the way the command line takes it, with eight upper-case hex digits: 0x1A gives
// "0x0000001A".
std::string hex(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

class QvOutputTest : public ::testing::Test {
 protected:
  // Builds one sample world per run, in a directory named after this process id, so two runs at
  // once share no files. Each test copies its inputs out of it, so no test can damage another's
  // inputs.
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / fmt::format("qv_output_test_{}", ::getpid());
    // Clears whatever an earlier run with the same pid left behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
    auto run = qv({"sample", (root_ / "world").string()});
    // An ASSERT here stops the suite's setup, so every test then fails rather than running without
    // a world.
    ASSERT_EQ(run.status, 0) << run.err;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  void SetUp() override {
    // Each test works in a directory named after itself, which is what lets leftovers() pin
    // temporary files on that one test.
    dir_ = root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    portal_ = dir_ / "client_portal.dat";
    cell_ = dir_ / "client_cell_1.dat";
    // Fresh copies for every test: the refusal cases compare these bytes before and after each
    // run.
    fs::copy_file(root_ / "world" / "client_portal.dat", portal_);
    fs::copy_file(root_ / "world" / "client_cell_1.dat", cell_);
  }

  /// Runs qv in a child process with stdout and stderr captured (stdout
  /// optionally sent elsewhere) and, when asked, a file-size limit.
  static QvRun qv(const std::vector<std::string>& args, const RunOptions& options = {}) {
    const auto out = root_ / "run.out";
    // run.out is shared by every run and truncated by each one, so out must be read before the
    // next qv call.
    const auto stdout_path = options.stdout_to.value_or(out);
    // stderr comes back through a pipe: a file-size limit must not cut it short.
    int err_pipe[2];
    // If no pipe can be made, no child is started and a default QvRun with status -1 comes back.
    if (::pipe(err_pipe) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Runs in the child only. stdout is opened before exec so qv inherits it, and exit code 126
      // marks a target that could not be opened, apart from 127 for a failed exec.
      const int out_fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out_fd < 0) ::_exit(126);
      ::dup2(out_fd, STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
      ::close(err_pipe[0]);
      if (options.file_size_limit) {
        // The soft and the hard limit are both set, so qv cannot raise the limit back. This runs
        // after fork, so the test process keeps its own limits.
        const rlimit limit{*options.file_size_limit, *options.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      // argv[0] is the executable path. The const_casts are needed because execv takes char*
      // const[], and the strings outlive the call.
      std::vector<char*> argv{const_cast<char*>(QV_EXE)};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(QV_EXE, argv.data());
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    // Only the parent reaches here. It has already closed its copy of the write end, without which
    // the read loop would never see end of file.
    QvRun run;
    char buffer[4096];
    // stderr is drained before waitpid; otherwise a child that filled the pipe buffer would block
    // while the parent waited for it to exit.
    for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) != 0;) {
      // A read cut short by a signal is retried. Any other error ends the capture, keeping what
      // was read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      run.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(err_pipe[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // A child killed by a signal gives -1, which every status expectation here rejects. An
    // unhandled SIGXFSZ on passing the file-size limit is one such signal.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // When stdout was sent elsewhere there is nothing to read back, and the target may be a
    // device.
    if (!options.stdout_to) run.out = read_text(out);
    return run;
  }

  /// A private character device node; false (and the reason in `why`) when
  /// this machine does not let the test make or open one.
  static bool make_device(const fs::path& path, unsigned major, unsigned minor, std::string& why) {
    // On Linux, making a character device usually needs privilege, so a failure here makes the
    // caller skip the test rather than fail it.
    if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(major, minor)) != 0) {
      why = fmt::format("mknod {}: {}", path.string(), std::strerror(errno));
      return false;
    }
    // A filesystem mounted nodev can accept the mknod and still refuse the open, so opening the
    // node for writing is the real check.
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) {
      why = fmt::format("open {}: {}", path.string(), std::strerror(errno));
      return false;
    }
    ::close(fd);
    return true;
  }

  /// qv's temporary files left in the test's directory.
  std::vector<std::string> leftovers() const {
    // Collects entries of this test's directory whose names contain ".qv-", taken to be qv's
    // temporary files. An empty list after a failed write means no partial file was left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const auto name = entry.path().filename().string();
      if (name.find(".qv-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // Checks that stderr is exactly one line that starts with "qv: " and contains every text in
  // mentions; where labels each failure with its case.
  static void expect_one_line(const QvRun& run, const std::vector<std::string>& mentions, const std::string& where) {
    std::vector<std::string> lines;
    std::istringstream in(run.err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // An ASSERT inside this helper returns only from the helper: the prefix and substring checks
    // are skipped, but the caller's loop goes on to the next case.
    ASSERT_EQ(lines.size(), 1u) << where << "\n" << run.err;
    EXPECT_THAT(lines[0], StartsWith("qv: ")) << where;
    for (const auto& text : mentions) EXPECT_THAT(lines[0], HasSubstr(text)) << where;
  }

  // Shared by every test and by the static qv(), hence static inline.
  static inline fs::path root_;
  fs::path dir_, portal_, cell_;
};

TEST_F(QvOutputTest, AnOutputThatIsAnInputIsRefusedAndTheInputSurvives) {
  // Snapshots of both inputs, compared after every case.
  const auto portal_bytes = read_bytes(portal_), cell_bytes = read_bytes(cell_);
  const auto linked = dir_ / "hard_link.dat";
  // A hard link names the same inode under another path, so the refusal has to compare files, not
  // path strings.
  fs::create_hard_link(cell_, linked);
  // Spells the portal path through "." and "..": dir_/./../<dir name>/client_portal.dat resolves
  // back to portal_.
  const auto respelled = (dir_ / "." / ".." / dir_.filename() / "client_portal.dat").string();
  const std::vector<std::vector<std::string>> cases = {
      {"strip", "--portal", portal_.string(), "--manifest", "logic", "-o", portal_.string()},
      {"strip", "--portal", portal_.string(), "--cell", cell_.string(), "--manifest", "logic", "-o", respelled},
      {"strip", "--portal", portal_.string(), "--cell", cell_.string(), "--manifest", "logic", "-o", linked.string()},
      {"cat", portal_.string(), hex(REGION), "-o", portal_.string()},
      {"cat", cell_.string(), "0xA9B4FFFF", "--source", portal_.string(), "-o", respelled},
      {"export", portal_.string(), hex(FIRST_WAVE), "-o", portal_.string()},
  };
  // Every case must fail with status 1, print one line that mentions "input", and leave both
  // inputs unchanged byte for byte.
  for (const auto& args : cases) {
    const auto where = ::testing::PrintToString(args);
    auto run = qv(args);
    EXPECT_EQ(run.status, 1) << where;
    expect_one_line(run, {"input"}, where);
    EXPECT_EQ(read_bytes(portal_), portal_bytes) << where;
    EXPECT_EQ(read_bytes(cell_), cell_bytes) << where;
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(QvOutputTest, DevicesAreWrittenInPlaceAndNeverRemoved) {
  // On Linux, character device 1:7 is the full device, on which every write fails with ENOSPC, and
  // 1:3 is the null device, which discards writes.
  const auto full = dir_ / "full", null = dir_ / "null";
  std::string why;
  // Both nodes must be usable; why holds the reason for the first one that is not.
  if (!make_device(full, 1, 7, why) || !make_device(null, 1, 3, why)) GTEST_SKIP() << why;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> mentions;
  };
  // Writes to full fail and name the device, strip refuses either device outright, and writes to
  // null succeed with status 0.
  const std::vector<Case> cases = {
      {{"cat", portal_.string(), hex(REGION), "-o", full.string()}, 1, {full.string(), "No space left on device"}},
      {{"export", portal_.string(), hex(FIRST_TEXTURE), "-o", full.string()}, 1, {full.string(), "No space left"}},
      {{"export", portal_.string(), hex(FIRST_WAVE), "-o", full.string()}, 1, {full.string(), "No space left"}},
      {{"export", portal_.string(), hex(FIRST_MESH), "-o", full.string()}, 1, {full.string(), "No space left"}},
      // strip reads its index back while writing: a device cannot hold the archive.
      {{"strip", "--portal", portal_.string(), "--manifest", "logic", "-o", null.string()}, 1,
       {null.string(), "not a regular file"}},
      {{"strip", "--portal", portal_.string(), "--manifest", "logic", "-o", full.string()}, 1,
       {full.string(), "not a regular file"}},
      {{"cat", portal_.string(), hex(REGION), "-o", null.string()}, 0, {}},
      {{"export", portal_.string(), hex(FIRST_MESH), "-o", null.string()}, 0, {}},
  };
  for (const auto& c : cases) {
    const auto where = ::testing::PrintToString(c.args);
    auto run = qv(c.args);
    EXPECT_EQ(run.status, c.status) << where << "\n" << run.err;
    if (c.status != 0) expect_one_line(run, c.mentions, where);
    // After every case, failed or not, both nodes must still be character devices: neither removed
    // nor replaced by a regular file.
    EXPECT_TRUE(fs::is_character_file(full) && fs::is_character_file(null)) << where;
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(QvOutputTest, StandardOutputOnAFullDeviceFails) {
  const auto full = dir_ / "full";
  std::string why;
  if (!make_device(full, 1, 7, why)) GTEST_SKIP() << why;
  // The spell table is extracted first so that decode has a plain file to read.
  const auto loose = dir_ / "spell_table.bin";
  ASSERT_EQ(qv({"cat", portal_.string(), hex(quorvane::SPELL_TABLE_FILE_ID), "-o", loose.string()}).status, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"cat", portal_.string(), hex(REGION)},
      {"cat", portal_.string(), hex(REGION), "-o", "-"},
      {"dump", portal_.string(), hex(REGION)},
      {"ls", portal_.string()},
      {"info", portal_.string()},
      {"decode", "spell_table", loose.string()},
      {"verify", portal_.string()},
  };
  for (const auto& args : cases) {
    const auto where = ::testing::PrintToString(args);
    // Each command's stdout goes to the full device, so any output at all must fail, and the
    // one-line message must name stdout.
    auto run = qv(args, {.stdout_to = full, .file_size_limit = {}});
    EXPECT_EQ(run.status, 1) << where;
    expect_one_line(run, {"stdout", "No space left on device"}, where);
  }
}

TEST_F(QvOutputTest, AFileSizeLimitLeavesNoPartialFileAndKeepsTheOldOne) {
  // kept holds the 4 bytes "keep" before the last case tries to overwrite it.
  const auto kept = dir_ / "kept.wav";
  std::ofstream(kept) << "keep";
  struct Case {
    std::vector<std::string> args;
    fs::path out;
  };
  // Maps a file name to its path in this test's directory.
  const auto out = [&](const char* name) { return dir_ / name; };
  const std::vector<Case> cases = {
      {{"cat", portal_.string(), hex(REGION), "-o", out("region.bin").string()}, out("region.bin")},
      {{"export", portal_.string(), hex(FIRST_WAVE), "-o", out("wave.wav").string()}, out("wave.wav")},
      {{"export", portal_.string(), hex(FIRST_MESH), "-o", out("mesh.glb").string()}, out("mesh.glb")},
      {{"export", portal_.string(), hex(FIRST_MESH), "-o", out("mesh.gltf").string()}, out("mesh.gltf")},
      {{"export", portal_.string(), hex(FIRST_TEXTURE), "-o", out("texture.png").string()}, out("texture.png")},
      {{"export", cell_.string(), "0xA9B4FFFF", "-o", out("terrain.glb").string()}, out("terrain.glb")},
      {{"strip", "--portal", portal_.string(), "--manifest", "logic", "-o", out("logic.qva").string()},
       out("logic.qva")},
      {{"sample", out("world").string()}, out("world") / "client_portal.dat"},
      {{"export", portal_.string(), hex(FIRST_WAVE), "-o", kept.string()}, {}},
  };
  for (const auto& c : cases) {
    const auto where = ::testing::PrintToString(c.args);
    // The limit is 48 bytes. Every case expects to pass it and fail with "File too large", with no
    // output file left behind.
    auto run = qv(c.args, {.stdout_to = {}, .file_size_limit = 48});
    EXPECT_EQ(run.status, 1) << where;
    expect_one_line(run, {"File too large"}, where);
    // The case aimed at kept has an empty out: that file must survive, which is checked after the
    // loop, so it is not tested for absence here.
    if (!c.out.empty()) {
      EXPECT_FALSE(fs::exists(c.out)) << where;
    }
  }
  EXPECT_EQ(read_text(kept), "keep");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(QvOutputTest, AReplacedFileKeepsItsPermissionsAndLinks) {
  const auto real = dir_ / "real.bin", link = dir_ / "link.bin";
  std::ofstream(real) << "old";
  // Mode 0640: read and write for the owner, read for the group, nothing for others.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link is relative: its target "real.bin" is resolved against the link's own directory.
  fs::create_symlink(real.filename(), link);
  auto run = qv({"cat", portal_.string(), hex(REGION), "-o", link.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(link));
  // The same cat to stdout gives the bytes the linked file must now hold.
  auto to_stdout = qv({"cat", portal_.string(), hex(REGION)});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(read_text(real), to_stdout.out);
  // Writing through the link must keep real's mode, not the mode qv would give a new file.
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

}  // namespace
