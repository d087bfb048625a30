#pragma once
// Small helpers shared by the tests that work with files: whole-file reads,
// shell quoting, a fresh directory per test, and running a command.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorvane::test_support {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  auto text = read_text(path);
  return {text.begin(), text.end()};
}

/// Single-quotes an argument for /bin/sh.
inline std::string quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// An empty directory of the running test's own, "<suite>_<pid>_<test>"
/// under the system's temporary directory; the caller removes it.
inline std::filesystem::path fresh_test_dir(std::string_view suite) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::temp_directory_path() /
             (std::string(suite) + "_" + std::to_string(::getpid()) + "_" + test->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

/// What a command run by run_command left: its exit status (-1 when it did
/// not exit) and what it wrote to stdout and stderr.
struct QvRun {
  int status = -1;
  std::string out, err;
};

/// Runs `program` with `args` through /bin/sh, its output caught in files
/// "stdout" and "stderr" of `dir`.
inline QvRun run_command(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& dir) {
  std::string command = quote(program);
  for (const auto& arg : args) command += " " + quote(arg);
  const auto out = dir / "stdout", err = dir / "stderr";
  command += " > " + quote(out.string()) + " 2> " + quote(err.string());
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out), read_text(err)};
}

}  // namespace quorvane::test_support
