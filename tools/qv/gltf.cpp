/*
 * Turns a GltfScene into the bytes of one .glb or .gltf file. encode_gltf first runs sanitise on
 * every mesh and drops meshes left without primitives, keeping a map from old to new mesh indices
 * for the nodes. A BufferBuilder then packs each mesh's attributes and indices into one byte
 * buffer, adding a buffer view and an accessor per array in call order; the indices it returns are
 * what the mesh JSON refers to. The nodes hang below a root node that turns z-up into y-up. The
 * result is either wrapped by glb or dumped as JSON with the buffer embedded as a base64 data URI.
 */
#include "gltf.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include <nlohmann/json.hpp>


namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// These are the numeric codes glTF 2.0 fixes for buffer view targets, accessor component types and
// the triangle draw mode.
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;
constexpr int FLOAT = 5126;
constexpr int UNSIGNED_INT = 5125;
constexpr int TRIANGLES = 4;

// Used on positions, texture coordinates, translations and rotations, so no NaN or infinity
// reaches the JSON, where nlohmann would write it as null.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

/// Scales `v` to unit length; a zero or non-finite one becomes `fallback`.
template <std::size_t N>
void normalise(float* v, const std::array<float, N>& fallback) {
  // Summed in double so a large float component cannot overflow: 1e30 squared is 1e60, past
  // float's range but well within double's.
  double length_squared = 0.0;
  for (std::size_t i = 0; i < N; ++i) length_squared += double{v[i]} * v[i];
  const double length = std::sqrt(length_squared);
  // A normal of (0, 0, 0) has length 0 and becomes the fallback; so does one with a NaN component.
  if (!std::isfinite(length) || length < 1e-12) {
    std::copy(fallback.begin(), fallback.end(), v);
    return;
  }
  for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<float>(v[i] / length);
}

void sanitise(GltfMesh& mesh) {
  // A trailing partial vertex is cut off: 10 floats give 3 vertices, and the positions shrink to
  // 9.
  const std::size_t vertex_count = mesh.positions.size() / 3;
  mesh.positions.resize(vertex_count * 3);
  for (auto& v : mesh.positions) v = finite_or_zero(v);
  // Normals whose count does not match the vertex count are dropped as a whole, not used in part.
  if (mesh.normals.size() != vertex_count * 3) {
    mesh.normals.clear();
  } else {
    for (std::size_t i = 0; i < vertex_count; ++i) normalise<3>(&mesh.normals[i * 3], {0.0f, 0.0f, 1.0f});
  }
  if (mesh.uvs.size() != vertex_count * 2) mesh.uvs.clear();
  for (auto& v : mesh.uvs) v = finite_or_zero(v);
  for (auto& primitive : mesh.primitives) {
    std::vector<std::uint32_t> kept;
    kept.reserve(primitive.indices.size());
    // The t + 2 bound takes whole triangles only: with 7 indices, t runs 0 and 3, and the seventh
    // index is dropped.
    for (std::size_t t = 0; t + 2 < primitive.indices.size(); t += 3) {
      const auto* tri = &primitive.indices[t];
      // A triangle with any out-of-range index is dropped whole, so the kept indices stay in
      // groups of three.
      if (tri[0] < vertex_count && tri[1] < vertex_count && tri[2] < vertex_count) kept.insert(kept.end(), tri, tri + 3);
    }
    primitive.indices = std::move(kept);
  }
  // A mesh left with no primitives is then skipped by encode_gltf.
  std::erase_if(mesh.primitives, [](const GltfPrimitive& p) { return p.indices.empty(); });
}

/// The binary buffer and the JSON arrays that describe its contents.
struct BufferBuilder {
  // The BIN payload; each view's offset points into it.
  std::vector<std::uint8_t> bytes;
  // One JSON entry per add_view call; its position is the bufferView index.
  Json views = Json::array();
  // One JSON entry per add_floats or add_indices call; its position is the accessor index.
  Json accessors = Json::array();

