// Animations as arrays: an animation's key frames, per part, as numpy-ready
// float32 arrays, without a dict per frame.

#include "bindings.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/export/setup_animation.hpp"

namespace quorvane::python {

void register_animation(py::module_& m) {
  using Tracks = AnimationTracks;
  // These turn the track counts into py::ssize_t for the array shapes; the frames and parts
  // properties reuse them, so shapes and counts cannot disagree.
  const auto frames = [](const Tracks& t) { return static_cast<py::ssize_t>(t.frames); };
  const auto parts = [](const Tracks& t) { return static_cast<py::ssize_t>(t.parts); };
  // Derived from the flat root position floats, three per frame: 12 floats give 4 frames.
  // root_rotations takes the same count with 4 floats each.
  const auto root_frames = [](const Tracks& t) { return static_cast<py::ssize_t>(t.root_positions.size() / 3); };
  // With the shared_ptr holder, each property receives the owning pointer and hands it to
  // float_array along with the data.
  py::class_<Tracks, std::shared_ptr<Tracks>>(
      m, "AnimationTracks",
      "An animation's key frames as arrays, exactly as stored. Quaternions are w first (w, x, y, z), as the "
      "data store them; glTF and most engines want (x, y, z, w): numpy.roll(rotations, -1, axis=-1).")
      .def_property_readonly("positions", [=](const std::shared_ptr<Tracks>& t) {
        return float_array(t, t->positions, {frames(*t), parts(*t), 3});
      }, "(F, P, 3) float32: each part's origin x, y, z at each key frame.")
      .def_property_readonly("rotations", [=](const std::shared_ptr<Tracks>& t) {
        return float_array(t, t->rotations, {frames(*t), parts(*t), 4});
      }, "(F, P, 4) float32: each part's orientation w, x, y, z at each key frame.")
      .def_property_readonly("root_positions", [=](const std::shared_ptr<Tracks>& t) {
        return float_array(t, t->root_positions, {root_frames(*t), 3});
      }, "(F, 3) float32: the root position frames' origins; (0, 3) when the animation has none.")
      .def_property_readonly("root_rotations", [=](const std::shared_ptr<Tracks>& t) {
        return float_array(t, t->root_rotations, {root_frames(*t), 4});
      }, "(F, 4) float32: the root position frames' orientations, w first; (0, 4) when it has none.")
      .def_property_readonly("frames", frames, "F, the number of key frames.")
      .def_property_readonly("parts", parts, "P, the number of parts each key frame poses.");

  m.def(
      "animation_tracks",
      [](const py::buffer& animation) {
        auto view = byte_view(animation);
        // Called at once so the GIL is released only while the bytes are checked and decoded. It
        // is taken back when `released` is destroyed at the lambda's end, before make_shared and
        // value_or_raise run. The view is taken earlier, while the GIL is still held.
        auto tracks = [&]() -> Result<Tracks> {
          py::gil_scoped_release released;
          // Another kind's bytes are refused rather than misread as key frames.
          QV_CHECK(expect_record_kind(view.bytes(), DatFileType::Animation));
          auto decoded = Animation::unpack(view.bytes());
          if (!decoded) return std::unexpected(std::move(decoded.error()));
          return animation_tracks(*decoded);
        }();
        // This runs outside the released scope, with the GIL held again.
        return std::make_shared<Tracks>(value_or_raise(std::move(tracks)));
      },
      py::arg("animation"),
      "The key frames of an animation (an Animation resource's bytes) as arrays: positions (F, P, 3) and "
      "rotations (F, P, 4, w first as stored), and the root position frames when it has them.");
}

}  // namespace quorvane::python
