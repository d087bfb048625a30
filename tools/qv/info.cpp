// qv info, ls, cat: what a file is, what it holds, and the bytes of one entry.

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "output.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

void print_header(const OpenedFile& file) {
  if (file.qva) {
    const auto& h = file.qva->header;
    qv::print("{}: QVA archive, version {}\n", file.path, h.version);
    qv::print("entry_count: {}\nindex_offset: {}\nmetadata_size: {}\nfile_length: {}\n", h.entry_count,
              h.index_offset, h.metadata_size, file.qva->file_len());
    qv::print("namespaces:\n");
    for (const auto& span : file.qva->namespace_spans) {
      qv::print("  {:<12} start {} count {}\n", span.ns.as_str(), span.start_index, span.entry_count);
    }
  } else {
    const auto& h = file.dat->header;
    qv::print("{}: DAT database ({})\n", file.path, file.dat_namespace);
    qv::print("magic: 0x{:08X}\nblock_size: {}\nfile_size: {}\ndataset: {}\nsubset: {}\n", h.magic, h.block_size,
              h.file_size, h.dataset, h.subset);
    qv::print("root_offset: 0x{:08X}\nengine_version: {}\ngame_version: {}\nversion_minor: {}\n", h.root_offset,
              h.engine_version, h.game_version, h.version_minor);
    qv::print("entry_count: {}\n", file.dat->files.size());
  }
}

// Each file's header, then what the stack serves: entries per namespace and
// kind and, for several files, per serving file.
void run_info(const std::string& path, const std::vector<std::string>& sources) {
  const auto stack = open_stack(path, sources);
  for (const auto& file : stack.files) print_header(file);
  const bool stacked = stack.files.size() > 1;
  std::map<std::tuple<std::string, std::string, std::size_t>, std::size_t> counts;
  std::size_t compressed = 0, pruned = 0;
  stack.for_each_entry([&](const ListedEntry& entry) {
    ++counts[{std::string(entry.ns), kind_name(entry.kind), stacked ? entry.layer : 0}];
    compressed += entry.flags.compressed();
    pruned += entry.flags.pruned();
  });
  if (stacked || stack.files.front().qva) qv::print("compressed entries: {}\npruned entries: {}\n", compressed, pruned);
  qv::print("{}", stacked ? "entries by kind, as the stack serves them:\n" : "entries by kind:\n");
  for (const auto& [key, count] : counts) {
    const auto& [ns, kind, layer] = key;
    if (stacked) {
      qv::print("  {:<12} {:<20} {:>8} {}\n", ns, kind, count, stack.files[layer].path);
    } else {
      qv::print("  {:<12} {:<20} {}\n", ns, kind, count);
    }
  }
}

// Writers of a listing line's fields at `at`, each returning the end of
// what it wrote.

// `text` left-aligned in `width` columns: at most text.size() + width
// bytes. ASCII takes a column a byte; other text is measured as fmt
// measures it, so that lines match fmt's `{:<N}`.
char* put_padded(char* at, std::string_view text, std::size_t width) {
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return fmt::format_to(at, "{:<{}}", text, width);
  }
  at = std::ranges::copy(text, at).out;
  return text.size() < width ? std::fill_n(at, width - text.size(), ' ') : at;
}

// `value` in decimal, right-aligned in 10 columns (a u32 has at most 10
// digits), written from its last digit back.
char* put_number(char* at, std::uint32_t value) {
  char* const end = at + 10;
  char* digit = end;
  do {
    *--digit = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::fill(at, digit, ' ');
  return end;
}

// The namespace and kind columns of `qv ls`, padded, kept from line to
// line: a listing in id order comes in long runs of one namespace and one
// kind, so most lines copy the columns of the line before.
class LineColumns {
 public:
  /// "{:<12}" of the namespace.
  std::string_view ns(std::string_view text) {
    if (!ns_set_ || text != ns_text_) {
      ns_text_ = text;
      ns_set_ = true;
      pad(ns_, text, 12);
    }
    return ns_;
  }
  /// "{:<20}" of the kind's name.
  std::string_view kind(std::optional<DatFileType> kind) {
    if (!kind_set_ || kind != kind_value_) {
      kind_value_ = kind;
      kind_set_ = true;
      KindNameBuffer spare;
      pad(kind_, kind_name(kind, spare), 20);
    }
    return kind_;
  }

 private:
  static void pad(std::string& column, std::string_view text, std::size_t width) {
    column.resize_and_overwrite(text.size() + width, [&](char* at, std::size_t) {
      return static_cast<std::size_t>(put_padded(at, text, width) - at);
    });
  }

  bool ns_set_ = false, kind_set_ = false;
  std::string ns_text_, ns_, kind_;
  std::optional<DatFileType> kind_value_;
};

// One line of `qv ls`, "{:<12} 0x{:08X} {:<20} {:>10} {:>10} {}" and, for
// a stack, the serving file, appended to `out`: written field by field
// straight into room made for the longest line the fields can give, as
// fmt's general formatting took a third of the time of listing a whole
// database and appending piece by piece most of the rest.
void append_listing_line(std::string& out, std::string_view ns_column, const ListedEntry& entry,
                         std::string_view kind_column, const std::string* serving_file) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const std::string_view flags = entry.flags.text();
  const std::string_view file = serving_file ? std::string_view(*serving_file) : std::string_view();
  const std::size_t used = out.size();
  const std::size_t room = ns_column.size() + 12 + kind_column.size() + 2 * 11 + 1 + flags.size() + (1 + file.size()) + 1;
  out.resize_and_overwrite(used + room, [&](char* line, std::size_t) {
    char* at = std::ranges::copy(ns_column, line + used).out;
    at = std::ranges::copy(std::string_view(" 0x"), at).out;
    for (int i = 0; i < 8; ++i) *at++ = HEX[(entry.file_id >> (28 - 4 * i)) & 0xF];
    *at++ = ' ';
    at = std::ranges::copy(kind_column, at).out;
    *at++ = ' ';
    at = put_number(at, entry.size);
    *at++ = ' ';
    at = put_number(at, entry.stored_size);
    *at++ = ' ';
    at = std::ranges::copy(flags, at).out;
    if (serving_file) {
      *at++ = ' ';
      at = std::ranges::copy(file, at).out;
    }
    *at++ = '\n';
    return static_cast<std::size_t>(at - line);
  });
}