  std::size_t add_view(std::span<const std::uint8_t> data, int target) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    Json view{{"buffer", 0}, {"byteOffset", bytes.size()}, {"byteLength", data.size()}, {"target", target}};
    bytes.insert(bytes.end(), data.begin(), data.end());
    views.push_back(std::move(view));
    return views.size() - 1;
  }

  std::size_t add_floats(const std::vector<float>& values, int components, bool with_bounds) {
    const auto view = add_view({reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(float)},
                               ARRAY_BUFFER);
    // Vertices or texture coordinates in the array: 12 floats with 3 components give count 4.
    const std::size_t count = values.size() / static_cast<std::size_t>(components);
    Json accessor{{"bufferView", view},
                  {"componentType", FLOAT},
                  {"count", count},
                  {"type", components == 2 ? "VEC2" : "VEC3"}};
    // Only POSITION asks for bounds, which glTF requires there. A mesh reaches here only with a
    // triangle, so count is at least 1 and the starting extremes are always replaced.
    if (with_bounds) {
      Json min = Json::array(), max = Json::array();
      for (int c = 0; c < components; ++c) {
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
        for (std::size_t i = 0; i < count; ++i) {
          lo = std::min(lo, values[i * components + c]);
          hi = std::max(hi, values[i * components + c]);
        }
        min.push_back(lo);
        max.push_back(hi);
      }
      accessor["min"] = std::move(min);
      accessor["max"] = std::move(max);
    }
    accessors.push_back(std::move(accessor));
    return accessors.size() - 1;
  }

  // Indices are written as u32 with no bounds, one SCALAR per index.
  std::size_t add_indices(const std::vector<std::uint32_t>& indices) {
    const auto view = add_view(
        {reinterpret_cast<const std::uint8_t*>(indices.data()), indices.size() * sizeof(std::uint32_t)},
        ELEMENT_ARRAY_BUFFER);
    accessors.push_back(
        {{"bufferView", view}, {"componentType", UNSIGNED_INT}, {"count", indices.size()}, {"type", "SCALAR"}});
    return accessors.size() - 1;
  }
};

std::string base64(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of 3 bytes gives 4 characters: 4 bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::uint32_t b0 = data[i];
    const std::uint32_t b1 = i + 1 < data.size() ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < data.size() ? data[i + 2] : 0;
    const std::uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out += digits[(triple >> 18) & 63];
    out += digits[(triple >> 12) & 63];
    // A short last group is padded with '=': 2 bytes left give 3 digits and one '='.
    out += i + 1 < data.size() ? digits[(triple >> 6) & 63] : '=';
    out += i + 2 < data.size() ? digits[triple & 63] : '=';
  }
  return out;
}

// Writes the low byte first, the little-endian order GLB uses.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

/// The binary container: a 12-byte header, the JSON chunk padded with
/// spaces and the BIN chunk padded with zeros, each to a multiple of 4.
std::vector<std::uint8_t> glb(const std::string& json, const std::vector<std::uint8_t>& bin) {
  // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
  const auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
  const std::size_t json_length = padded(json.size());
  const std::size_t bin_length = padded(bin.size());
  // 12 bytes of header plus the 8-byte JSON chunk header; the BIN chunk and its 8-byte header are
  // counted only when there is a payload.
  const std::size_t total = 12 + 8 + json_length + (bin.empty() ? 0 : 8 + bin_length);
  std::vector<std::uint8_t> out;
  out.reserve(total);
  put_u32(out, 0x46546C67);  // "glTF"
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(total));
  put_u32(out, static_cast<std::uint32_t>(json_length));
  put_u32(out, 0x4E4F534A);  // "JSON"
  out.insert(out.end(), json.begin(), json.end());
  // The JSON chunk is padded with spaces so it still parses; the BIN chunk below is padded with
  // zeros.
  out.resize(out.size() + json_length - json.size(), ' ');
  if (!bin.empty()) {
    put_u32(out, static_cast<std::uint32_t>(bin_length));
    put_u32(out, 0x004E4942);  // "BIN\0"
    out.insert(out.end(), bin.begin(), bin.end());
    out.resize(out.size() + bin_length - bin.size(), 0);
  }
  return out;
}

// The extension is lowered first, so "scene.GLB" also gets the binary container.
bool wants_glb(const std::filesystem::path& path) {
  auto ext = path.extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".glb";
}

}  // namespace

