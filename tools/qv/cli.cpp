// qv's command line: each command lives in its own file and registers
// itself here; every failure ends as one line on stderr.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include <unistd.h>

#include "output.hpp"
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

std::string one_line(std::string_view message) {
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
  return line;
}

namespace {

/// Prints an error as one "qv:" line.
void print_error(std::string_view message) { std::fprintf(stderr, "qv: %s\n", one_line(message).c_str()); }

/// Every subcommand's name, for the line about an unknown one.
std::string command_names(const CLI::App& app) {
  std::string names;
  for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!names.empty()) names += ", ";
    names += sub->get_name();
  }
  return names;
}

/// The one line for a usage error. Without a recognised command the first
/// word that is not an option is the command the user meant.
std::string usage_error(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  if (app.get_subcommands().empty()) {
    for (int i = 1; i < argc; ++i) {
      std::string_view word = argv[i];
      if (word.starts_with("-")) continue;
      return fmt::format("unknown command '{}' (commands: {})", word, command_names(app));
    }
    return fmt::format("a command is required (commands: {})", command_names(app));
  }
  return error.what();
}

/// Each `--source` takes exactly one path, however many are stacked: a
/// greedy option would take the words after it (the id, the file) as more
/// paths whenever another option follows them.
void one_path_per_source(CLI::App& app) {
  for (auto* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (auto* source = command->get_option_no_throw("--source")) source->allow_extra_args(false);
  }
}

}  // namespace

int run(int argc, char** argv, std::span<const CommandRegistrar> extra) {
  CLI::App app{"qv: read, decode, strip and check retail DAT databases and .qva archives"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "qv " QUORVANE_VERSION);
  register_info_commands(app);
  register_dump_commands(app);
  register_strip_command(app);
  register_verify_command(app);
  register_sample_command(app);
  register_export_command(app);
  register_refs_commands(app);
  register_diff_command(app);
  register_sql_command(app);
  register_map_command(app);
  register_query_command(app);
  register_replace_command(app);
  register_overlay_command(app);
  for (const auto add : extra) add(app);
  one_path_per_source(app);
  try {
    app.parse(argc, argv);
    flush_stdout();
    return 0;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      // --help and --version: the complete text on stdout.
      const int status = app.exit(e);
      std::cout.flush();
      if (!std::cout) {
        print_error(system_error_text("stdout", errno));
        return EXIT_FAILURE;
      }
      return status;
    }
    print_error(usage_error(app, e, argc, argv));
    return EXIT_USAGE;
  } catch (const CommandStatus& e) {
    return e.status;
  } catch (const StatusError& e) {
    print_error(e.what());
    return e.status;
  } catch (const ToolError& e) {
    print_error(e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qv: out of memory\n");
  } catch (const std::exception& e) {
    print_error(e.what());
  } catch (...) {
    std::fprintf(stderr, "qv: unexpected failure\n");
  }
  return EXIT_FAILURE;
}

}  // namespace qv
