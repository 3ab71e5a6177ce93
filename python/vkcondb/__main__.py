"""python -m vkcondb: an SQL shell on a database.

    python -m vkcondb app.db                        the embedded engine on app.db
    python -m vkcondb postgresql://u@127.0.0.1/db   a PostgreSQL server
    python -m vkcondb --host 127.0.0.1 --user u db  the same with options
    python -m vkcondb app.db -c "select 1"          run statements and leave
    python -m vkcondb app.db -f script.sql          run a file and leave

Exit status: 0 when everything ran, 1 when a statement or command failed
(statements after a failure still run unless --bail is given), 2 when the
shell could not start (bad usage, the database could not be opened, the
file could not be read), 130 when interrupted outside interactive mode.
"""
import argparse
import getpass
import os
import sys

import vkcondb

from . import _target
from .shell import EMBEDDED, POSTGRES, Shell

DEFAULT_DATABASE = "vkcondb.db"

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130


def _rows_limit(text):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError("must be a whole number, 0 or more: %r" % text)
    return value


def _port(text):
    if not (text.isdigit() and 0 < int(text) < 65536):
        raise argparse.ArgumentTypeError("must be a port number from 1 to 65535: %r" % text)
    return int(text)


def build_parser():
    parser = argparse.ArgumentParser(
        prog="python -m vkcondb",
        description="An SQL shell on the embedded engine (a database file) or on a "
                    "PostgreSQL server.",
        epilog="With no database the file %s in the working directory is opened (and "
               "created when missing). Exit status: 0 all ran, 1 a statement failed, "
               "2 the shell could not start." % DEFAULT_DATABASE)
    parser.add_argument("target", nargs="?", metavar="DATABASE",
                        help="a database file, :memory:, or a URL (file:app.db, "
                             "postgresql://user:password@host:port/database); with "
                             "--host, the name of the server's database")
    run = parser.add_mutually_exclusive_group()
    run.add_argument("-c", "--command", metavar="SQL",
                     help="run these statements (a last one may lack its \";\") and leave")
    run.add_argument("-f", "--file", metavar="FILE",
                     help="run the statements of FILE (\"-\": standard input) and leave")
    server = parser.add_argument_group("PostgreSQL server")
    server.add_argument("--host", help="server host (or a comma-separated list)")
    server.add_argument("--port", type=_port, help="server port (default 5432)")
    server.add_argument("--user", help="user name")
    server.add_argument("--password", help="password (better: -W)")
    server.add_argument("-W", "--password-prompt", action="store_true",
                        help="ask for the password")
    server.add_argument("--sslmode", metavar="MODE",
                        help="disable, allow, prefer, require, verify-ca or verify-full")
    parser.add_argument("--database", metavar="NAME",
                        help="the database: a file for the embedded engine, a database "
                             "name on a server")
    output = parser.add_argument_group("output")
    output.add_argument("--max-rows", type=_rows_limit, default=1000, metavar="N",
                        help="show at most N rows of a result (default 1000; 0: all)")
    output.add_argument("--null", default="NULL", metavar="TEXT",
                        help="what NULL shows as (default NULL)")
    output.add_argument("--no-timing", action="store_true",
                        help="leave the elapsed time out of the result lines")
    parser.add_argument("--bail", action="store_true",
                        help="stop at the first failure (not in interactive mode)")
    parser.add_argument("--version", action="version", version=vkcondb.version())
    return parser


class Target(object):
    """What to open, and how to name it without its password."""

    def __init__(self, engine, connect_args, connect_kwargs, shown):
        self.engine = engine
        self.connect_args = connect_args
        self.connect_kwargs = connect_kwargs
        self.shown = shown


