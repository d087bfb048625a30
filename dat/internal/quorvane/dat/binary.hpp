#pragma once
// The binary primitives every decoder reads through: a little-endian cursor
// over one resource (BinReader), a growable little-endian writer (BinWriter),
// and the shared encodings of the retail formats — compressed u32, length-
// prefixed strings, counted lists and maps, the packed hash-table header.
//
// Positions and 4-byte alignment are counted from the first byte of the
// resource, not of the file that holds it.
//
// A private header of the library and the layers built on it: installed
// headers declare BinReader and BinWriter only (record_io.hpp).

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// The little-endian integer at `p`, for inner loops whose bounds were
/// checked once for the whole run of values. The host is little-endian.
template <std::unsigned_integral T>
inline T load_le(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}


/// A cursor over the bytes of one resource. Reads advance the position;
/// a read that runs out of input fails with end of input ("failed to fill
/// whole buffer") and leaves the position at the end of the input.
class BinReader {
 public:
  /// A cursor over `data` (which must outlive it), at `position`.
  explicit BinReader(std::span<const std::uint8_t> data, std::uint64_t position = 0)
      : data_(data), pos_(position) {}

  /// The whole input.
  std::span<const std::uint8_t> data() const { return data_; }
  /// The cursor: bytes from the start of the input.
  std::uint64_t position() const { return pos_; }
  /// Moves the cursor; a position past the end is allowed (the next read fails).
  void set_position(std::uint64_t position) { pos_ = position; }
  /// Bytes left between the position and the end (0 when past the end).
  std::size_t remaining() const { return pos_ >= data_.size() ? 0 : data_.size() - static_cast<std::size_t>(pos_); }
  /// True when nothing is left to read.
  bool at_end() const { return remaining() == 0; }

  /// Takes `n` bytes as a view into the input.
  ReadResult<std::span<const std::uint8_t>> read_bytes(std::size_t n) {
    if (remaining() < n) return fail_eof();
    auto out = data_.subspan(static_cast<std::size_t>(pos_), n);
    pos_ += n;
    return out;
  }

