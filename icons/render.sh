#!/usr/bin/env bash
# Renders the application icon's PNG sizes, the Windows icon group and the raw
# 16 x 16 RGBA window icon from the two SVG drawings. The outputs are committed,
# so a build never needs the renderers (Debian: librsvg2-bin, imagemagick).
set -euo pipefail
cd "$(dirname "$0")"

render() { rsvg-convert --width "$2" --height "$2" "$1" --output "$3"; }

# 16 px has its own drawing on the pixel grid; scaled down, the full picture
# would smear into a blur.
render icon-16.svg 16 16x16.png
for size in 32 48 128 256; do
  render icon.svg "$size" "${size}x${size}.png"
done
render icon.svg 256 128x128@2x.png
render icon.svg 512 icon.png

# The shell's default window icon: 16 x 16, 8-bit RGBA, straight alpha, rows
# from the top-left corner, 1024 bytes.
convert 16x16.png -depth 8 rgba:window-icon-16.rgba
size=$(stat -c %s window-icon-16.rgba)
if [[ "$size" -ne 1024 ]]; then
  echo "window-icon-16.rgba has $size bytes, expected 1024" >&2
  exit 1
fi

convert 16x16.png 32x32.png 48x48.png 256x256.png icon.ico
