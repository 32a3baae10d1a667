#!/usr/bin/env python3
"""The README shows these files as they are: each one, indented four spaces, whole."""
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
readme = (root / "README.md").read_text()
failed = False
for name in sys.argv[1:]:
    text = (root / name).read_text()
    block = "\n".join(("    " + line) if line else "" for line in text.splitlines())
    if block not in readme:
        print(f"README.md does not show {name} as it is")
        failed = True
sys.exit(1 if failed else 0)
