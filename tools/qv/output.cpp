/*
 * Wraps the library's output file so that "-" means standard output and every failure becomes a
 * ToolError through fail(). OutputFile::open keeps the given path and opens a library file only
 * for a real path. With no library file, write() goes to write_stdout, finish() flushes stdout and
 * publish() does nothing. commit_all finishes every file before publishing any.
 */
#include "output.hpp"

#include <cerrno>
#include <cstdio>

#include "qv.hpp"

namespace qv {

namespace {

/// The library's output failures carry their whole line as text.
void check(quorvane::Result<void>&& result) {
  if (!result) fail(result.error().text());
}

}  // namespace

std::string system_error_text(std::string_view path, int error_number) {
  return quorvane::output_error(path, error_number).text();
}

OutputFile OutputFile::open(const std::string& path, const std::vector<std::string>& inputs, Access access) {
  OutputFile out;
  out.path_ = path;
  if (path == "-") {
    // A Seekable output is read back while it is written, which standard output cannot do, so "-"
    // is refused for it.
    if (access == Access::Seekable) fail("cannot write this output to stdout: it is read back while written");
    return out;
  }
  // The library takes filesystem paths, so each input name is converted before the open.
  const std::vector<std::filesystem::path> input_paths(inputs.begin(), inputs.end());
  auto file = quorvane::OutputFile::open(path, input_paths, access);
  if (!file) fail(file.error().text());
  out.file_.emplace(std::move(*file));
  return out;
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  // No library file means this output is standard output.
  if (!file_) return write_stdout(bytes);
  check(file_->write(bytes));
}

void OutputFile::write(std::string_view text) {
  write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void OutputFile::finish(Durability durability) {
  if (!file_) return flush_stdout();
  check(file_->finish(durability));
}

void OutputFile::publish(Durability durability) {
  // Standard output has no temporary name to rename, so it is skipped.
  if (file_) check(file_->publish(durability));
}

void OutputFile::commit() {
  finish();
  publish();
}

void commit_all(std::span<OutputFile> files, OutputFile::Durability durability) {
  // Two passes: a failing finish() throws before the second loop starts, so no file has been
  // renamed.
  for (auto& file : files) file.finish(durability);
  for (auto& file : files) file.publish(durability);
}

void write_stdout(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // A short count means the write failed, and errno holds the system's reason.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) fail(system_error_text("stdout", errno));
}

void write_stdout(std::string_view text) {
  write_stdout({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void flush_stdout() {
  if (std::fflush(stdout) != 0) fail(system_error_text("stdout", errno));
}

}  // namespace qv
