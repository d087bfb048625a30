/*
 * Maps dat file ids to kinds and checks that an id, or the bytes of a record, is the kind a caller
 * expects. Each check returns a wrong_kind error with a readable message when it fails. The kind
 * of an id depends on the namespace only in whether it is the cell namespace. kind_name and
 * kind_names format kind names, and kind_name falls back to hex for kinds named Unknown.
 */
#include "quorvane/dat/kinds.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

std::optional<DatFileType> kind_of(std::string_view ns, std::uint32_t file_id) {
  // The namespace affects the lookup only through whether it is the cell namespace.
  return from_id_in_dat(file_id, ns == EOR_CELL_NAMESPACE);
}

bool is_cell_kind(DatFileType kind) {
  return kind == DatFileType::EnvCell || kind == DatFileType::Landblock || kind == DatFileType::LandblockInfo;
}

Result<void> expect_kind(std::string_view ns, std::uint32_t file_id, DatFileType wanted) {
  const auto found = kind_of(ns, file_id);
  // When found is empty, comparing it with wanted is false, so an id of no known kind fails the
  // check.
  if (found == wanted) return {};
  return std::unexpected(DatError::wrong_kind(
      std::string(ns), file_id, found, wanted,
      fmt::format("0x{:08X} is {}, not {}", file_id, found ? to_string_with_article(*found) : "of no known kind",
                  to_string_with_article(wanted))));
}

Result<void> check_stored_kind(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id) {
  // Ids in any other namespace are not checked.
  if (ns != EOR_PORTAL_NAMESPACE && ns != EOR_CELL_NAMESPACE) return {};
  const auto by_id = kind_of(ns, file_id);
  // An id of no known kind passes, as does one whose expected kind matches the stored type id.
  if (!by_id || value_of(*by_id) == type_id) return {};
  const auto stored = static_cast<DatFileType>(type_id);
  // A stored type that maps to Unknown is quoted by its hex value instead of the name.
  const auto stored_name = to_string(stored) == "Unknown" ? fmt::format("the unknown kind 0x{:X}", type_id)
                                                          : to_string_with_article(stored);
  return std::unexpected(DatError::wrong_kind(
      std::string(ns), file_id, stored, *by_id,
      fmt::format("{}:0x{:08X} is {} by its id, not {}", ns, file_id, to_string_with_article(*by_id), stored_name)));
}

bool record_begins_with_id(DatFileType kind) {
  using enum DatFileType;
  // The kinds whose records begin with their own file id; only these can be checked from their
  // bytes.
  static constexpr DatFileType KINDS[] = {Model,       Setup,       Animation,      Palette,       SurfaceTexture,
                                          Texture,     MotionTable, Audio,          Environment,   Table,
                                          Scene,       Region,      SoundTable,     ParticleEmitter, PhysicsScript,
                                          EnvCell,     Landblock};
  return std::ranges::find(KINDS, kind) != std::end(KINDS);
}

std::optional<std::uint32_t> record_id(std::span<const std::uint8_t> bytes) {
  // Fewer than 4 bytes gives no id, and expect_record_kind then accepts the bytes.
  if (bytes.size() < 4) return std::nullopt;
  return load_le<std::uint32_t>(bytes.data());
}

Result<void> expect_record_kind(std::span<const std::uint8_t> bytes, DatFileType wanted) {
  const auto first = record_id(bytes);
  // Nothing is checked when there is no first word or when the wanted kind does not begin with an
  // id.
  if (!first || !record_begins_with_id(wanted)) return {};
  // The namespace used for the lookup comes from the wanted kind, since the bytes carry none.
  const auto ns = is_cell_kind(wanted) ? EOR_CELL_NAMESPACE : EOR_PORTAL_NAMESPACE;
  const auto found = kind_of(ns, *first);
  if (found == wanted) return {};
  // The first word is an id only when it names a kind: otherwise it is
  // quoted as the bytes it is, not as an id.
  const auto wanted_name = to_string_with_article(wanted);
  auto text = found ? fmt::format("the bytes are {}, not {}: they begin with the id 0x{:08X}",
                                  to_string_with_article(*found), wanted_name, *first)
                    : fmt::format("the bytes are not {}: {} begins with its own id, these with 0x{:08X}",
                                  wanted_name, wanted_name, *first);
  return std::unexpected(DatError::wrong_kind("", *first, found, wanted, std::move(text)));
}

std::string_view kind_name(std::optional<DatFileType> kind, KindNameBuffer& spare) {
  if (!kind) return "-";
  auto name = to_string(*kind);
  if (name != "Unknown") return name;
  // For Unknown kinds the hex text is formatted into spare, and the returned view points into
  // spare, so it stays valid only while spare does.
  const auto written = fmt::format_to_n(spare.data(), spare.size(), "0x{:X}", value_of(*kind));
  return {spare.data(), written.size};
}

std::string kind_name(std::optional<DatFileType> kind) {
  KindNameBuffer spare;
  // The view is copied into a string before the local buffer goes out of scope.
  return std::string(kind_name(kind, spare));
}

std::string kind_names() {
  std::string names;
  for (const auto kind : named_kinds()) {
    if (!names.empty()) names += ", ";
    names += to_string(kind);
  }
  return names;
}

}  // namespace quorvane
