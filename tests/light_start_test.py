"""The command line's modes that need no Qt start without it: while each waits for standard
input, its memory map (/proc/PID/maps) holds no Qt library, and once fed it does its work.
The modes that need Qt are seen loading it, so that the check can fail.
  python3 light_start_test.py COLOURFIELD"""
import os
import subprocess
import sys
import tempfile
import time

program = sys.argv[1]
folder = tempfile.mkdtemp()
grid = b"0 1 2\n3 4 5\n6 7 9\n"
failures = []


def out(name):
    return os.path.join(folder, name)


# name, arguments, what goes into standard input, whether Qt may be loaded, the file it makes
CASES = [
    ("colours of values", ["--colour", "0", "10", "-"], b"1\n2\n", False, None),
    ("colours as an .npy", ["--colour", "0", "10", "-", "--colour-format", "npy"], b"1 2\n",
     False, None),
    ("PNG", ["--render", "-", "--output", out("a.png")], grid, False, out("a.png")),
    ("PPM, any case", ["--render", "-", "--output", out("a.PPM")], grid, False, out("a.PPM")),
    ("BMP with a colour bar", ["--render", "-", "--legend", "--output", out("a.bmp")], grid,
     False, out("a.bmp")),
    ("PNG on standard output", ["--render", "-", "--output", "-"], grid, False, None),
    ("a part", ["--render", "-", "--part", "1/2", "--output", out("a.png.part")], grid, False,
     out("a.png.part")),
    ("SVG, which Qt writes", ["--render", "-", "--output", out("a.svg")], grid, True,
     out("a.svg")),
    ("JPEG, which Qt writes", ["--render", "-", "--output", out("a.jpg")], grid, True,
     out("a.jpg")),
]


def waiting_on_standard_input(pid):
    """Whether the process is in read(0, ...): /proc/PID/syscall's number 0, first argument 0."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == "0" and int(fields[1], 16) == 0


def qt_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f if "libQt6" in line})


for name, arguments, given, qt, made in CASES:
    before = len(failures)
    process = subprocess.Popen([program] + arguments, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not waiting_on_standard_input(process.pid) and time.monotonic() < deadline:
        if process.poll() is not None:
            break
        time.sleep(0.005)
    if not waiting_on_standard_input(process.pid):
        failures.append(f"{name}: never waited for standard input")
        process.kill()
        process.communicate()
        continue
    loaded = qt_libraries(process.pid)
    stdout, stderr = process.communicate(given)
    if process.returncode != 0:
        failures.append(f"{name}: exit {process.returncode}: {stderr.decode(errors='replace')}")
    if qt and not any("libQt6Gui" in library for library in loaded):
        failures.append(f"{name}: Qt was not loaded where it is needed: {loaded}")
    if not qt and loaded:
        failures.append(f"{name}: Qt loaded: {loaded}")
    if made is not None and not (os.path.exists(made) and os.path.getsize(made) > 0):
        failures.append(f"{name}: {made} was not written")
    if made is None and not stdout:
        failures.append(f"{name}: nothing on standard output")
    print(("ok   " if len(failures) == before else "FAIL ") + name)

for failure in failures:
    print("FAILED", failure)
sys.exit(1 if failures else 0)
