#!/usr/bin/env bash
# Draws the Tavori icon set (a sunrise over a day's line on a rounded tile) with ImageMagick.
# The PNGs are committed; run this only to change the design.
set -euo pipefail
cd "$(dirname "$0")/../icons"
convert -size 256x256 xc:none \
  -fill '#2f5d8a' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill '#f6a623' -draw 'circle 128,150 128,86' \
  -fill '#2f5d8a' -draw 'rectangle 8,150 247,200' \
  -fill '#2f5d8a' -draw 'roundrectangle 8,150 247,247 48,48' \
  -fill '#ffffff' -draw 'roundrectangle 48,162 208,178 8,8' \
  -fill '#ffffff' -draw 'roundrectangle 72,194 184,208 7,7' \
  -define png:color-type=6 PNG32:256x256.png
for s in 128 32; do
  convert 256x256.png -resize ${s}x${s} -define png:color-type=6 PNG32:${s}x${s}.png
done
cp 256x256.png icon.png
