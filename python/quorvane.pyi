"""Resources of the retail DAT databases and .qva archives: sources, records, media, derived assets."""

import enum
import os
import pathlib
from typing import Any, Iterable, Iterator, Literal, NamedTuple, Optional, Sequence, Union, overload

_Buffer = Union[bytes, bytearray, memoryview, Any]
_PathLike = Union[str, os.PathLike[str]]
# "json": the form of `qv dump`; "python": maps keyed by int, byte payloads as bytes.
_Style = Literal["json", "python"]

__version__: str
EOR_PORTAL_NAMESPACE: str
EOR_CELL_NAMESPACE: str

# ---- errors -------------------------------------------------------------------

class DatError(Exception):
    """The library's error. str() is its display text; `kind` the variant, `error_kind` what went wrong
    ("NotFound", "InvalidNamespace", "WrongKind", "NoDecoder", "Damaged", "Refused", "Io", "Usage")."""
    kind: str
    error_kind: str
    debug: str
    # An error about an entry: the file serving it (None when no one file does), namespace and id.
    file: str | None
    ns: str
    file_id: int

class IoError(DatError, OSError): ...
class BinReadError(DatError):
    position: int
class NotFoundError(DatError, KeyError):
    file_id: int
class DuplicateIdError(DatError):
    file_id: int
class DuplicateNamespacedIdError(DatError):
    file_id: int
class InvalidMagicError(DatError): ...
class UnsupportedVersionError(DatError): ...
class InvalidNamespaceError(DatError, ValueError): ...
class CorruptionError(DatError): ...
class DecompressionFailedError(DatError):
    file_id: int
class PathError(DatError, OSError):
    path: str
class MissingFileError(PathError, FileNotFoundError): ...
class OtherError(DatError): ...
class WrongKindError(OtherError, ValueError):
    found_kind: FileType | int | None
    wanted_kind: FileType | int
class NoDecoderError(OtherError, ValueError):
    found_kind: FileType | int | None
class DamagedError(OtherError): ...
class RefusedError(OtherError): ...
class OutputError(OtherError, OSError):
    path: str
class MissingOutputError(OutputError, FileNotFoundError): ...
class UsageError(OtherError, ValueError): ...

# ---- records ------------------------------------------------------------------

class FileType(enum.IntEnum):
    """Resource kinds (an enum.IntEnum): the top byte of a portal id, the low 16 bits of a cell id."""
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

def decode(kind: Union[FileType, int, str], data: _Buffer, *, style: _Style = "json") -> Any:
    """Decodes a resource's bytes as the record `kind` names (a FileType, a kind's name or a decoder's name);
    bytes that begin with the id of another kind are refused."""

def pack(kind: Union[FileType, int, str], record: Any) -> bytes:
    """Encodes a mesh (gfx_obj), setup (setup_model) or cell (env_cell) given in either form `decode` returns."""

def record_kinds() -> list[str]:
    """The kind names `decode` takes."""

# ---- sources ------------------------------------------------------------------

class EntryFlags(enum.IntFlag):
    LRS = 1
    ZSTD = 2
    PRUNED = 4

class Entry(NamedTuple):
    """One resource of a source; `file`: the path of the file serving it."""
    namespace: str
    id: int
    kind: Union[FileType, int, None]
    size: int
    flags: EntryFlags
    stored_size: int
    file: str
    def decode(self, source: Optional["Source"] = None, *, style: _Style = "json") -> Any:
        """The record, read through the source that listed the entry (or `source`)."""
    def export(self, path: _PathLike, source: Optional["Source"] = None) -> list[pathlib.Path]:
        """Writes the resource's file as source.export does."""
    def export_bytes(self, source: Optional["Source"] = None) -> bytes:
        """The resource's file in memory, as source.export_bytes gives it."""

_Key = Union[int, tuple[str, int], Entry]

