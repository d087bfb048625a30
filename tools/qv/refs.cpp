// qv refs: what a resource links to, or (--used-by) what links to it;
// qv find: the records whose texts contain a given text.

#include <algorithm>

#include "output.hpp"
#include "quorvane/export/record_json.hpp"
#include "qv.hpp"
#include "stack_pass.hpp"

namespace qv {

using namespace quorvane;

namespace {

// Pretty-prints with a two-space indent and keeps non-ASCII text as it is. Invalid UTF-8 is
// replaced rather than throwing, so one bad name cannot abort the whole answer. A trailing newline
// ends the output.
std::string dump(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

void run_refs(const std::string& path, const std::string& id_text, const std::optional<std::string>& ns_option,
              const std::vector<std::string>& sources, bool used_by, bool as_json) {
  // The id is parsed before any file is opened, so a bad id fails without reading the stack.
  const auto id = parse_id(id_text);
  auto stack = open_stack(path, sources);
  // With no --ns, the stack picks the namespace that holds the id.
  const auto ns = stack.namespace_for(ns_option, id);
  // A linked resource counts as present when the resolver has metadata for it in that namespace.
  // This is used for both the JSON "present" field and the "(missing)" mark.
  const auto present = [&](std::string_view key_ns, std::uint32_t key_id) {
    return stack.resolver->get_metadata_in_namespace(key_ns, key_id).has_value();
  };
  std::vector<ResourceLink> links;
  Damage damage;
  if (used_by) {
    // What uses a resource is known only after reading every other one.
    const auto& index = index_stack(stack, "refs");
    // The command fails only when the resource is absent and nothing references it. A missing
    // resource that others still point at is listed with its users.
    if (!present(ns, id) && index.used_by(ns, id).empty()) {
      fail(fmt::format("{}: {}:0x{:08X}: not found, and nothing references it", path, ns, id));
    }
    links = index.used_by(ns, id);
    // Entries the index could not read are kept. They are reported after the answer has been
    // printed.
    damage = index.damaged();
  } else {
    // Forward links come from the resource's own bytes, so only this one entry is read.
    const auto bytes = stack.fetch(ns, id);
    // In name order, as the reference index and the explorer list mentions.
    auto namespaces = stack.resolver->namespaces();
    // Namespaces are sorted so that the order of the links does not depend on the resolver's
    // order.
    std::ranges::sort(namespaces);
    links = resource_links(ns, id, bytes, namespaces, present);
  }

  if (as_json) {
    // In JSON the ids are plain numbers, not hex text.
    Json list = Json::array();
    for (const auto& link : links) {
      list.push_back({{"ns", link.ns},
                      {"id", link.id},
                      {"kind", kind_name(kind_of(link.ns, link.id))},
                      {"how", to_string(link.how)},
                      {"present", present(link.ns, link.id)}});
    }
    // The list's key names the direction: "used_by" with --used-by, "references" otherwise.
    write_stdout(dump(Json{{"ns", ns},
                           {"id", id},
                           {"kind", kind_name(kind_of(ns, id))},
                           {used_by ? "used_by" : "references", std::move(list)}}));
  } else {
    for (const auto& link : links) {
      // One line per link: the link kind padded to 10 columns, then the namespace, the 8-digit hex
      // id, the kind, and "(missing)" when the resolver has no such entry.
      qv::print("{:<10}  {}  0x{:08X}  {}{}\n", to_string(link.how), link.ns, link.id,
                kind_name(kind_of(link.ns, link.id)), present(link.ns, link.id) ? "" : "  (missing)");
    }
  }
  // Runs last, so the links already found are printed before any damage fails the command.
  fail_on_damage(stack, damage);
}

void run_find(const std::string& path, const std::string& text, const std::vector<std::string>& sources, bool as_json) {
  auto stack = open_stack(path, sources);
  // Finding text needs the whole index, so every entry of the stack is read first.
  const auto& index = index_stack(stack, "find");
  const auto matches = index.find(text);
  if (as_json) {
    Json list = Json::array();
    for (const auto& match : matches) {
      list.push_back({{"ns", match.ns},
                      {"id", match.id},
                      {"kind", kind_name(match.kind)},
                      {"path", match.path},
                      {"text", match.text}});
    }
    write_stdout(dump(list));
  } else {
    for (const auto& match : matches) {
      qv::print("{}  0x{:08X}  {}  {}  {}\n", match.ns, match.id, kind_name(match.kind), match.path, match.text);
    }
  }
  // As in refs, damage is reported only after every match has been written.
  fail_on_damage(stack, index.damaged());
}

}  // namespace

// Each subcommand's options live in a shared struct. CLI11 writes the parsed values into it, and
// the callback that captures the pointer keeps it alive until the command runs.
void register_refs_commands(CLI::App& app) {
  struct RefsOptions {
    std::string file, id;
    std::optional<std::string> ns;
    std::vector<std::string> sources;
    bool used_by = false, json = false;
  };
  auto refs_opts = std::make_shared<RefsOptions>();
  auto* refs = app.add_subcommand("refs", "What a resource references and mentions, or what uses it");
  refs->add_option("FILE", refs_opts->file, "a DAT database or a .qva archive")->required();
  refs->add_option("ID", refs_opts->id, "file id, hex (0x06000001)")->required()->check(id_validator());
  refs->add_option("--ns", refs_opts->ns, "namespace (default: the one holding the id)");
  refs->add_option("--source", refs_opts->sources, "further files stacked below FILE");
  refs->add_flag("--used-by", refs_opts->used_by, "what references or mentions the resource (reads every entry)");
  refs->add_flag("--json", refs_opts->json, "the answer as JSON");
  refs->callback([refs_opts] {
    run_refs(refs_opts->file, refs_opts->id, refs_opts->ns, refs_opts->sources, refs_opts->used_by, refs_opts->json);
  });

  struct FindOptions {
    std::string file, text;
    std::vector<std::string> sources;
    bool json = false;
  };
  auto find_opts = std::make_shared<FindOptions>();
  auto* find = app.add_subcommand("find", "Records whose texts (names, descriptions) contain TEXT, any case");
  find->add_option("FILE", find_opts->file, "a DAT database or a .qva archive")->required();
  find->add_option("TEXT", find_opts->text, "the text to look for")
      ->required()
      ->check(checked_by(
          [](const std::string& word) {
            // An empty TEXT is refused while the command line is parsed, before any file is
            // opened.
            if (word.empty()) fail("the text to look for is empty");
          },
          "TEXT"));
  find->add_option("--source", find_opts->sources, "further files stacked below FILE");
  find->add_flag("--json", find_opts->json, "the matches as JSON");
  find->callback([find_opts] { run_find(find_opts->file, find_opts->text, find_opts->sources, find_opts->json); });
}

}  // namespace qv
