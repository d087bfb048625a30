#pragma once
// The files a qv command reads: opened and stacked by the library's front
// door (quorvane/workspace/workspace.hpp), with the command's way of
// failing (one line naming the file).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/workspace/workspace.hpp"

namespace qv {

/// One opened DAT database or archive, for the commands that read its
/// format's own structures (info's header fields, verify's full read).
struct OpenedFile {
  std::string path;  ///< as the user gave it
  std::shared_ptr<const quorvane::QvaReader> qva;    ///< set for an archive
  std::shared_ptr<const quorvane::DatDatabase> dat;  ///< set for a DAT database
  /// The namespace a DAT database answers to.
  std::string dat_namespace;
  /// The library's form of the same file.
  quorvane::OpenedFile opened;

  bool is_qva() const { return qva != nullptr; }
};

/// Opens `path` by the library's rules (quorvane::open_file); a failure is
/// one line naming the file and the reader's error.
OpenedFile open_file(const std::string& path);

/// "PATH: TEXT", or TEXT alone when it names the path already.
std::string file_error(std::string_view path, std::string_view text);

using quorvane::kind_name;
using quorvane::kind_names;
using quorvane::kind_of;
using quorvane::KindNameBuffer;

/// An entry of a listing, owning its namespace.
struct EntryInfo {
  std::string ns;
  std::uint32_t file_id = 0;
  std::optional<quorvane::DatFileType> kind;
};
/// Every entry of the file, sorted by namespace and id. Archive index
/// damage fails with one line naming the file.
std::vector<EntryInfo> list_entries(const OpenedFile& file);

/// The main file of a command plus any `--source` files stacked after it.
struct SourceStack {
  std::vector<OpenedFile> files;
  std::shared_ptr<const quorvane::Workspace> workspace;
  std::shared_ptr<const quorvane::Catalogue> catalogue;  ///< the workspace's
  std::shared_ptr<const quorvane::LayeredResourceResolver> resolver;  ///< the catalogue's

  /// The paths of the stacked files, as given.
  std::vector<std::string> paths() const;
  /// The namespace a request for `file_id` goes to, by the workspace's
  /// rule; a namespace the stack does not hold fails with one line.
  std::string namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const;
  /// The resource a request names (the workspace's resolve); fails as namespace_for.
  quorvane::ResourceRef resolve(const std::optional<std::string>& ns, std::uint32_t file_id) const;
  /// The bytes of (ns, file_id) through the resolver; fails with one line
  /// naming the main file, the id and the library's error.
  std::vector<std::uint8_t> fetch(std::string_view ns, std::uint32_t file_id) const;
  /// The catalogue's walk of every key, as the resolver serves it; index
  /// damage fails with one line naming the damaged file.
  void for_each_entry(const std::function<void(const quorvane::ListedEntry&)>& visit) const;
  /// The catalogue's index of every key; fails as for_each_entry.
  quorvane::EntryIndex index() const;

 private:
  /// Fails with the listing's error, naming the file whose index cannot be read.
  [[noreturn]] void fail_listing(const quorvane::DatError& error) const;
};

/// Opens the stack on a pool of `threads` threads (0: one per core).
SourceStack open_stack(const std::string& main_file, const std::vector<std::string>& more, unsigned threads = 0);

/// Prints each damaged entry a pass kept as one line on stderr, then the
/// count when more were damaged than kept; false when there were none.
bool print_damage(const quorvane::Damage& damage, std::string_view what = "entries");

}  // namespace qv
