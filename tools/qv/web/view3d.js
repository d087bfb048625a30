// The orbiting 3D view of a binary glTF (mesh, setup, interior cell,
// landblock), with three.js built into qv. Loaded only when the page needs it.
// A document with animations gets a player: three's AnimationMixer playing
// one of its clips at a time.

import * as THREE from '/vendor/three/build/three.module.js';
import { GLTFLoader } from '/vendor/three/examples/jsm/loaders/GLTFLoader.js';
import { OrbitControls } from '/vendor/three/examples/jsm/controls/OrbitControls.js';
/// Shows the binary glTF `bytes` in `box`; resolves to a function that
/// releases the view. When the document has animations, `onPlayer` receives
/// its player (see makePlayer) before the first picture is drawn. With
/// `onPointer`, the view stops turning while the pointer is over it and
/// passes the view ray under the pointer, { origin, direction } as [x, y, z]
/// in the document's own z-up frame (see dataRay), or null once it leaves;
/// and box.markPoint([x, y, z] in that frame, or null) marks a point in the view.
export async function showModel(box, bytes, { onPlayer, onPointer } = {}) {
  const gltf = await new GLTFLoader().parseAsync(bytes, '');

  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x20262e);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x445566, 2.0));
  const sun = new THREE.DirectionalLight(0xffffff, 2.0);
  sun.position.set(1, 2, 1.5);
  scene.add(sun);
  scene.add(gltf.scene);
  // Both faces: pruned meshes and terrain seen from below still show.
  gltf.scene.traverse((o) => { if (o.isMesh) o.material.side = THREE.DoubleSide; });

  const bounds = new THREE.Box3().setFromObject(gltf.scene);
  if (bounds.isEmpty()) throw new Error('the model has no triangles to show');
  const centre = bounds.getCenter(new THREE.Vector3());
  const radius = Math.max(bounds.getSize(new THREE.Vector3()).length() / 2, 1e-3);

  const camera = new THREE.PerspectiveCamera(45, 1, radius / 100, radius * 100);
  camera.position.copy(centre).add(new THREE.Vector3(1, 0.8, 1.2).normalize().multiplyScalar(radius * 2.6));
  // The drawing buffer is kept so the picture can be read back (screenshots, tests).
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio);
  box.append(renderer.domElement);

  const controls = new OrbitControls(camera, renderer.domElement);
  controls.target.copy(centre);
  controls.autoRotate = true;
  controls.autoRotateSpeed = 1.5;
  controls.enableDamping = true;
  controls.update();

  const resize = () => {
    const w = box.clientWidth, h = box.clientHeight;
    renderer.setSize(w, h, false);
    camera.aspect = w / Math.max(h, 1);
    camera.updateProjectionMatrix();
  };
  const observer = new ResizeObserver(resize);
  observer.observe(box);
  resize();

  if (onPointer) {
    const toData = dataFrame(gltf.scene);
    const canvas = renderer.domElement;
    canvas.addEventListener('pointermove', (event) => {
      controls.autoRotate = false;
      const rect = canvas.getBoundingClientRect();
      const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1,
        -((event.clientY - rect.top) / rect.height) * 2 + 1);
      onPointer(dataRay(camera, ndc, toData));
    });
    canvas.addEventListener('pointerleave', () => {
      controls.autoRotate = true;
      onPointer(null);
    });
    const marker = new THREE.Mesh(new THREE.SphereGeometry(radius / 80, 16, 8),
      new THREE.MeshBasicMaterial({ color: 0xff2a2a, depthTest: false }));
    marker.renderOrder = 1;
    marker.visible = false;
    scene.add(marker);
    const toScene = toData.clone().invert();
    box.markPoint = (point) => {
      marker.visible = !!point;
      if (point) marker.position.fromArray(point).applyMatrix4(toScene);
    };
  }

  const player = gltf.animations.length ? makePlayer(gltf.scene, gltf.animations) : null;
  if (player) onPlayer?.(player);

  let frame = 0;
  const tick = () => {
    player?.advance();
    controls.update();
    renderer.render(scene, camera);
    frame = requestAnimationFrame(tick);
  };
  tick();
  box.dataset.ready = '1';

  return () => {
    player?.stop();
    cancelAnimationFrame(frame);
    observer.disconnect();
    controls.dispose();
    renderer.dispose();
    renderer.domElement.remove();
  };
}

/// The matrix from the scene's (y-up) frame to the document's data: the
/// export hangs everything below one node that turns z-up into y-up, and
/// below it positions are as decoded (a landblock's or cell's in the
/// landblock's own metres). Without such a node, the scene's frame.
function dataFrame(root) {
  root.updateMatrixWorld(true);
  const turn = root.getObjectByName(THREE.PropertyBinding.sanitizeNodeName('z-up to y-up'));
  return turn ? turn.matrixWorld.clone().invert() : new THREE.Matrix4();
}

/// The camera's ray through `ndc` (the pointer in -1..1), in the data's frame.
function dataRay(camera, ndc, toData) {
  camera.updateMatrixWorld();
  const ray = new THREE.Raycaster();
  ray.setFromCamera(ndc, camera);
  const origin = ray.ray.origin.clone().applyMatrix4(toData);
  const direction = ray.ray.direction.clone().transformDirection(toData);
  return { origin: origin.toArray(), direction: direction.toArray() };
}

/// Plays one clip at a time on `root`, looping. The player's fields:
///   clips        [{ name, duration }] in the document's order
///   select(i)    start clip i from its beginning (paused stays paused)
///   setPlaying(b), playing
///   seek(t)      show the pose at t seconds of the current clip
///   time()       where the current clip is, in seconds
///   worldPosition(name, point = [0, 0, 0])  where `point` of the node called
///                `name` (three's sanitised form of the glTF name) is now,
///                as [x, y, z] in the scene; null without such a node
///   onTick       called with time() after each advance while playing
function makePlayer(root, clips) {
  const mixer = new THREE.AnimationMixer(root);
  const clock = new THREE.Clock();
  let action = null;
  const player = {
    clips: clips.map((clip) => ({ name: clip.name, duration: clip.duration })),
    playing: true,
    onTick: null,
    select(index) {
      action?.stop();
      action = mixer.clipAction(clips[index]);
      action.reset().play();
      action.paused = !player.playing;
      mixer.update(0);
    },
    setPlaying(playing) {
      player.playing = playing;
      if (action) action.paused = !playing;
      clock.getDelta();
    },
    seek(seconds) {
      if (!action) return;
      action.time = Math.min(Math.max(seconds, 0), action.getClip().duration);
      mixer.update(0);
    },
    time: () => (action ? action.time : 0),
    worldPosition(name, point = [0, 0, 0]) {
      const node = root.getObjectByName(name);
      if (!node) return null;
      root.updateMatrixWorld(true);
      return node.localToWorld(new THREE.Vector3(...point)).toArray();
    },
    advance() {
      const delta = clock.getDelta();
      if (!player.playing || !action) return;
      mixer.update(delta);
      player.onTick?.(player.time());
    },
    stop() { mixer.stopAllAction(); },
  };
  player.select(0);
  return player;
}
