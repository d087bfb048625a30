"""Animations as arrays: animation_tracks against the decoded record."""

import numpy as np
import pytest

import quorvane

WALK_ANIMATION = 0x03000002  # three parts, five key frames, root position frames
TURN_ANIMATION = 0x03000003  # three parts, nine key frames, no root frames


def frame_arrays(frames):
    """Origins (N, 3) and w-first orientations (N, 4) of decoded frames, as float32."""
    origins = [[f["origin"][c] for c in "xyz"] for f in frames]
    orientations = [[f["orientation"][c] for c in "wxyz"] for f in frames]
    return np.array(origins, np.float32).reshape(-1, 3), np.array(orientations, np.float32).reshape(-1, 4)


@pytest.mark.parametrize("animation_id, frames, has_root", [(WALK_ANIMATION, 5, True), (TURN_ANIMATION, 9, False)])
def test_tracks_are_the_stored_frames(portal, animation_id, frames, has_root):
    record = portal.decode(animation_id)
    tracks = quorvane.animation_tracks(portal.get(animation_id))
    assert (tracks.frames, tracks.parts) == (frames, 3)
    positions, rotations = np.asarray(tracks.positions), np.asarray(tracks.rotations)
    assert positions.shape == (frames, 3, 3) and positions.dtype == np.float32
    assert rotations.shape == (frames, 3, 4) and rotations.dtype == np.float32
    for f, key in enumerate(record["part_frames"]):
        origins, orientations = frame_arrays(key["frames"])
        np.testing.assert_array_equal(positions[f], origins)
        np.testing.assert_array_equal(rotations[f], orientations)
    root_positions, root_rotations = np.asarray(tracks.root_positions), np.asarray(tracks.root_rotations)
    assert root_positions.shape == ((frames, 3) if has_root else (0, 3))
    assert root_rotations.shape == ((frames, 4) if has_root else (0, 4))
    origins, orientations = frame_arrays(record["pos_frames"])
    np.testing.assert_array_equal(root_positions, origins)
    np.testing.assert_array_equal(root_rotations, orientations)


def test_arrays_share_the_tracks_memory_and_outlive_them(portal):
    tracks = quorvane.animation_tracks(portal.get(TURN_ANIMATION))
    rotations = np.asarray(tracks.rotations)
    assert not rotations.flags.writeable
    expected = rotations.copy()
    del tracks
    np.testing.assert_array_equal(rotations, expected)
    # The third part turns a full circle about z: w first, as stored (w >= 0).
    assert (rotations[:, 2, 0] >= 0).all()


def test_bytes_that_are_no_animation_raise(portal):
    with pytest.raises(quorvane.DatError):
        quorvane.animation_tracks(portal.get(TURN_ANIMATION)[:30])
