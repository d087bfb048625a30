#pragma once
// Namespaces, keys and the provider interface: every resource is addressed
// by a namespace label and a 32-bit file id, and served by a ResourceSource
// (a retail database, an archive, or a caller's own provider), optionally
// through a LayeredResourceResolver that stacks several of them.

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/error.hpp"

namespace quorvane {

/// The namespace of the retail portal database (models, textures, sounds, tables).
inline constexpr std::string_view EOR_PORTAL_NAMESPACE = "eor/portal";
/// The namespace of the retail cell databases (terrain and interior cells).
inline constexpr std::string_view EOR_CELL_NAMESPACE = "eor/cell";

/// A validated namespace label: 1 to 32 bytes of UTF-8 without NUL, held
/// zero-padded in 32 bytes (the form archives store). Ordered byte-wise,
/// so a shorter prefix sorts first ("eor/cell" < "eor/portal").
class ResourceNamespace {
 public:
  /// The stored width of a label, in bytes.
  static constexpr std::size_t SIZE = 32;

  /// Validates a label: empty, longer than 32 bytes, or holding a NUL byte
  /// fails with InvalidNamespace.
  static Result<ResourceNamespace> create(std::string_view label);
  /// Validates a 32-byte field read from a file: zero padding only, not
  /// empty, valid UTF-8.
  static Result<ResourceNamespace> from_bytes(const std::array<std::uint8_t, SIZE>& bytes);

  /// The label (the bytes up to the first zero).
  std::string_view as_str() const;
  /// The 32 stored bytes: the label, then zeros.
  const std::array<std::uint8_t, SIZE>& bytes() const { return bytes_; }
  /// "ResourceNamespace { bytes: [101, 111, ...] }"
  std::string debug_string() const;

  /// Equal when the 32 bytes are.
  friend bool operator==(const ResourceNamespace&, const ResourceNamespace&) = default;
  /// Byte-wise order of the 32 bytes. Spelled out rather than defaulted: not
  /// every standard library gives std::array a three-way comparison yet
  /// (libc++ 16, used by fuzz builds).
  friend std::strong_ordering operator<=>(const ResourceNamespace& a, const ResourceNamespace& b) {
    return std::memcmp(a.bytes_.data(), b.bytes_.data(), SIZE) <=> 0;
  }

 private:
  std::array<std::uint8_t, SIZE> bytes_{};
};

/// What a request names: a namespace text (not yet validated) and an id.
struct ResourceKey {
  std::string_view ns;        ///< the namespace label, as the caller writes it
  std::uint32_t file_id = 0;  ///< the id within the namespace
};

/// What a provider says about a resource without reading it.
struct ResourceMetadata {
  std::uint32_t file_id = 0; ///< the id described
  std::uint32_t size = 0;    ///< length of the bytes get_file_by_key returns
  bool is_pruned = false;    ///< only a reduced copy is held
  /// Equal when every field is.
  bool operator==(const ResourceMetadata&) const = default;
};

enum class DatFileType : std::uint32_t;  // file_type/file_type.hpp

/// How a source stores an entry, as a bit set.
struct EntryFlags {
  static constexpr std::uint8_t LRS = 1;     ///< LRS-compressed (retail databases)
  static constexpr std::uint8_t ZSTD = 2;    ///< zstd-compressed (archives)
  static constexpr std::uint8_t PRUNED = 4;  ///< only a reduced copy is held
  std::uint8_t bits = 0;  ///< LRS, ZSTD and PRUNED, or'ed

