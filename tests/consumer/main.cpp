// Uses the installed library the way the README's tour does: an archive is
// written with QvaWriter, read back through a layered resolver, and the
// bytes checked. Proves the installed headers compile together and link.
#include <cstdio>
#include <filesystem>
#include <memory>

#include <quorvane/dat.hpp>

using namespace quorvane;

int main() {
  const auto path = std::filesystem::temp_directory_path() / "quorvane_consumer.qva";
  QvaWriter writer;
  const std::vector<std::uint8_t> payload(1000, 0xCC);
  if (!writer.add(EOR_PORTAL_NAMESPACE, 0x01000827, value_of(DatFileType::Model), payload)) return 1;
  if (!std::move(writer).write(path)) return 1;

  auto archive = QvaReader::open(path);
  if (!archive) {
    std::puts(archive.error().to_string().c_str());
    return 1;
  }
  LayeredResourceResolver resolver({std::make_shared<QvaReader>(std::move(*archive))});
  auto bytes = resolver.get_file_in_namespace(EOR_PORTAL_NAMESPACE, 0x01000827);
  std::filesystem::remove(path);
  if (!bytes || *bytes != payload) return 1;

  auto missing = resolver.get_file_in_namespace(EOR_PORTAL_NAMESPACE, 0x2222);
  if (missing || missing.error().to_string() != "File ID 00002222 not found in provider") return 1;
  std::puts("consumer ok");
  return 0;
}
