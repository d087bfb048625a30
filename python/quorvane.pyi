"""Resources of the retail DAT databases and .qva archives: sources, records, media, derived assets."""

import enum
import os
from typing import Any, Iterator, NamedTuple, Optional, Sequence, Union

Buffer = Union[bytes, bytearray, memoryview, Any]
PathLike = Union[str, os.PathLike[str]]

EOR_PORTAL_NAMESPACE: str
EOR_CELL_NAMESPACE: str

# ---- errors -------------------------------------------------------------------

class DatError(Exception):
    """The library's error. str() is its display text."""
    kind: str
    debug: str

class IoError(DatError): ...
class BinReadError(DatError):
    position: int
class NotFoundError(DatError):
    file_id: int
class DuplicateIdError(DatError):
    file_id: int
class DuplicateNamespacedIdError(DatError):
    file_id: int
class InvalidMagicError(DatError): ...
class UnsupportedVersionError(DatError): ...
class InvalidNamespaceError(DatError): ...
class CorruptionError(DatError): ...
class DecompressionFailedError(DatError):
    file_id: int
class PathError(DatError):
    path: str
class OtherError(DatError): ...

# ---- records ------------------------------------------------------------------

class FileType(enum.IntEnum):
    """Resource kinds: the top byte of a portal id, the low 16 bits of a cell id."""
    Model = 0x01
    Setup = 0x02
    Animation = 0x03
    Palette = 0x04
    SurfaceTexture = 0x05
    Texture = 0x06
    Surface = 0x08
    MotionTable = 0x09
    Audio = 0x0A
    Environment = 0x0D
    Table = 0x0E
    Clothing = 0x10
    Scene = 0x12
    Region = 0x13
    SoundTable = 0x20
    ParticleEmitter = 0x32
    PhysicsScript = 0x33
    PhysicsScriptTable = 0x34
    EnvCell = 0xFD
    Landblock = 0xFE
    LandblockInfo = 0xFF
    Iteration = 0xFE01
    Custom = 0xFFFFFF00

def file_type_of(file_id: int, in_cell_database: bool = False) -> Optional[FileType]:
    """The kind of `file_id` in the portal database or a cell database; None when the id matches no kind."""

def decode(kind: str, data: Buffer) -> Any:
    """Decodes a resource's bytes as the record named `kind` into plain Python values (the form of `qv dump`)."""

def pack(kind: str, record: Any) -> bytes:
    """Encodes a mesh (gfx_obj), setup (setup_model) or cell (env_cell) given in the form `decode` returns."""

def record_kinds() -> list[str]:
    """The kind names `decode` takes."""

# ---- sources ------------------------------------------------------------------

class EntryFlags(enum.IntFlag):
    LRS = 1
    ZSTD = 2
    PRUNED = 4

class Entry(NamedTuple):
    namespace: str
    id: int
    kind: Union[FileType, int, None]
    size: int
    flags: EntryFlags
    stored_size: int
    file: str

class Source:
    """A provider of resources by namespace and 32-bit file id. Reads are safe from several threads at once."""
    def entries(self) -> list[Entry]:
        """Every entry, sorted by namespace and id."""
    def get(self, file_id: int, ns: Optional[str] = None) -> bytes:
        """The resource's complete (decompressed) bytes."""
    def decode(self, file_id: int, ns: Optional[str] = None) -> Any:
        """The resource decoded into its record, as plain Python values (the form of `qv dump`)."""
    @property
    def namespaces(self) -> list[str]: ...
    def close(self) -> None: ...
    def __contains__(self, key: Union[int, tuple[str, int]]) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Entry]: ...
    def __enter__(self) -> "Source": ...
    def __exit__(self, *args: Any) -> None: ...

class DatDatabase(Source):
    """The retail DAT database reader."""
    @staticmethod
    def open(path: PathLike, namespace: Optional[str] = None) -> "DatDatabase": ...
    @property
    def namespace(self) -> str: ...
    @property
    def file_length(self) -> int: ...
    def __enter__(self) -> "DatDatabase": ...

class QvaReader(Source):
    """A validating .qva archive reader."""
    @staticmethod
    def open(path: PathLike) -> "QvaReader": ...
    @staticmethod
    def open_mmap(path: PathLike) -> "QvaReader": ...
    def __enter__(self) -> "QvaReader": ...

