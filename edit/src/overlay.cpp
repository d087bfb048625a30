/*
 * Keeps edited resources in an archive together with a JSON record of each edit, saying what base
 * file, size and xxHash3 hash it replaced. open and read load every archive entry into entries_
 * keyed by (namespace, id); the one reserved entry (OVERLAY_NAMESPACE, OVERLAY_RECORDS_ID) is
 * parsed into records_ instead. put validates a made resource, notes what the base serves under
 * its key, and stores the entry and its record under the same key. save streams the entries and
 * then the records entry through an OutputFile that is committed last. check_overlay compares each
 * record with what the base serves now.
 */
#include "quorvane/edit/overlay.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "quorvane/dat/output_file.hpp"

namespace quorvane {

namespace overlay_detail {
namespace {

using Json = nlohmann::json;

// Zero-padded to 16 lowercase digits, so every hash written passes from_json's 16-digit test. For
// example, 0x1f becomes "000000000000001f".
std::string hex64(std::uint64_t v) { return fmt::format("{:016x}", v); }

// Whole seconds of UTC, in the shape YYYY-MM-DDTHH:MM:SSZ.
std::string now_utc() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

// An absent original field is written as JSON null, which from_json reads back as an empty
// optional. A record with no original means the base served nothing under that key when it was
// put.
Json to_json(const OverlayRecord& r) {
  Json j = {{"namespace", r.ns}, {"file_id", r.file_id}, {"kind", r.kind}};
  j["original_file"] = r.original_file ? Json(*r.original_file) : Json(nullptr);
  j["original_size"] = r.original_size ? Json(*r.original_size) : Json(nullptr);
  j["original_hash"] = r.original_hash ? Json(hex64(*r.original_hash)) : Json(nullptr);
  j["time"] = r.time;
  j["source"] = r.source;
  return j;
}

// The message names the records entry by namespace and id, so the damage can be located in the
// archive.
DatError bad_records(std::string_view why) {
  return DatError::damaged(fmt::format("overlay records ({}:0x{:08X}) are damaged: {}", OVERLAY_NAMESPACE,
                                       OVERLAY_RECORDS_ID, why));
}

// One record from its JSON form; every field must be there with its type.
Result<OverlayRecord> from_json(const Json& j) {
  // at() throws on a missing field, and get<> throws on a wrong type or a number out of range.
  // Both are caught below and become a damaged-records error, as does a stoull failure on non-hex
  // text.
  try {
    OverlayRecord r;
    r.ns = j.at("namespace").get<std::string>();
    r.file_id = j.at("file_id").get<std::uint32_t>();
    r.kind = j.at("kind").get<std::string>();
    if (!j.at("original_file").is_null()) r.original_file = j.at("original_file").get<std::string>();
    if (!j.at("original_size").is_null()) r.original_size = j.at("original_size").get<std::uint32_t>();
    if (!j.at("original_hash").is_null()) {
      const auto text = j.at("original_hash").get<std::string>();
      std::size_t used = 0;
      const auto value = std::stoull(text, &used, 16);
      // `used` rejects trailing characters that stoull stopped at, and the length test rejects
      // short or long hashes.
      if (used != text.size() || text.size() != 16) return std::unexpected(bad_records("a hash is not 16 hex digits"));
      r.original_hash = value;
    }
    r.time = j.at("time").get<std::string>();
    r.source = j.at("source").get<std::string>();
    return r;
  } catch (const std::exception& e) {
    return std::unexpected(bad_records(e.what()));
  }
}

}  // namespace
}  // namespace overlay_detail

std::uint64_t content_hash(std::span<const std::uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// A missing file gives an empty overlay. If exists itself failed, ec is set and the path goes on
// to QvaReader::open, whose error is returned.
Result<Overlay> Overlay::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return Overlay{};
  auto archive = QvaReader::open(path);
  if (!archive) return std::unexpected(archive.error());
  return read(*archive);
}

namespace overlay_detail {
namespace {

// Parsing with exceptions off turns malformed JSON into a discarded value instead of a throw. The
// first bad record fails the whole list.
Result<std::vector<OverlayRecord>> parse_records(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("records") || !doc["records"].is_array()) {
    return std::unexpected(bad_records("not a JSON object with a list of records"));
  }
  std::vector<OverlayRecord> records;
  for (const auto& j : doc["records"]) {
    auto record = from_json(j);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace
}  // namespace overlay_detail

// Reads only the records entry, without loading any other entry. An archive with no records entry
// has no records, which is not an error.
Result<std::vector<OverlayRecord>> overlay_records(const QvaReader& archive) {
  auto bytes = archive.get_file_in_namespace(OVERLAY_NAMESPACE, OVERLAY_RECORDS_ID);
  if (!bytes) {
    if (bytes.error().kind() == DatError::Kind::NotFound) return std::vector<OverlayRecord>{};
    return std::unexpected(bytes.error());
  }
  auto records = overlay_detail::parse_records(*bytes);
  if (records) {
    // Sorted by (namespace, id); the string_view pairs compare without copying the namespaces.
    std::sort(records->begin(), records->end(), [](const OverlayRecord& a, const OverlayRecord& b) {
      return std::pair(std::string_view(a.ns), a.file_id) < std::pair(std::string_view(b.ns), b.file_id);
    });
  }
  return records;
}

// Holds every entry's bytes in memory. The records entry goes only to records_, never to entries_,
// so save, which appends it after the entries, writes it once.
Result<Overlay> Overlay::read(const QvaReader& archive) {
  using namespace overlay_detail;
  Overlay overlay;
  auto entries = archive.entries();
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    auto bytes = archive.read_entry_data(e);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string ns(e.namespace_str());
    if (ns == OVERLAY_NAMESPACE && e.file_id == OVERLAY_RECORDS_ID) {
      auto records = parse_records(*bytes);
      if (!records) return std::unexpected(records.error());
      // If a key appears twice in the list, the later record replaces the earlier one.
      for (auto& record : *records) overlay.records_[{record.ns, record.file_id}] = std::move(record);
      continue;
    }
    // The type id and pruned flag are kept as read, so save writes them back unchanged.
    overlay.entries_[{ns, e.file_id}] = {e.type_id, std::move(*bytes), e.is_pruned()};
  }
  return overlay;
}

// A copy, in records_'s own key order.
std::vector<OverlayRecord> Overlay::records() const {
  std::vector<OverlayRecord> out;
  for (const auto& [key, record] : records_) out.push_back(record);
  return out;
}

std::optional<OverlayRecord> Overlay::record(std::string_view ns, std::uint32_t file_id) const {
  const auto it = records_.find({std::string(ns), file_id});
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

// The pointer stays valid only until that key is put again or the overlay is destroyed.
const std::vector<std::uint8_t>* Overlay::entry(std::string_view ns, std::uint32_t file_id) const {
  const auto it = entries_.find({std::string(ns), file_id});
  return it == entries_.end() ? nullptr : &it->second.bytes;
}

// Counts entries, not records.
std::size_t Overlay::size() const { return entries_.size(); }

// The checks run in this order: the namespace must be valid, must not be the reserved one, and the
// kind must agree with the id. An empty `time` means now.
Result<void> Overlay::put(const Catalogue& base, MadeResource made, std::string source, std::string time) {
  if (auto valid = ResourceNamespace::create(made.ns); !valid) return std::unexpected(valid.error());
  if (made.ns == OVERLAY_NAMESPACE) {
    return std::unexpected(DatError::refused(fmt::format("the namespace {} holds the overlay's own records", made.ns)));
  }
  // The type code follows the id: an entry never claims a kind its id denies.
  if (auto right = expect_kind(made.ns, made.file_id, made.kind); !right) return std::unexpected(right.error());
  OverlayRecord record{made.ns, made.file_id, std::string(to_string(made.kind)), {}, {}, {},
                       time.empty() ? overlay_detail::now_utc() : std::move(time), std::move(source)};
  // The original is always the base's and never an earlier overlay entry. Putting a key again
  // therefore keeps comparing against the base, not against the previous edit.
  if (const auto serving = base.serving(made.ns, made.file_id)) {
    auto original = base.resolver().get_file_by_key({made.ns, made.file_id});
    if (!original) return std::unexpected(original.error());
    // Only the serving layer's file name is kept, not its full path.
    record.original_file = std::filesystem::path(base.layers()[serving->layer].path).filename().string();
    record.original_size = static_cast<std::uint32_t>(original->size());
    record.original_hash = content_hash(*original);
  }
  const Key key{made.ns, made.file_id};
  // Replaces any earlier entry for the key; a put entry is never pruned.
  entries_[key] = {value_of(made.kind), std::move(made.bytes), false};
  records_[key] = std::move(record);
  return {};
}

// Everything is written to the OutputFile's working path, and commit runs only after every write
// and finish succeeded. Any earlier failure returns before commit.
Result<void> Overlay::save(const std::filesystem::path& path) const {
  using namespace overlay_detail;
  auto file = OutputFile::open(path, {}, OutputFile::Access::Seekable);
  if (!file) return std::unexpected(file.error());
  // Streamed entry by entry: only one entry's copy is held beside the overlay.
  auto writer = QvaStreamWriter::create(file->working_path());
  if (!writer) return std::unexpected(writer.error());
  for (const auto& [key, e] : entries_) {
    if (auto written = writer->write_entry(key.first, key.second, e.type_id, e.bytes, e.pruned); !written) return written;
  }
  Json list = Json::array();
  for (const auto& [key, record] : records_) list.push_back(to_json(record));
  // The records follow all entries, as indented JSON stored as a Custom-type entry under the
  // reserved key.
  const std::string text = Json{{"overlay", 1}, {"records", std::move(list)}}.dump(1);
  if (auto written = writer->write_entry(OVERLAY_NAMESPACE, OVERLAY_RECORDS_ID, value_of(DatFileType::Custom),
                                         std::vector<std::uint8_t>(text.begin(), text.end()), false);
      !written) {
    return written;
  }
  // finish consumes the writer and has to complete before the file is committed.
  if (auto finished = std::move(*writer).finish(); !finished) return finished;
  return file->commit();
}

std::string_view to_string(OverlayCheck::Status status) {
  switch (status) {
    case OverlayCheck::Status::Unchanged: return "unchanged";
    case OverlayCheck::Status::Changed: return "changed";
    case OverlayCheck::Status::Removed: return "removed";
    case OverlayCheck::Status::Appeared: return "appeared";
  }
  // Reached only for a value outside the four named statuses.
  return "";
}

// Checks against the base only, never the overlay. With a recorded original of 1200 bytes and hash
// H, a base now serving 1200 bytes hashing to H gives Unchanged; a different size or hash gives
// Changed; a base serving nothing gives Removed. A record without an original gives Appeared once
// the base serves the key, else Unchanged.
Result<std::vector<OverlayCheck>> check_overlay(const Overlay& overlay, const Catalogue& base) {
  std::vector<OverlayCheck> out;
  // records() returns a copy that lives through the loop, so moving its elements out is allowed.
  for (auto& record : overlay.records()) {
    OverlayCheck check;
    check.record = std::move(record);
    const auto& r = check.record;
    if (const auto serving = base.serving(r.ns, r.file_id)) {
      auto now = base.resolver().get_file_by_key({r.ns, r.file_id});
      if (!now) return std::unexpected(now.error());
      check.size_now = static_cast<std::uint32_t>(now->size());
      check.hash_now = content_hash(*now);
      check.file_now = std::filesystem::path(base.layers()[serving->layer].path).filename().string();
    }
    using S = OverlayCheck::Status;
    if (!r.original_size) {
      check.status = check.size_now ? S::Appeared : S::Unchanged;
    } else if (!check.size_now) {
      check.status = S::Removed;
    } else {
      check.status = check.size_now == r.original_size && check.hash_now == r.original_hash ? S::Unchanged : S::Changed;
    }
    out.push_back(std::move(check));
  }
  return out;
}

}  // namespace quorvane
