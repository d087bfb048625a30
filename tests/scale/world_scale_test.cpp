// The retail-scale world end to end, each step a qv child process under an
// address-space limit, its peak resident memory checked against a bound:
// writing the world, listing the cell database, stripping everything with
// pruning on two threads, verifying the archive.
//
// The bounds come from measuring each step on the full world (255 x 255
// landblocks, 300,000 interior cells, 60,000 portal resources: 430,050 cell
// entries, 60,006 portal entries) with a margin of about half again:
//   sample   33 MB   the directory entries of one database (24 B each)
//   ls       45 MB   the directory and a sorted copy of its entries (24 B
//                    each); lines go out as they are made
//   strip    78 MB   both directories, a 32-byte record per archive entry
//                    and the window of prepared entries (64 MiB at most,
//                    counted in full in the bound: how full it gets
//                    depends on the machine's load)
//   verify   10 MB   one entry and one piece of the index at a time
// The address-space limit of 2 GiB leaves room for the libraries, thread
// stacks and allocator arenas while failing any step whose memory grew
// with the world's bytes (1 GB) rather than with its entries.
//
// Not part of the default run: built with -DQUORVANE_SCALE_TEST=ON and run
// with scripts/scale_test.sh.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr rlim_t ADDRESS_SPACE_LIMIT = rlim_t{2} << 30;

struct StepResult {
  int exit_code = -1;
  long peak_kib = 0;  ///< maximum resident set size
};

/// Runs qv with `args` in a child limited to ADDRESS_SPACE_LIMIT, its
/// standard output sent to /dev/null.
StepResult run_qv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string exe = QV_EXE;
  argv.push_back(exe.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT};
    const int null = ::open("/dev/null", O_WRONLY);
    if (::setrlimit(RLIMIT_AS, &limit) != 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  StepResult result;
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peak_kib = usage.ru_maxrss;
  }
  return result;
}

/// A scratch directory for the world, in memory when /dev/shm exists.
struct WorldDir {
  std::filesystem::path path;
  WorldDir() {
    const char* base = std::getenv("QUORVANE_SCALE_DIR");
    std::filesystem::path root = base ? base : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    path = root / ("quorvane-scale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~WorldDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

TEST(WorldScale, EveryStepStaysWithinItsMemoryBound) {
  const WorldDir dir;
  const auto portal = (dir.path / "client_portal.dat").string();
  const auto cell = (dir.path / "client_cell_1.dat").string();
  const auto archive = (dir.path / "world.qva").string();
  const struct {
    const char* step;
    std::vector<std::string> args;
    long bound_mib;
  } steps[] = {
      {"sample", {"sample", "--scale", "retail", dir.path.string()}, 48},
      {"ls", {"ls", cell}, 70},
      {"strip", {"strip", "--portal", portal, "--cell", cell, "--manifest", "logic", "--prune", "--threads", "2",
                 "-o", archive}, 160},
      {"verify", {"verify", archive}, 16},
  };
  for (const auto& s : steps) {
    const auto result = run_qv(s.args);
    ASSERT_EQ(result.exit_code, 0) << s.step;
    const long peak_mib = result.peak_kib / 1024;
    std::printf("%-7s peak %ld MiB (bound %ld MiB)\n", s.step, peak_mib, s.bound_mib);
    EXPECT_LE(peak_mib, s.bound_mib) << s.step;
  }
  EXPECT_GT(std::filesystem::file_size(portal), 500u << 20);
  EXPECT_GT(std::filesystem::file_size(cell), 100u << 20);
}

}  // namespace
