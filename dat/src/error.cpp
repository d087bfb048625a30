/*
 * Builds and formats the error values of the dat reader. IoError holds a kind, a message and an OS
 * error number, which is zero when there is none. BinReadError holds a stream position, one of
 * three causes and a stack of context lines added by within(). DatError either wraps one of those
 * or carries its own kind with a number, text or path. error_kind() maps every DatError onto a
 * coarser ErrorKind; for Kind::Other that coarse kind is stored in refined_ by the constructor or
 * by in_context. Each type has a to_string for users and a debug_string that nests the debug forms
 * of whatever it wraps.
 */
#include "quorvane/dat/error.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace quorvane {

namespace {

// Maps each IoErrorKind to its enumerator name for debug output; a value outside the listed
// enumerators falls through to "Other".
std::string_view io_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

// Rust-style string escaping for debug forms: quotes and backslashes escaped.
std::string debug_quoted(std::string_view s) {
  // Only a double quote or a backslash gets a backslash put before it, and a newline becomes the
  // two characters backslash and n; every other character passes through unchanged. Example: a"b
  // becomes "a\"b" with the outer quotes added.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// These factories store os error 0, so to_string prints only the message and debug_string picks
// the Custom form.
IoError IoError::unexpected_eof(std::string message) {
  return IoError{IoErrorKind::UnexpectedEof, std::move(message), 0};
}

IoError IoError::invalid_input(std::string message) {
  return IoError{IoErrorKind::InvalidInput, std::move(message), 0};
}

// ENOENT maps to NotFound, EACCES and EPERM to PermissionDenied, EINVAL to InvalidInput, and any
// other value to Other. The message comes from strerror and the number is kept for formatting, so
// an err of 0 later formats like a custom error.
IoError IoError::from_errno(int err) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (err) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    default: break;
  }
  return IoError{kind, std::strerror(err), err};
}

std::string IoError::to_string() const {
  // Example: message "x" with os error 2 prints "x (os error 2)".
  if (os_error != 0) return fmt::format("{} (os error {})", message, os_error);
  return message;
}

std::string IoError::debug_string() const {
  if (os_error != 0) {
    // The doubled braces are fmt escapes for literal braces, so the result reads Os { code: 2,
    // kind: NotFound, message: "x" }.
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_error, io_kind_name(kind),
                       debug_quoted(message));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_kind_name(kind), debug_quoted(message));
}

// An end of stream is recorded as an Io cause wrapping an UnexpectedEof IoError, so cause_text
// prints the IoError's text and not message.
BinReadError BinReadError::eof(std::uint64_t position) {
  BinReadError e;
  e.position = position;
  e.cause = Cause::Io;
  e.io = IoError::unexpected_eof();
  return e;
}

// assertion and custom differ only in the Cause tag, which decides the wrapper that debug_string
// prints.
BinReadError BinReadError::assertion(std::uint64_t position, std::string message) {
  BinReadError e;
  e.position = position;
  e.cause = Cause::Assertion;
  e.message = std::move(message);
  return e;
}

BinReadError BinReadError::custom(std::uint64_t position, std::string message) {
  BinReadError e;
  e.position = position;
  e.cause = Cause::Custom;
  e.message = std::move(message);
  return e;
}

BinReadError& BinReadError::within(std::string_view field, std::string_view record) {
  // Each call appends one line and returns *this, so calls can be chained while the error is
  // passed outward.
  contexts.push_back(fmt::format("While parsing field '{}' in {}", field, record));
  return *this;
}

std::string BinReadError::cause_text() const {
  return cause == Cause::Io ? io.to_string() : message;
}

std::string BinReadError::to_string() const {
  // The position prints as uppercase hex with a 0x prefix, and each context line follows on its
  // own line, indented one space. Example: position 26 gives "... at 0x1A".
  std::string out = fmt::format("{} at 0x{:X}", cause_text(), position);
  for (const auto& line : contexts) {
    out += "\n ";
    out += line;
  }
  return out;
}

std::string BinReadError::debug_string() const {
  std::string cause_dbg;
  switch (cause) {
    case Cause::Io: cause_dbg = fmt::format("Io({})", io.debug_string()); break;
    case Cause::Assertion:
      cause_dbg = fmt::format("AssertFail {{ pos: {}, message: {} }}", position, debug_quoted(message));
      break;
    case Cause::Custom: cause_dbg = fmt::format("Custom {{ pos: {}, err: {} }}", position, debug_quoted(message)); break;
  }
  std::string out = cause_dbg;
  // Each context wraps the form built so far, so the last one added is outermost: contexts a then
  // b give Backtrace(Backtrace(cause, "a"), "b").
  for (const auto& line : contexts) out = fmt::format("Backtrace({}, {})", out, debug_quoted(line));
  return out;
}

// Wrapping constructors set the kind tag together with its matching payload; the other payload
// members stay default-constructed.
DatError::DatError(IoError e) : kind_(Kind::Io), io_(std::move(e)) {}
DatError::DatError(BinReadError e) : kind_(Kind::BinRead), bin_read_(std::move(e)) {}

