#pragma once
// Shared pieces of the qv tool: how a command fails, and the function each
// command file offers to register itself with the command line.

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

/// Ends the command with `message` as its one error line.
[[noreturn]] inline void fail(const std::string& message) { throw ToolError(message); }

/// "FILE: NS:0xID: library text": the error line for a resource of a file.
[[noreturn]] inline void fail_resource(std::string_view file, std::string_view ns, std::uint32_t id,
                                       const quorvane::DatError& error) {
  fail(fmt::format("{}: {}:0x{:08X}: {}", file, ns, id, error.to_string()));
}

/// Parses an id given in hex ("0x0E00000E", "0E00000E") or decimal ("#123").
std::uint32_t parse_id(std::string_view text);

/// True when stderr is a terminal (progress lines are shown only then).
bool stderr_is_terminal();

void register_info_commands(CLI::App& app);  // info, ls, cat
void register_dump_commands(CLI::App& app);  // dump, decode
void register_strip_command(CLI::App& app);
void register_verify_command(CLI::App& app);
void register_sample_command(CLI::App& app);
void register_export_command(CLI::App& app);
void register_serve_command(CLI::App& app);

}  // namespace qv
