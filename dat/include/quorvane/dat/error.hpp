#pragma once
// The library's one error type, DatError, and the two errors it wraps:
// IoError (an operating-system or stream failure) and BinReadError (a
// fixed-layout record read that failed, with its position and field chain).
//
// A caller branches on `error_kind()`: eight kinds that say what went wrong
// and what to do about it, whichever variant carries it.
//
//   auto bytes = resolver.get_file_in_namespace("eor/portal", id);
//   if (!bytes) switch (bytes.error().error_kind()) {
//     case ErrorKind::NotFound: ...      // ask another source
//     case ErrorKind::Damaged: ...       // the entry cannot be read
//     default: ...
//   }

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// The kind of an I/O failure, in the spirit of the usual OS error classes.
enum class IoErrorKind {
  UnexpectedEof,   ///< the data ended before the read was satisfied
  InvalidInput,    ///< a request that cannot be expressed (an offset overflow)
  InvalidData,     ///< the bytes were read but make no sense
  NotFound,
  PermissionDenied,
  WriteZero,       ///< a write accepted no bytes
  Other,
};

/// An I/O error: its kind, the OS error number (0 when none) and a message.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;  ///< the class of failure
  std::string message;                    ///< what failed, in words
  int os_error = 0;                       ///< the OS error number; 0 when none

  /// The data ended too soon (UnexpectedEof), with `message`.
  static IoError unexpected_eof(std::string message = "failed to fill whole buffer");
  /// A request that cannot be expressed (InvalidInput), with `message`.
  static IoError invalid_input(std::string message);
  /// From an errno value: the kind follows the number, the message is strerror's.
  static IoError from_errno(int err);

  /// The message, with the OS error number appended when there is one
  /// ("No such file or directory (os error 2)").
  std::string to_string() const;
  /// The kind and fields, for diagnostics: "Custom { kind: NotFound, ... }".
  std::string debug_string() const;
  /// Equal when every field is.
  bool operator==(const IoError&) const = default;
};

/// A failed record read: where it failed, why, and the fields it was inside.
struct BinReadError {
  /// What made the read fail.
  enum class Cause {
    Io,         ///< the input ran out (or another I/O failure); see `io`
    Assertion,  ///< a structural check failed; see `message`
    Custom,     ///< a decoder's own failure; see `message`
  };

  std::uint64_t position = 0;  ///< the byte offset in the resource where it failed
  Cause cause = Cause::Io;     ///< what made it fail
  IoError io;             ///< meaningful when cause is Io
  std::string message;    ///< meaningful for Assertion and Custom
  /// Context lines, innermost first: "While parsing field 'x' in Vector3".
  std::vector<std::string> contexts;

  /// The input ran out at `position`.
  static BinReadError eof(std::uint64_t position);
  /// A structural check failed at `position`, saying `message`.
  static BinReadError assertion(std::uint64_t position, std::string message);
  /// A decoder's own failure at `position`, saying `message`.
  static BinReadError custom(std::uint64_t position, std::string message);

  /// Adds the context line for `field` of `record` (outside the existing ones).
  BinReadError& within(std::string_view field, std::string_view record);

  /// True when the failure was running out of input.
  bool is_eof() const { return cause == Cause::Io && io.kind == IoErrorKind::UnexpectedEof; }
  /// The cause alone: "failed to fill whole buffer", or the check's message.
  std::string cause_text() const;
  /// The cause with its position, then one line per context, innermost first.
  std::string to_string() const;
  /// The fields, for diagnostics.
  std::string debug_string() const;
};

/// What went wrong, for a caller to branch on. Every error has exactly one.
enum class ErrorKind {
  NotFound,          ///< no source holds the id (NotFound)
  InvalidNamespace,  ///< a namespace label that is malformed or that no source holds (InvalidNamespace)
  WrongKind,         ///< a resource or bytes of another kind than the one wanted; see found_kind, wanted_kind
  NoDecoder,         ///< a kind the library holds no record for; see found_kind
  Damaged,           ///< stored data that cannot be read: BinRead, InvalidMagic, UnsupportedVersion, Corruption, DecompressionFailed
  Refused,           ///< a request the operation will not carry out, with the reason: duplicates, limits
  Io,                ///< the file system failed: Io, PathError, or writing an output (see path)
  Usage,             ///< an argument out of its range or a combination that means nothing
};

/// The name of an error kind, as declared ("WrongKind").
std::string_view to_string(ErrorKind kind);

/// The entry an error is about: the file that holds it (as the caller named
/// it; empty when no one file does), its namespace and its id.
struct ErrorEntry {
  std::string file;           ///< the file that holds the entry, or empty
  std::string ns;             ///< the entry's namespace
  std::uint32_t file_id = 0;  ///< the entry's id
  /// Field by field.
  bool operator==(const ErrorEntry&) const = default;
};

/// The library's one error type. Every fallible operation returns a value
/// or a DatError. `kind()` is the variant, `error_kind()` what a caller
/// branches on; `to_string()` gives the display text of each variant, after
/// "FILE: NS:0xID: " once the error is placed in an entry (in_entry).
class DatError {
 public:
  /// The variants, in declaration order.
  enum class Kind {
    Io,
    BinRead,
    NotFound,
    DuplicateId,
    DuplicateNamespacedId,
    InvalidMagic,
    UnsupportedVersion,
    InvalidNamespace,
    Corruption,
    DecompressionFailed,
    PathError,
    Other,
  };

