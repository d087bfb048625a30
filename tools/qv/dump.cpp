// qv dump, decode: a resource decoded into its record, written as JSON.

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "output.hpp"
#include "quorvane/export/record_by_id.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

// Writes the document indented by two spaces, followed by a newline, through write_stdout.
void print_json(const Json& json) {
  // Texts from the data are not always valid UTF-8: such bytes become U+FFFD.
  auto text = json.dump(2, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  write_stdout(text);
}

// The id is hex by default (decimal after '#'). The namespace is the --ns one, or else the one
// holding the id, and a failed decode names the file, namespace and id.
void run_dump(const std::string& path, const std::string& id_text, const std::optional<std::string>& ns_option,
              const std::vector<std::string>& sources) {
  auto id = parse_id(id_text);
  auto stack = open_stack(path, sources);
  const auto ref = stack.resolve(ns_option, id);
  auto json = stack.workspace->decode_json(ref);
  if (!json) fail_resource(path, ref.ns, id, json.error());
  print_json(*json);
}

/// The whole of a file, or of stdin for "-"; a failure names the file and
/// the system's reason.
std::vector<std::uint8_t> read_input(const std::string& path) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? "stdin" : path;
  // stdin is used as it is and never closed; a named file is opened read-only and close-on-exec.
  const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(system_error_text(name, errno));
  std::vector<std::uint8_t> bytes;
  // The input is read 64 KiB at a time into the stack buffer and appended, until read returns 0 at
  // end of file.
  std::uint8_t buffer[65536];
  for (;;) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A read interrupted by a signal is retried rather than treated as failing.
      if (errno == EINTR) continue;
      // errno is saved first because close() may overwrite it before the message is built.
      const int error_number = errno;
      if (!from_stdin) ::close(fd);
      fail(system_error_text(name, error_number));
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  if (!from_stdin) ::close(fd);
  return bytes;
}

void run_decode(const std::string& kind, const std::string& path) {
  // The KIND check at parse time has already refused names decoder_named does not know, so the
  // result is used without another test.
  const auto* decoder = *decoder_named(kind);
  auto bytes = read_input(path);
  auto json = decode_bytes_json(*decoder, bytes);
  // The message names "stdin" for "-", then the decoder's record name and the decode error.
  if (!json) fail(fmt::format("{}: {}: {}", path == "-" ? "stdin" : path, decoder->record, json.error().to_string()));
  print_json(*json);
}

}  // namespace

// Each command's options sit in a shared_ptr kept alive by its callback, since CLI11 writes into
// them during parsing.
void register_dump_commands(CLI::App& app) {
  struct DumpOptions {
    std::string file, id;
    std::optional<std::string> ns;
    std::vector<std::string> sources;
  };
  auto dump_opts = std::make_shared<DumpOptions>();
  auto* dump = app.add_subcommand("dump", "The decoded record of one resource, as JSON");
  dump->add_option("FILE", dump_opts->file, "a DAT database or a .qva archive")->required();
  dump->add_option("ID", dump_opts->id, "file id, hex (0x0E00000E)")->required()->check(id_validator());
  dump->add_option("--ns", dump_opts->ns, "namespace (default: the one holding the id)");
  dump->add_option("--source", dump_opts->sources, "further files stacked below FILE");
  dump->callback([dump_opts] { run_dump(dump_opts->file, dump_opts->id, dump_opts->ns, dump_opts->sources); });

  struct DecodeOptions {
    // FILE defaults to "-", so decode without a FILE reads stdin.
    std::string kind, file = "-";
  };
  auto decode_opts = std::make_shared<DecodeOptions>();
  auto* decode = app.add_subcommand("decode", "Decode a loose resource file of the named kind as JSON");
  decode->add_option("KIND", decode_opts->kind, "record kind (gfx_obj, spell_table, ..., or Model, Setup, ...)")
      ->required()
      ->check(checked_by(
          [](const std::string& word) {
            // An unknown kind fails with the lookup's own text while the command line is being
            // parsed, before any input is read.
            if (auto decoder = decoder_named(word); !decoder) fail(decoder.error().text());
          },
          "KIND"));
  decode->add_option("FILE", decode_opts->file, "the resource's bytes; - or nothing for stdin");
  decode->callback([decode_opts] { run_decode(decode_opts->kind, decode_opts->file); });
}

}  // namespace qv
