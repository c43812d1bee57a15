#!/bin/sh
# Renders the application icon from its SVG into the PNG sizes of the hicolor theme and the Windows
# icon file. Run by hand after changing vantrel.svg; the results are committed, so that the build
# needs no image tools. Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
res="$here/../src/vantrel/resources"
svg="$res/vantrel.svg"

for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$res/vantrel-$size.png"
done

# Windows shows the 32 by 32 picture in 16 colours, as the program's identity requires; the
# larger true-colour pictures are for today's desktop and Explorer.
python3 "$here/make-ico.py" "$res/vantrel.ico" \
  "16:4:$res/vantrel-16.png" "32:4:$res/vantrel-32.png" \
  "48:32:$res/vantrel-48.png" "256:png:$res/vantrel-256.png"

identify "$res/vantrel.ico"
