#!/usr/bin/python3
"""The README's recipes for a picture made in parts by a batch engine, run as written.

    batch_parts_test.py slurm|parallel COLOURFIELD GDAL_TRANSLATE SOURCE_DIR

Both make a GeoTIFF of 3 million nodes (numpy and gdal_translate) named dem.tif, as the
README's commands call it, in a scratch folder, and compare the README's joined picture
byte for byte with the one colourfield --render writes in one run with the same options.

slurm: a single-node Slurm (its own munged, slurmctld and slurmd, configured in the scratch
folder on free ports, every daemon stopped at the end however the test ends) runs the
README's block as an ordinary user: docs/slurm-render.sh, which the README shows and this
checks, submitted unchanged by sbatch --wait as an array of 4 tasks, then the README's join.
Then a task that fails (its output folder not writable): sbatch --wait exits nonzero, the
join refuses naming the part, and that task alone, rerun, completes the picture.

parallel: the README's GNU parallel block, 3 parts, on this machine.

Exit 77 with the reason where the engine cannot run here (not root, a package missing).
"""
import ctypes
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np

MODE, PROGRAM, TRANSLATE, SOURCE = sys.argv[1:5]
PROGRAM = os.path.abspath(PROGRAM)
README = os.path.join(SOURCE, "README.md")
SCRIPT = os.path.join(SOURCE, "docs", "slurm-render.sh")
# What the README's blocks give colourfield, given here to the one-run render.
OPTIONS = ["--cell", "1", "--range", "0", "4500"]
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(77)


def readme_blocks():
    """The indented code blocks of the README's "On a real cluster" section, each as the
    text it shows (indent removed, lines ending in a line break)."""
    with open(README, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index("## On a real cluster")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("## "))
    blocks, block = [], None
    for line in lines[start:end] + [""]:
        if line.startswith("    "):
            if block is None:
                block = []
            block.append(line[4:])
        elif line == "" and block is not None:
            block.append("")
        else:
            if block is not None:
                blocks.append(block)
            block = None
    if block is not None:
        blocks.append(block)
    texts = []
    for b in blocks:
        while b and b[-1] == "":
            b.pop()
        texts.append("\n".join(b) + "\n")
    return texts


def readme_block(containing):
    """The one block of that section holding the text."""
    found = [b for b in readme_blocks() if containing in b]
    assert len(found) == 1, "On a real cluster: %d blocks hold %r" % (len(found), containing)
    return found[0]


def make_dem(path, columns=2000, rows=1500):
    """A tiled, deflate-compressed float32 GeoTIFF of heights from about 750 to 3960, so that
    --range 0 4500 spreads them over the scale."""
    r = np.arange(rows, dtype=np.float64)[:, None]
    c = np.arange(columns, dtype=np.float64)[None, :]
    heights = 2250 + 1500 * np.sin(r / 97) * np.cos(c / 131) + (7 * r + 3 * c) % 211
    raw = path + ".raw"
    heights.astype("<f4").tofile(raw)
    with open(path + ".hdr", "w") as header:
        header.write(f"ENVI\nsamples = {columns}\nlines = {rows}\nbands = 1\nheader offset = 0\n"
                     "file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\n")
    subprocess.run([TRANSLATE, "-q", "-of", "GTiff", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE",
                    "-if", "ENVI", raw, path], check=True, timeout=120)
    os.remove(raw)
    os.remove(path + ".hdr")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def one_run(work):
    """The picture one colourfield --render makes of work/dem.tif, named as the README's
    blocks name it (the PNG says which grid it shows)."""
    whole = os.path.join(work, "whole.png")
    subprocess.run([PROGRAM, "--render", "dem.tif", "--output", whole, "--quiet"] + OPTIONS,
                   cwd=work, env=ENV, check=True, timeout=120, stdin=subprocess.DEVNULL)
    data = read(whole)
    os.remove(whole)
    return data


