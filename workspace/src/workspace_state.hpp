#pragma once
// What a Workspace holds, and the helpers its source files share.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/output_file.hpp"
#include "quorvane/workspace/workspace.hpp"

namespace quorvane {

struct Workspace::State {
  explicit State(unsigned threads) : pool(threads) {}

  std::vector<OpenedFile> files;
  std::vector<std::filesystem::path> paths;
  std::unique_ptr<Catalogue> catalogue;
  WorkerPool pool;

  std::mutex index_lock;
  std::optional<EntryIndex> index;
  std::mutex references_lock;
  std::optional<ReferenceIndex> references;

  /// A listing's error, naming the file whose index cannot be read.
  DatError listing_error(const DatError& error) const;
  /// Fills in the file serving each kept entry of `damage` that names none.
  void name_files(Damage& damage, std::string_view ns) const;
};

/// "PATH: TEXT", or TEXT alone when it names the path already.
std::string file_error_text(std::string_view path, std::string_view text);
/// `error` as an error naming `path` (unchanged when it names it already).
DatError about_file(std::string_view path, const DatError& error);
/// An Io error naming `folder`: "FOLDER: cannot create the folder: REASON".
DatError folder_error(const std::filesystem::path& folder, const std::error_code& error);

/// Writes `files` into `dir`, every one complete before the first is renamed
/// into place; none may be one of `inputs`. The paths written.
Result<std::vector<std::filesystem::path>> write_export_files(const std::filesystem::path& dir,
                                                              const std::vector<ExportFile>& files,
                                                              std::span<const std::filesystem::path> inputs,
                                                              OutputFile::Durability durability);

}  // namespace quorvane
