// qv: the command-line face of the library. Each command lives in its own
// file and registers itself here; every failure ends as one line on stderr.

#include <cstdio>
#include <exception>
#include <malloc.h>
#include <new>

#include <unistd.h>

#include "qv.hpp"

namespace qv {

std::uint32_t parse_id(std::string_view text) {
  std::string digits(text);
  int base = 16;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.erase(0, 2);
  } else if (digits.starts_with("#")) {
    digits.erase(0, 1);
    base = 10;
  }
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(digits, &used, base);
  } catch (const std::exception&) {
    used = 0;
  }
  if (digits.empty() || used != digits.size() || value > 0xFFFFFFFFull) {
    fail(fmt::format("invalid file id '{}' (expected hex such as 0x0E00000E)", text));
  }
  return static_cast<std::uint32_t>(value);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

/// Prints an error as one line: a multi-line library text (a read error
/// with its field contexts) has its lines joined with "; ".
void print_error(std::string_view message) {
  std::string line;
  bool line_start = false;
  for (char c : message) {
    if (c == '\n') {
      line_start = true;
      continue;
    }
    if (line_start) {
      if (c == ' ' || c == '\t') continue;
      line += "; ";
      line_start = false;
    }
    line += c;
  }
  std::fprintf(stderr, "qv: %s\n", line.c_str());
}

}  // namespace

}  // namespace qv

int main(int argc, char** argv) {
  // qv moves resources of up to several MiB through short-lived buffers, on
  // several threads when stripping. Keeping freed memory for reuse, rather
  // than mapping and unmapping it for each large resource, saves a page
  // fault for every page of every such buffer.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // One heap for every thread: a buffer filled on a strip worker is freed on
  // the writer's thread, and with an arena per thread each worker's heap
  // grew pages of its own (twice the page faults and peak memory of one
  // thread, and more system time) while the freed ones sat in another.
  mallopt(M_ARENA_MAX, 1);
  CLI::App app{"qv: read, decode, strip and check retail DAT databases and .qva archives"};
  app.require_subcommand(1);
  qv::register_info_commands(app);
  qv::register_dump_commands(app);
  qv::register_strip_command(app);
  qv::register_verify_command(app);
  qv::register_sample_command(app);
  qv::register_export_command(app);
  try {
    app.parse(argc, argv);
    return 0;
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const qv::ToolError& e) {
    qv::print_error(e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qv: out of memory\n");
  } catch (const std::exception& e) {
    qv::print_error(e.what());
  } catch (...) {
    std::fprintf(stderr, "qv: unexpected failure\n");
  }
  return 1;
}
