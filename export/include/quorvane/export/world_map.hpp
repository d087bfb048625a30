#pragma once
// Maps of the world: an RGBA8 picture of a rectangle of the landblock grid,
// drawn from the landblocks' terrain records, north up.
//
// Layout. Each landblock is `px_per_landblock` pixels on a side; landblock
// (x, y) of the area starts at column (x - west) * px and row
// (north - y) * px, so the image is width() * px by height() * px pixels.
//
// Colour. Every control vertex has the colour of its terrain type,
// TERRAIN_TYPE_COLOURS (model.hpp: the table the terrain glTF export's
// vertex colours use, so the map and the 3D terrain agree). Roads are
// drawn over the types in ROAD_COLOUR.
//
// Interpolation, at 8 px per landblock and more. Each 24 m cell is split
// into two triangles along its diagonal from (x, y) to (x + 1, y + 1), as
// subdivide_landblock splits it. A pixel is sampled at its centre, inside
// one triangle: its type colour is the blend of the three corners' colours
// by their barycentric weights, and it is road when the weights of the
// corners with a nonzero road code add up to one half or more (a band 24 m
// wide along a line of road vertices). A landblock reads its own vertices
// only; two landblocks that share their edge vertices (as the world's
// records do) meet without a seam.
//
// Below 8 px per landblock, a pixel is the mean of the cells whose centres
// fall inside it, each cell as the 8 px map draws it.
//
// Relief. Heights are the height bytes times `height_scale` metres, as
// terrain_subdiv_inputs converts them. Each triangle is a plane with one
// normal n; the light comes from MAP_LIGHT_DIRECTION (the north-west, 45
// degrees above the horizon), and a pixel's colour is multiplied by
//   clamp(MAP_AMBIENT + (1 - MAP_AMBIENT) * dot(n, L) / L.z, MAP_AMBIENT, MAP_BRIGHTEST)
// so level ground keeps its colour exactly, slopes facing the light are
// brighter and slopes facing away darker. A triangle whose three corners
// are all of a type that lies flat (terrain_noise_scale 0: water) is shaded
// as level ground. A pixel on a cell's diagonal takes the mean of both
// triangles' shading.
//
// Absent and damaged landblocks. A landblock the source does not hold is
// transparent (0, 0, 0, 0). One that cannot be read or decoded is drawn in
// MAP_ERROR_COLOUR, its error goes to ExportSource::warn as
// "landblock 0xXXYYFFFF: TEXT" and to MapImage::damaged; the map goes on. Warnings are delivered on
// the calling thread after the picture is done, north row first, west to east.
//
// The same sources and options give the same bytes, on any number of threads.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/export/damage.hpp"
#include "quorvane/export/landblock_area.hpp"
#include "quorvane/export/model.hpp"

namespace quorvane {

/// The largest scale: one pixel per metre.
inline constexpr std::uint32_t MAX_PX_PER_LANDBLOCK = 192;
/// The largest picture render_map makes, in pixels (1 GiB of RGBA).
inline constexpr std::uint64_t MAX_MAP_PIXELS = std::uint64_t{1} << 28;

/// Unit vector towards the light, x east, y north, z up: from the
/// north-west, 45 degrees high.
inline constexpr std::array<float, 3> MAP_LIGHT_DIRECTION{-0.5f, 0.5f, 0.70710678f};
/// The shading factor of a slope turned fully away from the light.
inline constexpr float MAP_AMBIENT = 0.4f;
/// The largest shading factor (a slope facing the light).
inline constexpr float MAP_BRIGHTEST = 1.3f;
/// The RGBA of a landblock that is there but cannot be read or decoded.
inline constexpr std::array<std::uint8_t, 4> MAP_ERROR_COLOUR{255, 0, 255, 255};

/// How a map is drawn.
struct MapOptions {
  std::uint32_t px_per_landblock = 8;  ///< 1 to MAX_PX_PER_LANDBLOCK
  float height_scale = 2.0f;           ///< metres per height unit
  /// Threads drawing landblocks: 1 draws on the calling thread alone, more
  /// start that many (at most 64), each reading and drawing rows of
  /// landblocks in turn from the same source (which must allow reads from several threads,
  /// as the library's sources do).
  unsigned threads = 1;
  /// Told the landblocks drawn so far and their total, at least every 256
  /// landblocks (after each row of the area) and at the end; called from the
  /// drawing threads, one call at a time.
  /// May be empty.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress{};
};

/// An RGBA8 picture: rows top (north) to bottom, four bytes a pixel.
struct MapImage {
  std::uint32_t width = 0;   ///< pixels from west to east
  std::uint32_t height = 0;  ///< pixels from north to south
  std::vector<std::uint8_t> rgba{};  ///< width * height * 4 bytes
  std::uint64_t landblocks = 0;      ///< landblocks the source holds in the area, damaged ones included
  /// The landblocks drawn in MAP_ERROR_COLOUR, north row first (their
  /// `file` is left to the caller, who knows which file serves them).
  Damage damaged{};
};

/// The map of `area` from the terrain records in source.cell_ns.
///
/// Fails with DatError::Other for px_per_landblock outside 1 to
/// MAX_PX_PER_LANDBLOCK, threads outside 1 to 64, or a picture of more
/// than MAX_MAP_PIXELS pixels. Absent and damaged landblocks are
/// not failures (see above).
Result<MapImage> render_map(const ExportSource& source, const LandblockArea& area, const MapOptions& options = {});

// ---- Tiles ----------------------------------------------------------------------
//
// The world as a pyramid of square tiles for slippy-map viewers. At zoom z
// the grid's 256 x 256 landblock places (0x00 to 0xFF on each axis) are
// 256 * 2^z pixels on a side, 2^z pixels a landblock: zoom 0 is the whole
// world in one tile, and each level doubles the scale. Tile (x, y) counts
// from the north-west corner: x east, y south, as such viewers number them.

inline constexpr std::uint32_t MAP_TILE_SIZE = 256;
/// The deepest zoom: 128 px per landblock (1.5 m a pixel).
inline constexpr std::uint32_t MAX_TILE_ZOOM = 7;

/// The landblocks of tile (x, y) at zoom z: 256 >> z on a side. Fails with
/// DatError::Other for a zoom above MAX_TILE_ZOOM or a tile outside the level.
Result<LandblockArea> map_tile_area(std::uint32_t zoom, std::uint32_t x, std::uint32_t y);

/// Tile (x, y) at zoom z: render_map of map_tile_area at 2^z px per
/// landblock, MAP_TILE_SIZE pixels square. `options.px_per_landblock` is
/// ignored.
Result<MapImage> render_map_tile(const ExportSource& source, std::uint32_t zoom, std::uint32_t x, std::uint32_t y,
                                 MapOptions options = {});

// ---- Interiors ------------------------------------------------------------------

class Catalogue;

/// How many interior cells each landblock holds, by the landblock's number
/// (x << 8) | y, the high half of its ids: the keys the stack lists as
/// EnvCell. Landblocks without interior cells are absent.
Result<std::map<std::uint16_t, std::size_t>> interior_cells_per_landblock(const Catalogue& stack);

}  // namespace quorvane