// Each named factory builds an empty error of one kind through the private tag constructor and
// fills only the number, text or path that message() reads for that kind.
DatError DatError::not_found(std::uint32_t file_id) {
  DatError e(Kind::NotFound);
  e.number_ = file_id;
  return e;
}
DatError DatError::duplicate_id(std::uint32_t file_id) {
  DatError e(Kind::DuplicateId);
  e.number_ = file_id;
  return e;
}
DatError DatError::duplicate_namespaced_id(std::string ns, std::uint32_t file_id) {
  DatError e(Kind::DuplicateNamespacedId);
  e.text_ = std::move(ns);
  e.number_ = file_id;
  return e;
}
DatError DatError::invalid_magic(std::string expected) {
  DatError e(Kind::InvalidMagic);
  e.text_ = std::move(expected);
  return e;
}
DatError DatError::unsupported_version(std::uint32_t version) {
  DatError e(Kind::UnsupportedVersion);
  e.number_ = version;
  return e;
}
DatError DatError::invalid_namespace(std::string reason) {
  DatError e(Kind::InvalidNamespace);
  e.text_ = std::move(reason);
  return e;
}
DatError DatError::corruption(std::string reason) {
  DatError e(Kind::Corruption);
  e.text_ = std::move(reason);
  return e;
}
DatError DatError::decompression_failed(std::uint32_t file_id) {
  DatError e(Kind::DecompressionFailed);
  e.number_ = file_id;
  return e;
}
DatError DatError::path_error(std::filesystem::path path, IoError source) {
  DatError e(Kind::PathError);
  e.path_ = std::move(path);
  e.io_ = std::move(source);
  return e;
}
// other() makes a Kind::Other error whose coarse kind is Refused, the same as refused(); both keep
// only the text.
DatError DatError::other(std::string text) { return DatError(ErrorKind::Refused, std::move(text)); }

// Every Kind::Other error is built here, so refined_ holds the ErrorKind that error_kind reports
// for it.
DatError::DatError(ErrorKind refined, std::string text) : kind_(Kind::Other), refined_(refined), text_(std::move(text)) {}

// The namespace goes into ns_ and not text_, because text_ already holds the caller's message.
DatError DatError::wrong_kind(std::string ns, std::uint32_t file_id, std::optional<DatFileType> found,
                              DatFileType wanted, std::string text) {
  DatError e(ErrorKind::WrongKind, std::move(text));
  e.ns_ = std::move(ns);
  e.number_ = file_id;
  e.found_ = found;
  e.wanted_ = wanted;
  return e;
}
DatError DatError::no_decoder(std::optional<DatFileType> kind, std::string text) {
  DatError e(ErrorKind::NoDecoder, std::move(text));
  e.found_ = kind;
  return e;
}
DatError DatError::damaged(std::string text) { return DatError(ErrorKind::Damaged, std::move(text)); }
DatError DatError::refused(std::string reason) { return DatError(ErrorKind::Refused, std::move(reason)); }
// The text is filled in as "path: message", so message() on this Kind::Other error shows both
// without reading path_ or io_.
DatError DatError::io_at(std::filesystem::path path, IoError source) {
  DatError e(ErrorKind::Io, fmt::format("{}: {}", path.string(), source.message));
  e.path_ = std::move(path);
  e.io_ = std::move(source);
  return e;
}
DatError DatError::usage(std::string text) { return DatError(ErrorKind::Usage, std::move(text)); }

// Open and read failures count as Io, every format or decoding failure as Damaged, and duplicate
// ids as Refused. Other reports whatever refined_ holds.
ErrorKind DatError::error_kind() const {
  switch (kind_) {
    case Kind::Io:
    case Kind::PathError: return ErrorKind::Io;
    case Kind::BinRead:
    case Kind::InvalidMagic:
    case Kind::UnsupportedVersion:
    case Kind::Corruption:
    case Kind::DecompressionFailed: return ErrorKind::Damaged;
    case Kind::NotFound: return ErrorKind::NotFound;
    case Kind::InvalidNamespace: return ErrorKind::InvalidNamespace;
    case Kind::DuplicateId:
    case Kind::DuplicateNamespacedId: return ErrorKind::Refused;
    case Kind::Other: return refined_;
  }
  return ErrorKind::Refused;
}

// Only the first location attached is kept. A later call can only supply a missing file name, and
// only when its namespace and id match the stored ones.
DatError& DatError::in_entry(std::string file, std::string ns, std::uint32_t file_id) & {
  if (!entry_) {
    entry_ = ErrorEntry{std::move(file), std::move(ns), file_id};
  } else if (entry_->file.empty() && entry_->ns == ns && entry_->file_id == file_id) {
    entry_->file = std::move(file);
  }
  return *this;
}
// The rvalue overload lets a temporary be tagged and passed on in one expression; it reuses the
// lvalue logic and moves the result out.
DatError&& DatError::in_entry(std::string file, std::string ns, std::uint32_t file_id) && {
  return std::move(in_entry(std::move(file), std::move(ns), file_id));
}