def resolve_target(args, parser):
    """The connection that the options ask for; bad combinations end the
    program through parser.error (status 2)."""
    target = args.target
    url = target is not None and _target.is_url(target)
    server_url = False
    url_params = {}
    if url:
        try:
            url_params = _target.from_url(target)
        except ValueError as exc:
            parser.error("bad URL: %s" % exc)
        server_url = bool(url_params.get("host"))
    server = bool(args.host) or server_url
    server_options = [name for name, value in (("--port", args.port), ("--user", args.user),
                                               ("--password", args.password),
                                               ("--sslmode", args.sslmode))
                      if value is not None] + (["-W"] if args.password_prompt else [])
    if server_options and not server:
        parser.error("%s: only for a PostgreSQL server (give --host or a postgresql:// URL)"
                     % ", ".join(server_options))
    if args.host is not None and not args.host.strip():
        parser.error("--host is empty")
    if target is not None and not url and args.database is not None:
        parser.error("the database is named twice (%s and --database %s)"
                     % (target, args.database))
    if url and args.host is not None and not server_url:
        parser.error("--host cannot be given with a file URL")

    password = args.password
    if args.password_prompt:
        try:
            password = getpass.getpass("Password: ")
        except (EOFError, KeyboardInterrupt):
            parser.exit(EXIT_USAGE, "\nno password given\n")

    if not server:
        database = args.database
        if database is None:
            database = url_params["database"] if url else target
        if database is None:
            database = DEFAULT_DATABASE
        if url and args.database is None:
            return Target(EMBEDDED, (target,), {}, database)
        return Target(EMBEDDED, (), {"database": database}, database)

    kwargs = {"host": args.host, "port": args.port, "user": args.user,
              "password": password, "usessl": args.sslmode}
    if url:
        kwargs["database"] = args.database
        kwargs = {k: v for k, v in kwargs.items() if v is not None}
        shown_params = dict(url_params)
        shown_params.update(kwargs)
        return Target(POSTGRES, (target,), kwargs, _server_name(shown_params))
    kwargs["database"] = args.database if args.database is not None else target
    kwargs = {k: v for k, v in kwargs.items() if v is not None}
    return Target(POSTGRES, (), kwargs, _server_name(kwargs))


def _server_name(params):
    host = params.get("host", "")
    port = params.get("port")
    where = host if (not port or ":" in host or "," in host) else "%s:%s" % (host, port)
    text = "database %s on %s" % (params.get("database") or "(the default)", where)
    if params.get("user"):
        text += " as %s" % params["user"]
    return text


def _lines(text):
    """`text` cut into lines, each keeping its newline."""
    parts = text.split("\n")
    lines = [part + "\n" for part in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return lines


def _setup_streams():
    # Whatever a value holds, printing it must not fail; text read from
    # standard input that is not UTF-8 reaches the driver, which refuses it.
    for stream, errors in ((sys.stdout, "backslashreplace"), (sys.stderr, "backslashreplace"),
                           (sys.stdin, "surrogateescape")):
        reconfigure = getattr(stream, "reconfigure", None)
        if reconfigure is not None:
            try:
                reconfigure(errors=errors)
            except (ValueError, OSError):
                pass


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    _setup_streams()
    target = resolve_target(args, parser)

    script = None
    if args.file is not None and args.file != "-":
        try:
            with open(args.file, encoding="utf-8-sig", errors="surrogateescape") as f:
                script = f.read()
        except (OSError, IOError) as exc:
            sys.stderr.write("cannot read %s: %s\n" % (args.file, exc.strerror or exc))
            return EXIT_USAGE

    try:
        conn = vkcondb.connect(*target.connect_args, **target.connect_kwargs)
    except vkcondb.Error as exc:
        sys.stderr.write("cannot open %s: %s\n" % (target.shown, str(exc).strip()))
        return EXIT_USAGE
    except KeyboardInterrupt:
        sys.stderr.write("interrupted\n")
        return EXIT_INTERRUPTED

    shell = Shell(conn, target.engine, max_rows=args.max_rows, null=args.null,
                  timing=not args.no_timing, bail=args.bail)
    try:
        if args.command is not None:
            shell.run_lines(_lines(args.command))
        elif script is not None:
            shell.run_lines(_lines(script), source=args.file)
        elif sys.stdin is None:
            shell.run_lines([])
        elif args.file == "-" or not sys.stdin.isatty():
            shell.run_lines(sys.stdin, source="<stdin>")
        else:
            shell.interact(_banner(target, args.target is None and args.database is None))
            return EXIT_OK
    except KeyboardInterrupt:
        sys.stdout.flush()
        sys.stderr.write("interrupted\n")
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader of the results went away: stop, and let nothing more
        # be written to the closed pipe (the final flush included).
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_FAILED
    finally:
        try:
            conn.close()
        except vkcondb.Error:
            pass
    return EXIT_FAILED if shell.failed else EXIT_OK


def _banner(target, default_file):
    if target.engine == EMBEDDED:
        where = "the embedded engine, database file %s" % target.shown
        if default_file:
            where += " (no database was named: this file in the working directory)"
    else:
        where = "PostgreSQL, %s" % target.shown
    return ("%s\nConnected to %s.\nStatements end with \";\". Enter .help for the "
            "commands, .quit or Ctrl-D to leave.\n" % (vkcondb.version(), where))


if __name__ == "__main__":
    sys.exit(main())
