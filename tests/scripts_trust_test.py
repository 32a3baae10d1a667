#!/usr/bin/python3
"""The command line as scripts meet it: the real executable against hostile inputs and paths.

Usage: scripts_trust_test.py COLOURFIELD [NO_TMPFILE_PRELOAD]

Each case states the exit status, the whole message on standard error and what must be on
disk afterwards (the old file byte for byte, the new one whole, no stray file). Cases that
need another user run under setpriv as nobody when this runs as root, and are skipped
otherwise. No display is given: a case that opened the window would fail, not hang.
NO_TMPFILE_PRELOAD (tests/no_tmpfile_preload.cpp, built) makes the program meet a file system
without unnamed files, as vfat, NFS and CIFS are; the cases that need it are skipped without.
"""

import os
import pwd
import random
import re
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional

PROGRAM = os.path.abspath(sys.argv[1])
NO_TMPFILE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
# No display named anywhere, as on a server or in a cron job.
NO_DISPLAY_ENV = {k: v for k, v in ENV.items()
                  if k not in ("QT_QPA_PLATFORM", "DISPLAY", "XDG_SESSION_TYPE")}
# A file system without unnamed files: every open with O_TMPFILE refused, as vfat refuses it
# (a sanitizer's runtime then comes after the preloaded library: allowed).
NAMED_ENV = dict(ENV, LD_PRELOAD=NO_TMPFILE or "",
                 ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
START = b"442 440 440\n452 470 440\n463 448 440\n"
OTHER = b"1 2 3\n4 5 6\n7 8 9\n"
USAGE = (b"Usage: colourfield --colour MIN MAX VALUE|- [--colour-format hex|rgb|npy]\n"
         b"       colourfield --render GRID --output FILE [--cell N[,NY] | --size WxH]\n"
         b"                   [--origin upper|lower] [--range MIN MAX] [--legend [below|right]]\n"
         b"                   [--title TEXT] [--label TEXT] [--axes] [--extent X0 X1 Y0 Y1] [--dpi N]\n"
         b"                   [--band N] [--array NAME] [--nodata V|none] [--nodata-colour #RRGGBB]\n"
         b"                   [--allow-vrt] [--part K/N] [--threads N] [--quiet]\n"
         b"       colourfield --join PART... --output FILE [--quiet]\n")
OLD = b"the old picture\n"
IS_ROOT = os.geteuid() == 0
NOBODY = pwd.getpwnam("nobody")
DAEMON = pwd.getpwnam("daemon")


def run(args, stdin=b"", user=None, cwd=None, shell_prefix=None, stdout_file=None,
        pass_fds=(), timeout=60, env=None):
    """Runs colourfield; returns (code, stdout, stderr, max RSS in KiB)."""
    argv = [PROGRAM] + list(args)
    if shell_prefix:  # a redirection done by a shell, such as closing a descriptor
        argv = ["/bin/sh", "-c", 'exec "$0" "$@" ' + shell_prefix] + argv
    if user:
        account = pwd.getpwnam(user)
        argv = ["setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid,
                "--clear-groups"] + argv
    process = subprocess.Popen(argv, stdin=subprocess.PIPE,
                               stdout=stdout_file if stdout_file is not None else subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env or ENV, cwd=cwd, pass_fds=pass_fds)
    out, err = process.communicate(stdin, timeout=timeout)
    return process.returncode, out or b"", err, 0


def rss_run(args, feed):
    """Runs colourfield with standard input fed by feed(pipe); returns (code, err, max RSS KiB)."""
    read_end, write_end = os.pipe()
    err_file = tempfile.TemporaryFile()
    pid = os.fork()
    if pid == 0:
        os.dup2(read_end, 0)
        os.dup2(err_file.fileno(), 2)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.closerange(3, 256)
        os.execve(PROGRAM, [PROGRAM] + list(args), ENV)
    os.close(read_end)
    writer = os.fdopen(write_end, "wb", buffering=0)
    try:
        feed(writer)
    except BrokenPipeError:
        pass
    writer.close()
    _, status, usage = os.wait4(pid, 0)
    err_file.seek(0)
    return os.waitstatus_to_exitcode(status), err_file.read(), usage.ru_maxrss


REFERENCE = {}


def reference(grid):
    """The picture of a grid, as standard output gets it."""
    if grid not in REFERENCE:
        code, out, err, _ = run(["--render", "-", "--output", "-"], stdin=grid)
        assert code == 0 and out.startswith(b"\x89PNG"), err
        REFERENCE[grid] = unsourced(out)
    return REFERENCE[grid]


def unsourced(data):
    """data with every PNG's Source text chunk taken out: the grid's name, which differs
    between a grid given by its path and the same grid on standard input. The rest of the
    bytes are compared whole."""
    for kind in (b"tEXtSource\0", b"iTXtSource\0"):
        at = data.find(kind)
        while at >= 4:
            length = int.from_bytes(data[at - 4:at], "big")
            data = data[:at - 4] + data[at + 8 + length:]
            at = data.find(kind)
    return data


def read(path):
    """A file's bytes, its pictures' Source chunks taken out (unsourced)."""
    with open(path, "rb") as f:
        return unsourced(f.read())


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)
    return path


def files(directory):
    return sorted(os.listdir(directory))


