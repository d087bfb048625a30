#pragma once
// Kinds by the catalogue's classification: which kind an id names in a
// namespace, whether bytes or a stored kind code agree with it, and the
// names kinds are listed and asked for by.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// The kind of `file_id` in namespace `ns`: the cell rules in the cell
/// namespace, the portal rules elsewhere.
std::optional<DatFileType> kind_of(std::string_view ns, std::uint32_t file_id);
/// True for the kinds a cell database holds (interior cells, landblock
/// terrain and landblock information); every other kind is the portal's.
bool is_cell_kind(DatFileType kind);

/// Fails with WrongKind when (ns, file_id) is not of kind `wanted`, naming both:
/// "0x06000001 is a Texture, not a Surface" ("is of no known kind, not ...").
Result<void> expect_kind(std::string_view ns, std::uint32_t file_id, DatFileType wanted);
/// Fails with WrongKind when an entry stored (or to be stored) with the kind
/// code `type_id` contradicts the kind its id names: "eor/portal:0x01000001
/// is a Model by its id, not a Texture". Only the retail namespaces classify
/// ids; in a caller's own namespace the code is the kind, and an id of no
/// known kind contradicts nothing.
Result<void> check_stored_kind(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id);

/// True for the kinds whose records begin with their own file id (u32,
/// little-endian): every kind with a record but a surface, which begins
/// with its surface type.
bool record_begins_with_id(DatFileType kind);
/// The first u32 of a record's bytes (little-endian), its own id for the
/// kinds of record_begins_with_id. None for fewer than 4 bytes.
std::optional<std::uint32_t> record_id(std::span<const std::uint8_t> bytes);
/// Checks that a record's bytes are of kind `wanted` by the id they begin
/// with, read by the rules of the database that kind lives in (is_cell_kind),
/// failing as expect_kind does; so bytes of one kind given to another's
/// decoder are refused rather than misread ("the bytes are a Surface, not a
/// Texture: they begin with the id 0x08000001"; a first word that names no
/// kind is quoted as bytes, not as an id). Bytes too short to hold an id,
/// and any bytes wanted as a kind whose records do not begin with their id,
/// pass: the decoder says what is wrong with them.
Result<void> expect_record_kind(std::span<const std::uint8_t> bytes, DatFileType wanted);

/// Room for the name of a kind without one ("0x" and up to 8 digits).
using KindNameBuffer = std::array<char, 16>;
/// "Model"; for a code that names no kind its number ("0x1234"); "-" for none.
std::string kind_name(std::optional<DatFileType> kind);
/// kind_name without allocating: a number is written into `spare`.
std::string_view kind_name(std::optional<DatFileType> kind, KindNameBuffer& spare);
/// Every kind name file_type_from_name accepts, comma-separated.
std::string kind_names();

}  // namespace quorvane
