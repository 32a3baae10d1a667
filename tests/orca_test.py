"""What Orca says of colourfield, driven from the keyboard alone.

Run by orca_test.sh inside a private session bus with the accessibility bus, speech-dispatcher
and a window manager running. Starts Orca with its debug log written line by line, starts the
program, presses keys with xdotool and checks the lines Orca speaks (its SPEECH OUTPUT lines)."""
import os
import re
import subprocess
import sys
import time

WORK = os.environ["WORK"]
LOG = os.path.join(WORK, "orca.log")

# Orca writes its debug log through Python's default buffering; open that one file line
# by line so that the log keeps up with the keys. Orca also refuses to start beside any
# other Orca of the same user (it looks for the process name), as on a desktop where one
# runs: this one keeps its own name and looks for none. (run_path returns a copy of the
# script's names; main looks them up in its own.)
ORCA = """
import builtins, runpy, sys
log = sys.argv[1]
real_open = builtins.open
def line_buffered(file, mode="r", *args, **kwargs):
    if file == log:
        return real_open(file, mode, 1, encoding="utf-8")
    return real_open(file, mode, *args, **kwargs)
builtins.open = line_buffered
sys.argv = ["orca"] + sys.argv[2:]
orca = runpy.run_path("/usr/bin/orca", run_name="orca_under_test")
names = orca["main"].__globals__
names["setProcessName"] = lambda name: None
names["otherOrcas"] = lambda: []
sys.exit(orca["main"]())
"""

failures = []
transcript = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