@dataclass
class Case:
    name: str
    args: list  # {d} in an argument is the case's folder (bytes allowed)
    code: int
    err: object  # bytes (whole), a regex (bytes) or a callable(d) -> bytes
    after: Optional[Callable] = None  # (d, stdout) -> None, asserting what is on disk
    setup: Optional[Callable] = None  # (d) -> None
    stdin: bytes = b""
    user: Optional[str] = None  # run as this user (root only)
    shell: Optional[str] = None  # redirections for a shell, such as ">&-"
    out: Optional[bytes] = None  # the whole standard output, when it matters
    root: bool = False  # the setup gives files to another user
    env: Optional[dict] = None  # the environment, when not ENV


def expand(argument, d):
    if isinstance(argument, bytes):
        return argument.replace(b"{d}", os.fsencode(d))
    return argument.replace("{d}", d)


def only(d, names):
    assert files(d) == sorted(names), "files: %r, expected %r" % (files(d), sorted(names))


def new_picture(name, grid=START, others=()):
    def check(d, _out):
        assert read(os.path.join(d, name)) == reference(grid), name + " is not the whole picture"
        only(d, [name] + list(others))
    return check


def unchanged(name, data=OLD, others=()):
    def check(d, _out):
        assert read(os.path.join(d, name)) == data, name + " changed"
        only(d, [name] + list(others))
    return check


def nothing(others=()):
    def check(d, _out):
        only(d, list(others))
    return check


def grid_file(d, data=START):
    write(os.path.join(d, "start.txt"), data)


def with_grid(extra=None):
    def setup(d):
        grid_file(d)
        if extra:
            extra(d)
    return setup


