// Palettes for images: the nearest colour of a palette, and a palette made
// for an image by median cut.

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "quorvane/dat/file_type/palette.hpp"

namespace quorvane {

namespace palette_build {
namespace {

// An RGBA8 pixel (bytes R, G, B, A) as 0xAARRGGBB.
std::uint32_t argb_of(const std::uint8_t* p) {
  // For example, bytes 10 20 30 FF give 0xFF102030.
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Channel `c` of 0xAARRGGBB: 0 = A, 1 = R, 2 = G, 3 = B.
int channel(std::uint32_t argb, int c) { return static_cast<int>((argb >> (24 - 8 * c)) & 0xFF); }

// One distinct colour and the number of pixels that had it.
struct Weighted {
  std::uint32_t argb;
  std::uint64_t count;
};

// A box of the cut: a run of `colours`, and its widest channel.
struct Box {
  // [first, last) is a half-open range into `colours`. `range` is the spread of channel `widest`
  // across that range.
  std::size_t first, last;
  int widest = 0, range = 0;
};

void measure(const std::vector<Weighted>& colours, Box& box) {
  std::array<int, 4> low{255, 255, 255, 255}, high{0, 0, 0, 0};
  for (std::size_t i = box.first; i < box.last; ++i) {
    for (int c = 0; c < 4; ++c) {
      low[static_cast<std::size_t>(c)] = std::min(low[static_cast<std::size_t>(c)], channel(colours[i].argb, c));
      high[static_cast<std::size_t>(c)] = std::max(high[static_cast<std::size_t>(c)], channel(colours[i].argb, c));
    }
  }
  // Starting at -1 lets a channel win even when every spread is 0. Ties keep the lower channel
  // index, so a single-colour box gets range 0 on channel A.
  box.range = -1;
  for (int c = 0; c < 4; ++c) {
    const int r = high[static_cast<std::size_t>(c)] - low[static_cast<std::size_t>(c)];
    if (r > box.range) box.range = r, box.widest = c;
  }
}

// The mean is weighted by pixel count and rounded to nearest by adding half the total. The total
// is never 0 because every box holds at least one colour with a count of 1 or more. For example,
// red 10 ×1 and red 13 ×2 give (10+26+1)/3 = 12.
std::uint32_t mean_of(const std::vector<Weighted>& colours, const Box& box) {
  std::array<std::uint64_t, 4> sum{};
  std::uint64_t total = 0;
  for (std::size_t i = box.first; i < box.last; ++i) {
    for (int c = 0; c < 4; ++c) sum[static_cast<std::size_t>(c)] += colours[i].count * static_cast<std::uint64_t>(channel(colours[i].argb, c));
    total += colours[i].count;
  }
  std::uint32_t argb = 0;
  for (int c = 0; c < 4; ++c) {
    const auto v = static_cast<std::uint32_t>((sum[static_cast<std::size_t>(c)] + total / 2) / total);
    argb |= v << (24 - 8 * c);
  }
  return argb;
}

}  // namespace
}  // namespace palette_build

// Uses squared distance over all four channels, searching only the first `limit` colours. The
// search stops at an exact match, and ties keep the lower index. The result is nullopt when either
// the limit or the palette is empty. The largest distance, 4×255² = 260100, fits in 32 bits.
std::optional<std::size_t> Palette::nearest(std::uint32_t argb, std::size_t limit) const {
  const std::size_t n = std::min(limit, colors.size());
  if (n == 0) return std::nullopt;
  std::size_t best = 0;
  std::uint32_t best_distance = UINT32_MAX;
  for (std::size_t i = 0; i < n && best_distance != 0; ++i) {
    std::uint32_t distance = 0;
    for (int c = 0; c < 4; ++c) {
      const int d = palette_build::channel(argb, c) - palette_build::channel(colors[i], c);
      distance += static_cast<std::uint32_t>(d * d);
    }
    if (distance < best_distance) best_distance = distance, best = i;
  }
  return best;
}

// A trailing partial pixel is ignored. max_colors 0 gives an empty palette.
Palette Palette::for_image(std::uint32_t id, std::span<const std::uint8_t> rgba, std::size_t max_colors) {
  using namespace palette_build;
  Palette palette{id, {}};
  if (max_colors == 0) return palette;
  std::unordered_map<std::uint32_t, std::size_t> seen;  // colour -> position in `colours`
  std::vector<Weighted> colours;
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    const std::uint32_t argb = argb_of(rgba.data() + i);
    const auto [it, added] = seen.try_emplace(argb, colours.size());
    if (added) colours.push_back({argb, 0});
    ++colours[it->second].count;
  }
  // When the colours fit, they are listed in the order they first appeared.
  if (colours.size() <= max_colors) {
    for (const auto& c : colours) palette.colors.push_back(c.argb);
    return palette;
  }
  std::vector<Box> boxes{{0, colours.size()}};
  measure(colours, boxes[0]);
  while (boxes.size() < max_colors) {
    // Single-colour boxes rank as -1 and are never picked; if the best box still has fewer than
    // two colours, no box can split and the loop ends early.
    auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
      return (a.last - a.first > 1 ? a.range : -1) < (b.last - b.first > 1 ? b.range : -1);
    });
    if (widest->last - widest->first < 2) break;
    Box box = *widest;
    const int c = box.widest;
    // Ties on the channel fall back to the whole ARGB value, so the sort order is fully
    // determined.
    std::sort(colours.begin() + static_cast<std::ptrdiff_t>(box.first), colours.begin() + static_cast<std::ptrdiff_t>(box.last),
              [c](const Weighted& a, const Weighted& b) {
                return channel(a.argb, c) != channel(b.argb, c) ? channel(a.argb, c) < channel(b.argb, c) : a.argb < b.argb;
              });
    std::uint64_t total = 0, running = 0;
    for (std::size_t i = box.first; i < box.last; ++i) total += colours[i].count;
    // The split lands where the running count first reaches half the total, and at most at last-1,
    // so both halves are non-empty. For example, counts 1,1,5 give total 7; running reaches only 2
    // before the loop ends, so split = first+2.
    std::size_t split = box.first + 1;
    for (std::size_t i = box.first; i + 1 < box.last; ++i) {
      running += colours[i].count;
      split = i + 1;
      if (running * 2 >= total) break;
    }
    Box low{box.first, split}, high{split, box.last};
    measure(colours, low);
    measure(colours, high);
    *widest = low;
    boxes.push_back(high);
  }
  // Ordering boxes by `first` makes the palette follow the final order of `colours`.
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.first < b.first; });
  for (const auto& box : boxes) palette.colors.push_back(mean_of(colours, box));
  return palette;
}

}  // namespace quorvane