  /// Stored compressed, either way.
  bool compressed() const { return (bits & (LRS | ZSTD)) != 0; }
  /// Only a reduced copy is held.
  bool pruned() const { return (bits & PRUNED) != 0; }
  /// For display only: "lrs" or "zstd", "pruned", joined by ","; "-" for none.
  std::string_view text() const;
  /// Equal when the bits are.
  bool operator==(const EntryFlags&) const = default;
};

/// One entry as a source lists it, owning nothing: `ns` views the source's
/// own label, so walking hundreds of thousands of entries allocates nothing.
struct SourceEntry {
  std::string_view ns;        ///< the namespace label, viewing the source's own
  std::uint32_t file_id = 0;  ///< the id within the namespace
  /// The kind told by the id in the retail namespaces, by the archive's type
  /// code elsewhere; none when the id matches no kind.
  std::optional<DatFileType> kind;
  std::uint32_t size = 0;         ///< the resource's length, as get_file_by_key gives it
  std::uint32_t stored_size = 0;  ///< the bytes it takes in the file (compressed, or equal to size)
  EntryFlags flags;               ///< how it is stored
};

/// Called once per entry by ResourceSource::for_each_entry.
using EntryVisitor = std::function<void(const SourceEntry&)>;

/// A provider of resources. Implementations answer a key only with a
/// resource of that key's namespace.
class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  /// The complete (decompressed) bytes, NotFound(file_id) when not held,
  /// or the error met reading the stored data.
  virtual Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const = 0;
  /// Metadata for exactly the keys get_file_by_key can serve; never fails.
  virtual std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const = 0;
  /// True when at least one resource of the namespace is held.
  virtual bool has_namespace(std::string_view ns) const = 0;
  /// True when get_metadata_by_key answers for `key`.
  virtual bool exists_by_key(const ResourceKey& key) const { return get_metadata_by_key(key).has_value(); }
  /// get_file_by_key's bytes written into `out`, which is exactly as long
  /// as get_metadata_by_key's size says (Corruption for a resource of
  /// another length): for callers that own the memory the bytes go to,
  /// such as a language binding's byte string. Sources that can fill it
  /// without a copy of their own override it.
  virtual Result<void> read_file_into(const ResourceKey& key, std::span<std::uint8_t> out) const;

  // Listing. A provider that cannot enumerate what it holds keeps the
  // defaults: no namespaces, no entries.

  /// The namespaces held, in the source's own order.
  virtual std::vector<std::string> namespaces() const { return {}; }
  /// Calls `visit` for every entry, sorted by namespace and id, one per key,
  /// each as get_metadata_by_key describes it; the first error met reading
  /// the source's index.
  virtual Result<void> for_each_entry(const EntryVisitor& visit) const;
  /// How many entries for_each_entry lists.
  virtual Result<std::uint64_t> entry_count() const;
};

/// Searches an ordered stack of sources: the first full (unpruned) copy
/// wins; failing that the earliest pruned copy; failing that NotFound.
/// A resolver is itself a ResourceSource, so resolvers can be nested.
class LayeredResourceResolver : public ResourceSource {
 public:
  /// Stacks `sources` in the order given: earlier ones are asked first.
  explicit LayeredResourceResolver(std::vector<std::shared_ptr<const ResourceSource>> sources)
      : sources_(std::move(sources)) {}

  /// The stacked sources, in order.
  const std::vector<std::shared_ptr<const ResourceSource>>& sources() const { return sources_; }

  Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const override;
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override;
  Result<void> read_file_into(const ResourceKey& key, std::span<std::uint8_t> out) const override;
  /// get_metadata_by_key of (ns, file_id).
  std::optional<ResourceMetadata> get_metadata_in_namespace(std::string_view ns, std::uint32_t file_id) const {
    return get_metadata_by_key(ResourceKey{ns, file_id});
  }
  /// get_file_by_key of (ns, file_id).
  Result<std::vector<std::uint8_t>> get_file_in_namespace(std::string_view ns, std::uint32_t file_id) const {
    return get_file_by_key(ResourceKey{ns, file_id});
  }
  bool has_namespace(std::string_view ns) const override;

  /// Which layer serves `key`, and what it says about it: the first full
  /// copy, failing that the earliest pruned one; none when no layer holds it.
  struct Serving {
    std::size_t layer = 0;      ///< index into sources()
    ResourceMetadata metadata;  ///< as that layer describes the resource
  };
  /// The layer serving `key` (see Serving); none when no layer holds it.
  std::optional<Serving> serving(const ResourceKey& key) const;
  /// The rule serving() applies while walking the layers in order: a later
  /// copy replaces the one chosen so far only when that one is pruned and
  /// the later one is full. Listings of a stack merge their layers by it.
  static constexpr bool replaces(bool chosen_is_pruned, bool later_is_pruned) {
    return chosen_is_pruned && !later_is_pruned;
  }

  /// Every layer's namespaces, each once, in layer order.
  std::vector<std::string> namespaces() const override;
  /// Every key any layer holds, described by the layer that serves it.
  Result<void> for_each_entry(const EntryVisitor& visit) const override;

 private:
  std::vector<std::shared_ptr<const ResourceSource>> sources_;
};

}  // namespace quorvane
