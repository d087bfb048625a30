#pragma once
// Opening a file of resources by what it is: an archive when it starts with
// the archive magic ("QVA" and a zero byte) or its name ends in ".qva" (any
// case), else a retail DAT database. Every front end (qv, the explorer,
// Python) opens files through this one rule.

#include <filesystem>
#include <memory>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// An opened archive or DAT database; exactly one of the two is set.
struct OpenedResourceFile {
  std::shared_ptr<const QvaReader> archive;
  std::shared_ptr<const DatDatabase> database;

  std::shared_ptr<const ResourceSource> source() const;
};

/// Opens `path` by the rule above. A database whose header names neither
/// retail kind answers to the portal namespace.
///
/// Fails with the archive reader's error for an archive, and with the
/// database reader's error when the file cannot be read at all (missing, a
/// directory, no permission). A readable file that neither reader accepts
/// fails with DatError::Other naming both reasons: "PATH: neither a DAT
/// database (REASON) nor a .qva archive (REASON)".
Result<OpenedResourceFile> open_resource_file(const std::filesystem::path& path);

}  // namespace quorvane
