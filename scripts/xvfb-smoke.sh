#!/usr/bin/env bash
# Black-box run of the demonstration program under a private Xvfb: the window
# titled exactly "Form_test" shows with its controls, its client area shows the
# landscape, and a close request ends the program with exit code 0.
#   xvfb-smoke.sh PROGRAM PICTURE-DIR [SCREENSHOT.png [ARG...]]
# The program starts in PICTURE-DIR, or in SMOKE_START_DIR when that is set, with
# the ARGs; its window must show PICTURE-DIR's landscape.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
pictures=$(realpath "$2")
shot=${3:-$(mktemp --suffix=.png)}
shift $(($# < 3 ? $# : 3))
start_dir=${SMOKE_START_DIR:-$pictures}
# shellcheck source=xvfb-lib.sh
. "$here/xvfb-lib.sh"
xvfb_need
xvfb_private_runtime

xvfb_start
# Boxes carry the application title: the program file name, as the kernel keeps it.
program_start "$program" "$start_dir" "${BOX_TITLE:-$(basename "$program" | cut -c1-15)}" "$@"
echo "window $WIN after $BOXES credit box(es)"

name=$(xprop -id "$WIN" -notype _NET_WM_NAME)
[ "$name" = '_NET_WM_NAME = "Form_test"' ] || { echo "title: $name" >&2; exit 1; }
info=$(xwininfo -id "$WIN")
width=$(sed -n 's/^ *Width: //p' <<<"$info")
height=$(sed -n 's/^ *Height: //p' <<<"$info")
left=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
top=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
[ "$width x $height at $left,$top" = "441 x 363 at 196,110" ] ||
  { echo "client area $width x $height at $left,$top" >&2; exit 1; }

xwd -silent -id "$WIN" | /usr/bin/convert xwd:- -alpha off "png:$shot"
/usr/bin/convert "$shot" -strip -depth 8 ppm:"$XDG_RUNTIME_DIR/shot.ppm"
/usr/bin/convert "$pictures/landscape.bmp" -strip -depth 8 ppm:"$XDG_RUNTIME_DIR/landscape.ppm"
python3 - "$XDG_RUNTIME_DIR/shot.ppm" "$XDG_RUNTIME_DIR/landscape.ppm" <<'PY'
import sys
def ppm(path):  # binary P6, 8 bits a channel, as ImageMagick writes it
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255"
    w, h = int(fields[1]), int(fields[2])
    pix = data[pos + 1:]
    return w, h, lambda x, y: pix[3 * (y * w + x):3 * (y * w + x) + 3]
W, H, Shot = ppm(sys.argv[1])
lw, lh, Land = ppm(sys.argv[2])
class Grid:
    def __init__(self, f): self.f = f
    def __getitem__(self, xy): return self.f(*xy)
S, L = Grid(Shot), Grid(Land)
controls = [(166, 2, 37, 25), (0, 1, 165, 25), (0, 26, 165, 25), (206, 6, 57, 17), (166, 28, 37, 25)]
def inside(x, y):
    return any(l <= x < l + w and t <= y < t + h for l, t, w, h in controls)
def picture(x, y):  # the landscape stretched over the client area, centre sampling
    return L[(2 * x + 1) * lw // (2 * W), (2 * y + 1) * lh // (2 * H)]
bad = sum(1 for y in range(H) for x in range(W) if not inside(x, y) and S[x, y] != picture(x, y))
for l, t, w, h in controls:
    same = sum(1 for y in range(t, t + h) for x in range(l, l + w) if S[x, y] == picture(x, y))
    if same * 4 > w * h:
        sys.exit(f"control at {l},{t} shows the picture ({same} of {w * h} pixels)")
if bad:
    sys.exit(f"{bad} pixels outside the controls differ from the landscape")
print(f"client area {W}x{H} shows the landscape; the controls are drawn over it")
PY

python3 "$here/x11-close.py" "$WIN"
for _ in $(seq 100); do kill -0 "$PROGPID" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$PROGPID" 2>/dev/null; then echo "the program did not end on close" >&2; exit 1; fi
status=0
wait "$PROGPID" || status=$?
PROGPID=""
[ "$status" -eq 0 ] || { echo "exit code $status" >&2; exit 1; }
echo "closed cleanly"