class Source:
    """A provider of resources by namespace and 32-bit file id. Reads are safe from several threads at once."""
    def entries(self, *, kind: Union[FileType, int, str, None] = None, ns: Optional[str] = None) -> list[Entry]:
        """Every entry, sorted by namespace and id; only those of `kind` and `ns` when given."""
    def get(self, file_id: int, ns: Optional[str] = None) -> bytes:
        """The resource's complete (decompressed) bytes."""
    def get_many(self, file_ids: Iterable[int], ns: Optional[str] = None) -> list[bytes]:
        """get() of every id, in order; the GIL is released once for the whole batch."""
    def decode(self, file_id: int, ns: Optional[str] = None, *, style: _Style = "json") -> Any:
        """The resource decoded into its record, as plain Python values."""
    def export(self, file_id: int, path: _PathLike, ns: Optional[str] = None, *, mip: int = 0,
               animations: bool = True, setup: Optional[int] = None,
               fps: Optional[float] = None) -> list[pathlib.Path]:
        """Writes the resource as `qv export` does (PNG, WAV or glTF by kind); returns the paths written."""
    def export_bytes(self, file_id: int, ns: Optional[str] = None, *, mip: int = 0, animations: bool = True,
                     setup: Optional[int] = None, fps: Optional[float] = None) -> bytes:
        """The PNG, WAV or .glb file of the resource, in memory."""
    def verify(self, *, threads: int = 0) -> "VerifyReport":
        """Reads every entry of every file back, as `qv verify` does."""
    def diff(self, newer: "Source", *, kinds: Optional[Sequence[Union[FileType, int, str]]] = None,
             max_fields: int = 100, threads: int = 0) -> dict[str, Any]:
        """What changed from this source to `newer`, as the dict `qv diff --json` prints."""
    def to_sql(self, path: _PathLike, *, threads: int = 0) -> "Damage":
        """Writes the source as a new SQLite database, as `qv sql` does."""
    def export_many(self, dir: _PathLike, *, kinds: Optional[Sequence[Union[FileType, int, str]]] = None,
                    ids: Optional[Sequence[int]] = None, ns: Optional[str] = None, format: str = "glb",
                    threads: int = 0) -> "BulkExport":
        """Exports many resources into dir/<namespace>/<kind>/0xID.<ext>, as `qv export --all` does."""
    def export_area(self, area: str, path: _PathLike, *, interiors: bool = False,
                    factor: int = 4) -> list[pathlib.Path]:
        """The landblocks of `area` ("XXYY:XXYY") as one glTF scene, as `qv export --area` writes it."""
    def write_tiles(self, dir: _PathLike, *, px: int = 8, threads: int = 0) -> "Tiles":
        """The world map as a tile pyramid dir/{z}/{x}/{y}.png, as `qv map --tiles` writes it."""
    @property
    def namespaces(self) -> list[str]: ...
    @property
    def files(self) -> list[pathlib.Path]: ...
    def close(self) -> None: ...
    def __contains__(self, key: object) -> bool: ...
    def __getitem__(self, key: _Key) -> bytes: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Entry]: ...
    def __enter__(self) -> "Source": ...
    def __exit__(self, *args: Any) -> None: ...

class DatDatabase(Source):
    """The retail DAT database reader."""
    @staticmethod
    def open(path: _PathLike, namespace: Optional[str] = None) -> "DatDatabase": ...
    @property
    def namespace(self) -> str: ...
    @property
    def file_length(self) -> int: ...
    def __enter__(self) -> "DatDatabase": ...

class QvaReader(Source):
    """A validating .qva archive reader."""
    @staticmethod
    def open(path: _PathLike) -> "QvaReader": ...
    @staticmethod
    def open_mmap(path: _PathLike) -> "QvaReader": ...
    def __enter__(self) -> "QvaReader": ...

class LayeredResourceResolver(Source):
    """Searches an ordered stack of sources: the first full copy wins, else the earliest pruned one."""
    def __init__(self, sources: Sequence[Source]) -> None: ...
    def __enter__(self) -> "LayeredResourceResolver": ...

def open(paths: Union[_PathLike, Sequence[_PathLike]]) -> Source:
    """A .qva archive or a DAT database by what the file is, as `qv` opens it; a list of paths stacked in order."""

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
    @property
    def damaged(self) -> "Damage": ...
    def __len__(self) -> int: ...

# ---- passes over many entries -------------------------------------------------

class DamagedEntry(NamedTuple):
    file: str
    namespace: str
    id: int
    error: str

class Damage(NamedTuple):
    count: int  # type: ignore[assignment]  # the field shadows tuple.count, as at run time
    first: list[DamagedEntry]

class VerifyReport(NamedTuple):
    entries: int
    bytes: int
    damaged: Damage

class BulkExport(NamedTuple):
    resources: int
    written: int
    files: int
    bytes: int
    skipped: int
    failed: Damage

class Tiles(NamedTuple):
    tiles: int
    bytes: int
    deepest_zoom: int
    damaged: Damage

# ---- media --------------------------------------------------------------------

class Image:
    """An RGBA8 image; buffer protocol as (height, width, 4) unsigned bytes."""
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    def tobytes(self) -> bytes: ...
    def to_pil(self) -> Any:
        """The image as a PIL.Image.Image of mode RGBA (a copy); needs Pillow."""
    def save(self, path: _PathLike) -> None:
        """Writes the image as PNG through the library's encoder."""

