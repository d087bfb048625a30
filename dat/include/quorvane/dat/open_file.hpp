#pragma once
// Opening a file by what it holds: a .qva archive or a retail database,
// told by the archive magic (or the .qva name), each answering to its
// namespaces.

#include <filesystem>
#include <memory>
#include <variant>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// Opens a retail database answering to the namespace its header names, or
/// to the portal namespace when the header names neither retail kind.
Result<DatDatabase> open_database(const std::filesystem::path& path);

/// A file opened by open_file: a retail database or an archive.
using OpenedFile = std::variant<std::shared_ptr<const DatDatabase>, std::shared_ptr<const QvaReader>>;

/// Opens `path` as an archive when it starts with the archive magic or its
/// name ends in ".qva" (failing with the archive reader's error), else as a
/// retail database (open_database). A readable file that neither reader
/// accepts fails with Other of kind Damaged, giving both readers' reasons.
Result<OpenedFile> open_file(const std::filesystem::path& path);
/// The opened file as a provider.
std::shared_ptr<const ResourceSource> as_source(const OpenedFile& file);

}  // namespace quorvane
