// Counts what glTF files hold, as read by glTF Transform (installed by
// node-tools.sh), independently of the code that wrote them: meshes,
// materials and textures from the rows of `gltf-transform inspect`, nodes
// (which inspect does not list) from glTF Transform's document reader.
// Usage: node gltf-inspect.cjs PREFIX FILE...
// Prints one JSON line per file: {"file", "meshes", "materials", "textures", "nodes"}.
const path = require('path');
const { execFileSync } = require('child_process');
const prefix = process.argv[2];
const { NodeIO } = require(path.join(prefix, 'node_modules', '@gltf-transform', 'core'));
const cli = path.join(prefix, 'node_modules', '.bin', 'gltf-transform');

/// The number of rows of each table in inspect's CSV output.
function inspectRows(file) {
  const text = execFileSync(cli, ['inspect', file, '--format', 'csv'], { encoding: 'utf8' });
  const rows = {};
  let table = null;
  let header = false;
  for (const line of text.split('\n').map((l) => l.trim())) {
    if (/^[A-Z]+$/.test(line)) {
      table = line.toLowerCase();
      rows[table] = 0;
      header = false;
    } else if (table && line.startsWith('#,')) {
      header = true;
    } else if (table && header && /^\d+,/.test(line)) {
      rows[table] += 1;
    }
  }
  return rows;
}

(async () => {
  const io = new NodeIO();
  for (const file of process.argv.slice(3)) {
    const rows = inspectRows(file);
    const root = (await io.read(file)).getRoot();
    console.log(JSON.stringify({
      file,
      meshes: rows.meshes || 0,
      materials: rows.materials || 0,
      textures: rows.textures || 0,
      nodes: root.listNodes().length,
    }));
  }
})().catch((e) => {
  console.error(e);
  process.exit(2);
});
