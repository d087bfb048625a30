"""Blender's glTF importer reads an animated setup: qv exports the sample
world's animated setup, Blender (run headless) imports it, and every exported
animation arrives as actions whose curves hold one key per key frame.

Usage: python3 blender_import_test.py QV
Exits 77 (a skip) with the reason when Blender is not installed
(`scripts/deps.sh blender` installs it)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ANIMATED_SETUP = "0x02000011"
# The glTF animations of the setup's export, and the key frames of each.
EXPECTED = {"0x03000002 (cycle 0x003D0005)": 5, "0x03000003 (modifier 0x2000004A)": 9}

# Runs inside Blender. Its glTF importer of Blender 3.4 still uses numpy.bool,
# which numpy 1.24 removed: the alias is restored first. Prints one line
# "ACTIONS {...}": per action, the NLA track it was imported on (the glTF
# animation's name) and the key count of each of its curves.
BLENDER_SCRIPT = r"""
import json, sys, numpy
numpy.bool = bool
import bpy
bpy.ops.import_scene.gltf(filepath=sys.argv[sys.argv.index('--') + 1])
actions = {}
for obj in bpy.data.objects:
    if not obj.animation_data:
        continue
    for track in obj.animation_data.nla_tracks:
        for strip in track.strips:
            if strip.action:
                actions[strip.action.name] = {'track': track.name, 'object': obj.name,
                                              'keys': [len(c.keyframe_points) for c in strip.action.fcurves]}
print('ACTIONS ' + json.dumps(actions))
"""


def main() -> int:
    qv = sys.argv[1]
    blender = shutil.which("blender")
    if not blender:
        print("skipped: blender not installed (bash scripts/deps.sh blender)")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        world = Path(scratch) / "world"
        subprocess.run([qv, "sample", str(world)], check=True, capture_output=True)
        glb = Path(scratch) / "animated.glb"
        subprocess.run([qv, "export", str(world / "client_portal.dat"), ANIMATED_SETUP, "-o", str(glb)],
                       check=True, capture_output=True)
        # Blender's Python takes its prefix from the first python3 on PATH;
        # the one installed beside Blender is the one it was built with (a
        # pyenv or virtual environment's would lack its packages).
        env = dict(os.environ, PATH=os.pathsep.join([os.path.dirname(blender), os.environ.get("PATH", "")]))
        run = subprocess.run([blender, "-b", "--factory-startup", "--python-exit-code", "1",
                              "--python-expr", BLENDER_SCRIPT, "--", str(glb)],
                             capture_output=True, text=True, timeout=240, env=env)
    lines = [line for line in run.stdout.splitlines() if line.startswith("ACTIONS ")]
    if run.returncode != 0 or not lines:
        print(f"blender failed ({run.returncode}):\n{run.stdout}\n{run.stderr}")
        return 1
    actions = json.loads(lines[-1][len("ACTIONS "):])
    failures = []
    by_track = {}
    for name, action in actions.items():
        by_track.setdefault(action["track"], []).append(name)
        want = EXPECTED.get(action["track"])
        if want is None:
            failures.append(f"action {name} on an unexpected track {action['track']!r}")
        elif not action["keys"] or any(k != want for k in action["keys"]):
            failures.append(f"action {name}: curves with {action['keys']} keys, expected {want} each")
    if set(by_track) != set(EXPECTED):
        failures.append(f"animations imported: {sorted(by_track)}, expected {sorted(EXPECTED)}")
    for line in failures:
        print(line)
    print(f"blender imported {len(actions)} actions on {len(by_track)} animations: "
          + ", ".join(f"{t} ({len(a)} objects)" for t, a in sorted(by_track.items())))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
