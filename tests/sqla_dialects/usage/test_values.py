"""The text forms the driver hands back, read into Python objects, and the
connect arguments each dialect builds from a URL."""
import datetime
import uuid

import pytest

from vkcondb.sqlalchemy import _values

sa = pytest.importorskip("sqlalchemy")

TZ = datetime.timezone


@pytest.mark.parametrize("text, value", [
    ("2024-01-02", datetime.date(2024, 1, 2)),
    ("infinity", "infinity"),                       # kept, not lost
    ("2024-02-30", "2024-02-30"),
])
def test_dates(text, value):
    assert _values.to_date(text) == value


@pytest.mark.parametrize("text, value", [
    ("03:04:05", datetime.time(3, 4, 5)),
    ("03:04:05.5", datetime.time(3, 4, 5, 500000)),
    ("03:04:05.000006", datetime.time(3, 4, 5, 6)),
    ("03:04:05+02", datetime.time(3, 4, 5, tzinfo=TZ(datetime.timedelta(hours=2)))),
    ("03:04:05-05:30", datetime.time(3, 4, 5, tzinfo=TZ(-datetime.timedelta(hours=5,
                                                                            minutes=30)))),
])
def test_times(text, value):
    got = _values.to_time(text)
    assert got == value and got.tzinfo == value.tzinfo


@pytest.mark.parametrize("text, value", [
    ("2024-01-02 03:04:05.123456", datetime.datetime(2024, 1, 2, 3, 4, 5, 123456)),
    ("2024-01-01 21:34:05.123456+00",
     datetime.datetime(2024, 1, 1, 21, 34, 5, 123456, tzinfo=TZ.utc)),
    ("-infinity", "-infinity"),
    ("0044-03-15 00:00:00 BC", "0044-03-15 00:00:00 BC"),
])
def test_datetimes(text, value):
    assert _values.to_datetime(text) == value


@pytest.mark.parametrize("text, days, seconds, micro", [
    ("0000001 02:00:03.500000", 1, 7203, 500000),
    ("-0000000 22:00:00.000000", -1, 7200, 0),      # minus 22 hours
    ("-0000001 02:00:00.000000", -2, 79200, 0),     # minus 1 day 2 hours
    ("1-02", 425, 0, 0),                            # 1 year 2 months
    ("-0-01", -30, 0, 0),
    ("P2M3D", 63, 0, 0),
    ("P1DT2H0.5S", 1, 7200, 500000),
])
def test_intervals(text, days, seconds, micro):
    assert _values.to_timedelta(text) == datetime.timedelta(days, seconds, micro)


def test_interval_text_reads_back():
    for delta in (datetime.timedelta(days=-3, seconds=5, microseconds=7),
                  datetime.timedelta(days=2, seconds=86399)):
        days, seconds, micro = delta.days, delta.seconds, delta.microseconds
        assert _values.interval_text(delta) == "%d days %d seconds %d microseconds" % (
            days, seconds, micro)


def test_arrays_round_trip_through_their_text():
    values = [["a b", 'c"d', None, "NULL", "{x,y}", "back\\slash"], ["", "e", "f", "g", "h", "i"]]
    assert _values.parse_array(_values.array_text(values)) == values
    assert _values.parse_array('{1,2,NULL}') == ["1", "2", None]
    assert _values.parse_array("[0:1]={7,8}") == ["7", "8"]
    assert _values.array_text([True, None, b"\x00\xff"]) == '{t,NULL,"\\\\x00ff"}'


def test_postgres_connect_arguments():
    from vkcondb.sqlalchemy.postgresql import PGDialect_vkcondb
    d = PGDialect_vkcondb()
    url = sa.engine.make_url
    assert d.create_connect_args(url("postgresql+vkcondb://u:p%40w@db1:5433/app?sslmode=require")) \
        == ([], {"host": "db1:5433", "port": 5433, "database": "app", "user": "u",
                 "password": "p@w", "usessl": "require"})
    _, kw = d.create_connect_args(url("postgresql+vkcondb://u@/app?host=h1:5432&host=h2:6543"))
    assert kw["host"] == "h1:5432,h2:6543"
    _, kw = d.create_connect_args(url("postgresql+vkcondb://u@h1,h2:5440/app"))
    assert kw["host"] == "h1:5440,h2:5440"
    _, kw = d.create_connect_args(url("postgresql+vkcondb://u@[::1]:5440/app"))
    assert kw["host"] == "[::1]:5440"
    with pytest.raises(sa.exc.ArgumentError, match="application_name"):
        d.create_connect_args(url("postgresql+vkcondb://u@h/app?application_name=x"))


