#pragma once
// Shared pieces of the qv tool: how a command fails, and the function each
// command file offers to register itself with the command line.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "quorvane/dat/error.hpp"

namespace qv {

/// A failure of a command. Its message is the one line printed on stderr.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A failure with an exit status other than 1 (qv diff's 2, since its 1
/// means "they differ").
struct StatusError : ToolError {
  StatusError(const std::string& message, int exit_status) : ToolError(message), status(exit_status) {}
  int status;
};

/// Ends a command that succeeded with a status other than 0, its output
/// already flushed and no error line (qv diff's 1).
struct CommandStatus {
  int status;
};

/// Ends the command with `message` as its one error line.
[[noreturn]] inline void fail(const std::string& message) { throw ToolError(message); }

/// "FILE: NS:0xID: library text": the error line for a resource of a file.
[[noreturn]] inline void fail_resource(std::string_view file, std::string_view ns, std::uint32_t id,
                                       const quorvane::DatError& error) {
  fail(fmt::format("{}: {}:0x{:08X}: {}", file, ns, id, error.to_string()));
}

/// Exit status of a command line qv does not accept (a failed operation is 1).
inline constexpr int EXIT_USAGE = 2;

/// Adds a command to the command line.
using CommandRegistrar = void (*)(CLI::App& app);

/// Runs the command line `argv` as the qv binary does: the exit status,
/// with every error already reported as one line on stderr. `extra` adds
/// commands kept out of qv_core (the binary's serve).
int run(int argc, char** argv, std::span<const CommandRegistrar> extra = {});

/// A validator of a command-line word: `check` fails with a ToolError,
/// whose text becomes the usage error naming the option.
template <class Check>
CLI::Validator checked_by(Check check, std::string description) {
  return CLI::Validator(
      [check](std::string& word) -> std::string {
        try {
          check(word);
          return {};
        } catch (const ToolError& e) {
          return e.what();
        }
      },
      std::move(description));
}

/// A multi-line library text (a read error with its field contexts) as one
/// line, its lines joined with "; ".
std::string one_line(std::string_view message);

/// Parses an id given in hex ("0x0E00000E", "0E00000E") or decimal ("#123").
std::uint32_t parse_id(std::string_view text);
/// The check of an id option, for options parsed with parse_id later.
inline CLI::Validator id_validator() {
  return checked_by([](const std::string& word) { parse_id(word); }, "ID");
}

/// True when stderr is a terminal (progress lines are shown only then).
bool stderr_is_terminal();

void register_info_commands(CLI::App& app);  // info, ls, cat
void register_dump_commands(CLI::App& app);  // dump, decode
void register_strip_command(CLI::App& app);
void register_verify_command(CLI::App& app);
void register_sample_command(CLI::App& app);
void register_export_command(CLI::App& app);
void register_refs_commands(CLI::App& app);  // refs, find
void register_diff_command(CLI::App& app);
void register_sql_command(CLI::App& app);
void register_map_command(CLI::App& app);
void register_query_command(CLI::App& app);
void register_replace_command(CLI::App& app);
void register_overlay_command(CLI::App& app);  // overlay ls, overlay check
/// The web explorer. It is the binary's own, not qv_core's: its HTTP library
/// is built against the system's C++ library, which the fuzz build of
/// qv_core does not use.
void register_serve_command(CLI::App& app);

}  // namespace qv