  /// Reads one little-endian integer or IEEE-754 float.
  template <class T>
    requires(std::is_arithmetic_v<T>)
  ReadResult<T> read() {
    if (remaining() < sizeof(T)) return fail_eof();
    T value;
    std::memcpy(&value, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  ReadResult<std::uint8_t> read_u8() { return read<std::uint8_t>(); }  ///< an unsigned byte
  ReadResult<std::uint16_t> read_u16() { return read<std::uint16_t>(); }  ///< a little-endian u16
  ReadResult<std::uint32_t> read_u32() { return read<std::uint32_t>(); }  ///< a little-endian u32
  ReadResult<std::uint64_t> read_u64() { return read<std::uint64_t>(); }  ///< a little-endian u64
  ReadResult<std::int8_t> read_i8() { return read<std::int8_t>(); }  ///< a signed byte
  ReadResult<std::int16_t> read_i16() { return read<std::int16_t>(); }  ///< a little-endian i16
  ReadResult<std::int32_t> read_i32() { return read<std::int32_t>(); }  ///< a little-endian i32
  ReadResult<std::int64_t> read_i64() { return read<std::int64_t>(); }  ///< a little-endian i64
  ReadResult<float> read_f32() { return read<float>(); }  ///< a little-endian IEEE-754 single
  ReadResult<double> read_f64() { return read<double>(); }  ///< a little-endian IEEE-754 double

  /// Skips 0 to 3 bytes, unread, so the position becomes a multiple of 4.
  void align4() { pos_ = (pos_ + 3) & ~std::uint64_t{3}; }
  /// Skips `n` bytes unread (the position may pass the end).
  void skip(std::uint64_t n) { pos_ += n; }

  /// End of input at the current position; the position moves to the end.
  std::unexpected<BinReadError> fail_eof() {
    auto at = pos_;
    if (pos_ < data_.size()) pos_ = data_.size();
    return std::unexpected(BinReadError::eof(at));
  }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_;
};

static_assert(std::endian::native == std::endian::little, "the readers assume a little-endian host");

/// A growable little-endian byte list with a position; writes overwrite at
/// the position and extend the list when they run past its end.
class BinWriter {
 public:
  /// Where the next write goes: bytes from the start of the list.
  std::uint64_t position() const { return pos_; }
  /// Moves the position; writing past the end fills the gap with zeros.
  void set_position(std::uint64_t position) { pos_ = position; }
  /// The bytes written so far.
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  /// The bytes written, taken out of the writer.
  std::vector<std::uint8_t> take() && { return std::move(out_); }

  /// Writes `bytes` at the position and moves past them.
  void write_bytes(std::span<const std::uint8_t> bytes) {
    if (pos_ == out_.size()) {
      out_.insert(out_.end(), bytes.begin(), bytes.end());
    } else {
      if (pos_ + bytes.size() > out_.size()) out_.resize(static_cast<std::size_t>(pos_ + bytes.size()));
      std::memcpy(out_.data() + pos_, bytes.data(), bytes.size());
    }
    pos_ += bytes.size();
  }
  /// Writes a number as its little-endian bytes.
  template <class T>
    requires(std::is_arithmetic_v<T>)
  void write(T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    write_bytes(raw);
  }
  void write_u8(std::uint8_t v) { write(v); }  ///< an unsigned byte
  void write_u16(std::uint16_t v) { write(v); }  ///< a little-endian u16
  void write_u32(std::uint32_t v) { write(v); }  ///< a little-endian u32
  void write_u64(std::uint64_t v) { write(v); }  ///< a little-endian u64
  void write_i8(std::int8_t v) { write(v); }  ///< a signed byte
  void write_i16(std::int16_t v) { write(v); }  ///< a little-endian i16
  void write_i32(std::int32_t v) { write(v); }  ///< a little-endian i32
  void write_f32(float v) { write(v); }  ///< a little-endian IEEE-754 single
  /// Writes zero bytes until the position is a multiple of 4.
  void pad4() {
    while (pos_ % 4 != 0) write_u8(0);
  }

 private:
  std::vector<std::uint8_t> out_;
  std::uint64_t pos_ = 0;
};

// ---- Error plumbing for decoders -------------------------------------------------
//
// Decoders return ReadResult<T>. These macros keep them reading like the
// format: one line per field, the error passed up with its context.

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

/// Evaluates `expr` (an expected); on error returns it, else assigns to `lhs`.
#define QV_TRY(lhs, expr)                                                  \
  auto QV_CONCAT(qv_try_, __LINE__) = (expr);                              \
  if (!QV_CONCAT(qv_try_, __LINE__))                                       \
    return std::unexpected(std::move(QV_CONCAT(qv_try_, __LINE__).error())); \
  lhs = std::move(*QV_CONCAT(qv_try_, __LINE__))

/// Like QV_TRY for an expected<void, E>.
#define QV_CHECK(expr)                                                     \
  do {                                                                     \
    auto qv_check_result = (expr);                                         \
    if (!qv_check_result) return std::unexpected(std::move(qv_check_result.error())); \
  } while (0)

/// Reads field `field` of record `record`: on error, adds the context line
/// "While parsing field '<field>' in <record>" and returns it.
#define QV_FIELD(lhs, expr, field, record)                                 \
  auto QV_CONCAT(qv_field_, __LINE__) = (expr);                            \
  if (!QV_CONCAT(qv_field_, __LINE__))                                     \
    return std::unexpected(std::move(QV_CONCAT(qv_field_, __LINE__).error().within(field, record))); \
  lhs = std::move(*QV_CONCAT(qv_field_, __LINE__))

/// Adds a field context to the error of `result`, if any.
template <class T>
ReadResult<T> in_field(ReadResult<T> result, std::string_view field, std::string_view record) {
  if (!result) result.error().within(field, record);
  return result;
}

/// Runs `read` as a fixed record: on failure the reader goes back to the
/// record's first byte.
template <class F>
auto read_fixed(BinReader& r, F&& read) -> decltype(read()) {
  const auto start = r.position();
  auto result = read();
  if (!result) r.set_position(start);
  return result;
}

/// Decodes a whole resource: runs `read` (a record reader taking a
/// BinReader&) from the resource's first byte and turns a failure into
/// DatError::BinRead. Bytes after the record are not examined.
template <class F>
auto unpack_resource(std::span<const std::uint8_t> bytes, F&& read)
    -> Result<typename std::invoke_result_t<F, BinReader&>::value_type> {
  BinReader r(bytes);
  auto record = read(r);
  if (!record) return std::unexpected(DatError(std::move(record.error())));
  return std::move(*record);
}

/// Encodes a whole resource: runs `write` (a record writer taking a
/// BinWriter& and returning ReadResult<void>) on an empty output and turns a
/// failure into DatError::BinRead.
template <class F>
Result<std::vector<std::uint8_t>> pack_resource(F&& write) {
  BinWriter w;
  auto written = write(w);
  if (!written) return std::unexpected(DatError(std::move(written.error())));
  return std::move(w).take();
}

/// Reads `count` elements with `read_one`, back to back. Memory is reserved
/// only for what the remaining input could hold at `min_element_size`
/// bytes an element, so a lying count fails at the first missing element.
template <class F>
auto read_list(BinReader& r, std::uint64_t count, std::size_t min_element_size, F&& read_one)
    -> ReadResult<std::vector<typename decltype(read_one())::value_type>> {
  using T = typename decltype(read_one())::value_type;
  std::vector<T> out;
  const std::uint64_t fits = r.remaining() / (min_element_size == 0 ? 1 : min_element_size);
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, fits)));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto item = read_one();
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

