// The library's atomic output: a replaced file keeps its permissions, a link
// stays a link, an abandoned output leaves what was there, devices are
// written in place, and outputs that would destroy an input are refused.
// (qv_output_test drives the same module through qv, with full devices and
// file-size limits.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "file_helpers.hpp"
#include "quorvane/dat/output_file.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::OutputFile;
using quorvane::test_support::read_text;
using ::testing::HasSubstr;

// Views the characters of text as bytes without copying. The span is valid only while the viewed
// characters live, so each call below passes a string literal.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each test gets a fresh directory, and TearDown removes it. That lets names() assert the exact
// listing, so any working file left behind by an output shows up as an extra name.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = quorvane::test_support::fresh_test_dir("output_file_test");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorts the names so that comparisons with a literal vector do not depend on the order the
  // directory iterator returns them in.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::ranges::sort(out);
    return out;
  }

  fs::path dir_;
};

TEST_F(OutputFileTest, ReplacementKeepsPermissionsAndLinksAndAbandonedOutputsLeaveNothing) {
  const auto target = dir_ / "target.bin";
  const auto link = dir_ / "link.bin";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link target is relative, so it resolves inside dir_ and the link names the file beside it.
  fs::create_symlink("target.bin", link);

  {
    // Opened through the link, the output works in a separate file, not in the link itself.
    // Leaving the block destroys it without commit.
    auto out = OutputFile::open(link);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_NE(out->working_path(), link);
    ASSERT_TRUE(out->write(bytes_of("abandoned")));
  }  // never committed
  // The uncommitted output must leave the old bytes in the target and take its working file away,
  // so only the two original names remain.
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"link.bin", "target.bin"}));

  // Writing through the link replaces the file it points to. The link stays a link and the target
  // keeps its owner read, owner write and group read bits, which is 0640.
  ASSERT_TRUE(quorvane::write_file_atomically(link, bytes_of("new")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(), (std::vector<std::string>{"link.bin", "target.bin"}));

  // A new file gets what the umask allows.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of
  // 022 the expected mode is 0666 & ~022 = 0644.
  ASSERT_TRUE(quorvane::write_file_atomically(dir_ / "fresh.bin", bytes_of("x")));
  struct stat fresh;
  ASSERT_EQ(::stat((dir_ / "fresh.bin").c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_mode & 0777, 0666 & ~mask);
}

TEST_F(OutputFileTest, OutputsThatWouldDestroyAnInputOrCannotBeReplacedAreRefused) {
  const auto input = dir_ / "input.dat";
  std::ofstream(input) << "input";
  const std::vector<fs::path> inputs{input};
  struct Case {
    fs::path path;
    OutputFile::Access access;
    std::string reason;
  };
  // Every case is opened against the same input list: the input reached through ".", a directory,
  // a device asked for Seekable access, and a file in a directory that does not exist.
  const std::vector<Case> cases = {
      {dir_ / "." / "input.dat", OutputFile::Access::Sequential, "the same file as the input"},
      {dir_, OutputFile::Access::Sequential, "Is a directory"},
      {"/dev/null", OutputFile::Access::Seekable, "not a regular file"},
      {dir_ / "missing" / "out.bin", OutputFile::Access::Sequential, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto out = OutputFile::open(c.path, inputs, c.access);
    ASSERT_FALSE(out) << c.path;
    EXPECT_EQ(out.error().kind(), quorvane::DatError::Kind::Other);
    EXPECT_THAT(out.error().text(), HasSubstr(c.reason)) << c.path;
    // Besides the reason, every refusal must quote the path exactly as it was given, including the
    // "." form.
    EXPECT_THAT(out.error().text(), HasSubstr(c.path.string())) << c.path;
  }
  // None of the refused opens may have touched the input's contents.
  EXPECT_EQ(read_text(input), "input");

  // A device is written in place and stays what it was.
  auto device = OutputFile::open("/dev/null", inputs);
  ASSERT_TRUE(device) << device.error().to_string();
  EXPECT_EQ(device->working_path(), fs::path("/dev/null"));
  ASSERT_TRUE(device->write(bytes_of("gone")));
  ASSERT_TRUE(device->commit());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(names(), (std::vector<std::string>{"input.dat"}));
}

}  // namespace
