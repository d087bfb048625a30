// A folder of edited files, laid out as a bulk export writes it, brought
// into an overlay at once.

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "quorvane/edit/overlay.hpp"
#include "quorvane/parallel/worker_pool.hpp"

namespace quorvane {

namespace import_folder_detail {
namespace {

// One file of the folder: where it lies, the key it stands for, and what making a replacement from
// it gave. `made` holds a refusal until the pool's worker assigns the real outcome, so an item the
// pool never reached could not pass as a success.
struct Item {
  std::filesystem::path path;
  std::string ns;
  std::uint32_t id = 0;
  Result<std::vector<MadeResource>> made = std::unexpected(DatError::refused("not made"));
};

// The key a file of the folder stands for: its name's 8 hex digits (after
// an optional 0x), and
// the folders above its kind folder as the namespace; none for another name.
bool key_of(const std::filesystem::path& relative, Item& item) {
  // For a relative path "a/b/k/0600ABCD.png", the stem "0600ABCD" becomes id 0x0600ABCD and the
  // parent folders [a, b, k] lose the kind folder k, leaving namespace "a/b". The extension plays
  // no part.
  auto stem = relative.stem().string();
  if (stem.starts_with("0x") || stem.starts_with("0X")) stem.erase(0, 2);
  std::vector<std::string> parts;
  for (const auto& p : relative.parent_path()) parts.push_back(p.string());
  // At least two folders are needed: one or more for the namespace and one for the kind. A name of
  // "0x" alone leaves an empty stem and fails the length test.
  if (stem.size() != 8 || parts.size() < 2 ||
      !std::all_of(stem.begin(), stem.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return false;
  }
  // Eight hex digits were checked above, so stoul cannot throw and the value fits 32 bits:
  // 0xFFFFFFFF at most.
  item.id = static_cast<std::uint32_t>(std::stoul(stem, nullptr, 16));
  parts.pop_back();  // the kind folder
  for (const auto& p : parts) item.ns += (item.ns.empty() ? "" : "/") + p;
  return true;
}

// Failing to open and a bad read both give the same error, with os_error 0, so the cause is not
// told apart.
Result<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const auto unreadable = [&] {
    return std::unexpected(DatError::io_at(path, IoError{.kind = IoErrorKind::Other, .message = "cannot be read", .os_error = 0}));
  };
  if (!in) return unreadable();
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return unreadable();
  return bytes;
}

}  // namespace
}  // namespace import_folder_detail

Result<FolderImport> import_folder(const Catalogue& base, Overlay& overlay, const std::filesystem::path& dir,
                                   unsigned threads) {
  using namespace import_folder_detail;
  FolderImport summary;
  std::vector<Item> items;
  std::error_code ec;
  // With the error_code overloads, a failing directory step ends the loop and the error is
  // returned below instead of being thrown. Entries that are not regular files are passed over
  // without counting them as skipped.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    Item item{.path = it->path(), .ns = {}};
    if (key_of(std::filesystem::relative(it->path(), dir), item)) {
      items.push_back(std::move(item));
    } else {
      ++summary.skipped;
    }
  }
  if (ec) return std::unexpected(DatError::io_at(dir, IoError::from_errno(ec.value())));
  // Sorting by path fixes the order of the puts and of `failed`, whatever order the directory
  // gave. When two files name the same key, the one later in path order is put last and replaces
  // the other.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });

  // Workers see the overlay only through this const reference. It is changed only after the pool
  // returns, so no read in make_replacement overlaps a put.
  const Overlay& held = overlay;
  const WorkerPool pool(threads);
  // Each worker writes only its own items[i], so the workers need no lock between them.
  pool.for_each(items.size(), [&](unsigned, std::size_t i) {
    auto bytes = read_all(items[i].path);
    items[i].made = bytes ? make_replacement(base, &held, items[i].ns, items[i].id, *bytes)
                          : Result<std::vector<MadeResource>>(std::unexpected(bytes.error()));
  });
  // A file that failed is recorded and the rest go on. A failing put instead ends the import, and
  // the puts already done stay in the overlay.
  for (auto& item : items) {
    if (!item.made) {
      summary.failed.emplace_back(item.path, std::move(item.made.error()));
      continue;
    }
    const std::string source = item.path.filename().string();
    for (auto& resource : *item.made) {
      if (auto put = overlay.put(base, std::move(resource), source); !put) return std::unexpected(put.error());
      // Counts resources put, not input files: one file can make more than one resource.
      ++summary.files;
    }
  }
  return summary;
}

}  // namespace quorvane