def shared_folder(d):
    """A sticky world-writable folder inside d, as /tmp is."""
    shared = os.path.join(d, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    return shared


def planted_link(d):
    grid_file(d)
    private = os.path.join(d, "private")
    os.mkdir(private, 0o700)
    write(os.path.join(private, "victim.png"), OLD)
    link = os.path.join(shared_folder(d), "x.png")
    os.symlink(os.path.join(private, "victim.png"), link)
    os.lchown(link, NOBODY.pw_uid, NOBODY.pw_gid)


def own_link_in_shared(d):
    grid_file(d)
    write(os.path.join(d, "target.png"), OLD)
    os.symlink("../target.png", os.path.join(shared_folder(d), "x.png"))


def check_own_link(d, _out):
    link = os.path.join(d, "shared", "x.png")
    assert os.path.islink(link), "the link was replaced"
    assert read(os.path.join(d, "target.png")) == reference(START)
    only(os.path.join(d, "shared"), ["x.png"])
    only(d, ["shared", "start.txt", "target.png"])


def check_planted(d, _out):
    assert read(os.path.join(d, "private", "victim.png")) == OLD, "the victim was written"
    assert os.path.islink(os.path.join(d, "shared", "x.png"))
    only(os.path.join(d, "private"), ["victim.png"])


def dangling(d):
    grid_file(d)
    os.symlink("nowhere/new.png", os.path.join(d, "x.png"))


def check_dangling(d, _out):
    assert os.path.islink(os.path.join(d, "x.png")) and not os.path.exists(os.path.join(d, "nowhere"))
    only(d, ["start.txt", "x.png"])


def owned_by_nobody(mode):
    def setup(d):
        grid_file(d)
        path = write(os.path.join(d, "x.png"), OLD, mode)
        os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
    return setup


def keeps_owner_and_mode(mode, uid):
    def check(d, _out):
        new_picture("x.png", others=["start.txt"])(d, _out)
        status = os.stat(os.path.join(d, "x.png"))
        assert stat.S_IMODE(status.st_mode) == mode, oct(status.st_mode)
        assert status.st_uid == uid, status.st_uid
    return check


def chain_of_links(d):
    grid_file(d)
    os.mkdir(os.path.join(d, "pictures"))
    write(os.path.join(d, "pictures", "real.png"), OLD)
    os.symlink("pictures/real.png", os.path.join(d, "b.png"))
    os.symlink("b.png", os.path.join(d, "a.png"))


def check_chain(d, _out):
    assert os.readlink(os.path.join(d, "a.png")) == "b.png"
    assert os.readlink(os.path.join(d, "b.png")) == "pictures/real.png"
    assert read(os.path.join(d, "pictures", "real.png")) == reference(START)
    only(os.path.join(d, "pictures"), ["real.png"])


def for_nobody(d):
    os.chmod(d, 0o755)
    grid_file(d)
    home = os.path.join(d, "home")
    os.mkdir(home)
    os.chown(home, NOBODY.pw_uid, NOBODY.pw_gid)
    path = write(os.path.join(home, "x.png"), OLD, 0o444)
    os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
    locked = os.path.join(d, "locked")
    os.mkdir(locked, 0o755)
    write(os.path.join(locked, "x.png"), OLD, 0o644)


def check_nobody_own_file(d, _out):
    status = os.stat(os.path.join(d, "home", "x.png"))
    assert stat.S_IMODE(status.st_mode) == 0o444 and status.st_uid == NOBODY.pw_uid
    assert read(os.path.join(d, "home", "x.png")) == reference(START)
    only(os.path.join(d, "home"), ["x.png"])


def check_locked(d, _out):
    assert read(os.path.join(d, "locked", "x.png")) == OLD
    only(os.path.join(d, "locked"), ["x.png"])


def link_planted_for_nobody(d):
    """As the unprivileged user: a link in a shared folder planted by a third user."""
    for_nobody(d)
    link = os.path.join(shared_folder(d), "x.png")
    os.symlink(os.path.join(d, "home", "x.png"), link)
    os.lchown(link, DAEMON.pw_uid, DAEMON.pw_gid)


def check_nobody_victim(d, _out):
    assert read(os.path.join(d, "home", "x.png")) == OLD
    only(os.path.join(d, "home"), ["x.png"])


def check_version(out):
    assert re.fullmatch(rb"colourfield \d+\.\d+\.\d+\n", out), out


def check_device_link(d, _out):
    assert os.readlink(os.path.join(d, "x.png")) == "/dev/null", "the link was replaced"
    only(d, ["start.txt", "x.png"])


def others_file_in_sticky_folder(d):
    """As the unprivileged user: another user's file in a sticky folder that is not theirs."""
    for_nobody(d)
    path = write(os.path.join(shared_folder(d), "x.png"), OLD, 0o666)
    os.chown(path, DAEMON.pw_uid, DAEMON.pw_gid)


def check_sticky_victim(d, _out):
    assert read(os.path.join(d, "shared", "x.png")) == OLD
    assert os.stat(os.path.join(d, "shared", "x.png")).st_uid == DAEMON.pw_uid
    only(os.path.join(d, "shared"), ["x.png"])


def others_file_in_open_folder(d):
    """As the unprivileged user: another user's file in a folder anyone may write (not sticky)."""
    for_nobody(d)
    folder = os.path.join(d, "open")
    os.mkdir(folder)
    os.chmod(folder, 0o777)
    path = write(os.path.join(folder, "x.png"), OLD, 0o640)
    os.chown(path, DAEMON.pw_uid, DAEMON.pw_gid)


def check_replaced_as_own(d, _out):
    """Only a privileged caller gives a file away: the new one is the caller's, in the mode."""
    path = os.path.join(d, "open", "x.png")
    assert read(path) == reference(START)
    status = os.stat(path)
    assert (status.st_uid, status.st_gid) == (NOBODY.pw_uid, NOBODY.pw_gid), status
    assert stat.S_IMODE(status.st_mode) == 0o640, oct(status.st_mode)
    only(os.path.join(d, "open"), ["x.png"])


LONG = "n" * 251 + ".png"  # 255 bytes: the longest name the file system takes


def cannot_save(path, reason):
    return lambda d: b"colourfield: Cannot save " + expand(path, d).encode() + b": " + reason + b".\n"


def cannot_read(path, reason):
    return lambda d: b"colourfield: Cannot read " + expand(path, d).encode() + b": " + reason + b".\n"


NO_DISPLAY = (b"colourfield: Cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are "
              b"not set). The command-line modes need none: see colourfield --help.\n")
NO_PLATFORM = (b"colourfield: Cannot open the window: no display or platform Qt can start. "
               b"The command-line modes need none: see colourfield --help.\n")

FORMATS = b"bmp, cur, ico, jpeg, jpg, pbm, pdf, pgm, png, ppm, svg, xbm, xpm"

CASES = [
    # Arguments.
    Case("ColorIsColour", ["--color", "0", "100", "50"], 0, b"", nothing(), out=b"#00FF00\n"),
    Case("EqualsForEveryOption", ["--render={d}/start.txt", "--output={d}/x.png"], 0, b"",
         new_picture("x.png", others=["start.txt"]), setup=with_grid()),
    Case("UnknownOptionNoWindow", ["--colours", "0", "1", "0"], 2,
         b"colourfield: unknown option '--colours'\n" + USAGE, nothing()),
    Case("UnknownOptionWithRender", ["--render", "{d}/start.txt", "--output", "{d}/x.png", "-x"], 2,
         b"colourfield: unknown option '-x'\n" + USAGE, nothing(["start.txt"]), setup=with_grid()),
    # Qt's own options go to Qt, which tries the window: here it cannot start the platform,
    # and that is said (exit 1), never an abort.
    Case("QtOptionStartsTheWindow", ["-platform", "no-such-platform"], 1,
         re.compile(rb"\"no-such-platform\".*\n" + re.escape(NO_PLATFORM) + rb"\Z", re.S), nothing()),
    Case("WindowWithoutDisplay", [], 1, NO_DISPLAY, nothing(), env=NO_DISPLAY_ENV),
    Case("WindowWithoutDisplayAndQtOptions", ["-style", "fusion", "some-file.txt"], 1, NO_DISPLAY,
         nothing(), env=NO_DISPLAY_ENV),
    Case("WindowOnUnreachableDisplay", [], 1,
         re.compile(rb"could not connect to display.*\n" + re.escape(NO_PLATFORM) + rb"\Z", re.S),
         nothing()),
    Case("VersionWithoutDisplay", ["--version"], 0, b"",
         lambda d, out: (nothing()(d, out), check_version(out)), env=NO_DISPLAY_ENV),
    Case("EmptyOutputIsWrongUsage", ["--render", "{d}/start.txt", "--output="], 2,
         b"colourfield: --output needs a value\n" + USAGE, nothing(["start.txt"]),
         setup=with_grid()),
    Case("EmptyGridIsWrongUsage", ["--render", "", "--output", "{d}/x.png"], 2,
         b"colourfield: --render needs a value\n" + USAGE, nothing()),
    Case("ControlAndFormatCharactersEscaped",
         ["--\x1b[2J\x07\u0085\u202e\ufeff\U000e0041"], 2,
         b"colourfield: unknown option '--\\x1B[2J\\x07\\x85\\u202E\\uFEFF\\U000E0041'\n" + USAGE,
         nothing()),
    Case("InvalidUtf8Escaped", [b"--\xff\xfe"], 2,
         b"colourfield: unknown option '--\\xFF\\xFE'\n" + USAGE, nothing()),
    # Input.
    Case("ByteOrderMarkSkipped", ["--render", "-", "--output", "{d}/x.png"], 0, b"",
         new_picture("x.png"), stdin=b"\xef\xbb\xbf" + START),
    Case("IoErrorIsNoEnd", ["--render", "/proc/self/mem", "--output", "{d}/x.png"], 1,
         cannot_read("/proc/self/mem", b"Input/output error"), nothing()),
    Case("MissingGrid", ["--render", "{d}/none.txt", "--output", "{d}/x.png"], 1,
         cannot_read("{d}/none.txt", b"No such file or directory"), nothing()),
    Case("FolderAsGrid", ["--render", "{d}", "--output", "{d}/x.png"], 1,
         cannot_read("{d}", b"Is a directory"), nothing()),
    Case("EndlessLineRefused", ["--render", "-", "--output", "{d}/x.png"], 1,
         b"colourfield: standard input: line 1 is longer than 67108864 bytes.\n", nothing(),
         stdin=b"1 " * (34 << 20)),
    # Endless bytes that are not text are no grid, and are not read to their end.
    Case("EndlessZerosNoGrid", ["--render", "/dev/zero", "--output", "{d}/x.png"], 1,
         b"colourfield: /dev/zero is not a grid: not text, .npy, .npz or a raster GDAL reads.\n",
         nothing()),
    Case("FolderOnStandardInput", ["--render", "-", "--output", "{d}/x.png"], 1,
         b"colourfield: Cannot read standard input: Is a directory.\n", nothing(), shell="< /"),
    Case("ClosedStandardInput", ["--render", "-", "--output", "{d}/x.png"], 1,
         b"colourfield: Cannot read standard input: Bad file descriptor.\n", nothing(), shell="<&-"),
    # Output paths.
    Case("ReplacesWhole", ["--render", "{d}/start.txt", "--output", "{d}/x.png"], 0, b"",
         new_picture("x.png", others=["start.txt"]),
         setup=with_grid(lambda d: write(os.path.join(d, "x.png"), OLD))),
    Case("UnknownFormatListsFormats", ["--render", "start.txt", "--output", "x.tiff"], 1,
         b"colourfield: Cannot save x.tiff: unknown image format 'tiff' (" +
         FORMATS + b")\n", nothing(["start.txt"]), setup=with_grid()),
    Case("NameByteForByte", ["--render", "{d}/start.txt", "--output", b"{d}/\xff\xfe.png"], 0, b"",
         lambda d, o: (only(d, ["start.txt", "\udcff\udcfe.png"]),
                       new_picture("\udcff\udcfe.png", others=["start.txt"])(d, o)),
         setup=with_grid()),
    Case("LongestNameReplaced", ["--render", "{d}/start.txt", "--output", "{d}/" + LONG], 0, b"",
         new_picture(LONG, others=["start.txt"]),
         setup=with_grid(lambda d: write(os.path.join(d, LONG), OLD))),
    Case("DanglingLinkRefused", ["--render", "{d}/start.txt", "--output", "{d}/x.png"], 1,
         cannot_save("{d}/x.png", b"not writing through dangling symbolic link"),
         check_dangling, setup=dangling),
    Case("PlantedLinkRefused", ["--render", "{d}/start.txt", "--output", "{d}/shared/x.png"], 1,
         cannot_save("{d}/shared/x.png",
                     b"not following a symbolic link that another user owns in a shared folder"),
         check_planted, setup=planted_link, root=True),
    Case("OwnLinkFollowedAndKept", ["--render", "{d}/start.txt", "--output", "{d}/shared/x.png"],
         0, b"", check_own_link, setup=own_link_in_shared),
    Case("ChainOfRelativeLinks", ["--render", "{d}/start.txt", "--output", "{d}/a.png"], 0, b"",
         check_chain, setup=chain_of_links),
    Case("OwnerAndModeKept", ["--render", "{d}/start.txt", "--output", "{d}/x.png"], 0, b"",
         keeps_owner_and_mode(0o640, NOBODY.pw_uid), setup=owned_by_nobody(0o640), root=True),
    Case("ReadOnlyModeKept", ["--render", "{d}/start.txt", "--output", "{d}/x.png"], 0, b"",
         keeps_owner_and_mode(0o444, NOBODY.pw_uid), setup=owned_by_nobody(0o444), root=True),
    Case("LinkToDeviceFollowedAndKept", ["--render", "{d}/start.txt", "--output", "{d}/x.png"],
         0, b"", check_device_link, setup=with_grid(lambda d: os.symlink("/dev/null", d + "/x.png"))),
    Case("FolderAsOutput", ["--render", "{d}/start.txt", "--output", "{d}"], 1,
         cannot_save("{d}", b"Is a directory"), nothing(["start.txt"]), setup=with_grid()),
    Case("MissingFolder", ["--render", "{d}/start.txt", "--output", "{d}/no/x.png"], 1,
         cannot_save("{d}/no/x.png", b"No such file or directory"), nothing(["start.txt"]),
         setup=with_grid()),
    Case("FullDevice", ["--render", "{d}/start.txt", "--output", "/dev/full"], 1,
         b"colourfield: Cannot save /dev/full: No space left on device.\n", nothing(["start.txt"]),
         setup=with_grid()),
    # Closed standard streams.
    Case("ColourToClosedOutput", ["--colour", "0", "100", "50"], 1,
         b"colourfield: Cannot write standard output: Bad file descriptor.\n", nothing(),
         shell=">&-"),
    Case("PictureToClosedOutput", ["--render", "{d}/start.txt", "--output", "-"], 1,
         b"colourfield: Cannot save standard output: Bad file descriptor.\n",
         nothing(["start.txt"]), setup=with_grid(), shell=">&-"),
    Case("ClosedErrorStreamKeepsItsPlace", ["--render", "{d}/start.txt", "--output", "{d}/x.png"],
         0, b"", new_picture("x.png", others=["start.txt"]), setup=with_grid(), shell="2>&-"),
    Case("ClosedErrorStreamFailureWritesNothing",
         ["--render", "{d}/start.txt", "--output", "{d}/x.xyz"], 1, b"", nothing(["start.txt"]),
         setup=with_grid(), shell="2>&-"),
    Case("ClosedErrorStreamIsNoPlaceToWrite",
         ["--render", "{d}/start.txt", "--output", "/dev/stderr"], 1, b"", nothing(["start.txt"]),
         setup=with_grid(), shell="2>&-"),
    # As an unprivileged user.
    Case("UserKeepsReadOnlyMode", ["--render", "{d}/start.txt", "--output", "{d}/home/x.png"], 0,
         b"", check_nobody_own_file, setup=for_nobody, user="nobody"),
    Case("UserCannotWriteFolder", ["--render", "{d}/start.txt", "--output", "{d}/locked/x.png"], 1,
         cannot_save("{d}/locked/x.png", b"Permission denied"), check_locked, setup=for_nobody,
         user="nobody"),
    Case("UserCannotReplaceOthersFileInStickyFolder",
         ["--render", "{d}/start.txt", "--output", "{d}/shared/x.png"], 1,
         cannot_save("{d}/shared/x.png", b"Operation not permitted"), check_sticky_victim,
         setup=others_file_in_sticky_folder, user="nobody"),
    Case("UserReplacesOthersFileAsTheirOwn",
         ["--render", "{d}/start.txt", "--output", "{d}/open/x.png"], 0, b"",
         check_replaced_as_own, setup=others_file_in_open_folder, user="nobody"),
    Case("UserRefusesThirdPartyLink",
         ["--render", "{d}/start.txt", "--output", "{d}/shared/x.png"], 1,
         cannot_save("{d}/shared/x.png",
                     b"not following a symbolic link that another user owns in a shared folder"),
         check_nobody_victim, setup=link_planted_for_nobody, user="nobody"),
]


def run_case(case):
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        if case.setup:
            case.setup(d)
        args = [expand(a, d) for a in case.args]
        code, out, err, _ = run(args, stdin=case.stdin, user=case.user, shell_prefix=case.shell,
                                cwd=d, env=case.env)
        expected = case.err(d) if callable(case.err) else case.err
        assert code == case.code, "exit %r, expected %r; stderr %r" % (code, case.code, err)
        if isinstance(expected, re.Pattern):
            assert expected.search(err), "stderr %r does not match %r" % (err, expected.pattern)
        else:
            assert err == expected, "stderr %r, expected %r" % (err, expected)
        if case.out is not None:
            assert out == case.out, "stdout %r, expected %r" % (out, case.out)
        if case.after:
            case.after(d, out)


# The cases that need more than one run.

def test_stdout_appended_to_log():
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        grid_file(d)
        log = write(os.path.join(d, "a.log"), b"keep\n")
        for target in ["/dev/stdout", "-", "/proc/self/fd/1"]:
            with open(log, "ab") as stdout:
                code, _, err, _ = run(["--render", d + "/start.txt", "--output", target],
                                      stdout_file=stdout)
            assert (code, err) == (0, b""), (target, code, err)
        assert read(log) == b"keep\n" + reference(START) * 3, "the log was not appended to"
        only(d, ["a.log", "start.txt"])


def test_descriptor_paths():
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        grid_file(d)
        log = write(os.path.join(d, "b.log"), b"keep\n")
        with open(log, "ab") as f:
            fd = f.fileno()
            for target in ["/dev/fd/%d" % fd, "/proc/self/fd/%d" % fd]:
                code, _, err, _ = run(["--render", d + "/start.txt", "--output", target],
                                      pass_fds=(fd,))
                assert (code, err) == (0, b""), (target, code, err)
        assert read(log) == b"keep\n" + reference(START) * 2
        # A descriptor that is not open is an error, not a file.
        code, _, err, _ = run(["--render", d + "/start.txt", "--output", "/dev/fd/9"])
        assert code == 1 and err == b"colourfield: Cannot save /dev/fd/9: No such file or directory.\n", err
        only(d, ["b.log", "start.txt"])


def test_deleted_file_behind_stdout():
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        grid_file(d)
        path = os.path.join(d, "gone.png")
        with open(path, "wb") as stdout:
            os.unlink(path)
            code, _, err, _ = run(["--render", d + "/start.txt", "--output", "/dev/stdout"],
                                  stdout_file=stdout)
            stdout.flush()
            size = os.fstat(stdout.fileno()).st_size
        assert (code, err) == (0, b""), (code, err)
        # The picture and its Source chunk (12 bytes, the keyword, its 0 and the grid's name).
        assert size == len(reference(START)) + 12 + len(b"Source\0" + os.fsencode(d) +
                                                        b"/start.txt")
        only(d, ["start.txt"])  # no "gone.png (deleted)"


def test_slow_nonblocking_input():
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        process = subprocess.Popen([PROGRAM, "--render", "-", "--output", d + "/x.png"],
                                   stdin=read_end, stderr=subprocess.PIPE, env=ENV)
        os.close(read_end)
        os.write(write_end, START[:-4])
        time.sleep(1)  # the last node arrives late; the test checks the picture, not the time
        os.write(write_end, START[-4:])
        os.close(write_end)
        _, err = process.communicate(timeout=60)
        assert (process.returncode, err) == (0, b""), (process.returncode, err)
        new_picture("x.png")(d, b"")


def test_blank_lines_after_grid_in_bounded_memory():
    def blank(megabytes):
        def feed(pipe):
            pipe.write(START)
            chunk = b"\n" * (1 << 20)
            for _ in range(megabytes):
                pipe.write(chunk)
        return feed
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        code, err, small = rss_run(["--render", "-", "--output", d + "/a.png"], blank(0))
        assert (code, err) == (0, b""), err
        code, err, large = rss_run(["--render", "-", "--output", d + "/b.png"], blank(100))
        assert (code, err) == (0, b""), err
        assert large - small < 8 * 1024, "100 MB of blank lines took %d KiB more" % (large - small)
        assert read(d + "/b.png") == reference(START)
        # Long blank lines cost no more: only a line that holds numbers is kept.
        def spaces(pipe):
            pipe.write(START)
            line = b" " * ((1 << 20) - 1) + b"\n"
            for _ in range(200):
                pipe.write(line)
        code, err, rss = rss_run(["--render", "-", "--output", d + "/c.png"], spaces)
        assert (code, err) == (0, b""), err
        assert rss - small < 8 * 1024, rss
        only(d, ["a.png", "b.png", "c.png"])


def test_kill_during_replace():
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        grid_file(d)
        target = write(os.path.join(d, "x.png"), OLD)
        rng = random.Random(17)
        for _ in range(40):
            process = subprocess.Popen([PROGRAM, "--render", d + "/start.txt", "--output", target],
                                       stderr=subprocess.DEVNULL, env=ENV)
            time.sleep(rng.uniform(0, 0.06))
            process.send_signal(signal.SIGKILL)
            process.wait()
            data = read(target)
            assert data in (OLD, reference(START)), "a part of a picture"
            # A kill between the commit's two steps (the whole, synced file given its short
            # name, then renamed over the target) leaves that name: never anything less than
            # the whole picture.
            for name in set(files(d)) - {"start.txt", "x.png"}:
                assert re.fullmatch(r"\.cf[a-z0-9]{6}", name), "a stray file: %r" % name
                assert read(os.path.join(d, name)) == reference(START), name + " is a part"
                os.remove(os.path.join(d, name))
            if data != OLD:
                write(target, OLD)


def test_concurrent_writers():
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        grid_file(d)
        write(os.path.join(d, "other.txt"), OTHER)
        target = os.path.join(d, "x.png")
        for _ in range(5):
            writers = [subprocess.Popen([PROGRAM, "--render", d + "/" + g, "--output", target],
                                        stderr=subprocess.PIPE, env=ENV)
                       for g in ("start.txt", "other.txt")]
            for w in writers:
                _, err = w.communicate(timeout=60)
                assert (w.returncode, err) == (0, b""), err
            assert read(target) in (reference(START), reference(OTHER)), "a mixed file"
            only(d, ["other.txt", "start.txt", "x.png"])


def wait_until(condition, what, process, timeout=60):
    """Polls condition() while process runs; fails if it ends first or the time runs out."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert process.poll() is None, "the program ended before " + what
        assert time.monotonic() < deadline, "no " + what
        time.sleep(0.005)


def holds_folder(process, folder):
    """Whether the process has folder itself open (the writer's folder descriptor)."""
    fds = "/proc/%d/fd" % process.pid
    try:
        return any(os.readlink(os.path.join(fds, fd)) == folder for fd in os.listdir(fds))
    except FileNotFoundError:  # a descriptor closed while listed
        return False


def test_folder_swapped_for_link_mid_render():
    """The folder is opened once, before the grid is read: swapped for a link to another one
    while the program runs, the picture lands in the folder that was opened (now elsewhere),
    never in the link's target."""
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        os.mkdir(os.path.join(d, "out"))
        os.mkdir(os.path.join(d, "elsewhere"))
        process = subprocess.Popen([PROGRAM, "--render", "-", "--output", d + "/out/x.png"],
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        wait_until(lambda: holds_folder(process, d + "/out"), "folder opened", process)
        os.rename(os.path.join(d, "out"), os.path.join(d, "moved"))
        os.symlink("elsewhere", os.path.join(d, "out"))
        _, err = process.communicate(START, timeout=60)
        assert (process.returncode, err) == (0, b""), (process.returncode, err)
        assert read(os.path.join(d, "moved", "x.png")) == reference(START)
        only(os.path.join(d, "moved"), ["x.png"])
        only(os.path.join(d, "elsewhere"), [])


def test_folder_removed_mid_render():
    """Removed (it holds no name while the new file has none) and put back as a link: the
    render fails and nothing goes through the link."""
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        os.mkdir(os.path.join(d, "out"))
        os.mkdir(os.path.join(d, "elsewhere"))
        process = subprocess.Popen([PROGRAM, "--render", "-", "--output", d + "/out/x.png"],
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        wait_until(lambda: holds_folder(process, d + "/out"), "folder opened", process)
        os.rmdir(os.path.join(d, "out"))
        os.symlink("elsewhere", os.path.join(d, "out"))
        _, err = process.communicate(START, timeout=60)
        assert process.returncode == 1, (process.returncode, err)
        assert err == b"colourfield: Cannot save " + d.encode() + \
            b"/out/x.png: No such file or directory.\n", err
        only(os.path.join(d, "elsewhere"), [])


def test_refused_before_the_grid_is_read():
    """A target that cannot be replaced is told at once: the grid on standard input, never
    closed, is not waited for."""
    cases = [("{d}", b"Is a directory", None, with_grid()),
             ("{d}/no/x.png", b"No such file or directory", None, with_grid()),
             ("{d}/x.tiff", None, None, with_grid())]
    if IS_ROOT:
        cases += [("{d}/locked/x.png", b"Permission denied", "nobody", for_nobody),
                  ("{d}/shared/x.png", b"Operation not permitted", "nobody",
                   others_file_in_sticky_folder)]
    for target, reason, user, setup in cases:
        with tempfile.TemporaryDirectory(prefix="cf") as d:
            setup(d)
            before = {f: read(os.path.join(d, f)) for f in files(d)
                      if os.path.isfile(os.path.join(d, f))}
            argv = [PROGRAM, "--render", "-", "--output", target.replace("{d}", d)]
            if user:
                account = pwd.getpwnam(user)
                argv = ["setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid,
                        "--clear-groups"] + argv
            process = subprocess.Popen(argv, stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                       env=ENV)
            try:
                process.wait(timeout=30)  # standard input stays open: the grid never ends
            finally:
                process.stdin.close()
            err = process.stderr.read()
            process.stderr.close()
            assert process.returncode == 1, (target, process.returncode, err)
            if reason:
                assert err == cannot_save(target, reason)(d), err
            after = {f: read(os.path.join(d, f)) for f in files(d)
                     if os.path.isfile(os.path.join(d, f))}
            assert after == before, target


def test_fifo_output():
    """A named pipe is written into, never replaced by a file."""
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        grid_file(d)
        fifo = os.path.join(d, "p.png")
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(read(fifo)))
        reader.start()
        code, _, err, _ = run(["--render", d + "/start.txt", "--output", fifo])
        reader.join(timeout=60)
        assert (code, err) == (0, b""), err
        assert got == [reference(START)], "the pipe did not get the picture"
        assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
        only(d, ["p.png", "start.txt"])


def test_fifo_input():
    """A named pipe, or a process substitution's pipe (/dev/fd/N), given as the grid is read
    as standard input is: a writer waiting for a reader is let in by the program's open."""
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        fifo = os.path.join(d, "grid.fifo")
        os.mkfifo(fifo)

        def writer():
            with open(fifo, "wb") as f:  # waits for the program's open
                f.write(START)
        threading.Thread(target=writer, daemon=True).start()
        code, _, err, _ = run(["--render", fifo, "--output", d + "/x.png"])
        assert (code, err) == (0, b""), err
        new_picture("x.png", others=["grid.fifo"])(d, b"")

        read_end, write_end = os.pipe()
        process = subprocess.Popen([PROGRAM, "--render", "/dev/fd/%d" % read_end,
                                    "--output", d + "/y.png"], pass_fds=(read_end,),
                                   stderr=subprocess.PIPE, env=ENV)
        os.close(read_end)
        os.write(write_end, START)
        os.close(write_end)
        _, err = process.communicate(timeout=60)
        assert (process.returncode, err) == (0, b""), (process.returncode, err)
        assert read(os.path.join(d, "y.png")) == reference(START)


def test_named_temporary_replaces_whole():
    """Without unnamed files the picture is written under a temporary name and renamed."""
    if not NO_TMPFILE:
        raise Skipped("no NO_TMPFILE_PRELOAD given")
    # Each way a file system says it has none: vfat, older kernels, NFS and CIFS.
    for refusal in ("EOPNOTSUPP", "EISDIR", "EINVAL"):
        with tempfile.TemporaryDirectory(prefix="cf") as d:
            grid_file(d)
            write(os.path.join(d, "x.png"), OLD, 0o640)
            code, _, err, _ = run(["--render", d + "/start.txt", "--output", d + "/x.png"],
                                  env=dict(NAMED_ENV, NO_TMPFILE_ERRNO=refusal))
            assert (code, err) == (0, b""), (refusal, err)
            new_picture("x.png", others=["start.txt"])(d, b"")
            assert stat.S_IMODE(os.stat(os.path.join(d, "x.png")).st_mode) == 0o640


# Every signal whose default action ends a process and that users, shells and batch systems
# send (SIGQUIT and SIGXCPU also dump core where core files are allowed: not here).
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE,
                  signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGXFSZ, signal.SIGXCPU)


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def test_signals_remove_named_temporary():
    """Each ending signal part-way through a render on a file system without unnamed files:
    the program ends by the signal, the old file stays, and the named temporary is gone."""
    if not NO_TMPFILE:
        raise Skipped("no NO_TMPFILE_PRELOAD given")
    big = b"0 1\n1 0\n"  # at 10,000 pixels a node: seconds of work on one thread
    for signal_number in ENDING_SIGNALS:
        with tempfile.TemporaryDirectory(prefix="cf") as d:
            write(os.path.join(d, "g.txt"), big)
            target = write(os.path.join(d, "x.png"), OLD)
            process = subprocess.Popen(
                [PROGRAM, "--render", d + "/g.txt", "--output", target, "--cell", "10000",
                 "--threads", "1", "--quiet"], stderr=subprocess.PIPE, env=NAMED_ENV,
                preexec_fn=no_core_files)

            def writing():
                names = [f for f in files(d) if f.startswith(".cf")]
                return names and os.path.getsize(os.path.join(d, names[0])) > 0
            wait_until(writing, "named temporary being written", process)
            process.send_signal(signal_number)
            _, err = process.communicate(timeout=60)
            assert process.returncode == -signal_number, (signal_number, process.returncode, err)
            assert read(target) == OLD, "the old file changed"
            only(d, ["g.txt", "x.png"])


def test_world_file_goes_beside_the_real_picture():
    """--output a link: the world file (and its picture) where the links lead, as the
    picture's own write follows them, none beside the links; an error names it there."""
    extent = ["--extent", "0", "30", "0", "20"]
    with tempfile.TemporaryDirectory(prefix="cf") as d:
        chain_of_links(d)  # a.png -> b.png -> pictures/real.png
        elsewhere = os.path.join(d, "elsewhere")
        os.mkdir(elsewhere)
        write(os.path.join(elsewhere, "Map.PNG"), OLD)
        os.symlink(os.path.join(elsewhere, "Map.PNG"), os.path.join(d, "x.png"))
        for output, picture, world in [("a.png", "pictures/real.png", "pictures/real.pgw"),
                                       ("x.png", "elsewhere/Map.PNG", "elsewhere/Map.PGW")]:
            code, _, err, _ = run(["--render", "start.txt", "--output", output] + extent, cwd=d)
            assert (code, err) == (0, b""), (output, code, err)
            assert read(os.path.join(d, picture)).startswith(b"\x89PNG"), output
            with open(os.path.join(d, world)) as f:
                assert len(f.read().split()) == 6, world
        only(d, ["a.png", "b.png", "elsewhere", "pictures", "start.txt", "x.png"])
        only(os.path.join(d, "pictures"), ["real.pgw", "real.png"])
        only(elsewhere, ["Map.PGW", "Map.PNG"])
        # One that cannot be written is named where it would be, before the picture changes.
        before = read(os.path.join(d, "pictures", "real.png"))
        os.remove(os.path.join(d, "pictures", "real.pgw"))
        os.mkdir(os.path.join(d, "pictures", "real.pgw"))
        code, _, err, _ = run(["--render", "start.txt", "--output", "a.png", "--cell", "7"] +
                              extent, cwd=d)
        assert (code, err) == (1, b"colourfield: Cannot save pictures/real.pgw: Is a "
                                  b"directory.\n"), (code, err)
        assert read(os.path.join(d, "pictures", "real.png")) == before
        only(d, ["a.png", "b.png", "elsewhere", "pictures", "start.txt", "x.png"])


def test_file_size_limit_is_an_error():
    """A picture past the file size limit (ulimit -f): not ended by SIGXFSZ but "file size
    limit reached", exit 1, the old file kept and nothing else left; into an unnamed file, a
    named one (where the file system has no unnamed files) and standard output."""
    limit = 4096  # the pictures are larger: a 2001 x 2001 PPM is 12 MB, its PNG 100 kB

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        no_core_files()
    ways = [("unnamed", ENV, "x.ppm"), ("standard_output", ENV, "-")]
    if NO_TMPFILE:
        ways.append(("named", NAMED_ENV, "x.ppm"))
    for name, env, output in ways:
        with tempfile.TemporaryDirectory(prefix="cf") as d:
            grid_file(d)
            target = write(os.path.join(d, "x.ppm"), OLD)
            with open(os.path.join(d, "out"), "wb") as out:
                process = subprocess.run(
                    [PROGRAM, "--render", d + "/start.txt", "--output",
                     target if output != "-" else "-", "--cell", "1000", "--quiet"],
                    stdout=out, stderr=subprocess.PIPE, env=env, preexec_fn=limited,
                    timeout=60)
            shown = b"standard output" if output == "-" else target.encode()
            assert (process.returncode, process.stderr) == (
                1, b"colourfield: Cannot save %s: file size limit reached.\n" % shown), (
                name, process.returncode, process.stderr)
            assert read(target) == OLD, name
            only(d, ["start.txt", "x.ppm", "out"])


class Skipped(Exception):
    pass


def main():
    tests = [(c.name, lambda c=c: run_case(c)) for c in CASES]
    tests += [(name, f) for name, f in sorted(globals().items()) if name.startswith("test_")]
    failed = 0
    for name, test in tests:
        case = next((c for c in CASES if c.name == name), None)
        if case and (case.user or case.root) and not IS_ROOT:
            print("SKIPPED %s (needs root to act as another user)" % name)
            continue
        try:
            test()
            print("ok      %s" % name)
        except Skipped as e:
            print("SKIPPED %s (%s)" % (name, e))
        except Exception as e:  # report every case, not just the first failure
            failed += 1
            print("FAILED  %s: %s" % (name, e))
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
