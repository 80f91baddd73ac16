#!/usr/bin/env bash
# Renders the logo's SVG source to ui/logo.png (256 x 256, transparent).
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
rsvg-convert --width 256 --height 256 --keep-aspect-ratio --background-color none \
  --format png --output ui/logo.png icons/src/logo.svg
echo "wrote ui/logo.png"