class Texture:
    """A texture resource: the pixels of one image in one of the retail formats."""
    @staticmethod
    def unpack(data: _Buffer) -> "Texture": ...
    @property
    def id(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def format_raw(self) -> int: ...
    @property
    def format(self) -> str: ...
    @property
    def default_palette_id(self) -> Optional[int]: ...
    @property
    def source_data(self) -> bytes: ...
    def to_rgba8(self, source: Optional[Source] = None, palette_override: int = 0) -> Image:
        """Converts the pixels to an RGBA8 Image; palettes come from `source`."""
    @staticmethod
    def from_image(pixels: Any, format: str = "A8R8G8B8", palette: Optional[Sequence[int]] = None, *,
                   id: int = 0, palette_id: int = 0) -> "Texture":
        """A texture holding `pixels` (Pillow image or bytes shaped (h, w, 4|3)) in `format`."""
    def pack(self) -> bytes:
        """The texture record's bytes."""

def surface_to_rgba8(source: Source, surface_id: int, mip_level: int = 0) -> Image:
    """The pixels of a surface (solid colour or its texture at `mip_level`)."""

class Wave:
    """A wave resource: a WAVEFORMATEX header and the raw sample bytes."""
    @staticmethod
    def unpack(data: _Buffer) -> "Wave": ...
    @property
    def id(self) -> int: ...
    @property
    def header_size(self) -> int: ...
    @property
    def data_size(self) -> int: ...
    @property
    def header(self) -> bytes: ...
    @property
    def data(self) -> bytes: ...
    @property
    def sample_rate(self) -> Optional[int]: ...
    def to_riff_wav(self) -> bytes:
        """A RIFF WAV file holding the stored header and samples."""
    @staticmethod
    def from_wav(data: _Buffer, id: int = 0) -> "Wave":
        """A wave from a RIFF WAV file's bytes (to_riff_wav gives the file back)."""
    def pack(self) -> bytes:
        """The wave record's bytes."""

def palette_for_image(pixels: Any, max_colors: int = 256) -> list[int]:
    """Colours (0xAARRGGBB) for an image: its own when few enough, else a median cut."""

def pack_palette(id: int, colors: Sequence[int]) -> bytes:
    """A palette record's bytes."""

class Overlay:
    """An overlay archive over `base`: changed resources, each with a record of what it replaced."""
    def __init__(self, path: _PathLike, base: Source) -> None: ...
    def replace(self, id: int, resource: Union[Texture, Wave, _Buffer], *, ns: Optional[str] = None,
                source: str = "", format: Optional[str] = None, palette: Union[int, str, None] = None,
                resize: bool = False) -> list[str]:
        """Adds or replaces resource `id`, checked as qv replace checks it; the keys added."""
    def save(self) -> None:
        """Writes the overlay to its path atomically."""
    @property
    def records(self) -> list[dict[str, Any]]: ...
    def check(self) -> list[dict[str, Any]]:
        """Each record with its status against the base: unchanged, changed, removed, appeared."""
    def __len__(self) -> int: ...

# ---- derived ------------------------------------------------------------------

class Array:
    """A read-only array of numbers; numpy.asarray(array) shares its memory."""
    @property
    def shape(self) -> tuple[int, ...]: ...
    @property
    def dtype(self) -> str: ...
    def __len__(self) -> int: ...
    def tobytes(self) -> bytes: ...

class SubdividedLandblock:
    """A landblock's dense terrain mesh."""
    @property
    def positions(self) -> Array: ...
    @property
    def normals(self) -> Array: ...
    @property
    def indices(self) -> Array: ...
    @property
    def terrain_types(self) -> Array: ...
    @property
    def road_codes(self) -> Array: ...
    @property
    def vertex_count(self) -> int: ...
    @property
    def grid_size(self) -> int: ...
    @property
    def min_z(self) -> float: ...
    @property
    def max_z(self) -> float: ...

def subdivide_landblock(landblock: _Buffer, subdiv_factor: int = 4, height_scale: float = 2.0, seed: int = 0,
                        east: Optional[_Buffer] = None, west: Optional[_Buffer] = None,
                        north: Optional[_Buffer] = None, south: Optional[_Buffer] = None) -> SubdividedLandblock:
    """Subdivides a landblock (its resource bytes) into a dense terrain mesh."""

class MeshGeometry:
    """A mesh's polygons as indexed triangles."""
    @property
    def positions(self) -> Array: ...  # (N, 3) float32
    @property
    def normals(self) -> Array: ...  # (N, 3) float32
    @property
    def uvs(self) -> Array: ...  # (N, 2) float32
    @property
    def indices(self) -> Array: ...  # (T, 3) uint32, counter-clockwise from the front
    @property
    def triangle_surfaces(self) -> Array: ...  # (T,) int16 surface index per triangle
    @property
    def triangle_double_sided(self) -> Array: ...  # (T,) uint8
    @property
    def vertex_count(self) -> int: ...
    @property
    def triangle_count(self) -> int: ...

def mesh_geometry(gfx_obj: _Buffer) -> MeshGeometry:
    """The triangles of a mesh (a GfxObj resource's bytes) as arrays."""

class AnimationTracks:
    """An animation's key frames as arrays, exactly as stored (quaternions w first)."""
    @property
    def positions(self) -> Array: ...  # (F, P, 3) float32 part origins
    @property
    def rotations(self) -> Array: ...  # (F, P, 4) float32 part orientations w, x, y, z
    @property
    def root_positions(self) -> Array: ...  # (F, 3) float32, or (0, 3) without root position frames
    @property
    def root_rotations(self) -> Array: ...  # (F, 4) float32 w, x, y, z, or (0, 4)
    @property
    def frames(self) -> int: ...
    @property
    def parts(self) -> int: ...

def animation_tracks(animation: _Buffer) -> AnimationTracks:
    """The key frames of an animation (an Animation resource's bytes) as arrays."""

def normal_from_luminance(image: _Buffer, strength: float = 1.0, width: Optional[int] = None,
                          height: Optional[int] = None) -> Array:
    """Normal map of an RGBA8 image: (height, width, 3) bytes."""

def height_from_luminance(image: _Buffer, strength: float = 1.0, width: Optional[int] = None,
                          height: Optional[int] = None) -> Array:
    """Height map of an RGBA8 image: (height, width) bytes."""

class SurfaceStats:
    """Colour statistics of an RGBA8 image; channels are byte / 255."""
    def __init__(self) -> None: ...
    mean: list[float]
    std_dev: list[float]
    luminance: float
    variance: float
    dominant_hue: float
    saturation: float

def compute_stats(image: _Buffer, width: Optional[int] = None, height: Optional[int] = None) -> SurfaceStats:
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
    def add(self, ns: str, file_id: int, type_id: int, data: _Buffer) -> None: ...
    def add_pruned(self, ns: str, file_id: int, type_id: int, data: _Buffer) -> None: ...
    def __len__(self) -> int: ...
    def write(self, path: _PathLike) -> None:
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

def collect_model_dependencies(source: Source, file_id: int, ns: Optional[str] = None) -> list[tuple[str, int]]:
    """Every (namespace, id) reachable from the model (ns, file_id), itself included, sorted. Without `ns`, the
    first namespace holding the id (the portal namespace first), as for Source.get."""

def strip(
    *,
    portal: _PathLike,
    cell: Optional[_PathLike] = None,
    manifest: str = "logic",
    prune: bool = False,
    follow_models: bool = False,
    threads: int = 0,
    output: _PathLike,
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

# ---- world queries ------------------------------------------------------------

class World:
    """The world queries over a source holding the cell database and the portal (or a logic-only archive).
    Positions are world metres: landblock XXYY spans x from 0xXX * 192 and y from 0xYY * 192; z up. Each query
    takes one point, or numpy arrays of N and answers with arrays, without the GIL on `threads` workers.
    Records that cannot be read are Python warnings; the answer is made from the rest."""
    def __init__(self, source: Source, terrain_factor: int = 1, cache_bytes: int = 268435456) -> None: ...
    @overload
    def ground(self, x: float, y: float) -> Optional[dict[str, Any]]:
        """z, normal, terrain_type, road, scenery, landblock, cell_x, cell_y, outdoor_cell, triangle; None
        outside the grid or where no terrain is held."""
    @overload
    def ground(self, points: Any, threads: int = 1) -> dict[str, Any]:
        """(N, 2) points: arrays z (NaN without ground), normal (N, 3), terrain_type, road, scenery, landblock,
        outdoor_cell."""
    @overload
    def cell_at(self, x: float, y: float, z: float) -> Optional[int]: ...
    @overload
    def cell_at(self, points: Any, threads: int = 1) -> Any:
        """(N, 3) points: uint32 cell ids, 0 outdoors."""
    @overload
    def raycast(
        self, origin: tuple[float, float, float], direction: tuple[float, float, float], max_distance: float = 1000.0,
        what: str = "all",
    ) -> Optional[dict[str, Any]]:
        """distance, point, normal, kind ("terrain", "cell", "object"), landblock, cell, object, object_index,
        part, mesh, polygon; None without a hit. `what`: "all" or a comma list of terrain, cells, objects."""
    @overload
    def raycast(
        self, origins: Any, directions: Any, max_distance: float = 1000.0, what: str = "all", threads: int = 1
    ) -> dict[str, Any]:
        """(N, 3) arrays: distance (NaN on a miss), point, normal, kind (-1 miss, 0 terrain, 1 cell, 2 object),
        landblock, cell, object, part, mesh, polygon."""
    @overload
    def line_of_sight(self, a: tuple[float, float, float], b: tuple[float, float, float]) -> bool: ...
    @overload
    def line_of_sight(self, a: Any, b: Any, threads: int = 1) -> Any: ...
    def overlap_sphere(
        self, centre: tuple[float, float, float], radius: float, what: str = "all"
    ) -> list[dict[str, Any]]: ...
