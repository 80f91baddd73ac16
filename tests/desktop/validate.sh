#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators: the
# launcher, the software centre and the distributions' checks read them.
#   validate.sh <desktop entry> <metainfo>
set -euo pipefail
entry="$1"
metainfo="$2"

# desktop-file-validate ends with 0 on hints too; a hint (such as two main
# categories that list the program twice in a menu) fails here as well.
out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
appstreamcli validate --no-net "$metainfo"
# The metainfo names the entry that launches the program.
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
if [ "$launchable" != "$(basename "$entry")" ]; then
  echo "the metainfo launches '$launchable', the entry is $(basename "$entry")"
  exit 1
fi
echo "both valid"
