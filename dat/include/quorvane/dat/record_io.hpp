#pragma once
// What a record's own reader and writer are declared with. Records are
// decoded with `unpack(bytes)` and encoded with `pack()`; their `read` and
// `write` members take the library's cursor over one resource, which stays
// inside the library: records compose through them (a mesh reads its
// polygons, a cell its frame), callers go through unpack and pack.

#include <expected>

#include "quorvane/dat/error.hpp"

namespace quorvane {

/// The library's little-endian cursor over the bytes of one resource.
class BinReader;
/// The library's growable little-endian writer.
class BinWriter;

/// The value of a record read, or where and why it failed.
template <class T>
using ReadResult = std::expected<T, BinReadError>;

}  // namespace quorvane
