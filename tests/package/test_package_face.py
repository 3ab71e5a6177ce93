"""The package's DB-API face on the embedded engine: connecting by path or
URL, type objects and constructors, errors by kind, and the cursor idioms
(iteration, with-blocks, conn.execute, lastrowid, generators of sets)."""
import datetime
import pickle

import pytest

import vkcondb
from vkcondb import _target


@pytest.fixture
def conn(tmp_path):
    c = vkcondb.connect(str(tmp_path / "face.db"))
    yield c
    c.close()


def test_module_globals_and_constructors():
    assert (vkcondb.apilevel, vkcondb.threadsafety, vkcondb.paramstyle) == ("2.0", 1, "qmark")
    assert vkcondb.Date(2024, 1, 2) == datetime.date(2024, 1, 2)
    assert vkcondb.Timestamp(2024, 1, 2, 3, 4, 5).hour == 3
    assert vkcondb.DateFromTicks(0) == datetime.date.fromtimestamp(0)
    assert vkcondb.TimestampFromTicks(86400.0) == datetime.datetime.fromtimestamp(86400)
    assert vkcondb.TimeFromTicks(0) == datetime.datetime.fromtimestamp(0).time()
    assert vkcondb.Binary(b"ab") == b"ab"


def test_connect_by_path_and_by_url(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for target in ["plain.db", "file:plain.db", "sqlite:///plain.db", tmp_path / "plain.db"]:
        c = vkcondb.connect(target)
        c.execute("create table if not exists t(x)")
        c.execute("insert into t values (1)")
        c.close()
    check = vkcondb.connect("plain.db")
    assert check.execute("select count(*) from t").fetchall() == [(4,)]
    check.close()
    assert vkcondb.connect(":memory:").execute("select 1").fetchone() == (1,)
    with pytest.raises(vkcondb.ProgrammingError, match="unknown URL parameter 'x'"):
        vkcondb.connect("postgresql://127.0.0.1/db?x=1")


@pytest.mark.parametrize("url, expected", [
    ("postgresql://u:p%40ss@127.0.0.1:5433,127.0.0.2/app?sslmode=require",
     dict(host="127.0.0.1:5433,127.0.0.2", port=5432, database="app", user="u",
          password="p@ss", usessl="require")),
    ("postgres://127.0.0.1", dict(host="127.0.0.1", port=5432, database="postgres")),
    ("postgresql:///db?host=127.0.0.1&port=6000&user=me",
     dict(host="127.0.0.1", port=6000, database="db", user="me")),
    ("postgresql://[::1]:5433/x", dict(host="[::1]:5433", database="x")),
    ("file:///tmp/a%20b.db", dict(host="", database="/tmp/a b.db")),
    ("file::memory:", dict(host="", database=":memory:")),
    ("sqlite:////abs/x.db", dict(host="", database="/abs/x.db")),
])
def test_url_forms(url, expected):
    got = _target.from_url(url)
    assert {k: got[k] for k in expected} == expected


@pytest.mark.parametrize("url", ["postgresql://127.0.0.1:99999/x", "postgresql://a,,b/x",
                                 "file://otherhost/x.db", "file:"])
def test_bad_urls(url):
    with pytest.raises(ValueError):
        _target.from_url(url)


def test_type_objects_match_description(conn):
    cur = conn.execute("create table t(i integer, r real, s text, b blob, d date)")
    cur.execute("insert into t values (1, 1.5, 'x', x'00', '2024-01-02')")
    cur.execute("select * from t")
    kinds = [d[1] for d in cur.description]
    assert kinds[0] == vkcondb.NUMBER and kinds[1] == vkcondb.NUMBER
    assert kinds[2] == vkcondb.STRING and kinds[3] == vkcondb.BINARY
    assert kinds[4] == vkcondb.DATETIME and kinds[2] != vkcondb.NUMBER
    assert vkcondb.STRING != vkcondb.BINARY and len({vkcondb.STRING, vkcondb.NUMBER}) == 2


@pytest.mark.parametrize("sql, kind, state", [
    ("insert into t values (1, 1, 1)", vkcondb.IntegrityError, "23505"),
    ("insert into t values (2, null, 1)", vkcondb.IntegrityError, "23502"),
    ("insert into t values (3, 1, -1)", vkcondb.IntegrityError, "23514"),
    ("insert into nosuch values (1)", vkcondb.ProgrammingError, "42P01"),
    ("select from", vkcondb.ProgrammingError, "42601"),
])
def test_errors_by_kind(conn, sql, kind, state):
    conn.execute("create table t(k integer primary key, n not null, c check (c > 0))")
    conn.execute("insert into t values (1, 1, 1)")
    with pytest.raises(kind) as e:
        conn.execute(sql)
    assert isinstance(e.value, vkcondb.OperationalError)
    assert e.value.sqlstate == state
    again = pickle.loads(pickle.dumps(e.value))
    assert type(again) is type(e.value) and again.args == e.value.args
    assert again.sqlstate == state


def test_errors_without_a_state_pickle_too(conn):
    with pytest.raises(vkcondb.ProgrammingError) as e:
        conn.cursor().fetchone()
    assert e.value.sqlstate is None
    again = pickle.loads(pickle.dumps(e.value))
    assert type(again) is vkcondb.ProgrammingError and str(again) == str(e.value)
    assert conn.Error is vkcondb.Error and conn.IntegrityError is vkcondb.IntegrityError


def test_cursor_idioms(conn):
    conn.execute("create table t(k integer primary key, v text)")
    with conn.cursor() as cur:
        cur.execute("insert into t(v) values ('a')")
        assert cur.lastrowid == 1
        cur.executemany("insert into t(v) values (?)", ((c,) for c in "bcd"))
        assert cur.lastrowid == 4
        cur.executebatch("insert into t(v) values (?)", (col for col in [["e", "f"]]))
        cur.execute("select v from t order by k")
        assert [row[0] for row in cur] == list("abcdef")
        cur.setoutputsize(10)
        cur.setoutputsize(10, 1)
        cur.execute("select v from t")
    # Leaving the block closed the cursor: its result is given back.
    with pytest.raises(vkcondb.ProgrammingError, match="result set does not exist"):
        cur.fetchone()
    assert vkcondb.connect(":memory:").cursor().lastrowid is None


def test_iteration_and_lastrowid_respect_the_running_call(conn):
    conn.execute("create table t(v)")
    conn.execute("insert into t values (1), (2)")
    cur = conn.execute("select v from t order by v")
    seen = []

    class Probe(object):
        def __len__(self):
            return 1

        def __getitem__(self, i):
            seen.append(cur.lastrowid)  # inside another call of the connection
            return 5

    with pytest.raises(vkcondb.ProgrammingError, match="in use by another call"):
        conn.cursor().execute("select ?", Probe())
    assert list(cur) == [(1,), (2,)]
