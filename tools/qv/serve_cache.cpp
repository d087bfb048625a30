#include "serve_cache.hpp"

namespace qv {

namespace {

std::size_t cost(const ApiReply& reply) {
  std::size_t bytes = reply.body.size() + reply.content_type.size();
  for (const auto& warning : reply.warnings) bytes += warning.size();
  return bytes;
}

}  // namespace

std::shared_ptr<const ApiReply> ExportCache::find(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto it = kept_.find(key);
  if (it == kept_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.position);
  return it->second.reply;
}

void ExportCache::insert(const std::string& key, std::shared_ptr<const ApiReply> reply) {
  const auto bytes = cost(*reply);
  if (bytes > capacity_ / 4) return;
  const std::lock_guard lock(mutex_);
  if (kept_.contains(key)) return;  // made twice at once: the first one stays
  while (bytes_ + bytes > capacity_) {
    const auto oldest = kept_.find(order_.back());
    bytes_ -= cost(*oldest->second.reply);
    kept_.erase(oldest);
    order_.pop_back();
  }
  order_.push_front(key);
  kept_.emplace(key, Kept{std::move(reply), order_.begin()});
  bytes_ += bytes;
}

std::string export_cache_key(std::string_view path, const ApiParams& params) {
  // Names and values are prefixed with their lengths, so that no two
  // different requests share a key whatever bytes they hold.
  std::string key(path);
  for (const auto& [name, value] : params) {
    key += '\n' + std::to_string(name.size()) + ':' + name + std::to_string(value.size()) + ':' + value;
  }
  return key;
}

}  // namespace qv
