#!/usr/bin/env bash
# Renders data/icons/zorvik.svg into the PNG sizes of the hicolor theme kept beside it
# (needs rsvg-convert from librsvg2-bin). Run after changing the drawing; commit the PNGs.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" zorvik.svg -o "hicolor/${size}x${size}/apps/zorvik.png"
done