def test_sqlite_connect_arguments():
    from vkcondb.sqlalchemy.sqlite import SQLiteDialect_vkcondb
    d = SQLiteDialect_vkcondb()
    url = sa.engine.make_url
    assert d.create_connect_args(url("sqlite+vkcondb:///file:odd.db")) == \
        ([], {"database": "file:odd.db"})
    assert d.create_connect_args(url("sqlite+vkcondb://")) == ([], {"database": ":memory:"})
    with pytest.raises(sa.exc.ArgumentError):
        d.create_connect_args(url("sqlite+vkcondb:///app.db?mode=ro"))


def test_errors_wrap_by_kind_and_disconnects_are_seen():
    import vkcondb
    from vkcondb.sqlalchemy._common import is_disconnect_error
    from vkcondb.sqlalchemy.sqlite import SQLiteDialect_vkcondb
    conn = vkcondb.connect(":memory:")
    conn.execute("create table t(id integer primary key)")
    conn.execute("insert into t values (1)")
    with pytest.raises(vkcondb.Error) as info:
        conn.execute("insert into t values (1)")
    wrapped = sa.exc.DBAPIError.instance("insert", (), info.value, vkcondb.Error,
                                         dialect=SQLiteDialect_vkcondb())
    assert isinstance(wrapped, sa.exc.IntegrityError)
    assert not is_disconnect_error(vkcondb, info.value)
    conn.close()
    with pytest.raises(vkcondb.Error) as info:
        conn.cursor()
    assert is_disconnect_error(vkcondb, info.value)


def test_uuid_and_zoned_values_bind_as_text():
    from vkcondb.sqlalchemy import postgresql as pg
    d = pg.PGDialect_vkcondb()
    u = uuid.uuid4()
    assert pg._Uuid(as_uuid=True).bind_processor(d)(u) == str(u)
    assert pg._Uuid(as_uuid=True).result_processor(d, "VARCHAR")(str(u)) == u
    zoned = datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=TZ(datetime.timedelta(hours=-3)))
    assert pg._DateTime(timezone=True).bind_processor(d)(zoned) == "2024-01-02 03:04:05-03:00"


@pytest.mark.parametrize("statement, batched", [
    ("INSERT INTO t (a, b, c) VALUES (?::INTEGER, ?::NUMERIC(10, 2), ?::VARCHAR[])",
     "INSERT INTO t (a, b, c) VALUES (?, ?, ?)"),
    ('INSERT INTO "odd VALUES" (a) VALUES (?::TIMESTAMP WITHOUT TIME ZONE)',
     'INSERT INTO "odd VALUES" (a) VALUES (?)'),
    # anything but placeholders and their casts stays as written
    ("INSERT INTO t (a, b) VALUES (?::INTEGER, now())",
     "INSERT INTO t (a, b) VALUES (?::INTEGER, now())"),
    ("INSERT INTO t (a) VALUES (lower(?::VARCHAR))", "INSERT INTO t (a) VALUES (lower(?::VARCHAR))"),
])
def test_batched_inserts_lose_only_their_casts(statement, batched):
    from vkcondb.sqlalchemy.postgresql import _uncast_values
    assert _uncast_values(statement) == batched


def test_installed_package_registers_its_dialects():
    metadata = pytest.importorskip("importlib.metadata")
    try:
        metadata.distribution("vkcondb")
    except metadata.PackageNotFoundError:
        pytest.skip("vkcondb runs from a build tree here, not installed")
    eps = metadata.entry_points()
    group = eps.select(group="sqlalchemy.dialects") if hasattr(eps, "select") \
        else eps.get("sqlalchemy.dialects", [])
    found = {ep.name: ep.value for ep in group}
    assert found["sqlite.vkcondb"] == "vkcondb.sqlalchemy.sqlite:SQLiteDialect_vkcondb"
    assert found["postgresql.vkcondb"] == "vkcondb.sqlalchemy.postgresql:PGDialect_vkcondb"
    assert sa.engine.make_url("sqlite+vkcondb://").get_dialect().driver == "vkcondb"