class Speech:
    """The lines Orca has spoken, read from its log as it grows."""

    # The text may hold quotes itself: it ends at the quote before the voice's settings.
    LINE = re.compile(r"SPEECH OUTPUT: '(.*)' ?(\{[^']*'established'.*)?$")

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.lines = []
        self.partial = ""

    def read(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                log.seek(self.offset)
                text = log.read()
                self.offset = log.tell()
        except FileNotFoundError:
            return
        text = self.partial + text
        *complete, self.partial = text.split("\n")
        for line in complete:
            match = self.LINE.search(line)
            if match:
                self.lines.append(match.group(1))

    def mark(self):
        self.read()
        return len(self.lines)

    def since(self, mark):
        self.read()
        return self.lines[mark:]


speech = Speech(LOG)


def spoken(lines):
    """The lines without Orca's echo of the keys pressed ("tab ", "return ")."""
    return [line for line in lines if not line.endswith(" ")]


def wait_for(mark, predicate, seconds=15.0, settle=0.6):
    """The lines spoken since mark, once predicate holds for them (or the time is up), plus
    what follows within settle seconds."""
    end = time.time() + seconds
    while time.time() < end:
        if predicate(spoken(speech.since(mark))):
            break
        time.sleep(0.05)
    quiet = time.time() + settle
    count = len(speech.since(mark))
    while time.time() < quiet:
        time.sleep(0.05)
        if len(speech.since(mark)) != count:
            count = len(speech.since(mark))
            quiet = time.time() + settle
    return spoken(speech.since(mark))


def said(text):
    return lambda lines: any(text in line for line in lines)


def step(task, keys, predicate, typed=None):
    """Presses keys (and types text), then returns what Orca said in answer."""
    mark = speech.mark()
    for key in keys:
        subprocess.run(["xdotool", "key", "--delay", "80", key], check=True)
        time.sleep(0.15)
    if typed is not None:
        subprocess.run(["xdotool", "type", "--delay", "80", typed], check=True)
    lines = wait_for(mark, predicate)
    transcript.append((task, " ".join(keys) + (f" type {typed}" if typed else ""), lines))
    print(f"  [{task}] {' '.join(keys)}{' type ' + typed if typed else ''}: {lines}", flush=True)
    return lines


def one(lines, text):
    return [line for line in lines if text in line]


orca = subprocess.Popen([sys.executable, "-c", ORCA, LOG, "-u", os.path.join(WORK, "orca-prefs"),
                         "--debug-file", LOG], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
app = None
try:
    started = wait_for(0, lambda lines: speech.lines, seconds=60, settle=1.0)
    check(bool(speech.lines), f"Orca is speaking: {speech.lines}")

    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    mark = speech.mark()
    app = subprocess.Popen([os.environ["PROGRAM"]], env=env)
    lines = wait_for(mark, said("Button1"), seconds=30)
    transcript.append(("start", "", lines))
    print(f"  [start]: {lines}", flush=True)
    check(bool(one(lines, "Button1")), "the window opens on Button1, and Orca says so")

    # Color: the swatch's new colour, where the user is.
    step("Color", ["Tab"], said("Color"))
    lines = step("Color", ["Return"], said("Swatch"))
    check("Swatch #00FF00, green" in " ".join(lines), f"Return on Color says the swatch's colour: {lines}")

    # Button1: where the picture's extremes stand.
    step("Button1", ["shift+Tab"], said("Button1"))
    lines = step("Button1", ["Return"], said("Field drawn"))
    check(bool(one(lines, "Field drawn: lowest 440 at 4 nodes, first at column 2, row 1; "
                          "highest 470 at column 2, row 2")),
          f"Return on Button1 says where the extremes stand: {lines}")

    # Return in Value presses Color.
    step("Color from Value", ["Tab", "Tab", "Tab", "Tab"], said("Value"))
    lines = step("Color from Value", ["ctrl+a"], said("selected"), typed="75")
    lines = step("Color from Value", ["Return"], said("Swatch"))
    check(bool(one(lines, "Swatch #FFFF00, yellow")), f"Return in Value presses Color: {lines}")

    # The grid: each move says the cell reached, with its row and column.
    lines = step("grid", ["Tab"], said("442"))
    check(bool(one(lines, "442")), f"the grid opens on its first cell: {lines}")
    # A new column is said by its header; a new row is read whole (Orca's way in tables), and
    # its number through the notification.
    for key, heard in [("Right", ["second column header 440"]),
                       ("Down", ["452", "470", "440", "notification Row 2"]),
                       ("Home", ["first column header 452"]), ("End", ["third column header 440"]),
                       ("Up", ["442", "440", "440", "notification Row 1"])]:
        lines = step("grid", [key], lambda lines: all(any(h in l for l in lines) for h in heard))
        check(sorted(line.rstrip(".") for line in lines) == sorted(heard),
              f"{key} says {heard}: {lines}")
    step("grid", ["Down", "Home"], said("452"))
    lines = step("grid", ["ctrl+c", "Delete"], said("Deleted"))
    check(bool(one(lines, "Deleted row 2, column 1")), f"Delete says what it cleared: {lines}")
    lines = step("grid", ["ctrl+v"], said("Pasted"))
    check(bool(one(lines, "Pasted row 2, column 1: 452")), f"Ctrl+V says what it wrote: {lines}")
    lines = step("grid", ["F2"], said("452"))
    check(bool(one(lines, "452")), f"F2 opens the editor on the cell's text: {lines}")
    step("grid", ["ctrl+a"], lambda lines: True, typed="455")
    lines = step("grid", ["Return"], said("455"))
    check(bool(one(lines, "455")), f"a finished edit says the new value: {lines}")

    # The keyboard cursor over the picture: value and colour first, the place last.
    step("cursor", ["Tab"], said("Field"))
    reading = re.compile(r"^-?[0-9.]+, (between (blue|cyan|green|yellow) and (cyan|green|yellow|red)"
                         r"|blue|cyan|green|yellow|red), x (\d+), y (\d+)$")
    for key, x, y in [("Right", 1, 0), ("Down", 1, 1), ("shift+Right", 11, 1), ("End", 199, 1)]:
        lines = step("cursor", [key], said(f"x {x}, y {y}"))
        heard = [m for m in (reading.match(line.removeprefix("notification ").rstrip("."))
                             for line in lines) if m]
        check(bool(heard) and (int(heard[0].group(4)), int(heard[0].group(5))) == (x, y)
              and len(heard[0].group(0).split()) <= 12,
              f"{key} says the reading at ({x}, {y}) in a dozen words: {lines}")

    # The menu of the picture: announced as a menu, its items with their shortcuts.
    lines = step("menu", ["Menu"], said("Copy Image"))
    check(bool(one(lines, "Field menu")), f"the menu key opens a menu, and Orca says so: {lines}")
    check(bool(one(lines, "Copy Image")) and "Ctrl+C" in " ".join(lines),
          f"its first item is said with its shortcut: {lines}")
    lines = step("menu", ["Down"], said("Save Image"))
    check("Ctrl+S" in " ".join(lines), f"the next item with its shortcut: {lines}")
    step("menu", ["Escape"], said("Field"))

    # An error: the box speaks; closed, the focus is back on the failing text, selected.
    step("error", ["shift+Tab", "shift+Tab", "shift+Tab"], said("Max"))
    step("error", ["ctrl+a"], lambda lines: True, typed="abc")
    lines = step("error", ["Return"], said("not a valid"))
    check(bool(one(lines, "'abc' is not a valid floating point value.")), f"the error box speaks: {lines}")
    check(not one(lines, "Swatch"), "a failed press says nothing of the swatch")
    lines = step("error", ["Return"], said("Max"))
    check(bool(one(lines, "Max")) and "abc" in " ".join(lines) and "selected" in " ".join(lines),
          f"closed, the focus is on Max with abc selected: {lines}")

    # A failing cell: the focus goes to it.
    step("cell error", ["ctrl+a"], lambda lines: True, typed="100")
    step("cell error", ["Tab", "Tab"], said("row"))
    step("cell error", ["Right", "Right", "Down"], said("row 2"))
    step("cell error", ["F2", "ctrl+a"], lambda lines: True, typed="x")
    step("cell error", ["Return"], said("x"))
    lines = step("cell error", ["shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Return"],
                 said("not a valid"))
    check(bool(one(lines, "'x' is not a valid floating point value.")), f"the error box speaks: {lines}")
    lines = step("cell error", ["Return"], said("x"))
    check(any(line.rstrip(".").endswith("x") for line in lines),
          f"closed, the focus is on the failing cell: {lines}")

    # Small values: each step tells the value from its neighbours, not "0".
    step("small values", ["ctrl+Home"], lambda lines: True)
    for r in range(3):
        for c in range(3):
            step("small values", [], lambda lines: True, typed=f"0.00{1 + c * 3 + r}")
            step("small values", ["Return"], lambda lines: True)
            if c < 2:
                step("small values", ["Right"], lambda lines: True)
        if r < 2:
            step("small values", ["Down", "Home"], lambda lines: True)
    lines = step("selection", ["shift+Left"], said("selected"))
    check(bool(one(lines, "row 3, columns 2 to 3 selected")), f"a selection is said as a range: {lines}")
    step("small values", ["shift+Tab"] * 5, said("Button1"))
    lines = step("small values", ["Return"], said("Field drawn"))
    check(bool(one(lines, "lowest 0.001 at column 1, row 1; highest 0.009 at column 3, row 3")),
          f"Button1 says the small extremes: {lines}")
    step("small values", ["Tab"] * 6, said("Field"))
    # (The cursor kept its place from the last picture: Home first.)
    lines = step("small values", ["Home", "Right"], said("x 1, y"))
    check(any(re.match(r"notification 0\.00[1-9][0-9]+, .*x 1, y", line) for line in lines),
          f"a step says the small value with its digits, not 0: {lines}")
    lines = step("small values", ["KP_Enter"], said("Value"))
    check(any(re.search(r"Pixel \(1, [0-9]+\) of the field drawn last; Value 0\.00[1-9]", line)
              for line in lines), f"where am I says the exact value: {lines}")

    # Copy and save, confirmed.
    lines = step("copy", ["ctrl+c"], said("Copied"))
    check(bool(one(lines, "Copied the field image")), f"Ctrl+C on the image is confirmed: {lines}")

    # A menu closed by Escape without a move: the focus is said again, and where am I works.
    step("menu escape", ["Menu"], said("Copy Image"))
    lines = step("menu escape", ["Escape"], said("Field"))
    check(bool(one(lines, "Field")), f"Escape out of the menu says the image again: {lines}")
    lines = step("menu escape", ["KP_Enter"], said("Pixel"))
    check(bool(one(lines, "Pixel (1, ")), f"where am I works after the menu: {lines}")

    saved = os.path.join(WORK, "heat.png")
    step("save", ["ctrl+s"], said("Save Image"))
    step("save", ["ctrl+a"], lambda lines: True, typed=saved)
    lines = step("save", ["Return"], said("Saved"))
    check(bool(one(lines, "Saved heat.png")) and os.path.exists(saved), f"a save is confirmed: {lines}")
    # Long enough that the message was once cut where the missing folder's name stands.
    missing = os.path.join(WORK, "measurements-from-the-north-field-station", "heat-map.png")
    step("failed save", ["ctrl+s"], said("Save Image"))
    step("failed save", ["ctrl+a"], lambda lines: True, typed=missing)
    lines = step("failed save", ["Return"], said("Cannot save"))
    check(bool(one(lines, missing + ": No such file or directory.")),
          f"a failed save says the whole path and the reason: {lines}")
    lines = step("failed save", ["Return"], said("north-field"))
    check(bool(one(lines, "north-field")), f"the dialog opens again at the path typed: {lines}")
    step("failed save", ["Escape"], said("Field"))

    # The swatch's menu closed by Return on its first item: the copy is said, and then the swatch.
    step("menu return", ["Tab"], said("Colour swatch"))
    step("menu return", ["Menu"], said("Copy Colour"))
    lines = step("menu return", ["Return"], said("Copied"))
    check(bool(one(lines, "Copied #FFFF00")), f"Return on Copy Colour is confirmed: {lines}")
    lines = step("menu return", ["KP_Enter"], said("swatch"))
    check(bool(one(lines, "Colour swatch")), f"where am I works after the menu: {lines}")

    # Closed by a click elsewhere in the window, without a move.
    step("menu click", ["Menu"], said("Copy Colour"))
    window = subprocess.run(["xdotool", "search", "--name", "^Form1$"], capture_output=True,
                            text=True).stdout.split()
    subprocess.run(["xdotool", "mousemove", "--window", window[0], "350", "60", "click", "1"], check=True)
    time.sleep(1.0)
    lines = step("menu click", ["KP_Enter"], said("swatch"))
    check(bool(one(lines, "Colour swatch")), f"where am I works after a click closed the menu: {lines}")

    # Empty cells are said as such, and named where an error leaves the focus.
    step("empty", ["shift+Tab", "shift+Tab"], said("0.00"))
    step("empty", ["ctrl+Home"], said("0.001"))
    lines = step("empty", ["Delete"], said("Deleted"))
    step("empty", ["Right"], said("0.004"))
    lines = step("empty", ["Left"], said("empty"))
    check(bool(one(lines, "empty")), f"an empty cell is said as empty: {lines}")
    step("empty", ["shift+Tab"] * 5, said("Button1"))
    step("empty", ["Return"], said("not a valid"))
    lines = step("empty", ["Return"], said("empty"))
    check(bool(one(lines, "row 1, column 1, empty")), f"the failing empty cell is named: {lines}")

    # The editor says its cell; Tab in it commits and leaves the grid.
    lines = step("editor", ["F2"], said("Edit row 1, column 1"))
    check(bool(one(lines, "Edit row 1, column 1")), f"F2 says the editor's cell: {lines}")
    step("editor", [], lambda lines: True, typed="0.001")
    lines = step("editor", ["Tab"], said("Field"))
    check(bool(one(lines, "Field")), f"Tab leaves the editor and the grid: {lines}")

    # A field window: a grid of its own, opened by name.
    app.terminate()
    app.wait(10)
    grid = os.path.join(WORK, "dem.txt")
    with open(grid, "w") as out:
        out.write("3 -2.5 7 1000 4 4 0\n1 2 2 8 -9 3 2\n5 6 7.25 8 9 10 11\n")
    mark = speech.mark()
    app = subprocess.Popen([os.environ["PROGRAM"], "--extent", "0", "70", "0", "30", grid], env=env)
    lines = wait_for(mark, said("highest"), seconds=30)
    transcript.append(("field window", "", lines))
    print(f"  [field window]: {lines}", flush=True)
    check(bool(one(lines, "3 rows by 7 columns, from -9 in blue to 1000 in red: lowest -9 at column 5, "
                          "row 2; highest 1000 at column 4, row 1")),
          f"the field window says its grid, range and extremes on opening: {lines}")
    lines = step("field window", ["h"], said("Highest"))
    check(bool(one(lines, "Highest 1000 at row 1, column 4")), f"H jumps to the highest node: {lines}")
    lines = step("field window", ["Right"], said("row 1, column"))
    check(any(re.match(r"notification 9[0-9.]*, (red|between yellow and red), row 1, column 4\.", line)
              for line in lines), f"a step says value, colour and place: {lines}")
    lines = step("field window", ["KP_Enter"], said("Row 1"))
    check(any(re.search(r"Row 1, column 4\.[0-9]+, x 35\.[0-9]+, y 25: value 9", line) for line in lines),
          f"where am I says the whole reading, with the map coordinates --extent gives: {lines}")
    lines = step("field window", ["l"], said("Lowest"))
    check(bool(one(lines, "Lowest -9 at row 2, column 5")), f"L jumps to the lowest node: {lines}")
    lines = step("field window", ["ctrl+minus"], said("Zoom"))
    check(bool(one(lines, "pixels a node")), f"a zoom level is said: {lines}")
    lines = step("field window", ["ctrl+c"], said("Copied"))
    check(bool(one(lines, "Copied the view")), f"Copy View is confirmed: {lines}")
    picture = os.path.join(WORK, "dem.png")
    step("field save", ["ctrl+s"], said("Save Picture"))
    step("field save", ["ctrl+a"], lambda lines: True, typed=picture)
    lines = step("field save", ["Return"], said("Saved"))
    check(bool(one(lines, "Saved dem.png")) and os.path.exists(picture),
          f"Save Picture is confirmed once written: {lines}")
    # The range typed: Min is next after the field.
    lines = step("field range", ["Tab"], said("Min"))
    check(bool(one(lines, "Min")), f"Tab to the empty Min says it: {lines}")
    step("field range", [], said("0"), typed="0")
    lines = step("field range", ["Return"], said("Colours"))
    check(bool(one(lines, "Colours from 0 to 1000")), f"a typed Min is confirmed: {lines}")
    step("field range", ["shift+Tab"], said("Field"))
    # The file rewritten meanwhile: read again, and said.
    mark = speech.mark()
    with open(grid, "w") as out:
        out.write("3 -2.5 7 2000 4 4 0\n1 2 2 8 -9 3 2\n5 6 7.25 8 9 10 11\n")
    lines = wait_for(mark, said("changed on disk"))
    transcript.append(("field changed", "", lines))
    check(bool(one(lines, "dem.txt changed on disk and was read again")),
          f"a file changed on disk is read again, and said: {lines}")
    lines = step("field changed", ["h"], said("Highest"))
    check(bool(one(lines, "Highest 2000 at row 1, column 4")), f"H finds the new highest: {lines}")
finally:
    if app is not None:
        app.terminate()
    orca.terminate()
    try:
        orca.wait(10)
    except subprocess.TimeoutExpired:
        orca.kill()

print("\nWhat Orca said:")
for task, keys, lines in transcript:
    print(f"{task:>16} | {keys:<24} | " + " / ".join(lines))
print(f"{len(failures)} failed" if failures else "orca: all checks passed")
sys.exit(1 if failures else 0)
