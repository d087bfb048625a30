#pragma once
// glTF 2.0 output of qv export.
//
// The data are z-up (x east, y north); glTF is y-up. Every node of a scene
// hangs below one root node whose rotation (-90 degrees about x) turns z-up
// into y-up, so positions, normals and part frames are written as decoded.
//
// A path ending in ".glb" (any case) gets the binary container; any other
// path gets a .gltf JSON file with its buffer embedded as a base64 data URI.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

/// One triangle list of a mesh, drawn with one material.
struct GltfPrimitive {
  std::vector<std::uint32_t> indices;  ///< three per triangle, counter-clockwise front faces
  std::optional<std::size_t> material;  ///< index into GltfScene::materials
};

/// A vertex pool and the triangle lists that index it.
struct GltfMesh {
  std::string name;
  std::vector<float> positions;  ///< x, y, z per vertex
  std::vector<float> normals;    ///< x, y, z per vertex, or empty
  std::vector<float> uvs;        ///< u, v per vertex, or empty
  std::vector<GltfPrimitive> primitives;
};

/// A placed instance of a mesh.
struct GltfNode {
  std::string name;
  std::optional<std::size_t> mesh;        ///< index into GltfScene::meshes
  std::array<float, 3> translation{};     ///< x, y, z
  std::array<float, 4> rotation{0, 0, 0, 1};  ///< quaternion x, y, z, w
};

struct GltfMaterial {
  std::string name;
  std::array<float, 4> base_color{1, 1, 1, 1};  ///< linear RGBA
};

/// Everything one export writes.
struct GltfScene {
  std::vector<GltfMaterial> materials;
  std::vector<GltfMesh> meshes;
  std::vector<GltfNode> nodes;  ///< children of the z-up root
};

/// The file of `scene` meant for `path` (.glb or embedded .gltf, see above).
///
/// What is written is always valid glTF: non-finite positions and texture
/// coordinates become 0, normals are normalised (a zero or non-finite normal
/// becomes +z), rotations are normalised (a zero one becomes the identity),
/// indices outside the vertex pool and triangles made invalid by them are
/// dropped, empty primitives are left out and a mesh left with none is not
/// referenced.
std::vector<std::uint8_t> encode_gltf(const std::filesystem::path& path, GltfScene scene);

}  // namespace qv
