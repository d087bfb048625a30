#include "quorvane/dat/open_file.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

#include <fmt/format.h>

namespace quorvane {

namespace {

/// True when the file starts with the archive magic ("QVA" and a zero byte).
bool has_archive_magic(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 4> magic{};
  if (!in.read(magic.data(), magic.size())) return false;
  return std::ranges::equal(magic, QvaHeader::MAGIC,
                            [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool named_as_archive(const std::filesystem::path& path) {
  const auto name = path.native();
  if (name.size() < 4) return false;
  return std::ranges::equal(std::string_view(name).substr(name.size() - 4), std::string_view(".qva"),
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

/// True when `path` is a regular file that could be read: only then is a
/// reader's complaint about its content worth giving.
bool readable_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && std::ifstream(path, std::ios::binary).is_open();
}

}  // namespace

Result<DatDatabase> open_database(const std::filesystem::path& path) {
  auto database = DatDatabase::open(path);
  if (database && database->namespace_label().empty()) return DatDatabase::open(path, EOR_PORTAL_NAMESPACE);
  return database;
}

Result<OpenedFile> open_file(const std::filesystem::path& path) {
  if (has_archive_magic(path) || named_as_archive(path)) {
    auto reader = QvaReader::open(path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return std::make_shared<const QvaReader>(std::move(*reader));
  }
  auto database = open_database(path);
  if (database) return std::make_shared<const DatDatabase>(std::move(*database));
  if (!readable_regular_file(path)) return std::unexpected(std::move(database.error()));
  // Neither format's magic: say what each reader found wrong.
  auto reader = QvaReader::open(path);
  return std::unexpected(DatError::damaged(
      fmt::format("neither a DAT database ({}) nor a .qva archive ({})", database.error().to_string(),
                  reader ? "it opens, yet has no archive magic" : reader.error().to_string())));
}

std::shared_ptr<const ResourceSource> as_source(const OpenedFile& file) {
  return std::visit([](const auto& opened) -> std::shared_ptr<const ResourceSource> { return opened; }, file);
}

}  // namespace quorvane
