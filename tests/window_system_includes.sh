#!/usr/bin/env bash
# Fails when a file of the platform or the programs includes a window system's header outside the backend
# folder that links that window system: X11, XCB and GLX in platform/appkit/x11; Wayland, libdecor,
# xkbcommon and the protocols' generated headers in platform/appkit/wayland; EGL in platform/appkit/egl
# and the two backends that link it (wayland, offscreen). Tests and benchmarks are not the platform.
#   window_system_includes.sh SOURCE_DIR
set -euo pipefail
cd "$1"

x11='X11/|xcb/|GL/glx\.h|GL/glxext\.h'
wayland='wayland-|libdecor|xkbcommon/|[^">]*-protocol\.h'
egl='EGL/'
all="$x11|$wayland|$egl"

# allowed FOLDER: the window systems' headers a file in FOLDER may include.
allowed() {
    case "$1" in
    platform/appkit/x11/*) echo "$x11" ;;
    platform/appkit/wayland/*) echo "$wayland|$egl" ;;
    platform/appkit/egl/* | platform/appkit/offscreen/*) echo "$egl" ;;
    *) echo '' ;;
    esac
}

failed=0
while IFS= read -r -d '' file; do
    permitted="$(allowed "$file")"
    while IFS=: read -r line text; do
        header="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/' <<<"$text")"
        if [ -n "$permitted" ] && grep -qE "^($permitted)" <<<"$header"; then
            continue
        fi
        echo "$file:$line: includes <$header>, a window system's header, outside the backend that links it"
        failed=1
    done < <(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($all)" "$file" || true)
done < <(find platform app bundle console -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)

if [ "$failed" = 0 ]; then
    echo "window system headers: included by their backends alone"
fi
exit "$failed"