/// Reads `count` plain little-endian values (integers or floats).
template <class T>
  requires(std::is_arithmetic_v<T>)
ReadResult<std::vector<T>> read_values(BinReader& r, std::uint64_t count) {
  if (const std::uint64_t fits = r.remaining() / sizeof(T); count > fits) {
    r.skip(fits * sizeof(T));  // the failure is reported at the first missing value
    return r.fail_eof();
  }
  std::vector<T> out(static_cast<std::size_t>(count));
  if (count != 0) std::memcpy(out.data(), r.data().data() + r.position(), out.size() * sizeof(T));
  r.skip(count * sizeof(T));
  return out;
}

/// Reads exactly `N` plain little-endian values (a fixed array, no count).
template <class T, std::size_t N>
  requires(std::is_arithmetic_v<T>)
ReadResult<std::array<T, N>> read_array(BinReader& r) {
  if (r.remaining() < N * sizeof(T)) return r.fail_eof();
  std::array<T, N> out;
  std::memcpy(out.data(), r.data().data() + r.position(), N * sizeof(T));
  r.skip(N * sizeof(T));
  return out;
}

template <class T>
  requires(std::is_arithmetic_v<T>)
void write_values(BinWriter& w, std::span<const T> values) {
  w.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()));
}

/// A negative signed count: "count {} out of range of usize".
BinReadError negative_count(std::uint64_t position, std::int64_t count);

/// Reads an i32 count, then that many plain values. A negative count fails
/// at the count's position with "count {} out of range of usize".
template <class T>
  requires(std::is_arithmetic_v<T>)
ReadResult<std::vector<T>> read_i32_counted_values(BinReader& r) {
  const auto at = r.position();
  QV_TRY(const std::int32_t count, r.read_i32());
  if (count < 0) return std::unexpected(negative_count(at, count));
  return read_values<T>(r, static_cast<std::uint64_t>(count));
}

/// A record whose fields disagree cannot be written: a list holds `actual`
/// entries where the record's own count or flags store `expected`. The
/// message is "cannot write {record}: {field} holds {actual} entries where
/// {expected} are stored ({rule})", `rule` naming the count or flag.
BinReadError length_mismatch(const BinWriter& w, std::string_view record, std::string_view field,
                             std::uint64_t actual, std::uint64_t expected, std::string_view rule);

/// Fails with length_mismatch unless `actual` equals `expected`.
inline ReadResult<void> check_length(const BinWriter& w, std::string_view record, std::string_view field,
                                     std::uint64_t actual, std::uint64_t expected, std::string_view rule) {
  if (actual == expected) return {};
  return std::unexpected(length_mismatch(w, record, field, actual, expected, rule));
}

// ---- Shared encodings ---------------------------------------------------------

/// Compressed u32: a 30-bit value in 1, 2 or 4 bytes, form chosen by the top
/// two bits of the first byte (0x: 1 byte, 10: 2 bytes, 11: 4 bytes with the
/// low 16 bits last as a little-endian word).
ReadResult<std::uint32_t> read_compressed_u32(BinReader& r);
/// Writes the shortest form; values of 0x40000000 and above fail with
/// "u32 value too large for compressed format (>30 bits)" and write nothing.
ReadResult<void> write_compressed_u32(BinWriter& w, std::uint32_t value);

