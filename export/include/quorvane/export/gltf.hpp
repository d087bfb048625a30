#pragma once
// glTF 2.0 documents in memory: a scene of meshes, materials, embedded PNG
// images and nodes, encoded either as one binary `.glb` or as a `.gltf`
// JSON file with its `.bin` buffer and `.png` images beside it.
//
// The data are z-up (x east, y north); glTF is y-up. Every root node of a
// scene hangs below one node, "z-up to y-up", whose rotation (-90 degrees
// about x) turns z-up into y-up, so positions, normals and frames are
// written as decoded.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/export/file.hpp"

namespace quorvane {

/// One triangle list of a mesh, drawn with one material.
struct GltfPrimitive {
  std::vector<std::uint32_t> indices{};   ///< three per triangle, counter-clockwise front faces
  std::optional<std::size_t> material{};  ///< index into GltfScene::materials
};

/// A vertex pool and the triangle lists that index it.
struct GltfMesh {
  std::string name{};              ///< the mesh's name in the document
  std::vector<float> positions{};  ///< x, y, z per vertex
  std::vector<float> normals{};   ///< x, y, z per vertex, or empty
  std::vector<float> uvs{};       ///< u, v per vertex (TEXCOORD_0), or empty
  std::vector<float> colors{};    ///< linear r, g, b per vertex (COLOR_0), or empty
  std::vector<GltfPrimitive> primitives{};  ///< triangle lists, one per material
};

/// An image, already encoded as PNG.
struct GltfImage {
  std::string name{};               ///< the image's name in the document
  std::vector<std::uint8_t> png{};  ///< the PNG file's bytes
};

/// How a material's alpha is used: ignored, a cut-out at alpha_cutoff, or blended.
enum class GltfAlphaMode { Opaque, Mask, Blend };

/// A metallic-roughness material (metallic 0, roughness 1).
struct GltfMaterial {
  std::string name{};                           ///< the material's name in the document
  std::array<float, 4> base_color{1, 1, 1, 1};  ///< linear RGBA factor
  std::optional<std::size_t> image{}; ///< base colour texture: index into GltfScene::images
  GltfAlphaMode alpha_mode = GltfAlphaMode::Opaque;  ///< how alpha is used
  float alpha_cutoff = 0.5f;  ///< used with Mask only
  bool double_sided = false;  ///< drawn from both sides
};

/// A placed node: a mesh instance, a group of children, or both.
struct GltfNode {
  std::string name{};                          ///< the node's name in the document
  std::optional<std::size_t> mesh{};           ///< index into GltfScene::meshes
  std::array<float, 3> translation{};         ///< x, y, z
  std::array<float, 4> rotation{0, 0, 0, 1};  ///< quaternion x, y, z, w
  std::vector<std::size_t> children{};         ///< indices into GltfScene::nodes
};

/// The node property an animation channel drives.
enum class GltfAnimationPath { Translation, Rotation };

/// One animated property of one node: key times and a value per key,
/// interpolated linearly.
struct GltfAnimationChannel {
  std::size_t node = 0;  ///< index into GltfScene::nodes
  GltfAnimationPath path = GltfAnimationPath::Translation;  ///< what it drives
  std::vector<float> times{};   ///< seconds, increasing
  std::vector<float> values{};  ///< per key: x, y, z (translation) or quaternion x, y, z, w (rotation)
};

/// A named set of channels played together.
struct GltfAnimation {
  std::string name{};                            ///< the animation's name in the document
  std::vector<GltfAnimationChannel> channels{};  ///< what it moves
};

/// Everything one document holds. Each image becomes one texture with one
/// shared sampler (linear filtering, repeat wrapping).
struct GltfScene {
  std::vector<GltfMaterial> materials;    ///< indexed by GltfPrimitive::material
  std::vector<GltfImage> images;          ///< indexed by GltfMaterial::image
  std::vector<GltfMesh> meshes;           ///< indexed by GltfNode::mesh
  std::vector<GltfNode> nodes;            ///< indexed by roots, children and channels
  std::vector<std::size_t> roots;  ///< nodes placed directly below the z-up node
  std::vector<GltfAnimation> animations;  ///< played on the nodes

  /// Adds a node and returns its index.
  std::size_t add_node(GltfNode node);
};

// What is encoded is always valid glTF, whatever the scene holds:
// non-finite positions, colours, texture coordinates and translations
// become 0, colours are clamped to 0..1, normals are normalised (a zero or
// non-finite one becomes +z), rotations are normalised (a zero one becomes
// the identity), indices outside the vertex pool and triangles made invalid
// by them are dropped, empty primitives are left out and a mesh left with
// none is not referenced, material and image references out of range are
// dropped, and only nodes reached once from the roots are written.
// Animation channels keep only keys whose time is finite, not negative and
// later than the key before, and values as the nodes' are repaired
// (non-finite numbers become 0, rotations are normalised unless already of
// unit length within 1e-6); a channel aimed at a node not written, one that
// repeats an earlier channel's node and path, or one left without keys is
// dropped, and an animation left without channels is not written. Channels
// with the same key times share one time accessor.

/// The binary container: the JSON chunk, then one BIN chunk holding the
/// vertex data and the PNG images. Fails with DatError::Other when the
/// document does not fit the container's 32-bit lengths.
Result<std::vector<std::uint8_t>> encode_glb(GltfScene scene);

/// The JSON form: "<stem>.gltf" first, then "<stem>.bin" (when there is
/// vertex data) and one "<stem>_<n>.png" per image (n from 0), referenced
/// from the JSON by relative, percent-encoded URIs. Fails with
/// DatError::Other when `stem` is empty or holds a '/' or NUL.
Result<std::vector<ExportFile>> encode_gltf(GltfScene scene, std::string_view stem);

}  // namespace quorvane
