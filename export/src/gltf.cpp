/*
 * Turns a GltfScene into glTF 2.0. encode repairs the scene in place, dropping what cannot be
 * written, and lays vertex, index and key bytes (and, for the binary container, PNG bytes) into
 * one buffer through BufferBuilder. The written nodes hang under an extra root node that turns
 * z-up into y-up. encode_glb packs the JSON and buffer into one .glb byte vector; encode_gltf
 * returns a .gltf text, a .bin and one PNG file per image, all named from a stem. Both take the
 * scene by value, so the repairs touch only their copy.
 */
#include "quorvane/export/gltf.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

namespace quorvane {

namespace {

using Json = nlohmann::ordered_json;

// OpenGL enum values that glTF uses for buffer view targets, accessor component types, the
// triangle primitive mode and sampler filtering and wrapping.
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;
constexpr int FLOAT = 5126;
constexpr int UNSIGNED_INT = 5125;
constexpr int TRIANGLES = 4;
constexpr int LINEAR = 9729;
constexpr int LINEAR_MIPMAP_LINEAR = 9987;
constexpr int REPEAT = 10497;

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

/// Scales `v` to unit length; a zero or non-finite one becomes `fallback`.
template <std::size_t N>
void normalise(float* v, const std::array<float, N>& fallback) {
  // The sum runs in double so squares of large floats do not overflow; {3, 4, 0} has length 5 and
  // becomes {0.6, 0.8, 0}, while {0, 0, 0} takes the fallback.
  double length_squared = 0.0;
  for (std::size_t i = 0; i < N; ++i) length_squared += double{v[i]} * v[i];
  const double length = std::sqrt(length_squared);
  if (!std::isfinite(length) || length < 1e-12) {
    std::copy(fallback.begin(), fallback.end(), v);
    return;
  }
  for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<float>(v[i] / length);
}

// Repairs a mesh in place so every attribute and index it keeps is one glTF accepts: the vertex
// count comes from whole position triples, and an attribute without exactly one entry per vertex
// is dropped rather than guessed.
void sanitise(GltfMesh& mesh, std::size_t material_count) {
  const std::size_t vertex_count = mesh.positions.size() / 3;
  // Ten floats give three vertices, so the tenth is cut off.
  mesh.positions.resize(vertex_count * 3);
  for (auto& v : mesh.positions) v = finite_or_zero(v);
  if (mesh.normals.size() != vertex_count * 3) {
    mesh.normals.clear();
  } else {
    // A zero or non-finite normal points up the z axis instead.
    for (std::size_t i = 0; i < vertex_count; ++i) normalise<3>(&mesh.normals[i * 3], {0.0f, 0.0f, 1.0f});
  }
  if (mesh.uvs.size() != vertex_count * 2) mesh.uvs.clear();
  for (auto& v : mesh.uvs) v = finite_or_zero(v);
  if (mesh.colors.size() != vertex_count * 3) mesh.colors.clear();
  for (auto& v : mesh.colors) v = std::clamp(finite_or_zero(v), 0.0f, 1.0f);
  for (auto& primitive : mesh.primitives) {
    std::vector<std::uint32_t> kept;
    kept.reserve(primitive.indices.size());
    // Only whole triangles whose three indices name existing vertices survive; with three
    // vertices, {0, 1, 2, 2, 3, 0, 1} keeps just {0, 1, 2}, dropping the triangle that names
    // vertex 3 and the lone trailing index.
    for (std::size_t t = 0; t + 2 < primitive.indices.size(); t += 3) {
      const auto* tri = &primitive.indices[t];
      if (tri[0] < vertex_count && tri[1] < vertex_count && tri[2] < vertex_count) kept.insert(kept.end(), tri, tri + 3);
    }
    primitive.indices = std::move(kept);
    // A material index past the scene's materials is dropped, so the primitive falls back to
    // glTF's default material.
    if (primitive.material && *primitive.material >= material_count) primitive.material.reset();
  }
  // A primitive left without triangles goes; encode then drops a mesh left without primitives.
  std::erase_if(mesh.primitives, [](const GltfPrimitive& p) { return p.indices.empty(); });
}

/// The binary buffer and the JSON arrays that describe its contents.
struct BufferBuilder {
  // All bytes land in one buffer, index 0; each view records an offset and length in it, and each
  // accessor reads one view.
  std::vector<std::uint8_t> bytes;
  Json views = Json::array();
  Json accessors = Json::array();