void run_ls(const std::string& path, const std::vector<std::string>& sources, const std::optional<std::string>& ns,
            const std::optional<std::string>& kind) {
  std::optional<DatFileType> wanted;
  if (kind) wanted = file_type_from_name(*kind);
  const auto stack = open_stack(path, sources);
  const bool stacked = stack.files.size() > 1;
  // Lines are written into one buffer, sent out whenever it holds a good
  // piece: listing hundreds of thousands of entries then costs little more
  // than reading the directory.
  constexpr std::size_t FLUSH_BYTES = 64 << 10;
  std::string out;
  out.reserve(FLUSH_BYTES + 256);
  LineColumns columns;
  EntryFilter filter{.ns = ns, .kinds = {}, .low = 0, .high = 0xFFFFFFFFu, .offset = 0, .limit = {}};
  if (wanted) filter.kinds.push_back(*wanted);
  auto listed = stack.workspace->for_each_entry(filter, [&](const ListedEntry& entry) {
    append_listing_line(out, columns.ns(entry.ns), entry, columns.kind(entry.kind),
                        stacked ? &stack.files[entry.layer].path : nullptr);
    if (out.size() >= FLUSH_BYTES) {
      write_stdout(out);
      out.clear();
    }
  });
  write_stdout(out);
  if (!listed) {
    fail(file_error(path, listed.error().kind() == DatError::Kind::Other ? listed.error().text()
                                                                          : listed.error().to_string()));
  }
}

}  // namespace

void register_info_commands(CLI::App& app) {
  struct InfoOptions {
    std::string file;
    std::vector<std::string> sources;
  };
  auto info_opts = std::make_shared<InfoOptions>();
  auto* info = app.add_subcommand("info", "What a file is: DAT or QVA, header fields, entry counts per kind");
  info->add_option("FILE", info_opts->file, "a DAT database or a .qva archive")->required();
  info->add_option("--source", info_opts->sources, "further files stacked below FILE");
  info->callback([info_opts] { run_info(info_opts->file, info_opts->sources); });

  struct LsOptions {
    std::string file;
    std::optional<std::string> ns, kind;
    std::vector<std::string> sources;
  };
  auto ls_opts = std::make_shared<LsOptions>();
  auto* ls = app.add_subcommand(
      "ls", "One line per entry: namespace, id, kind, size, stored size, flags; for a stack, the serving file");
  ls->add_option("FILE", ls_opts->file, "a DAT database or a .qva archive")->required();
  ls->add_option("--ns", ls_opts->ns, "only this namespace");
  ls->add_option("--kind", ls_opts->kind, "only this kind (Model, Setup, Landblock, ...)")
      ->check(checked_by(
          [](const std::string& word) {
            if (!file_type_from_name(word)) fail(fmt::format("unknown kind '{}' (kinds: {})", word, kind_names()));
          },
          "KIND"));
  ls->add_option("--source", ls_opts->sources, "further files stacked below FILE");
  ls->callback([ls_opts] { run_ls(ls_opts->file, ls_opts->sources, ls_opts->ns, ls_opts->kind); });

  struct CatOptions {
    std::string file, id;
    std::optional<std::string> ns, out;
    std::vector<std::string> sources;
  };
  auto cat_opts = std::make_shared<CatOptions>();
  auto* cat = app.add_subcommand("cat", "The complete bytes of one resource");
  cat->add_option("FILE", cat_opts->file, "a DAT database or a .qva archive")->required();
  cat->add_option("ID", cat_opts->id, "file id, hex (0x0E00000E)")->required()->check(id_validator());
  cat->add_option("--ns", cat_opts->ns, "namespace (default: the one holding the id)");
  cat->add_option("--source", cat_opts->sources, "further files stacked below FILE");
  cat->add_option("-o,--output", cat_opts->out, "output file (default: stdout)");
  cat->callback([cat_opts] {
    auto id = parse_id(cat_opts->id);
    auto stack = open_stack(cat_opts->file, cat_opts->sources);
    auto bytes = stack.fetch(stack.namespace_for(cat_opts->ns, id), id);
    auto out = OutputFile::open(cat_opts->out.value_or("-"), stack.paths());
    out.write(bytes);
    out.commit();
  });
}

}  // namespace qv
