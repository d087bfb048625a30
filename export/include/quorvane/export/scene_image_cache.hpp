#pragma once
// The textures of glTF scenes, kept from one scene to the next.
//
// A scene embeds each surface's texture as a PNG. Scenes made one after
// another from the same source (every mesh of a world, a server's models)
// share most of their textures, and encoding them is most of a scene's
// work; with a cache each (texture, palette) pair is decoded and encoded
// once, and every later scene copies the PNG. The scenes' bytes are the
// same with or without one.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorvane {

/// Encoded scene textures by (texture id, palette id), for one source and
/// its portal namespace. Safe to share between threads (a pair wanted by
/// two threads at once may be encoded by both; either copy is the same).
/// Holds at most `max_bytes` of PNG: the least recently used go first, and
/// an image larger than the whole budget is not kept.
class SceneImageCache {
 public:
  /// The budget when none is named: 128 MiB of PNG.
  static constexpr std::size_t DEFAULT_MAX_BYTES = std::size_t{128} << 20;

  /// A texture as a scene takes it.
  struct Image {
    std::shared_ptr<const std::vector<std::uint8_t>> png;  ///< the encoded picture, shared by the scenes using it
    bool has_clear = false;    ///< some alpha is 0
    bool has_partial = false;  ///< some alpha lies between 0 and 255
  };

  /// An empty cache keeping at most `max_bytes` of PNG.
  explicit SceneImageCache(std::size_t max_bytes = DEFAULT_MAX_BYTES) : max_bytes_(max_bytes) {}

  /// The image kept for the pair, if any.
  std::optional<Image> find(std::uint32_t texture_id, std::uint32_t palette_id);
  /// Keeps `image` for the pair, dropping the least recently used to make room.
  void insert(std::uint32_t texture_id, std::uint32_t palette_id, Image image);

  /// PNG bytes held now.
  std::size_t bytes() const;

 private:
  using Key = std::uint64_t;  // texture id << 32 | palette id
  struct Kept {
    Key key;
    Image image;
  };
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::list<Kept> recent_;  ///< most recently used first
  std::unordered_map<Key, std::list<Kept>::iterator> by_key_;
  std::size_t bytes_ = 0;
};

}  // namespace quorvane
