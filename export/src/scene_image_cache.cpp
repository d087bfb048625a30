/*
 * Keeps PNG images for pairs of texture and palette ids in least-recently-used order under a byte
 * budget, with one mutex guarding all state. by_key_ maps each key to its node in recent_, whose
 * front holds the image most recently found or inserted.
 */
#include "quorvane/export/scene_image_cache.hpp"

namespace quorvane {

namespace {

std::uint64_t key_of(std::uint32_t texture_id, std::uint32_t palette_id) {
  return std::uint64_t{texture_id} << 32 | palette_id;
}

}  // namespace

std::optional<SceneImageCache::Image> SceneImageCache::find(std::uint32_t texture_id, std::uint32_t palette_id) {
  std::lock_guard lock(mutex_);
  const auto it = by_key_.find(key_of(texture_id, palette_id));
  if (it == by_key_.end()) return std::nullopt;
  recent_.splice(recent_.begin(), recent_, it->second);
  return it->second->image;
}

void SceneImageCache::insert(std::uint32_t texture_id, std::uint32_t palette_id, Image image) {
  const std::size_t size = image.png ? image.png->size() : 0;
  // An image bigger than the whole budget is never kept; one without a PNG counts as zero bytes.
  if (size > max_bytes_) return;
  const Key key = key_of(texture_id, palette_id);
  std::lock_guard lock(mutex_);
  if (by_key_.contains(key)) return;
  // Evicts from the back, the least recently used, until the new image fits.
  while (bytes_ + size > max_bytes_ && !recent_.empty()) {
    bytes_ -= recent_.back().image.png ? recent_.back().image.png->size() : 0;
    by_key_.erase(recent_.back().key);
    recent_.pop_back();
  }
  recent_.push_front({key, std::move(image)});
  by_key_.emplace(key, recent_.begin());
  bytes_ += size;
}

std::size_t SceneImageCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace quorvane