class LayeredResourceResolver(Source):
    """Searches an ordered stack of sources: the first full copy wins, else the earliest pruned one."""
    def __init__(self, sources: Sequence[Source]) -> None: ...
    def __enter__(self) -> "LayeredResourceResolver": ...

# ---- references and search ----------------------------------------------------

class Link(NamedTuple):
    namespace: str
    id: int
    how: str  # "referenced" (the dependency walk follows it) or "mentioned" (an id in the record)

class TextMatch(NamedTuple):
    namespace: str
    id: int
    kind: Optional[FileType]
    path: str  # JSON Pointer into the decoded record, "/spells/1234/name"
    text: str

class ReferenceIndex:
    """What links to what across a whole source: one pass over every entry, the GIL released."""
    def __init__(self, source: Source, threads: int = 0) -> None: ...
    def used_by(self, file_id: int, ns: Optional[str] = None) -> list[Link]: ...
    def references(self, file_id: int, ns: Optional[str] = None) -> list[Link]: ...
    def find(self, text: str) -> list[TextMatch]: ...
    def __len__(self) -> int: ...

# ---- media --------------------------------------------------------------------

class Image:
    """An RGBA8 image; buffer protocol as (height, width, 4) unsigned bytes."""
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    def tobytes(self) -> bytes: ...

class Texture:
    """A texture resource: the pixels of one image in one of the retail formats."""
    @staticmethod
    def unpack(data: Buffer) -> "Texture": ...
    id: int
    width: int
    height: int
    format_raw: int
    format: str
    default_palette_id: Optional[int]
    source_data: bytes
    def to_rgba8(self, source: Optional[Source] = None, palette_override: int = 0) -> Image:
        """Converts the pixels to an RGBA8 Image; palettes come from `source`."""

def surface_to_rgba8(source: Source, surface_id: int, mip_level: int = 0) -> Image:
    """The pixels of a surface (solid colour or its texture at `mip_level`)."""

class Wave:
    """A wave resource: a WAVEFORMATEX header and the raw sample bytes."""
    @staticmethod
    def unpack(data: Buffer) -> "Wave": ...
    id: int
    header_size: int
    data_size: int
    header: bytes
    data: bytes
    sample_rate: Optional[int]
    def to_riff_wav(self) -> bytes:
        """A RIFF WAV file holding the stored header and samples."""

# ---- derived ------------------------------------------------------------------

class Array:
    """A read-only array of numbers; numpy.asarray(array) shares its memory."""
    @property
    def shape(self) -> tuple[int, ...]: ...
    def __len__(self) -> int: ...
    def tobytes(self) -> bytes: ...

class SubdividedLandblock:
    """A landblock's dense terrain mesh."""
    positions: Array
    normals: Array
    indices: Array
    terrain_types: Array
    road_codes: Array
    vertex_count: int
    grid_size: int
    min_z: float
    max_z: float

def subdivide_landblock(landblock: Buffer, subdiv_factor: int = 4, height_scale: float = 2.0, seed: int = 0,
                        east: Optional[Buffer] = None, west: Optional[Buffer] = None,
                        north: Optional[Buffer] = None, south: Optional[Buffer] = None) -> SubdividedLandblock:
    """Subdivides a landblock (its resource bytes) into a dense terrain mesh."""

class MeshGeometry:
    """A mesh's polygons as indexed triangles."""
    positions: Array              # (N, 3) float32
    normals: Array                # (N, 3) float32
    uvs: Array                    # (N, 2) float32
    indices: Array                # (T, 3) uint32, counter-clockwise from the front
    triangle_surfaces: Array      # (T,) int16 surface index per triangle
    triangle_double_sided: Array  # (T,) uint8
    vertex_count: int
    triangle_count: int

def mesh_geometry(gfx_obj: Buffer) -> MeshGeometry:
    """The triangles of a mesh (a GfxObj resource's bytes) as arrays."""

class AnimationTracks:
    """An animation's key frames as arrays, exactly as stored (quaternions w first)."""
    positions: Array       # (F, P, 3) float32 part origins
    rotations: Array       # (F, P, 4) float32 part orientations w, x, y, z
    root_positions: Array  # (F, 3) float32, or (0, 3) without root position frames
    root_rotations: Array  # (F, 4) float32 w, x, y, z, or (0, 4)
    frames: int
    parts: int