std::vector<std::uint8_t> encode_gltf(const std::filesystem::path& path, GltfScene scene) {
  // Meshes left without triangles are dropped; nodes follow the renumbering.
  std::vector<std::optional<std::size_t>> mesh_index(scene.meshes.size());
  std::vector<GltfMesh> meshes;
  for (std::size_t i = 0; i < scene.meshes.size(); ++i) {
    sanitise(scene.meshes[i]);
    if (scene.meshes[i].primitives.empty()) continue;
    mesh_index[i] = meshes.size();
    meshes.push_back(std::move(scene.meshes[i]));
  }

  BufferBuilder buffer;
  Json json_meshes = Json::array();
  for (const auto& mesh : meshes) {
    // One attributes object serves every primitive of the mesh, so they all share its vertex
    // accessors.
    Json attributes{{"POSITION", buffer.add_floats(mesh.positions, 3, true)}};
    if (!mesh.normals.empty()) attributes["NORMAL"] = buffer.add_floats(mesh.normals, 3, false);
    if (!mesh.uvs.empty()) attributes["TEXCOORD_0"] = buffer.add_floats(mesh.uvs, 2, false);
    Json primitives = Json::array();
    for (const auto& primitive : mesh.primitives) {
      Json p{{"attributes", attributes}, {"indices", buffer.add_indices(primitive.indices)}, {"mode", TRIANGLES}};
      // A material index past the scene's materials is left off, and the primitive takes the
      // default material.
      if (primitive.material && *primitive.material < scene.materials.size()) p["material"] = *primitive.material;
      primitives.push_back(std::move(p));
    }
    json_meshes.push_back({{"name", mesh.name}, {"primitives", std::move(primitives)}});
  }

  Json nodes = Json::array();
  // Node 0 turns the data's z-up frame into glTF's y-up one.
  const float half_sqrt2 = static_cast<float>(std::sqrt(0.5));
  // The quaternion (sin -45 degrees, 0, 0, cos 45 degrees) turns -90 degrees about x: +z maps to
  // +y, and +y (north) maps to -z.
  nodes.push_back({{"name", "z-up to y-up"}, {"rotation", {-half_sqrt2, 0.0f, 0.0f, half_sqrt2}}});
  Json children = Json::array();
  for (auto& node : scene.nodes) {
    for (auto& v : node.translation) v = finite_or_zero(v);
    for (auto& v : node.rotation) v = finite_or_zero(v);
    // Runs after the non-finite parts are zeroed: an all-zero rotation then becomes the identity.
    normalise<4>(node.rotation.data(), {0.0f, 0.0f, 0.0f, 1.0f});
    Json n{{"name", node.name}, {"translation", node.translation}, {"rotation", node.rotation}};
    // A node whose mesh was dropped or is out of range is written without a mesh.
    if (node.mesh && *node.mesh < mesh_index.size() && mesh_index[*node.mesh]) n["mesh"] = *mesh_index[*node.mesh];
    // The node's index is its position in nodes, so scene nodes are 1 to n after the root.
    children.push_back(nodes.size());
    nodes.push_back(std::move(n));
  }
  // The root gets a children array only when there are nodes to hold.
  if (!children.empty()) nodes[0]["children"] = std::move(children);

  Json gltf{{"asset", {{"version", "2.0"}, {"generator", "qv export"}}}, {"scene", 0}};
  // The single scene lists only the root; every other node is reached through it.
  gltf["scenes"] = Json::array({Json{{"nodes", Json::array({0})}}});
  gltf["nodes"] = std::move(nodes);
  if (!json_meshes.empty()) gltf["meshes"] = std::move(json_meshes);
  // Each material is written as non-metallic and fully rough; only its base colour varies.
  if (!scene.materials.empty()) {
    Json materials = Json::array();
    for (const auto& material : scene.materials) {
      materials.push_back({{"name", material.name},
                           {"pbrMetallicRoughness",
                            {{"baseColorFactor", material.base_color}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}}});
    }
    gltf["materials"] = std::move(materials);
  }
  const bool binary = wants_glb(path);
  // With no geometry there is no buffer, bufferView or accessor at all.
  if (!buffer.bytes.empty()) {
    Json json_buffer{{"byteLength", buffer.bytes.size()}};
    // Only a .gltf file embeds the bytes; in a .glb a buffer without a uri refers to the BIN
    // chunk.
    if (!binary) json_buffer["uri"] = "data:application/octet-stream;base64," + base64(buffer.bytes);
    gltf["buffers"] = Json::array({std::move(json_buffer)});
    gltf["bufferViews"] = std::move(buffer.views);
    gltf["accessors"] = std::move(buffer.accessors);
  }

  // The GLB holds the compact JSON; a .gltf is dumped indented by one space.
  if (binary) return glb(gltf.dump(), buffer.bytes);
  auto text = gltf.dump(1);
  return {text.begin(), text.end()};
}

}  // namespace qv
