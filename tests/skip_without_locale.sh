#!/bin/sh
# Runs the command given under the locale the environment names (LC_ALL), or exits 77, which
# the test reports as skipped, where that locale is not generated on this machine.
if [ -n "$(locale 2>&1 >/dev/null)" ]; then
  echo "skipped: locale $LC_ALL is not generated on this machine"
  exit 77
fi
exec "$@"