def animation_tracks(animation: Buffer) -> AnimationTracks:
    """The key frames of an animation (an Animation resource's bytes) as arrays."""

def normal_from_luminance(image: Buffer, strength: float = 1.0, width: Optional[int] = None,
                          height: Optional[int] = None) -> Array:
    """Normal map of an RGBA8 image: (height, width, 3) bytes."""

def height_from_luminance(image: Buffer, strength: float = 1.0, width: Optional[int] = None,
                          height: Optional[int] = None) -> Array:
    """Height map of an RGBA8 image: (height, width) bytes."""

class SurfaceStats:
    """Colour statistics of an RGBA8 image; channels are byte / 255."""
    mean: list[float]
    std_dev: list[float]
    luminance: float
    variance: float
    dominant_hue: float
    saturation: float

def compute_stats(image: Buffer, width: Optional[int] = None, height: Optional[int] = None) -> SurfaceStats:
    """Colour statistics of an RGBA8 image."""

class SurfaceCategory(enum.IntEnum):
    Stone = 0
    Wood = 1
    Metal = 2
    Sand = 3
    Lava = 4
    Water = 5
    Foliage = 6
    Cloth = 7
    Dirt = 8
    Snow = 9
    Ice = 10
    Brick = 11
    Generic = 12

def classify(stats: SurfaceStats, surface_type: int) -> SurfaceCategory:
    """The material category of a surface from its statistics and its surface type flags."""

# ---- archives -----------------------------------------------------------------

class QvaWriter:
    """Collects entries in memory and writes them as one .qva archive."""
    def __init__(self, compress: bool = True) -> None: ...
    def add(self, ns: str, file_id: int, type_id: int, data: Buffer) -> None: ...
    def add_pruned(self, ns: str, file_id: int, type_id: int, data: Buffer) -> None: ...
    def __len__(self) -> int: ...
    def write(self, path: PathLike) -> None:
        """Writes the archive (through a temporary file renamed into place)."""

class ManifestRule:
    def __init__(self, ns: Optional[str] = None, file_id: Optional[int] = None,
                 file_type: Optional[FileType] = None) -> None: ...
    ns: Optional[str]
    file_id: Optional[int]
    file_type: Optional[FileType]
    def matches(self, ns: str, file_id: int, file_type: FileType) -> bool: ...

class StripperManifest:
    def __init__(self, rules: Sequence[ManifestRule] = ...) -> None: ...
    rules: list[ManifestRule]
    def should_keep_entry(self, ns: str, file_id: int, file_type: FileType) -> bool: ...
    def should_keep_file(self, file_id: int, file_type: FileType) -> bool: ...
    def should_keep(self, file_type: FileType) -> bool: ...
    @staticmethod
    def logic_only() -> "StripperManifest": ...
    @staticmethod
    def micro() -> "StripperManifest": ...
    @staticmethod
    def boot(spawn_landblock: int) -> "StripperManifest": ...

def collect_model_dependencies(source: Source, file_id: int, ns: str = ...) -> list[tuple[str, int]]:
    """Every (namespace, id) reachable from the model (ns, file_id), itself included, sorted."""

def strip(
    *,
    portal: PathLike,
    cell: Optional[PathLike] = None,
    manifest: str = "logic",
    prune: bool = False,
    follow_models: bool = False,
    threads: int = 0,
    output: PathLike,
) -> dict[str, int]:
    """Builds the reduced archive `output` as `qv strip` does (the same archive, byte for byte).

    `manifest`: "logic", "micro" or "boot:0xXXYY"; `threads`: 0 for one per core. Returns kept,
    pruned, followed, dropped, bytes_in_databases, bytes_kept and bytes_written. Releases the GIL."""
    ...

# ---- world map ----------------------------------------------------------------

def render_map(source: Source, area: str = "0000:FEFE", px: int = 8, threads: int = 1) -> Image:
    """The map of the landblocks XXYY:XXYY (both corners included) at `px` pixels a landblock (1 to 192),
    north up: terrain-type colours, roads, hill shading. Absent landblocks are transparent; a damaged one is
    magenta and a warning. numpy.asarray(image) is (height, width, 4) bytes."""