  /// An I/O failure (Io); converts implicitly, as every I/O error becomes one.
  DatError(IoError e);        // NOLINT: I/O errors convert implicitly
  /// A failed record read (BinRead); converts implicitly.
  DatError(BinReadError e);   // NOLINT: record read errors convert implicitly

  /// NotFound: no resource `file_id` in the provider asked.
  static DatError not_found(std::uint32_t file_id);
  /// DuplicateId: `file_id` met twice where ids must be unique.
  static DatError duplicate_id(std::uint32_t file_id);
  /// DuplicateNamespacedId: (`ns`, `file_id`) added twice to an archive.
  static DatError duplicate_namespaced_id(std::string ns, std::uint32_t file_id);
  /// InvalidMagic: a file that does not start with `expected`.
  static DatError invalid_magic(std::string expected);
  /// UnsupportedVersion: a format version this library does not read.
  static DatError unsupported_version(std::uint32_t version);
  /// InvalidNamespace: a namespace label refused, and why.
  static DatError invalid_namespace(std::string reason);
  /// Corruption: a damaged structure, and what is wrong with it.
  static DatError corruption(std::string reason);
  /// DecompressionFailed: the stored bytes of `file_id` do not decompress.
  static DatError decompression_failed(std::uint32_t file_id);
  /// PathError: `path` could not be opened, for the reason `source` gives.
  static DatError path_error(std::filesystem::path path, IoError source);
  /// An Other error refused with a reason (error_kind Refused).
  static DatError other(std::string text);

  // Other refined: the variant stays Other and its display text
  // "Other error: {}"; error_kind says which.
  /// (ns, file_id) or bytes of kind `found` (none: no known kind) where
  /// `wanted` was asked for. `text` is the whole message, naming both.
  static DatError wrong_kind(std::string ns, std::uint32_t file_id, std::optional<DatFileType> found,
                             DatFileType wanted, std::string text);
  /// No record decoder for `kind` (none: the id names no known kind).
  static DatError no_decoder(std::optional<DatFileType> kind, std::string text);
  /// Stored data found unreadable by a check of the library's own.
  static DatError damaged(std::string text);
  /// A request the operation will not carry out; `reason` says why.
  static DatError refused(std::string reason);
  /// The file system failed on `path` (an output being written); the text is "PATH: REASON".
  static DatError io_at(std::filesystem::path path, IoError source);
  /// An argument out of its range, or a combination that means nothing.
  static DatError usage(std::string text);

  /// The variant this error is.
  Kind kind() const { return kind_; }
  /// What went wrong, whichever variant carries it.
  ErrorKind error_kind() const;

  /// Places the error in an entry: its text then begins "FILE: NS:0xID: "
  /// ("NS:0xID: " without a file). The variant and kind are unchanged. An
  /// error already in an entry stays in it (the innermost names the entry
  /// that failed); only its missing file is filled in for the same entry.
  DatError& in_entry(std::string file, std::string ns, std::uint32_t file_id) &;
  /// The same, on a temporary: `return std::move(error).in_entry(...)`.
  DatError&& in_entry(std::string file, std::string ns, std::uint32_t file_id) &&;
  /// The same error (variant, kind, payload, entry) with another text, for
  /// a caller that words an Other's reason in its own terms; the other
  /// variants' texts are fixed and stay.
  DatError with_text(std::string text) const;
  /// The same kind and payload under a caller's whole message `text`
  /// (which carries this error's own text, with its entry): how a pass
  /// says where an error struck without losing what it was. An Other
  /// variant, no longer placed in an entry.
  DatError in_context(std::string text) const;
  /// The entry the error is about, once placed in one.
  const std::optional<ErrorEntry>& entry() const { return entry_; }

  /// Payload accessors; each is meaningful for the kinds named.
  const IoError& io_error() const { return io_; }            ///< Io, PathError
  const BinReadError& bin_read_error() const { return bin_read_; }  ///< BinRead
  std::uint32_t file_id() const { return number_; }          ///< NotFound, DuplicateId, DuplicateNamespacedId, DecompressionFailed, WrongKind
  std::uint32_t version() const { return number_; }          ///< UnsupportedVersion
  const std::string& text() const { return text_; }          ///< namespace, magic, reason or text
  const std::filesystem::path& path() const { return path_; }  ///< PathError, Io of an output
  const std::string& ns() const { return ns_; }               ///< WrongKind (empty for loose bytes)
  std::optional<DatFileType> found_kind() const { return found_; }  ///< WrongKind, NoDecoder
  DatFileType wanted_kind() const { return wanted_; }               ///< WrongKind

  /// The display text, e.g. "File ID 00002222 not found in provider",
  /// after the entry when the error is placed in one.
  std::string to_string() const;
  /// The variant's display text alone, without the entry.
  std::string message() const;
  /// The variant name with its payload, e.g. "NotFound(8738)".
  std::string debug_string() const;

 private:
  explicit DatError(Kind kind) : kind_(kind) {}
  DatError(ErrorKind refined, std::string text);
  Kind kind_;
  ErrorKind refined_ = ErrorKind::Refused;  ///< what an Other is
  std::optional<DatFileType> found_;
  DatFileType wanted_ = DatFileType::Custom;
  std::string ns_;
  std::optional<ErrorEntry> entry_;
  std::uint32_t number_ = 0;
  std::string text_;
  IoError io_;
  BinReadError bin_read_;
  std::filesystem::path path_;
};

/// The name of a kind, as in `Kind`'s declaration ("NotFound").
std::string_view to_string(DatError::Kind kind);

/// A value or the DatError that prevented it: what every fallible call returns.
template <class T>
using Result = std::expected<T, DatError>;

}  // namespace quorvane
