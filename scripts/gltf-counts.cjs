// Counts what glTF files hold, as read by glTF Transform's document reader
// (installed by node-tools.sh), independently of the code that wrote them:
// meshes, materials, textures, nodes, and animations with their channels and
// samplers (summed over the animations).
// Usage: node gltf-counts.cjs PREFIX FILE...
// Prints one JSON line per file: {"file", "meshes", "materials", "textures", "nodes",
// "animations", "channels", "samplers"}.
const path = require('path');
const prefix = process.argv[2];
const { NodeIO } = require(path.join(prefix, 'node_modules', '@gltf-transform', 'core'));

(async () => {
  const io = new NodeIO();
  for (const file of process.argv.slice(3)) {
    const root = (await io.read(file)).getRoot();
    console.log(JSON.stringify({
      file,
      meshes: root.listMeshes().length,
      materials: root.listMaterials().length,
      textures: root.listTextures().length,
      nodes: root.listNodes().length,
      animations: root.listAnimations().length,
      channels: root.listAnimations().reduce((n, a) => n + a.listChannels().length, 0),
      samplers: root.listAnimations().reduce((n, a) => n + a.listSamplers().length, 0),
    }));
  }
})().catch((e) => {
  console.error(e);
  process.exit(2);
});
