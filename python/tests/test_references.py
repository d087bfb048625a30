"""The reference index: the same links as `qv refs`, over a database stack
and over an archive of the same world."""

import pytest

import quorvane
from conftest import qv_json


@pytest.mark.parametrize("how", ["dat", "qva"])
def test_used_by_matches_qv_refs(world, how):
    source = (quorvane.LayeredResourceResolver([quorvane.DatDatabase.open(world["portal"]),
                                                quorvane.DatDatabase.open(world["cell"])])
              if how == "dat" else quorvane.QvaReader.open(world["archive"]))
    index = quorvane.ReferenceIndex(source, threads=2)
    assert len(index) > 20
    for file_id in (0x06000100, 0x0D000001, 0x01000001):
        expected = qv_json("refs", world["portal"], hex(file_id), "--source", world["cell"], "--used-by", "--json")
        got = index.used_by(file_id)
        assert [(link.namespace, link.id, link.how) for link in got] == \
            [(link["ns"], link["id"], link["how"]) for link in expected["used_by"]]
    assert index.references(0x05000100) == [quorvane.Link("eor/portal", 0x06000100, "referenced")]
    assert index.used_by(0x7FFFFFFF) == []


def test_find_names_the_field(world, portal):
    name = portal.decode(0x0E00000E)["spells"]
    spell_id, spell = next(iter(name.items()))
    index = quorvane.ReferenceIndex(portal)
    matches = index.find(spell["name"][1:-1].swapcase())
    assert quorvane.TextMatch("eor/portal", 0x0E00000E, quorvane.FileType.Table, f"/spells/{spell_id}/name",
                              spell["name"]) in matches
