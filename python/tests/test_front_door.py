"""The front door from Python: every pass qv has (verify, diff, to_sql, bulk
and area export, tiles), export's animation options, one set of kind names,
damage that is never silent; and one table of cases through qv, the
explorer's HTTP API and the module, which must give the same bytes and the
same error."""

import json
import subprocess
import urllib.error
import urllib.parse
import urllib.request

import pytest

import quorvane
from conftest import qv_path, run_qv

TEXTURE, MESH, WAVE, ANIMATION, ANIMATED_SETUP = 0x06000001, 0x01000001, 0x0A000001, 0x03000002, 0x02000011
DAMAGED = 0x7E000001  # of no kind: sorted after every entry of the portal


@pytest.fixture(scope="module")
def damaged(world, tmp_path_factory):
    """The portal as an archive with one more entry, whose stored frame is
    scrambled. (The module's writer refuses bytes that do not decode; the
    C++ tests cover entries that do not decode.)"""
    path = tmp_path_factory.mktemp("damaged") / "damaged.qva"
    writer = quorvane.QvaWriter()
    with quorvane.DatDatabase.open(world["portal"]) as db:
        for entry in db:
            writer.add(entry.namespace, entry.id, int(entry.kind or 0), db.get(entry.id))
    # The last entry, compressed: its frame is the last in the file, and
    # its header is then scrambled.
    writer.add("eor/portal", DAMAGED, 0, bytes(4096))
    writer.write(path)
    data = bytearray(path.read_bytes())
    frame = data.rindex(b"\x28\xb5\x2f\xfd")
    data[frame + 4:frame + 8] = b"\xff\xff\xff\xff"
    path.write_bytes(bytes(data))
    return path


def test_damage_is_never_silent(damaged, tmp_path):
    with quorvane.QvaReader.open(damaged) as reader:
        index = quorvane.ReferenceIndex(reader)
        assert index.damaged.count == 1
        (entry,) = index.damaged.first
        assert (entry.file, entry.namespace, entry.id) == (str(damaged), "eor/portal", DAMAGED) and entry.error
        assert reader.verify().damaged == index.damaged
        assert reader.to_sql(tmp_path / "d.sqlite") == index.damaged


def test_passes_qv_has(world, both, tmp_path):
    report = both.verify(threads=2)
    assert report.damaged.count == 0 and report.entries == len(both)
    # diff: the dict qv diff --json prints, the same schema.
    with quorvane.DatDatabase.open(world["portal"]) as portal:
        diff = portal.diff(both)
    want = json.loads(run_qv("diff", world["portal"], world["portal"], "--new-source", world["cell"],
                             "--json", check=False).stdout)
    assert diff == want
    assert diff["entries"] and all(isinstance(e["id"], int) for e in diff["entries"])
    tiles = both.write_tiles(tmp_path / "tiles", px=2)
    assert tiles.tiles == 5 and (tmp_path / "tiles/1/1/0.png").is_file()
    bulk = both.export_many(tmp_path / "bulk", kinds=["Texture"])
    assert bulk.failed.count == 0 and (tmp_path / "bulk/eor/portal/Texture/0x06000001.png").is_file()
    area = both.export_area("A9B4:A9B4", tmp_path / "area.glb")
    assert area[0].read_bytes()[:4] == b"glTF"


def test_export_takes_animation_options(both, tmp_path):
    with pytest.raises(quorvane.DatError, match="setup"):
        both.export(ANIMATION, tmp_path / "a.glb")
    played = both.export(ANIMATION, tmp_path / "a.glb", setup=ANIMATED_SETUP, fps=10)
    assert played[0].read_bytes()[:4] == b"glTF"
    still = both.export_bytes(ANIMATED_SETUP, animations=False)
    assert len(still) < len(both.export_bytes(ANIMATED_SETUP))
    # One container rule: only a name ending .gltf is the JSON document.
    assert both.export(MESH, tmp_path / "mesh.out")[0].read_bytes()[:4] == b"glTF"
    assert len(both.export(MESH, tmp_path / "mesh.gltf")) > 1


