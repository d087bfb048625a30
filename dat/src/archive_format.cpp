// The archive's fixed records: the header and the index entry, read and
// written field by field in wire order.

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/binary.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane {

// Reads the header's fields in wire order (4 magic bytes, version, entry count, 64-bit index
// offset, metadata size; 24 bytes in all) inside read_fixed, with each QV_FIELD naming the field
// and record it reads; the magic and version are checked later, by QvaReader::open_source.
ReadResult<QvaHeader> QvaHeader::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<QvaHeader> {
    QvaHeader h;
    QV_FIELD(const auto magic, r.read_bytes(4), "magic", "QvaHeader");
    std::copy(magic.begin(), magic.end(), h.magic.begin());
    QV_FIELD(h.version, r.read_u32(), "version", "QvaHeader");
    QV_FIELD(h.entry_count, r.read_u32(), "entry_count", "QvaHeader");
    QV_FIELD(h.index_offset, r.read_u64(), "index_offset", "QvaHeader");
    QV_FIELD(h.metadata_size, r.read_u32(), "metadata_size", "QvaHeader");
    return h;
  });
}

// Mirrors read field for field. A change to one order must be made to the other, and finish() in
// the stream writer rewrites these bytes at offset 0.
void QvaHeader::write(BinWriter& w) const {
  w.write_bytes(magic);
  w.write_u32(version);
  w.write_u32(entry_count);
  w.write_u64(index_offset);
  w.write_u32(metadata_size);
}

// The stored name ends at its first NUL byte, or fills the whole array when it has none; strnlen
// is bounded by ns.size(), so no terminator is required.
std::string_view QvaEntry::namespace_str() const {
  const auto* begin = reinterpret_cast<const char*>(ns.data());
  return std::string_view(begin, strnlen(begin, ns.size()));
}

ReadResult<QvaEntry> QvaEntry::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<QvaEntry> {
    QvaEntry e;
    QV_FIELD(const auto ns, r.read_bytes(ResourceNamespace::SIZE), "namespace", "QvaEntry");
    std::copy(ns.begin(), ns.end(), e.ns.begin());
    QV_FIELD(e.file_id, r.read_u32(), "file_id", "QvaEntry");
    QV_FIELD(e.type_id, r.read_u32(), "type_id", "QvaEntry");
    QV_FIELD(e.offset, r.read_u64(), "offset", "QvaEntry");
    QV_FIELD(e.size, r.read_u32(), "size", "QvaEntry");
    QV_FIELD(e.comp_size, r.read_u32(), "comp_size", "QvaEntry");
    QV_FIELD(e.flags, r.read_u8(), "flags", "QvaEntry");
    QV_FIELD(e.storage_id, r.read_u8(), "storage_id", "QvaEntry");
    QV_FIELD(const auto reserved, r.read_bytes(2), "reserved", "QvaEntry");
    std::copy(reserved.begin(), reserved.end(), e.reserved.begin());
    return e;
  });
}

// The reader decodes every index slot through here, whether the slot bytes lie in mapped memory or
// in a read buffer.
QvaEntry QvaEntry::decode(std::span<const std::uint8_t, SIZE> bytes) {
  BinReader r(bytes);
  return *read(r);  // cannot run out: exactly SIZE bytes
}

// file_id comes right after the namespace bytes, at byte 32 of the record; find_entry_in_namespace
// reads it there without decoding the whole slot.
void QvaEntry::write(BinWriter& w) const {
  w.write_bytes(ns);
  w.write_u32(file_id);
  w.write_u32(type_id);
  w.write_u64(offset);
  w.write_u32(size);
  w.write_u32(comp_size);
  w.write_u8(flags);
  w.write_u8(storage_id);
  w.write_bytes(reserved);
}
}  // namespace quorvane
