#pragma once
// Finished exports of qv serve, kept for the requests that ask again: a
// HEAD answers from here (or computes nothing), and a repeated GET costs
// no second export. Bounded by the bytes of the answers it holds; when
// full, the least recently used answers go first. An answer larger than a
// quarter of the whole is not kept.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "serve_api.hpp"

namespace qv {

class ExportCache {
 public:
  explicit ExportCache(std::size_t capacity_bytes) : capacity_(capacity_bytes) {}

  /// The answer kept under `key`, now the most recently used; null when none.
  std::shared_ptr<const ApiReply> find(const std::string& key);
  /// Keeps `reply` under `key`, dropping the least recently used answers
  /// until it fits.
  void insert(const std::string& key, std::shared_ptr<const ApiReply> reply);

 private:
  using Order = std::list<std::string>;  ///< keys, most recently used first
  struct Kept {
    std::shared_ptr<const ApiReply> reply;
    Order::iterator position;
  };

  std::mutex mutex_;
  const std::size_t capacity_;
  std::size_t bytes_ = 0;
  Order order_;
  std::unordered_map<std::string, Kept> kept_;
};

/// The cache key of an API request: its path and parameters.
std::string export_cache_key(std::string_view path, const ApiParams& params);

}  // namespace qv