  std::size_t add_view(std::span<const std::uint8_t> data, std::optional<int> target) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    Json view{{"buffer", 0}, {"byteOffset", bytes.size()}, {"byteLength", data.size()}};
    if (target) view["target"] = *target;
    bytes.insert(bytes.end(), data.begin(), data.end());
    views.push_back(std::move(view));
    return views.size() - 1;
  }

  /// Vertex attributes by default; animation keys go in views without a target.
  std::size_t add_floats(const std::vector<float>& values, int components, bool with_bounds,
                         std::optional<int> target = ARRAY_BUFFER) {
    // Indexed by components - 1, so components must be 1 to 4.
    static constexpr const char* TYPES[] = {"SCALAR", "VEC2", "VEC3", "VEC4"};
    const auto view = add_view({reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(float)},
                               target);
    // Trailing values that do not fill a whole element are not counted.
    const std::size_t count = values.size() / static_cast<std::size_t>(components);
    Json accessor{{"bufferView", view},
                  {"componentType", FLOAT},
                  {"count", count},
                  {"type", TYPES[components - 1]}};
    // Bounds are asked for on positions and on animation key times, where glTF requires min and
    // max.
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

  // Triangle indices as 32-bit unsigned integers in an element array view.
  std::size_t add_indices(const std::vector<std::uint32_t>& indices) {
    const auto view = add_view(
        {reinterpret_cast<const std::uint8_t*>(indices.data()), indices.size() * sizeof(std::uint32_t)},
        ELEMENT_ARRAY_BUFFER);
    accessors.push_back(
        {{"bufferView", view}, {"componentType", UNSIGNED_INT}, {"count", indices.size()}, {"type", "SCALAR"}});
    return accessors.size() - 1;
  }
};

// Fixed metallic 0 and roughness 1 make a plain non-metal surface; the texture is referenced only
// when its image index is in range.
Json material_json(const GltfMaterial& material, std::size_t image_count) {
  Json pbr{{"baseColorFactor", material.base_color}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}};
  if (material.image && *material.image < image_count) pbr["baseColorTexture"] = {{"index", *material.image}};
  Json out{{"name", material.name}, {"pbrMetallicRoughness", std::move(pbr)}};
  switch (material.alpha_mode) {
    // Opaque and single-sided are glTF's defaults, so neither writes a member.
    case GltfAlphaMode::Opaque: break;
    case GltfAlphaMode::Mask:
      out["alphaMode"] = "MASK";
      out["alphaCutoff"] = std::clamp(finite_or_zero(material.alpha_cutoff), 0.0f, 1.0f);
      break;
    case GltfAlphaMode::Blend: out["alphaMode"] = "BLEND"; break;
  }
  if (material.double_sided) out["doubleSided"] = true;
  return out;
}

// Rotations are quaternions of four values; translations are three.
std::size_t components_of(GltfAnimationPath path) { return path == GltfAnimationPath::Rotation ? 4 : 3; }

/// Keeps the keys a sampler may hold and repairs their values (see gltf.hpp).
void sanitise(GltfAnimationChannel& channel) {
  const std::size_t components = components_of(channel.path);
  // Keys pair times with whole value groups; surplus times or a partial trailing group are
  // ignored.
  const std::size_t keys = std::min(channel.times.size(), channel.values.size() / components);
  std::vector<float> times, values;
  times.reserve(keys);
  values.reserve(keys * components);
  for (std::size_t k = 0; k < keys; ++k) {
    const float t = channel.times[k];
    // glTF needs strictly increasing, non-negative key times; a key that breaks this is dropped
    // with its value, so times {0, 1, 1, 2} keep {0, 1, 2}.
    if (!std::isfinite(t) || t < 0.0f || (!times.empty() && t <= times.back())) continue;
    times.push_back(t);
    const auto* value = &channel.values[k * components];
    values.insert(values.end(), value, value + components);
    auto* written = &values[values.size() - components];
    for (std::size_t c = 0; c < components; ++c) written[c] = finite_or_zero(written[c]);
    if (channel.path == GltfAnimationPath::Rotation) {
      double length_squared = 0.0;
      for (std::size_t c = 0; c < 4; ++c) length_squared += double{written[c]} * written[c];
      // Quaternions within 1e-6 of unit length are left as they are; others are rescaled, and a
      // zero one becomes the identity.
      if (std::abs(std::sqrt(length_squared) - 1.0) > 1e-6) normalise<4>(written, {0.0f, 0.0f, 0.0f, 1.0f});
    }
  }
  channel.times = std::move(times);
  channel.values = std::move(values);
}

/// The "animations" array: each channel's sampler reads its key times
/// (shared with the channel before when they are the same) and its values.
/// `node_index` maps scene nodes to written ones.
Json animations_json(std::vector<GltfAnimation>& animations,
                     const std::vector<std::optional<std::size_t>>& node_index, BufferBuilder& buffer) {
  Json out = Json::array();
  for (auto& animation : animations) {
    Json channels = Json::array(), samplers = Json::array();
    std::set<std::pair<std::size_t, GltfAnimationPath>> targets;
    const std::vector<float>* last_times = nullptr;
    std::size_t last_input = 0;
    for (auto& channel : animation.channels) {
      // Channels whose node was not written are skipped, as is a second channel on the same node
      // and path, which glTF forbids within one animation.
      if (channel.node >= node_index.size() || !node_index[channel.node]) continue;
      if (!targets.insert({channel.node, channel.path}).second) continue;
      // sanitise runs after the target checks and changes the scene's channel in place, which is
      // why animations is taken by non-const reference.
      sanitise(channel);
      if (channel.times.empty()) continue;
      // Only consecutive channels share a time accessor: last_times points into
      // animation.channels, which is not resized here, and equal times reuse last_input instead of
      // writing the keys again.
      if (!last_times || *last_times != channel.times) {
        last_input = buffer.add_floats(channel.times, 1, true, std::nullopt);
        last_times = &channel.times;
      }
      const auto components = static_cast<int>(components_of(channel.path));
      const auto output = buffer.add_floats(channel.values, components, false, std::nullopt);
      channels.push_back({{"sampler", samplers.size()},
                          {"target", {{"node", *node_index[channel.node]},
                                      {"path", channel.path == GltfAnimationPath::Rotation ? "rotation" : "translation"}}}});
      samplers.push_back({{"input", last_input}, {"interpolation", "LINEAR"}, {"output", output}});
    }
    // An animation with no channel left is left out entirely.
    if (channels.empty()) continue;
    out.push_back({{"name", animation.name}, {"channels", std::move(channels)}, {"samplers", std::move(samplers)}});
  }
  return out;
}

/// The document's JSON and binary buffer. Images go into the buffer for
/// the binary container; for the JSON form `image_uri` names their files.
struct Encoded {
  // json is the document; bin holds the bytes its buffer 0 describes, before any GLB padding.
  Json json;
  std::vector<std::uint8_t> bin;
};

// Works in order: materials, meshes, nodes, animations, then images; animations come after nodes
// because they need node_index, and image bytes follow every mesh and key byte in the buffer.
template <class ImageUri>
Encoded encode(GltfScene& scene, bool images_in_buffer, const ImageUri& image_uri) {
  for (auto& material : scene.materials) {
    for (auto& c : material.base_color) c = std::clamp(finite_or_zero(c), 0.0f, 1.0f);
    if (material.image && *material.image >= scene.images.size()) material.image.reset();
  }
  // Meshes left without triangles are dropped; nodes follow the renumbering.
  std::vector<std::optional<std::size_t>> mesh_index(scene.meshes.size());
  std::vector<const GltfMesh*> meshes;
  for (std::size_t i = 0; i < scene.meshes.size(); ++i) {
    sanitise(scene.meshes[i], scene.materials.size());
    if (scene.meshes[i].primitives.empty()) continue;
    mesh_index[i] = meshes.size();
    meshes.push_back(&scene.meshes[i]);
  }

  BufferBuilder buffer;
  Json json_meshes = Json::array();
  for (const auto* mesh : meshes) {
    Json attributes{{"POSITION", buffer.add_floats(mesh->positions, 3, true)}};
    if (!mesh->normals.empty()) attributes["NORMAL"] = buffer.add_floats(mesh->normals, 3, false);
    if (!mesh->uvs.empty()) attributes["TEXCOORD_0"] = buffer.add_floats(mesh->uvs, 2, false);
    if (!mesh->colors.empty()) attributes["COLOR_0"] = buffer.add_floats(mesh->colors, 3, false);
    Json primitives = Json::array();
    for (const auto& primitive : mesh->primitives) {
      // Every primitive of a mesh shares the same attribute accessors and gets its own index
      // accessor.
      Json p{{"attributes", attributes}, {"indices", buffer.add_indices(primitive.indices)}, {"mode", TRIANGLES}};
      if (primitive.material) p["material"] = *primitive.material;
      primitives.push_back(std::move(p));
    }
    json_meshes.push_back({{"name", mesh->name}, {"primitives", std::move(primitives)}});
  }

  // Nodes in the order a walk from the roots first reaches them; a node
  // reached a second time (two parents, or a cycle) is not linked again.
  std::vector<std::optional<std::size_t>> node_index(scene.nodes.size());
  std::vector<std::size_t> order;
  Json root_children = Json::array();
  std::vector<std::size_t> pending;
  // visit numbers a node when it is first reached and refuses out-of-range or already numbered
  // ones. With root A, A's children B and C, and B's child D: A gets 1; popping A gives B 2 and C
  // 3; popping C adds nothing; popping B gives D 4. So order is A, B, C, D, matching their
  // positions in nodes.
  const auto visit = [&](std::size_t i) -> std::optional<std::size_t> {
    if (i >= scene.nodes.size() || node_index[i]) return std::nullopt;
    node_index[i] = order.size() + 1;  // node 0 is the z-up node
    order.push_back(i);
    pending.push_back(i);
    return node_index[i];
  };
  for (auto root : scene.roots) {
    if (auto index = visit(root)) root_children.push_back(*index);
  }
  std::vector<Json> children_of(scene.nodes.size(), Json::array());
  // pending is a stack; a child's index is fixed when its parent is popped, before its own
  // children are reached.
  while (!pending.empty()) {
    const auto parent = pending.back();
    pending.pop_back();
    for (auto child : scene.nodes[parent].children) {
      if (auto index = visit(child)) children_of[parent].push_back(*index);
    }
  }
  Json nodes = Json::array();
  const float half_sqrt2 = static_cast<float>(std::sqrt(0.5));
  // A -90 degree turn about x takes the scene's z-up axes to glTF's y-up: (0, 0, 1) maps to (0, 1,
  // 0).
  nodes.push_back({{"name", "z-up to y-up"}, {"rotation", {-half_sqrt2, 0.0f, 0.0f, half_sqrt2}}});
  if (!root_children.empty()) nodes[0]["children"] = std::move(root_children);
  for (auto i : order) {
    auto& node = scene.nodes[i];
    // Transforms are made finite and the rotation a unit quaternion, the identity when it was
    // zero.
    for (auto& v : node.translation) v = finite_or_zero(v);
    for (auto& v : node.rotation) v = finite_or_zero(v);
    normalise<4>(node.rotation.data(), {0.0f, 0.0f, 0.0f, 1.0f});
    Json n{{"name", node.name}, {"translation", node.translation}, {"rotation", node.rotation}};
    // A node whose mesh was dropped or is out of range is written without one.
    if (node.mesh && *node.mesh < mesh_index.size() && mesh_index[*node.mesh]) n["mesh"] = *mesh_index[*node.mesh];
    if (!children_of[i].empty()) n["children"] = std::move(children_of[i]);
    nodes.push_back(std::move(n));
  }

  Json animations = animations_json(scene.animations, node_index, buffer);

  Json gltf{{"asset", {{"version", "2.0"}, {"generator", "quorvane export"}}}, {"scene", 0}};
  gltf["scenes"] = Json::array({Json{{"nodes", Json::array({0})}}});
  gltf["nodes"] = std::move(nodes);
  if (!json_meshes.empty()) gltf["meshes"] = std::move(json_meshes);
  if (!animations.empty()) gltf["animations"] = std::move(animations);
  if (!scene.materials.empty()) {
    Json materials = Json::array();
    for (const auto& material : scene.materials) materials.push_back(material_json(material, scene.images.size()));
    gltf["materials"] = std::move(materials);
  }
  if (!scene.images.empty()) {
    Json images = Json::array(), textures = Json::array();
    for (std::size_t i = 0; i < scene.images.size(); ++i) {
      const auto& image = scene.images[i];
      Json j{{"name", image.name}};
      if (images_in_buffer) {
        j["bufferView"] = buffer.add_view(image.png, std::nullopt);
        j["mimeType"] = "image/png";
      } else {
        j["uri"] = image_uri(i);
      }
      images.push_back(std::move(j));
      textures.push_back({{"sampler", 0}, {"source", i}});
    }
    // One sampler shared by every texture: linear magnification, trilinear minification and
    // repeating in both directions.
    gltf["samplers"] = Json::array(
        {{{"magFilter", LINEAR}, {"minFilter", LINEAR_MIPMAP_LINEAR}, {"wrapS", REPEAT}, {"wrapT", REPEAT}}});
    gltf["images"] = std::move(images);
    gltf["textures"] = std::move(textures);
  }
  // A scene with no mesh, key or image bytes gets no buffer, views or accessors.
  if (!buffer.bytes.empty()) {
    gltf["buffers"] = Json::array({Json{{"byteLength", buffer.bytes.size()}}});
    gltf["bufferViews"] = std::move(buffer.views);
    gltf["accessors"] = std::move(buffer.accessors);
  }
  return {std::move(gltf), std::move(buffer.bytes)};
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Least significant byte first, as GLB headers are little-endian.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

/// A relative URI for a file name: unreserved characters as they are,
/// every other byte percent-encoded.
std::string uri_of(std::string_view name) {
  // For example "a b.png" becomes "a%20b.png".
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Returns the new node's index, which roots and children refer to.
std::size_t GltfScene::add_node(GltfNode node) {
  nodes.push_back(std::move(node));
  return nodes.size() - 1;
}

/// A 12-byte header, the JSON chunk padded with spaces and the BIN chunk
/// padded with zeros, each to a multiple of 4.
Result<std::vector<std::uint8_t>> encode_glb(GltfScene scene) {
  // GLB carries images in the buffer, so the URI callback is never called.
  auto [gltf, bin] = encode(scene, true, [](std::size_t) { return std::string{}; });
  const std::string json = gltf.dump();
  // Rounds up to a multiple of 4: 13 becomes 16.
  const auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
  const std::size_t json_length = padded(json.size());
  const std::size_t bin_length = padded(bin.size());
  // Header 12 bytes and the JSON chunk header 8; the BIN chunk and its 8-byte header appear only
  // when there are bytes. A 13-byte JSON and a 100-byte buffer give 12 + 8 + 16 + 8 + 100 = 144.
  const std::size_t total = 12 + 8 + json_length + (bin.empty() ? 0 : 8 + bin_length);
  // GLB stores the total length in 32 bits.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(DatError::refused("the document is too large for a .glb file (over 4 GiB)"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  put_u32(out, 0x46546C67);  // "glTF"
  // Container version 2, then the total length.
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(total));
  put_u32(out, static_cast<std::uint32_t>(json_length));
  put_u32(out, 0x4E4F534A);  // "JSON"
  out.insert(out.end(), json.begin(), json.end());
  out.resize(out.size() + json_length - json.size(), ' ');
  if (!bin.empty()) {
    put_u32(out, static_cast<std::uint32_t>(bin_length));
    put_u32(out, 0x004E4942);  // "BIN\0"
    out.insert(out.end(), bin.begin(), bin.end());
    out.resize(out.size() + bin_length - bin.size(), 0);
  }
  return out;
}

Result<std::vector<ExportFile>> encode_gltf(GltfScene scene, std::string_view stem) {
  // The stem becomes the file name of the .gltf, the .bin and each image, so it may not hold a
  // path separator or NUL.
  if (stem.empty() || stem.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected(DatError::usage("a .gltf document needs a file name without '/' or NUL"));
  }
  const std::string base(stem);
  // Images are named stem_0.png, stem_1.png and so on by index; the files keep the raw name while
  // the document refers to them percent-encoded.
  const auto image_name = [&](std::size_t i) { return base + "_" + std::to_string(i) + ".png"; };
  auto [gltf, bin] = encode(scene, false, [&](std::size_t i) { return uri_of(image_name(i)); });
  // The buffer's URI is set here because encode records only buffer 0's length.
  if (!bin.empty()) gltf["buffers"][0]["uri"] = uri_of(base + ".bin");
  std::vector<ExportFile> files;
  // Indented one space per level.
  const auto text = gltf.dump(1);
  files.push_back({base + ".gltf", {text.begin(), text.end()}});
  if (!bin.empty()) files.push_back({base + ".bin", std::move(bin)});
  // The PNG bytes are moved out of this function's own copy of the scene.
  for (std::size_t i = 0; i < scene.images.size(); ++i) files.push_back({image_name(i), std::move(scene.images[i].png)});
  return files;
}

}  // namespace quorvane
