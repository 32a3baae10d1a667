"""What one call of the command line costs before its work: one --colour of a value and one
3 x 3 render into a PNG, RUNS times each: wall time, from just before the process is started
(posix_spawn) to its end, and peak memory (max RSS) of a second run under /usr/bin/time (a
process started straight from Python is charged Python's own memory, which its exec leaves
behind). With a second executable (another build), its calls take turns with these, so that
both meet the same load. Prints a table of medians.
  python3 bench/start.py COLOURFIELD [BEFORE] [--runs N]"""
import os
import statistics
import sys
import tempfile
import time

arguments = sys.argv[1:]
runs = 51
if "--runs" in arguments:
    at = arguments.index("--runs")
    runs = int(arguments[at + 1])
    del arguments[at:at + 2]
programs = [os.path.realpath(p) for p in arguments]
folder = tempfile.mkdtemp()
grid = os.path.join(folder, "grid.txt")
with open(grid, "w") as f:
    f.write("442 440 440\n452 470 440\n463 448 440\n")
calls = {
    "one --colour of a value": ["--colour", "0", "100", "37.5"],
    "one 3 x 3 render to PNG": ["--render", grid, "--output", os.path.join(folder, "out.png")],
    # The same without the file's sync to the disk, which a file gets and a stream cannot.
    "the same to standard output": ["--render", grid, "--output", "-"],
}
null = os.open(os.devnull, os.O_WRONLY)
peak = os.path.join(folder, "peak")
results = {}  # (program, call) -> [(ms, MB)]
for _ in range(runs):
    for program in programs:
        for name, call in calls.items():
            # Wall time: the program started straight from here.
            start = time.perf_counter()
            pid = os.posix_spawn(program, [program] + call, os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
            _, status = os.waitpid(pid, 0)
            wall = (time.perf_counter() - start) * 1000
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit(f"{program} {' '.join(call)} failed")
            # Peak memory: a second run under /usr/bin/time.
            pid = os.posix_spawn("/usr/bin/time", ["/usr/bin/time", "-f", "%M", "-o", peak,
                                                   program] + call, os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
            os.waitpid(pid, 0)
            with open(peak) as f:
                kb = int(f.read().split()[-1])
            results.setdefault((program, name), []).append((wall, kb / 1024))

print(f"| one call ({runs} runs each, medians; load average {os.getloadavg()[0]:.2f}) "
      "| wall time | peak memory |")
print("|---|---|---|")
for i, program in enumerate(programs):
    which = "this build" if i == 0 else "before"
    for name in calls:
        walls = [w for w, _ in results[program, name]]
        peaks = [m for _, m in results[program, name]]
        print(f"| {name}, {which} | {statistics.median(walls):.1f} ms | "
              f"{statistics.median(peaks):.1f} MB |")
if len(programs) > 1:
    for name in calls:
        now = statistics.median(w for w, _ in results[programs[0], name])
        before = statistics.median(w for w, _ in results[programs[1], name])
        print(f"| {name}: before / this build | {before / now:.1f} x faster | |")
