"""One stack, every front end: a pruned archive over the full databases, and
`qv ls`, `qv cat`, `qv dump`, the explorer's API and the module all name the
copy the resolver serves, with its size, flags and bytes."""

import json
import subprocess
import urllib.parse
import urllib.request

import pytest

import quorvane
from conftest import qv_path, run_qv

Flags = quorvane.EntryFlags


def flags_text(flags) -> str:
    """The flags as listings print them."""
    words = [word for word, bit in (("lrs", Flags.LRS), ("zstd", Flags.ZSTD), ("pruned", Flags.PRUNED)) if flags & bit]
    return ",".join(words) or "-"


@pytest.fixture(scope="module")
def stack(world, tmp_path_factory):
    """The files, top first: a pruned logic archive over the portal and cell databases."""
    archive = tmp_path_factory.mktemp("stack") / "logic.qva"
    run_qv("strip", "--portal", world["portal"], "--cell", world["cell"], "--manifest", "logic", "--prune",
           "-o", archive)
    return [str(archive), str(world["portal"]), str(world["cell"])]


@pytest.fixture(scope="module")
def served(stack):
    """The resolver's answer, worked out here from each file alone: per key
    the first full copy, else the earliest pruned one."""
    layers = [quorvane.QvaReader.open(stack[0]), quorvane.DatDatabase.open(stack[1]),
              quorvane.DatDatabase.open(stack[2])]
    chosen = {}
    for path, layer in zip(stack, layers):
        for entry in layer.entries():
            key = (entry.namespace, entry.id)
            if key not in chosen or (chosen[key][1].flags & Flags.PRUNED and not entry.flags & Flags.PRUNED):
                chosen[key] = (path, entry, layer)
    pruned = {(e.namespace, e.id) for e in layers[0].entries() if e.flags & Flags.PRUNED}
    assert pruned and all(chosen[key][0] != stack[0] for key in pruned), "full copies below pruned ones serve"
    assert any(path == stack[0] for path, _, _ in chosen.values()), "the archive serves the rest"
    return {key: {"file": path, "size": entry.size, "stored_size": entry.stored_size, "flags": entry.flags,
                  "bytes": layer.get(key[1], key[0])}
            for key, (path, entry, layer) in chosen.items()}


@pytest.fixture(scope="module")
def api(stack):
    """GET of the explorer's API over the stack: (status, body bytes)."""
    args = [qv_path(), "serve", stack[0], "--source", stack[1], "--source", stack[2], "--port", "0"]
    server = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        url = server.stdout.readline().decode().strip()
        assert url.startswith("http://"), url

        def get(path, **params):
            with urllib.request.urlopen(f"{url.rstrip('/')}{path}?{urllib.parse.urlencode(params)}", timeout=30) as r:
                return r.read()

        yield get
    finally:
        server.terminate()
        server.wait(timeout=30)


def test_every_front_end_names_the_copy_the_resolver_serves(stack, served, api):
    # The module: entries() and get() through a resolver of the three files.
    resolver = quorvane.LayeredResourceResolver([quorvane.QvaReader.open(stack[0]),
                                                 quorvane.DatDatabase.open(stack[1]),
                                                 quorvane.DatDatabase.open(stack[2])])
    listed = {(e.namespace, e.id): e for e in resolver.entries()}
    assert listed.keys() == served.keys()
    assert len(resolver) == len(served)
    for (ns, file_id), want in served.items():
        entry = listed[(ns, file_id)]
        assert (entry.file, entry.size, entry.stored_size, entry.flags) == \
            (want["file"], want["size"], want["stored_size"], want["flags"]), (ns, hex(file_id))
        assert resolver.get(file_id, ns) == want["bytes"]

    # qv ls over the stack: "NS ID KIND SIZE STORED FLAGS FILE".
    lines = run_qv("ls", stack[0], "--source", stack[1], "--source", stack[2]).stdout.decode().splitlines()
    rows = {(w[0], int(w[1], 16)): w for w in (line.split() for line in lines)}
    assert rows.keys() == served.keys()
    for key, want in served.items():
        assert rows[key][3:] == [str(want["size"]), str(want["stored_size"]), flags_text(want["flags"]), want["file"]]

    # The explorer: the list, the metadata and the bytes of every entry.
    pages, offset = [], 0
    while True:
        page = json.loads(api("/api/entries", offset=offset, limit=1000))
        pages += page["entries"]
        offset += len(page["entries"])
        if offset >= page["total"]:
            break
    assert {(e["ns"], int(e["id"], 16)) for e in pages} == served.keys()
    for e in pages:
        want = served[(e["ns"], int(e["id"], 16))]
        assert (e["file"], e["size"], e["flags"]) == (want["file"], want["size"], flags_text(want["flags"]))
    for (ns, file_id), want in served.items():
        meta = json.loads(api("/api/meta", id=f"{file_id:08X}", ns=ns))
        assert (meta["file"], meta["size"], meta["flags"]) == (want["file"], want["size"], flags_text(want["flags"]))
        assert api("/api/raw", id=f"{file_id:08X}", ns=ns) == want["bytes"]

    # qv cat gives the served bytes; qv dump decodes them as the module does.
    stacked = ["--source", stack[1], "--source", stack[2]]
    for (ns, file_id), want in served.items():
        cat = run_qv("cat", stack[0], f"0x{file_id:08X}", "--ns", ns, *stacked)
        assert cat.stdout == want["bytes"], (ns, hex(file_id))
        try:
            record = resolver.decode(file_id, ns)
        except quorvane.DatError:
            continue
        dumped = run_qv("dump", stack[0], f"0x{file_id:08X}", "--ns", ns, *stacked)
        assert json.loads(dumped.stdout) == json.loads(json.dumps(record)), (ns, hex(file_id))