def test_one_set_of_kind_names(portal):
    data = portal.get(TEXTURE)
    by_name = quorvane.decode("texture", data)
    assert quorvane.decode(quorvane.FileType.Texture, data) == by_name
    assert quorvane.decode("Texture", data) == by_name
    mesh = portal.get(MESH)
    assert quorvane.pack(quorvane.FileType.Model, quorvane.decode("Model", mesh)) == mesh
    with pytest.raises(quorvane.DatError, match="the bytes are a Texture, not a Model: they begin with the id 0x06000001"):
        quorvane.decode(quorvane.FileType.Model, data)


# ---- One table of cases through qv, HTTP and Python ---------------------------------


@pytest.fixture(scope="module")
def http(world, damaged):
    args = [qv_path(), "serve", damaged, "--source", world["cell"], "--port", "0"]
    server = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        url = server.stdout.readline().decode().strip()
        assert url.startswith("http://"), url

        def get(path, **params):
            try:
                with urllib.request.urlopen(f"{url.rstrip('/')}{path}?{urllib.parse.urlencode(params)}",
                                            timeout=60) as r:
                    return r.status, r.read()
            except urllib.error.HTTPError as e:
                return e.code, e.read()

        yield get
    finally:
        server.terminate()
        server.wait(timeout=30)


# (name, qv arguments after the files, HTTP path and parameters, Python call, what all three give):
# bytes, or (Python exception class, HTTP status, the library's text they all carry).
CASES = [
    ("raw bytes", ["cat", "0x06000002"], ("/api/raw", {"id": "0x06000002"}),
     lambda s, p: s.get(0x06000002), "bytes"),
    ("texture as PNG", ["export", "0x06000002", "-o", "{out}.png"], ("/api/png", {"id": "0x06000002"}),
     lambda s, p: s.export(0x06000002, p.with_suffix(".png"))[0].read_bytes(), "file"),
    ("animation on a setup", ["export", "0x03000002", "--setup", "0x02000011", "-o", "{out}.glb"],
     ("/api/glb", {"id": "0x03000002", "setup": "0x02000011"}),
     lambda s, p: s.export(ANIMATION, p.with_suffix(".glb"), setup=ANIMATED_SETUP)[0].read_bytes(), "file"),
    ("unknown namespace", ["cat", "0x06000002", "--ns", "eor/nowhere"],
     ("/api/raw", {"id": "0x06000002", "ns": "eor/nowhere"}), lambda s, p: s.get(0x06000002, "eor/nowhere"),
     (quorvane.InvalidNamespaceError, 400, "Invalid namespace: the source holds no namespace 'eor/nowhere'")),
    ("missing id", ["cat", "0x06FFFFFF"], ("/api/raw", {"id": "0x06FFFFFF"}), lambda s, p: s.get(0x06FFFFFF),
     (quorvane.NotFoundError, 404, "File ID 06FFFFFF not found in provider")),
    ("damaged entry", ["cat", "0x7E000001"], ("/api/raw", {"id": "0x7E000001"}), lambda s, p: s.get(DAMAGED),
     (quorvane.DatError, 422, "")),
    ("record of no kind", ["dump", "0x7F000001"], ("/api/record", {"id": "0x7F000001"}),
     lambda s, p: s.decode(0x7F000001), (quorvane.DatError, 404, "the id names no known resource kind")),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_three_front_ends_agree(case, world, damaged, http, tmp_path):
    name, qv_args, (path, params), call, want = case
    out = tmp_path / "qv"
    args = [a.replace("{out}", str(out)) for a in qv_args]
    files = [damaged, "--source", world["cell"]]
    ran = run_qv(args[0], *files, *args[1:], *(["-o", "-"] if args[0] == "cat" else []), check=False)
    status, body = http(path, **params)
    source = quorvane.LayeredResourceResolver([quorvane.QvaReader.open(damaged),
                                               quorvane.DatDatabase.open(world["cell"])])
    if want in ("bytes", "file"):
        assert ran.returncode == 0, ran.stderr
        got_qv = ran.stdout if want == "bytes" else next(tmp_path.glob("qv.*")).read_bytes()
        got_py = call(source, tmp_path / "py")
        assert status == 200
        assert got_qv == body == got_py
        return
    error_class, http_status, text = want
    assert ran.returncode == 1
    assert text in ran.stderr.decode()
    assert status == http_status and text in json.loads(body)["error"]
    with pytest.raises(error_class) as raised:
        call(source, tmp_path / "py")
    # The library's own text, the same in all three.
    library_text = str(raised.value)
    assert text in library_text
    assert library_text in ran.stderr.decode() and library_text in json.loads(body)["error"]
