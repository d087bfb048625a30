// Validates glTF files with the Khronos validator installed by node-tools.sh.
// Usage: node gltf-validate.cjs PREFIX FILE...
// A .gltf file's buffers and images are read from beside it (relative URIs
// only). Prints one summary line per file, then each error and warning;
// exits 1 when any file has an error or a warning.
const fs = require('fs');
const path = require('path');
const validator = require(path.join(process.argv[2], 'node_modules', 'gltf-validator'));

(async () => {
  let failed = false;
  for (const file of process.argv.slice(3)) {
    const dir = path.dirname(file);
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      uri: file,
      maxIssues: 0,
      externalResourceFunction: (uri) =>
        new Promise((resolve, reject) => {
          const name = decodeURIComponent(uri);
          if (path.isAbsolute(name) || name.split('/').includes('..')) {
            reject(new Error(`not a relative URI: ${uri}`));
            return;
          }
          fs.readFile(path.join(dir, name), (err, data) => (err ? reject(err) : resolve(new Uint8Array(data))));
        }),
    });
    const issues = report.issues;
    console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings`);
    for (const m of issues.messages) {
      if (m.severity <= 1) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer || ''}: ${m.message}`);
    }
    if (issues.numErrors > 0 || issues.numWarnings > 0) failed = true;
  }
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(2);
});