// Text is replaced only for Kind::Other. Every other kind builds its message from its own fields,
// so for those the copy comes back unchanged.
DatError DatError::with_text(std::string text) const {
  DatError out = *this;
  if (kind_ == Kind::Other) out.text_ = std::move(text);
  return out;
}

// Turns any error into Kind::Other with new text and keeps its coarse kind, so callers that branch
// on error_kind get the same answer. The wrapped payloads stay in the copy but no longer show in
// message(), and the entry location is dropped.
DatError DatError::in_context(std::string text) const {
  DatError out = *this;
  out.refined_ = error_kind();
  out.kind_ = Kind::Other;
  out.text_ = std::move(text);
  out.entry_.reset();
  return out;
}

std::string DatError::to_string() const {
  if (!entry_) return message();
  // Ids print as eight uppercase hex digits. Example: ns "portal" with id 26 gives
  // "portal:0x0000001A: msg", and a file "a.dat" is put in front as "a.dat: portal:0x0000001A:
  // msg".
  if (entry_->file.empty()) return fmt::format("{}:0x{:08X}: {}", entry_->ns, entry_->file_id, message());
  return fmt::format("{}: {}:0x{:08X}: {}", entry_->file, entry_->ns, entry_->file_id, message());
}

std::string DatError::message() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("IO error: {}", io_.to_string());
    case Kind::BinRead: return fmt::format("Binary read error: {}", bin_read_.to_string());
    // Ids here are eight uppercase hex digits without a 0x prefix; the version below prints in
    // decimal.
    case Kind::NotFound: return fmt::format("File ID {:08X} not found in provider", number_);
    case Kind::DuplicateId: return fmt::format("Duplicate File ID {:08X} detected", number_);
    case Kind::DuplicateNamespacedId:
      return fmt::format("Duplicate namespaced file {}:{:08X} detected", text_, number_);
    case Kind::InvalidMagic: return fmt::format("Invalid magic for format: {}", text_);
    case Kind::UnsupportedVersion: return fmt::format("Unsupported version: {}", number_);
    case Kind::InvalidNamespace: return fmt::format("Invalid namespace: {}", text_);
    case Kind::Corruption: return fmt::format("Corruption detected: {}", text_);
    case Kind::DecompressionFailed: return fmt::format("Failed to recover compressed file {:08X}", number_);
    case Kind::PathError: return fmt::format("Failed to open file at {}: {}", path_.string(), io_.to_string());
    case Kind::Other: return fmt::format("Other error: {}", text_);
  }
  return "unknown error";
}

std::string DatError::debug_string() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("Io({})", io_.debug_string());
    case Kind::BinRead: return fmt::format("BinRead({})", bin_read_.debug_string());
    case Kind::NotFound:
    case Kind::DuplicateId:
    case Kind::UnsupportedVersion:
    // Kinds that carry only a number print as Name(number) in decimal, with the name taken from
    // the Kind table at the end of the file.
    case Kind::DecompressionFailed: return fmt::format("{}({})", quorvane::to_string(kind_), number_);
    case Kind::DuplicateNamespacedId:
      return fmt::format("DuplicateNamespacedId {{ namespace: {}, file_id: {} }}", debug_quoted(text_), number_);
    case Kind::InvalidMagic:
    case Kind::InvalidNamespace:
    case Kind::Corruption:
    case Kind::Other: return fmt::format("{}({})", quorvane::to_string(kind_), debug_quoted(text_));
    case Kind::PathError:
      return fmt::format("PathError {{ path: {}, source: {} }}", debug_quoted(path_.string()), io_.debug_string());
  }
  return "Unknown";
}

// A value outside the listed enumerators falls through to "Refused", matching the fallback of
// error_kind.
std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::InvalidNamespace: return "InvalidNamespace";
    case ErrorKind::WrongKind: return "WrongKind";
    case ErrorKind::NoDecoder: return "NoDecoder";
    case ErrorKind::Damaged: return "Damaged";
    case ErrorKind::Refused: return "Refused";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Usage: return "Usage";
  }
  return "Refused";
}

// A value outside the listed enumerators falls through to "Other".
std::string_view to_string(DatError::Kind kind) {
  switch (kind) {
    case DatError::Kind::Io: return "Io";
    case DatError::Kind::BinRead: return "BinRead";
    case DatError::Kind::NotFound: return "NotFound";
    case DatError::Kind::DuplicateId: return "DuplicateId";
    case DatError::Kind::DuplicateNamespacedId: return "DuplicateNamespacedId";
    case DatError::Kind::InvalidMagic: return "InvalidMagic";
    case DatError::Kind::UnsupportedVersion: return "UnsupportedVersion";
    case DatError::Kind::InvalidNamespace: return "InvalidNamespace";
    case DatError::Kind::Corruption: return "Corruption";
    case DatError::Kind::DecompressionFailed: return "DecompressionFailed";
    case DatError::Kind::PathError: return "PathError";
    case DatError::Kind::Other: return "Other";
  }
  return "Other";
}

}  // namespace quorvane
