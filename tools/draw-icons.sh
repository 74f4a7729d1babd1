#!/usr/bin/env bash
# Draws the Tavori icon set (a sunrise over a day's line on a rounded tile) with ImageMagick: the
# 256 px image, the smaller sizes of the hicolor theme scaled down from it, and the same shapes as
# an SVG for the theme's scalable size. The files are committed; run this only to change the design.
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
# Panels and docks ask for these sizes; an icon drawn at each never gets scaled up from 32 px.
for s in 128 64 48 32 24 16; do
  convert 256x256.png -resize ${s}x${s} -define png:color-type=6 PNG32:${s}x${s}.png
done
cp 256x256.png icon.png
# The drawing above, shape for shape (ImageMagick's corners are inclusive: 8..247 is 240 px).
cat >scalable.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="48" fill="#2f5d8a"/>
  <circle cx="128" cy="150" r="64" fill="#f6a623"/>
  <rect x="8" y="150" width="240" height="51" fill="#2f5d8a"/>
  <rect x="8" y="150" width="240" height="98" rx="48" fill="#2f5d8a"/>
  <rect x="48" y="162" width="161" height="17" rx="8" fill="#ffffff"/>
  <rect x="72" y="194" width="113" height="15" rx="7" fill="#ffffff"/>
</svg>
SVG