def die_with_parent():
    """In a child before exec: SIGTERM when this test's process ends, even by SIGKILL (as a
    test timing out is ended), so that no daemon outlives the test."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(1, signal.SIGTERM) != 0:  # PR_SET_PDEATHSIG
        os._exit(126)


def run_shell(text, cwd, env, user=None, timeout=240):
    """Runs a README block with sh -e in cwd, as user (a pwd entry) where given; returns the
    exit status, standard output and error. Stopped early (a timeout, a signal), the block
    ends with all it started: sbatch --wait must not outlive it."""
    def start():
        die_with_parent()
        os.setpgid(0, 0)
        if user is not None:
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
    with subprocess.Popen(["/bin/sh", "-ec", text], cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          preexec_fn=start) as process:
        try:
            out, err = process.communicate(timeout=timeout)
        except BaseException:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise
    return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")


failures = []


def check(condition, what):
    print(("ok     " if condition else "FAILED ") + what)
    if not condition:
        failures.append(what)
    return condition


# ------------------------------------------------------------------------------- parallel

def test_parallel():
    if shutil.which("parallel") is None:
        skip("GNU parallel is missing (Debian's parallel)")
    block = readme_block("parallel colourfield")
    with tempfile.TemporaryDirectory() as work:
        make_dem(os.path.join(work, "dem.tif"))
        expected = one_run(work)
        env = dict(ENV, PATH=os.path.dirname(PROGRAM) + os.pathsep + ENV.get("PATH", ""),
                   HOME=work)
        code, out, err = run_shell(block, work, env)
        folder = os.path.join(work, "parts")
        parts = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        check(code == 0, "the README's parallel block: exit %d %s" % (code, err.strip()))
        check(parts == ["dem-1.png.part", "dem-2.png.part", "dem-3.png.part"],
              "3 parts, one a job: %s" % parts)
        picture = os.path.join(work, "dem.png")
        check(os.path.exists(picture) and read(picture) == expected,
              "the join is byte for byte the one-run picture (%d bytes)" % len(expected))


# ---------------------------------------------------------------------------------- slurm

class Cluster:
    """munged, slurmctld and slurmd from one scratch folder, as root; every process it
    starts is its child, told to end with this test."""

    def __init__(self, folder):
        self.folder = folder
        self.daemons = []
        self.started = []
        self.env = dict(ENV, SLURM_CONF=os.path.join(folder, "slurm.conf"))

    def spawn(self, name, args):
        log = open(os.path.join(self.folder, name + ".out"), "wb")
        # From the scratch folder: slurmd's step daemons inherit it as their folder, which
        # is how stop() finds any left behind.
        process = subprocess.Popen(args, cwd=self.folder, env=self.env, stdout=log,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   preexec_fn=die_with_parent)
        log.close()
        self.daemons.append((name, process))
        self.started.append((name, process))
        return process

    def start(self):
        d = self.folder
        munge = os.path.join(d, "munge")
        os.mkdir(munge)
        os.chmod(munge, 0o711)  # the socket, for the user the jobs run as
        key = os.path.join(munge, "munge.key")
        fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o400)
        os.write(fd, os.urandom(1024))
        os.close(fd)
        self.socket = os.path.join(munge, "socket")
        self.spawn("munged", ["munged", "--foreground", "--force", "--socket=" + self.socket,
                              "--key-file=" + key, "--log-file=" + os.path.join(munge, "log"),
                              "--pid-file=" + os.path.join(munge, "pid")])
        if not self.wait_for(lambda: os.path.exists(self.socket), 10):
            return False
        for _ in range(2):  # a free port taken meanwhile by someone else: others
            self.configure()
            ctld = self.spawn("slurmctld", ["slurmctld", "-D", "-f", self.env["SLURM_CONF"]])
            slurmd = self.spawn("slurmd", ["slurmd", "-D", "-N", self.node,
                                           "-f", self.env["SLURM_CONF"]])
            def ended():
                return ctld.poll() is not None or slurmd.poll() is not None
            # (sinfo waits for a controller that is not there: asked while both run)
            self.wait_for(lambda: ended() or self.node_state() == "idle", 30)
            if not ended() and self.node_state() == "idle":
                return True
            self.stop_daemons(["slurmd", "slurmctld"], grace=2)
        return False

    def configure(self):
        d = self.folder
        for sub in ("state", "spool"):
            shutil.rmtree(os.path.join(d, sub), ignore_errors=True)
            os.mkdir(os.path.join(d, sub))
        ports = []
        sockets = [socket.socket() for _ in range(2)]
        for s in sockets:
            s.bind(("127.0.0.1", 0))
            ports.append(s.getsockname()[1])
        for s in sockets:
            s.close()
        # slurmctld runs only where SlurmctldHost names this host; the address keeps it off
        # the name service.
        self.node = socket.gethostname().split(".")[0]
        # Room for the 4 tasks of 2 CPUs at once, whatever the machine: one after another,
        # each would wait for the scheduler's next pass after the one before ends.
        cpus = max(8, os.cpu_count() or 1)
        with open(self.env["SLURM_CONF"], "w") as conf:
            conf.write(f"""ClusterName=colourfield
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ports[0]}
SlurmdPort={ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.socket}
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
SlurmctldLogFile={d}/slurmctld.log
SlurmdLogFile={d}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
MailProg=/bin/true
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={cpus} RealMemory=100 State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")

    @staticmethod
    def wait_for(condition, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(0.2)
        return condition()

    def node_state(self):
        try:
            process = subprocess.run(["sinfo", "-h", "-o", "%t"], env=self.env, capture_output=True,
                                     timeout=10)
        except subprocess.TimeoutExpired:
            return ""
        return process.stdout.decode().strip()

    def logs(self):
        text = ""
        for name in ("munged.out", "slurmctld.out", "slurmd.out", "slurmctld.log", "slurmd.log"):
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                text += "--- %s (end)\n%s\n" % (name, read(path).decode(errors="replace")[-1500:])
        return text

    def stop_daemons(self, names, grace=15):
        for name, process in self.daemons:
            if name in names and process.poll() is None:
                process.terminate()
        for name, process in self.daemons:
            if name in names:
                try:
                    process.wait(timeout=grace)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.daemons = [(n, p) for n, p in self.daemons if n not in names]

    def stop(self):
        """Cancels what is still queued or running, then stops the daemons; a step daemon
        or task left in the scratch folder is ended too, and reported."""
        def queued():
            return subprocess.run(["squeue", "-h", "-o", "%A"], env=self.env,
                                  capture_output=True, timeout=10).stdout.decode().split()
        try:
            if any(n == "slurmctld" and p.poll() is None for n, p in self.daemons) and queued():
                subprocess.run(["scancel"] + sorted(set(queued())), env=self.env, timeout=10)
                self.wait_for(lambda: not queued(), 20)
        except subprocess.TimeoutExpired:
            pass  # the daemons are stopped all the same, and what is left is killed
        self.stop_daemons(["slurmd", "slurmctld", "munged"])
        # slurmctld's script helper and a step daemon end a moment after them.
        self.wait_for(lambda: not self.left_behind(), 10)
        left = self.left_behind()
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return left

    def left_behind(self):
        """Processes whose folder lies in the scratch folder: step daemons and tasks."""
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != os.getpid():
                try:
                    cwd = os.readlink("/proc/%s/cwd" % entry)
                except OSError:
                    continue
                if cwd == self.folder or cwd.startswith(self.folder + "/"):
                    pids.append(int(entry))
        return pids


def as_user(block, work, env, user):
    """Runs the shell text in work as user: its exit status and all it said."""
    code, out, err = run_shell(block, work, env, user)
    return code, (out + err).strip()


def test_slurm():
    if os.geteuid() != 0:
        skip("a Slurm of its own needs root to start slurmctld, slurmd and munged")
    missing = [p for p in ("munged", "slurmctld", "slurmd", "sbatch", "sinfo", "squeue", "scancel")
               if shutil.which(p, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") is None]
    if missing:
        skip("Slurm cannot start: %s missing (Debian's slurm-wlm and munge)" % ", ".join(missing))
    ENV["PATH"] = ENV.get("PATH", "") + ":/usr/sbin:/sbin"
    user = pwd.getpwnam("nobody")
    script = readme_block("#!/bin/bash")
    check(script == read(SCRIPT).decode(), "the README shows docs/slurm-render.sh as it is")
    block = readme_block("sbatch --wait")

    # /tmp: every user reaches it, and munged's socket path stays short.
    folder = tempfile.mkdtemp(prefix="colourfield-slurm.")
    os.chmod(folder, 0o711)
    cluster = Cluster(folder)
    # slurmd's step daemons leave it to run on their own: made this process's children
    # instead, so that a test timing out, its process tree killed, takes them along.
    if ctypes.CDLL(None, use_errno=True).prctl(36, 1) != 0:  # PR_SET_CHILD_SUBREAPER
        check(False, "this process takes in the step daemons")
    # Ended by a signal: stopped all the same.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, _frame: sys.exit(128 + number))
    try:
        if not cluster.start():
            print(cluster.logs())
            skip("Slurm did not start here (its logs above)")
        # The program where the user the jobs run as reaches it, its GDAL module beside it.
        bin_folder = os.path.join(folder, "bin")
        os.mkdir(bin_folder)
        shutil.copy(PROGRAM, bin_folder)
        shutil.copytree(os.path.join(os.path.dirname(PROGRAM), "..", "lib"),
                        os.path.join(folder, "lib"))
        work = os.path.join(folder, "work")
        os.mkdir(work)
        make_dem(os.path.join(work, "dem.tif"))
        expected = one_run(work)
        shutil.copy(SCRIPT, work)
        for name in os.listdir(work):
            os.chown(os.path.join(work, name), user.pw_uid, user.pw_gid)
        os.chown(work, user.pw_uid, user.pw_gid)
        env = dict(cluster.env, PATH=bin_folder + os.pathsep + cluster.env["PATH"],
                   HOME=work, USER=user.pw_name, LOGNAME=user.pw_name)

        # The README's block as written.
        code, said = as_user(block, work, env, user)
        check(code == 0, "the README's Slurm block: exit %d %s" % (code, said))
        folder_of_parts = os.path.join(work, "parts")
        parts = sorted(os.listdir(folder_of_parts)) if os.path.isdir(folder_of_parts) else []
        check(parts == ["dem-%d.png.part" % k for k in range(1, 5)],
              "4 parts, one a task: %s" % parts)
        picture = os.path.join(work, "dem.png")
        check(os.path.exists(picture) and read(picture) == expected,
              "the join is byte for byte the one-run picture (%d bytes)" % len(expected))

        # Task 3's output folder is not writable: it fails, the others do their parts.
        out = os.path.join(work, "out")
        os.mkdir(out)
        for k in range(1, 5):
            os.mkdir(os.path.join(out, str(k)))
            if k != 3:
                os.chown(os.path.join(out, str(k)), user.pw_uid, user.pw_gid)
        submit = ("sbatch --wait --array=%s slurm-render.sh 4 dem.tif out/%%a/dem.png.part "
                  + " ".join(OPTIONS))
        code, said = as_user(submit % "1-4", work, env, user)
        check(code != 0, "sbatch --wait exits nonzero when a task fails: exit %d" % code)
        logs = [n for n in os.listdir(work) if n.startswith("slurm-") and n.endswith("_3.out")]
        told = "".join(read(os.path.join(work, n)).decode(errors="replace") for n in logs)
        check("Cannot save out/3/dem.png.part: Permission denied" in told,
              "the task says why in its output: %r" % told.strip())
        paths = ["out/%d/dem.png.part" % k for k in range(1, 5)]
        check(not os.path.exists(os.path.join(work, paths[2])),
              "no part 3, not even a piece of one")
        for given, message in ((paths, "Cannot read out/3/dem.png.part: No such file or directory"),
                               (paths[:2] + paths[3:], "part 3 of 4 is missing")):
            join = subprocess.run(["colourfield", "--join"] + given + ["--output", "dem3.png"],
                                  cwd=work, env=env, capture_output=True, timeout=60)
            err = join.stderr.decode(errors="replace")
            check(join.returncode == 1 and message in err
                  and not os.path.exists(os.path.join(work, "dem3.png")),
                  "the join refuses, naming part 3: exit %d %s" % (join.returncode, err.strip()))

        # Only task 3 again, its folder writable now: the others' parts are left as they are.
        before = {p: os.stat(os.path.join(work, p)) for p in paths if p != paths[2]}
        os.chown(os.path.join(out, "3"), user.pw_uid, user.pw_gid)
        code, said = as_user(submit % "3", work, env, user)
        check(code == 0, "task 3 rerun alone: exit %d %s" % (code, said))
        after = {p: os.stat(os.path.join(work, p)) for p in before}
        same = [(before[p].st_ino, before[p].st_mtime_ns) == (after[p].st_ino, after[p].st_mtime_ns)
                for p in before]
        check(all(same), "parts 1, 2 and 4 untouched by the rerun")
        join = subprocess.run(["colourfield", "--join"] + paths + ["--output", "dem3.png"],
                              cwd=work, env=env, capture_output=True, timeout=60)
        check(join.returncode == 0 and read(os.path.join(work, "dem3.png")) == expected,
              "joined again: byte for byte the one-run picture %s" % join.stderr.decode().strip())
        if failures:
            print(cluster.logs())
    finally:
        left = cluster.stop()
        alive = [n for n, p in cluster.started if p.poll() is None]
        shutil.rmtree(folder, ignore_errors=True)
        # Whatever ended the test, something left running is a failure.
        if not check(not left and not alive, "nothing left running: %s %s" % (left, alive)):
            raise SystemExit(1)


if MODE not in ("slurm", "parallel"):
    sys.exit("usage: batch_parts_test.py slurm|parallel COLOURFIELD GDAL_TRANSLATE SOURCE_DIR")
if not TRANSLATE:
    skip("gdal_translate is missing (gdal-bin): no GeoTIFF to split")
if MODE == "slurm":
    test_slurm()
else:
    test_parallel()
sys.exit(1 if failures else 0)
