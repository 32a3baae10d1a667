"""What a screen reader gets from colourfield through AT-SPI: names, descriptions, events.

Run by screen_reader.sh with the program started on a private accessibility bus."""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

failures = []
events = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def pump(seconds=1.0):
    """Lets events arrive."""
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        context.iteration(False)
        time.sleep(0.01)


def wait_for(predicate, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        pump(0.1)
        value = predicate()
        if value:
            return value
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == "colourfield":
            return child
    return None


def descendants(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from descendants(child)


def find(root, role, name=None):
    for node in descendants(root):
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
    return None


def fresh(node):
    Atspi.Accessible.clear_cache(node)
    return node


def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
            return
    raise AssertionError(f"{button.name} has no Press action")


def received(kind, name):
    return [e for e in events if e[0] == kind and e[1] == name]


def on_event(event):
    try:
        events.append((event.type, event.source.name, event.source.getRoleName(), event.detail1))
    except GLib.Error:
        pass  # the source is gone already (a cell editor, say)


pyatspi.Registry.registerEventListener(
    on_event,
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:state-changed:focused",
    "focus:",
)

app = wait_for(lambda: application() and application().childCount and application(), 20)
check(app is not None, "colourfield is on the accessibility bus")
if app is None:
    sys.exit(1)
window = app.getChildAtIndex(0)
# No window manager runs: give the window the input focus as one would.
subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Form1$", "windowfocus", "--sync"],
               check=True)
check(window.getRoleName() == "frame" and window.name == "Form1", "the window is a frame named Form1")

grid = find(window, "table", "Field values")
cells = [grid.getChildAtIndex(i) for i in range(grid.childCount)]
check([c.getRoleName() for c in cells] == ["table cell"] * 9, "the grid exposes its nine cells and nothing else")
check([c.name for c in cells] == ["442", "440", "440", "452", "470", "440", "463", "448", "440"],
      "the cells read row by row")
table = grid.queryTable()
check((table.nRows, table.nColumns) == (3, 3) and table.getAccessibleAt(1, 1).name == "470",
      "the table interface finds row 2, column 2")

# The colour probe: the swatch tells its colour, in words, and what it came from.
swatch = find(window, "image", "Colour swatch")
press(find(window, "push button", "Color"))
described = wait_for(lambda: "#00FF00" in fresh(swatch).description and swatch.description)
check(described == "Colour #00FF00, green; Min 0, Max 100, Value 50",
      f"after Color the swatch says {described!r}")
# Read when asked, never pushed: Qt 6.4's description-change event carries no text, and Orca 43
# fails on it (an IndexError in its log); the notification says the news instead.
check(not received("object:property-change:accessible-description", "Colour swatch"),
      "the swatch's change raises no description event")

# Typed through EditableText; the text reads whole, in one attribute run.
maximum = find(window, "text", "Max")
maximum.queryEditableText().setTextContents("30")
pump(0.5)
text = fresh(maximum).queryText()
check(text.getText(0, -1) == "30", "the Max edit reads 30")
runs = [tuple(text.getAttributeRun(i, False)[1:]) for i in range(2)]
check(runs == [(0, 2), (0, 2)], f"its attribute runs span the whole text: {runs}")
press(find(window, "push button", "Color"))
described = wait_for(lambda: "Max 30" in fresh(swatch).description and swatch.description)
check(described == "Colour #FF0000, above Max: red; Min 0, Max 30, Value 50",
      f"Value beyond Max: {described!r}")

# The field: where its extremes stand.
image = find(window, "image", "Field")
press(find(window, "push button", "Button1"))
described = wait_for(lambda: "lowest" in fresh(image).description and image.description)
check(described == "Field of the nine grid values, blue at the lowest and red at the highest: "
      "lowest 440 at 4 nodes, first at column 2, row 1; highest 470 at column 2, row 2",
      f"after Button1 the image says {described!r}")
check(not received("object:property-change:accessible-description", "Field"),
      "the picture's change raises no description event")

# The keyboard cursor over the picture, through the real keyboard.
image.queryComponent().grabFocus()
focus_events = wait_for(lambda: [e for e in events if e[0].startswith("object:state-changed:focused")
                                 and e[1] == "Field" and e[3] == 1])
check(bool(focus_events), "the image takes the focus")
for key in ["Right", "Down", "shift+Right"]:
    subprocess.run(["xdotool", "key", key], check=True)
described = wait_for(lambda: "Pixel" in fresh(image).description and image.description)
check(described is not None and described.startswith("Pixel (11, 1) of the field drawn last; Value "),
      f"arrow keys move the keyboard cursor: {described!r}")

# A cell edited from the keyboard keeps the focus, and the reader is told so.
grid.queryComponent().grabFocus()
wait_for(lambda: [e for e in events if e[0] == "focus:" and e[2] == "table cell"])
events.clear()
subprocess.run(["xdotool", "key", "F2"], check=True)  # the editor opens with the text selected
pump(0.3)
subprocess.run(["xdotool", "type", "--delay", "50", "455"], check=True)
subprocess.run(["xdotool", "key", "Return"], check=True)
focused = wait_for(lambda: [e for e in events if e[0].startswith("object:state-changed:focused")
                            and e[2] == "table cell" and e[1] == "455" and e[3] == 1])
check(bool(focused), f"after Return the focus is on the edited cell: {events}")

# A failed Color leaves the swatch as it was; the error box speaks. Last: with no window
# manager the focus does not come back to the window after the box.
maximum.queryEditableText().setTextContents("abc")
pump(0.3)
press(find(window, "push button", "Color"))
alert = wait_for(lambda: find(app, "alert"))
check(alert is not None, "an error box appears")
if alert is not None:
    labels = [n.name for n in descendants(alert) if n.getRoleName() == "label"]
    check("'abc' is not a valid floating point value." in labels, f"it says {labels}")
    press(find(alert, "push button", "OK"))
    wait_for(lambda: find(app, "alert") is None)
check(fresh(swatch).description == "Colour #FF0000, above Max: red; Min 0, Max 30, Value 50",
      "the swatch keeps its colour")

print(f"{len(failures)} failed" if failures else "screen reader: all checks passed")
sys.exit(1 if failures else 0)