/// A length-prefixed string with a 1-, 2- or 4-byte length; the caller aligns.
ReadResult<std::string> read_pstring(BinReader& r, int length_width);
/// The aligned pstring of the resource formats: u16 length, text, then
/// padding to a multiple of 4.
ReadResult<std::string> read_aligned_pstring(BinReader& r);
/// Writes an aligned pstring: the text encoded to windows-1252, its u16
/// length first, then zero padding to a multiple of 4.
void write_aligned_pstring(BinWriter& w, std::string_view text);
/// A string with a .NET BinaryReader 7-bit length prefix, no padding.
ReadResult<std::string> read_dotnet_string(BinReader& r);
/// A u16-length string whose bytes have their two nibbles exchanged.
ReadResult<std::string> read_obfuscated_string(BinReader& r);

/// Packed hash-table header: a u16 entry count, then a u16 bucket count
/// (skipped). Returns the entry count.
ReadResult<std::uint16_t> read_hash_table_header(BinReader& r);

/// Packed hash table: the header (u16 entry count, u16 bucket count
/// skipped), then that many pairs of a key read by `read_key` and a value
/// read by `read_value`. A repeated key keeps the value read last.
template <class FK, class FV>
auto read_hash_table(BinReader& r, FK&& read_key, FV&& read_value)
    -> ReadResult<std::map<typename decltype(read_key())::value_type, typename decltype(read_value())::value_type>> {
  std::map<typename decltype(read_key())::value_type, typename decltype(read_value())::value_type> out;
  QV_TRY(const std::uint16_t count, read_hash_table_header(r));
  for (std::uint16_t i = 0; i < count; ++i) {
    QV_TRY(auto key, read_key());
    QV_TRY(auto value, read_value());
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

/// Reads `count` pairs of a little-endian `Key` and a value read by
/// `read_value` into an ordered map; a repeated key keeps the value read
/// last. Nothing is reserved: every entry consumes input before it is stored.
template <class Key, class F>
  requires(std::is_integral_v<Key>)
auto read_keyed_entries(BinReader& r, std::uint64_t count, F&& read_value)
    -> ReadResult<std::map<Key, typename decltype(read_value())::value_type>> {
  std::map<Key, typename decltype(read_value())::value_type> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    QV_TRY(const Key key, r.read<Key>());
    QV_TRY(auto value, read_value());
    out.insert_or_assign(key, std::move(value));
  }
  return out;
}

/// Writes the entries of `map` in ascending key order, each as the key
/// followed by what `write_value` writes for the value (no count).
template <class Key, class V, class F>
void write_keyed_entries(BinWriter& w, const std::map<Key, V>& map, F&& write_value) {
  for (const auto& [key, value] : map) {
    w.write(key);
    write_value(value);
  }
}

/// Counted list: a compressed u32 count, then that many elements.
template <class F>
auto read_smart_vec(BinReader& r, F&& read_one) -> decltype(read_list(r, 0, 1, read_one)) {
  QV_TRY(const std::uint32_t count, read_compressed_u32(r));
  return read_list(r, count, 1, read_one);
}

/// Counted map: a compressed u32 count, then (32-bit key, value) pairs; a
/// repeated key keeps the value read last. `Key` is std::uint32_t or std::int32_t.
template <class Key, class F>
auto read_smart_map(BinReader& r, F&& read_value)
    -> ReadResult<std::unordered_map<Key, typename decltype(read_value())::value_type>> {
  static_assert(sizeof(Key) == 4);
  std::unordered_map<Key, typename decltype(read_value())::value_type> out;
  QV_TRY(const std::uint32_t count, read_compressed_u32(r));
  out.reserve(std::min<std::size_t>(count, r.remaining() / 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    QV_TRY(const Key key, r.read<Key>());
    QV_TRY(auto value, read_value());
    out.insert_or_assign(key, std::move(value));
  }
  return out;
}

/// The 28-bit hash of a text: over its windows-1252 encoding, h = rotl(h, 4)
/// ^ sign-extended byte, then the top four bits cleared.
std::uint32_t string_hash(std::string_view text);

}  // namespace quorvane
