#pragma once
// Opening the files qv reads: an archive (.qva, told by its magic at offset
// 0 or by its name) or a retail DAT database (anything else), each offered
// as a ResourceSource; several of them stack in a LayeredResourceResolver.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/resource.hpp"
#include "quorvane/export/listing.hpp"

namespace qv {

/// One opened DAT database or archive.
struct OpenedFile {
  std::string path;  ///< as the user gave it
  std::shared_ptr<const quorvane::QvaReader> qva;      ///< set for an archive
  std::shared_ptr<const quorvane::DatDatabase> dat;    ///< set for a DAT database
  /// The namespace a DAT database answers to (portal or cell).
  std::string dat_namespace;

  bool is_qva() const { return qva != nullptr; }
  std::shared_ptr<const quorvane::ResourceSource> source() const;
  /// The namespaces the file holds: an archive's spans, a DAT's own namespace.
  std::vector<std::string> namespaces() const;
};

/// Opens `path`: as an archive when it starts with the archive magic or its
/// name ends in ".qva", else as a DAT database. Fails with one line naming
/// the file and the reader's error; a file that neither reader accepts gets
/// both readers' reasons.
OpenedFile open_file(const std::string& path);

/// "PATH: TEXT", or TEXT alone when it names the path already.
std::string file_error(std::string_view path, std::string_view text);

using quorvane::EntryInfo;
using quorvane::kind_of;

/// Every entry of the file, sorted by namespace and id. Archive index
/// damage fails with one line naming the file.
std::vector<EntryInfo> list_entries(const OpenedFile& file);

/// "Model", or the kind's number for a kind without a name, or "-".
std::string kind_name(std::optional<quorvane::DatFileType> kind);
/// Room for the number of a kind without a name ("0x" and up to 8 digits).
using KindNameBuffer = std::array<char, 16>;
/// kind_name without allocating: a number is written into `spare`.
std::string_view kind_name(std::optional<quorvane::DatFileType> kind, KindNameBuffer& spare);
/// Every kind name file_type_from_name accepts, comma-separated.
std::string kind_names();

/// The main file of a command plus any `--source` files stacked after it.
struct SourceStack {
  std::vector<OpenedFile> files;
  std::shared_ptr<quorvane::LayeredResourceResolver> resolver;

  /// The paths of the stacked files, as given.
  std::vector<std::string> paths() const;

  /// The namespace a request for `file_id` goes to: `ns` when given, else
  /// the first namespace of any stacked file that holds the id (portal
  /// first), else the portal namespace.
  std::string namespace_for(const std::optional<std::string>& ns, std::uint32_t file_id) const;
  /// The bytes of (ns, file_id) through the resolver; fails with one line
  /// naming the main file, the id and the library's error.
  std::vector<std::uint8_t> fetch(std::string_view ns, std::uint32_t file_id) const;
};

SourceStack open_stack(const std::string& main_file, const std::vector<std::string>& more);

}  // namespace qv
