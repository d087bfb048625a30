#pragma once
// Small helpers shared by the tests that work with files: whole-file reads,
// shell quoting, and a fresh directory per test.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace quorvane::test_support
