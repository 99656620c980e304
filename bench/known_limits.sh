#!/usr/bin/env bash
# Measures the known limits that docs/behaviour.md gives figures for, on the release it runs on:
#   bench/known_limits.sh weston [LAUNCHES] [FRESH]   where Weston's desktop shell places brenvix's window
#   bench/known_limits.sh sway [SECONDS]              brenvix through sway's XWayland, shown and hidden
# BRENVIX_BUILD names the build tree (build-tests by default). Needs Xvfb, weston and weston-debug for the
# first; sway, swaymsg, Xwayland, xprop, xwininfo, xev and python3 for the second, and root (sway runs as
# nobody, as the tests run it).
#
# weston: Weston's X11 backend (an 800 x 600 output) in an Xvfb; brenvix launched LAUNCHES times (16
# unless given) one after the other, each window's place read from Weston's scene graph; then FRESH (3)
# fresh Westons with two launches each, to see whether the places repeat from one Weston to the next.
#
# sway: a headless sway with its XWayland; brenvix as an X11 client (DISPLAY alone), its CPU in clock
# ticks over SECONDS (10) shown, on another workspace, shown again, in the scratchpad and shown from it,
# with what an X client can see of its window in each (map state, WM_STATE, _NET_WM_STATE, the root's
# properties, VisibilityNotify and the other events on it). Then Present's completions in the same
# states (bench/present_probe.py): PresentNotifyMSC for each next MSC of brenvix's window, a pixmap with
# an empty update region presented on it each time the last one completed, and the same two on a window
# of the probe's own. KEEP=DIR keeps the logs, in a directory the run makes in DIR and names.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${BRENVIX_BUILD:-build-tests}"
brenvix="$PWD/$build/bin/brenvix"
[ -x "$brenvix" ] || { echo "known_limits: no $brenvix: build first (BRENVIX_BUILD names the tree)" >&2; exit 2; }
work=$(mktemp -d "${KEEP:-/tmp}/known-limits-XXXXXX")
chmod 0711 "$work" # sway's runtime directory, inside, is nobody's
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${KEEP:-}" ]; then echo "known_limits: the logs are in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Waits up to 20 s for a command to succeed.
until_true() {
    for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
    return 1
}

# Starts an Xvfb on a free display and sets DISPLAY.
start_xvfb() {
    local fd="$work/xvfb.display"
    : >"$fd"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fd" >"$work/xvfb.log" 2>&1 &
    pids+=("$!")
    until_true grep -q . "$fd"
    DISPLAY=":$(head -1 "$fd")"
    export DISPLAY
}

# The content's place, "x y", of brenvix's window in Weston's scene graph, and the top and bottom of its
# title bar (the 24-pixel subsurface); nothing while it has none.
weston_place() {
    weston-debug scene-graph 2>/dev/null | awk '
        /View [0-9]+ / { view = $0 }
        !/position:/ { next }
        { gsub(/[(),]/, " ") }
        view ~ /top-level window .bleh Brenvix./ { x = $2; y = $3 }
        view ~ /sub-surface/ && $6 - $3 == 24 && x != "" { print x, y, $3, $6; exit }'
}

# The panel's bottom edge in Weston's scene graph.
weston_panel() {
    weston-debug scene-graph 2>/dev/null | awk '
        /View [0-9]+ / { panel = /panel for output/ }
        panel && /position:/ { gsub(/[(),]/, " "); print $6; exit }'
}

weston_places() {
    local launches="$1" fresh="$2"
    start_xvfb
    # One Weston with LAUNCHES launches, then FRESH Westons with two each.
    for run in $(seq 0 "$fresh"); do
        local count=2
        [ "$run" != 0 ] || count="$launches"
        export XDG_RUNTIME_DIR="$work/weston-$run"
        mkdir -m 0700 "$XDG_RUNTIME_DIR"
        weston --use-pixman --idle-time=0 --socket=wayland-test --debug --backend=x11-backend.so \
            --width=800 --height=600 >"$XDG_RUNTIME_DIR/weston.log" 2>&1 &
        local weston=$!
        pids+=("$weston")
        until_true test -S "$XDG_RUNTIME_DIR/wayland-test"
        export WAYLAND_DISPLAY=wayland-test
        until_true eval '[ -n "$(weston_panel)" ]'
        weston_panel >"$work/panel"
        [ "$run" != 0 ] || echo "Weston $(weston --version | grep -o '[0-9][0-9.]*'), the panel from y = 0 to $(weston_panel)"
        local places=()
        for launch in $(seq "$count"); do
            local log="$XDG_RUNTIME_DIR/protocol-$launch.log"
            WAYLAND_DEBUG=1 APPKIT_BACKEND=wayland "$brenvix" >/dev/null 2>"$log" &
            local app=$!
            local place=""
            until_true eval 'place=$(weston_place); [ -n "$place" ]' ||
                { echo "known_limits: brenvix's window never showed on Weston" >&2; exit 1; }
            places+=("$place")
            kill "$app"
            wait "$app" || true
            until_true eval '[ -z "$(weston_place)" ]'
        done
        kill "$weston"
        wait "$weston" || true
        if [ "$run" = 0 ]; then
            weston_report "${places[@]}"
            # The first launch's protocol log: the window geometry and the first buffer of its surface.
            echo "first launch, in its protocol log (the window geometry, the configure's answer, the first"
            echo "attach and commit of the toplevel's surface):"
            local surface
            surface=$(grep -o -E 'xdg_wm_base[@#][0-9]+\.get_xdg_surface\(new id xdg_surface[@#][0-9]+, wl_surface[@#][0-9]+' \
                "$XDG_RUNTIME_DIR/protocol-1.log" | head -1 | grep -o -E 'wl_surface[@#][0-9]+$' || true)
            grep -n -E "set_window_geometry|ack_configure|${surface:-none}\.(attach|commit)" \
                "$XDG_RUNTIME_DIR/protocol-1.log" | grep -F -e " -> " | head -6 | sed 's/^/  /'
            echo "fresh Westons, first two places each:"
        else
            local firsts=()
            for place in "${places[@]}"; do firsts+=("$(echo "$place" | cut -d' ' -f1,2 | tr ' ' ,)"); done
            echo "  Weston $run: ${firsts[*]}"
        fi
    done
}

# Sums up the places: their ranges, and how many put the title bar under the panel.
weston_report() {
    printf '%s\n' "$@" | awk -v n=$# -v panel="$(cat "$work/panel")" '
        { x[NR] = $1; y[NR] = $2; top[NR] = $3; bottom[NR] = $4; seq = seq (NR > 1 ? "; " : "") $1 "," $2; bars = bars (NR > 1 ? "; " : "") $3 "-" $4 }
        END {
            minx = maxx = x[1]; miny = maxy = y[1]
            for (i = 1; i <= NR; ++i) {
                if (x[i] < minx) minx = x[i]; if (x[i] > maxx) maxx = x[i]
                if (y[i] < miny) miny = y[i]; if (y[i] > maxy) maxy = y[i]
                if (top[i] < panel) part++; if (panel - top[i] > (bottom[i] - top[i]) / 2) half++; if (bottom[i] <= panel) whole++
            }
            printf "%d launches in one Weston, the content'"'"'s top left (x,y): %s\n", n, seq
            printf "  the title bar'"'"'s top and bottom: %s\n", bars
            printf "  x from %d to %d, y from %d to %d\n", minx, maxx, miny, maxy
            printf "  %d of %d with part of the bar under the panel, %d with more than half of it, %d with all of it\n",
                part, n, half, whole
        }'
}

nobody=65534
# Runs a command as nobody, sway's user, whose XWayland lets its own user in.
as_nobody() {
    setpriv --reuid=$nobody --regid=$nobody --clear-groups env HOME="$XDG_RUNTIME_DIR" "$@"
}
# The same for a command in the background, each exec'ing the next, so that $! is the command's own pid.
nobody_runs=(setpriv "--reuid=$nobody" "--regid=$nobody" --clear-groups env)

# The X window titled $1 in sway's tree: "window visible focused", or nothing while there is none.
sway_view() {
    swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("name") == sys.argv[1] and node.get("shell") == "xwayland":
        print(node["window"], str(node["visible"]).lower(), str(node["focused"]).lower())
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))' "$1"
}

# The CPU clock ticks (user and system) a process has used.
ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# What an X client can see of a window: its map state, its properties and the root's.
x_view() {
    local window="$1" name="$2"
    as_nobody xwininfo -id "$window" | grep -E "Map State|Absolute|Width|Height" >"$work/$name.wininfo"
    as_nobody xprop -id "$window" >"$work/$name.props"
    as_nobody xprop -root | grep -v -E "^_NET_CLIENT_LIST_STACKING" >"$work/$name.root"
}

say_view() {
    local name="$1"
    echo "    map state and place: $(tr -s ' \n' ' ' <"$work/$name.wininfo")"
    echo "    WM_STATE: $(grep -A1 '^WM_STATE' "$work/$name.props" | tail -1 | tr -s ' ')"
    echo "    $(grep -E '^_NET_WM_STATE|^_NET_WM_DESKTOP' "$work/$name.props" | tr '\n' ' ')"
    echo "    root: $(grep -E '^_NET_ACTIVE_WINDOW|^_NET_CURRENT_DESKTOP|^_NET_NUMBER_OF_DESKTOPS' "$work/$name.root" | tr '\n' ' ')"
}

# What differs between two of x_view's views, by name.
view_changes() {
    local from="$1" to="$2"
    for part in wininfo props root; do
        diff "$work/$from.$part" "$work/$to.$part" | grep -E '^[<>]' | sed "s/^/    $part /" || true
    done
}

# Shown, on another workspace, shown again, in the scratchpad and shown from there, tiled again.
states=(shown workspace shown-again scratchpad shown-last)

# Brings the window titled $2 into state $1 (one of `states`), as sway's keys or bar do, and waits for
# sway's tree to say so, and a second more.
move_to() {
    case "$1" in
    workspace) swaymsg -q workspace 2 && until_view "$2" false ;;
    scratchpad) swaymsg -q "[title=\"^$2\$\"]" move scratchpad && until_view "$2" false ;;
    shown-again) swaymsg -q workspace 1 && until_view "$2" true ;;
    shown-last)
        swaymsg -q "[title=\"^$2\$\"]" scratchpad show && swaymsg -q "[title=\"^$2\$\"]" floating disable &&
            until_view "$2" true
        ;;
    esac || { echo "known_limits: sway could not bring \"$2\" $1" >&2; exit 1; }
    sleep 1
}

# Waits up to 20 s for the window titled $1 to be in sway's tree, on screen ($2 true) or not (false);
# leaves its view in `view`.
until_view() {
    for _ in $(seq 200); do
        view=$(sway_view "$1")
        [ -n "$view" ] && [ "$(echo "$view" | cut -d' ' -f2)" = "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

# Sums up a Present probe's lines from line `from` on: completions a second, the MSC, how they completed.
present_summary() {
    local lines counts
    lines=$(sed -n "$(($2 + 1)),\$p" "$1")
    counts=$(echo "$lines" | cut -d' ' -f2 | sort -n | tr '\n' ' ')
    echo "$(echo "$counts" | awk '{ printf "%d to %d a second (median %d)", $1, $NF, $(int((NF + 1) / 2)) }')," \
        "$(echo "$lines" | awk '
            { if (NR == 1) first = $3; if ($4 != "None") last = $4
              n = split($5, m, ","); for (i = 1; i <= n; ++i) { split(m[i], kv, "="); c[kv[1]] += kv[2] } }
            END { printf "MSC %s to %s over %d s:", first, last, NR; for (k in c) printf " %s %d", k, c[k] }')"
}

sway_xwayland() {
    local seconds="$1"
    export XDG_RUNTIME_DIR="$work/sway"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    chown $nobody:$nobody "$XDG_RUNTIME_DIR"
    printf 'output HEADLESS-1 resolution 1024x768\nxwayland enable\n' >"$XDG_RUNTIME_DIR/config"
    chmod 0644 "$XDG_RUNTIME_DIR/config"
    env -i XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" HOME="$XDG_RUNTIME_DIR" PATH=/usr/bin:/bin \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        setpriv --reuid=$nobody --regid=$nobody --clear-groups sway -c "$XDG_RUNTIME_DIR/config" \
        >"$work/sway.log" 2>&1 &
    local sway=$!
    pids+=("$sway")
    until_true eval 'ls "$XDG_RUNTIME_DIR"/sway-ipc.* >/dev/null 2>&1' ||
        { echo "known_limits: sway never made its IPC socket: $(cat "$work/sway.log")" >&2; exit 1; }
    SWAYSOCK=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'sway-ipc.*' | head -1)
    export SWAYSOCK
    # wlroots writes sway's pid into the lock file of its XWayland's display.
    until_true eval 'export DISPLAY=$(grep -l -x " *$sway" /tmp/.X*-lock 2>/dev/null | head -1 | sed "s/.*X\([0-9]*\)-lock/:\1/"); [ -n "$DISPLAY" ]' ||
        { echo "known_limits: sway never listened on an X display" >&2; exit 1; }
    unset WAYLAND_DISPLAY
    echo "sway $(sway --version | grep -o '[0-9][0-9.]*' | head -1), $(Xwayland -version 2>&1 | grep -i -o 'xwayland version [0-9.]*'), XWayland on $DISPLAY"

    "${nobody_runs[@]}" HOME="$XDG_RUNTIME_DIR" "$brenvix" >/dev/null 2>"$work/brenvix.log" &
    local app=$!
    pids+=("$app")
    local title="bleh Brenvix" view
    until_view "$title" true || { echo "known_limits: brenvix's window never showed in sway" >&2; exit 1; }
    local window=${view%% *}
    "${nobody_runs[@]}" HOME="$XDG_RUNTIME_DIR" stdbuf -oL xev -id "$window" \
        -event visibility -event structure -event property -event focus >"$work/xev.log" 2>&1 &
    pids+=("$!")
    sleep 2
    echo "brenvix as an X11 client (DISPLAY alone), window $window: clock ticks in $seconds s"
    local events
    for state in "${states[@]}"; do
        events=$(grep -c -E '^[A-Za-z]+ event' "$work/xev.log" || true)
        move_to "$state" "$title"
        x_view "$window" "$state"
        local before used
        before=$(ticks "$app")
        sleep "$seconds"
        used=$(($(ticks "$app") - before))
        echo "  $state: $used ticks (sway's view, visible and focused: $(sway_view "$title" | cut -d' ' -f2-));" \
            "X events on the window from the change on: $(grep -E '^[A-Za-z]+ event' "$work/xev.log" |
                sed -n "$((events + 1)),\$p" | grep -o -E '^[A-Za-z]+' | sort | uniq -c | tr -s ' \n' ' ')"
        say_view "$state"
        [ "$state" = shown ] || { echo "    changed since shown:"; view_changes shown "$state"; }
    done
    echo "  VisibilityNotify seen: $(grep -A1 '^VisibilityNotify' "$work/xev.log" |
        grep -o 'state Visibility[A-Za-z]*' | sort | uniq -c | tr -s ' \n' ' ')"

    # Present's clock for brenvix's own window, as its backend would ask it, brenvix drawing on.
    "${nobody_runs[@]}" HOME="$XDG_RUNTIME_DIR" python3 bench/present_probe.py msc-on "$window" \
        >"$work/probe-brenvix.log" 2>"$work/probe-brenvix.waits" &
    local probe=$!
    pids+=("$probe")
    echo "Present on brenvix's window, PresentNotifyMSC at each next MSC: completions a second"
    present_states "$work/probe-brenvix.log" "$title" "$seconds"
    kill "$probe"
    wait "$probe" 2>/dev/null || true
    "${nobody_runs[@]}" HOME="$XDG_RUNTIME_DIR" python3 bench/present_probe.py pixmap-on "$window" \
        >"$work/probe-brenvix-pixmap.log" 2>"$work/probe-brenvix-pixmap.waits" &
    probe=$!
    pids+=("$probe")
    echo "Present on brenvix's window, a pixmap with an empty update region presented each time the last"
    echo "completed: completions a second"
    present_states "$work/probe-brenvix-pixmap.log" "$title" "$seconds"
    kill "$probe" "$app"
    wait "$probe" "$app" 2>/dev/null || true

    for what in msc pixmap; do
        "${nobody_runs[@]}" HOME="$XDG_RUNTIME_DIR" python3 bench/present_probe.py "$what" "present $what" \
            >"$work/probe-$what.log" 2>"$work/probe-$what.waits" &
        probe=$!
        pids+=("$probe")
        until_view "present $what" true ||
            { echo "known_limits: the Present probe never showed: $(cat "$work/probe-$what.waits")" >&2; exit 1; }
        echo "Present on a window of its own, $([ $what = msc ] && echo "PresentNotifyMSC at each next MSC" ||
            echo "a pixmap presented each time the last completed"): completions a second"
        present_states "$work/probe-$what.log" "present $what" "$seconds"
        kill "$probe"
        wait "$probe" 2>/dev/null || true
    done
}

# A Present probe's completions over `seconds` in each of the states, for the window titled `title`, and
# after each change the first completion that had waited more than 25 ms: how long after the change it
# came, and how long it had waited. Each change comes at a random phase of the last second's completions.
present_states() {
    local log="$1" title="$2" seconds="$3"
    for state in "${states[@]}"; do
        local changed from
        sleep "0.$(printf %03d $((RANDOM % 1000)))"
        changed=$(python3 -c 'import time; print(time.monotonic())')
        move_to "$state" "$title"
        from=$(wc -l <"$log")
        sleep "$seconds"
        echo "  $state: $(present_summary "$log" "$from")"
        [ "$state" = shown ] || echo "    the first completion after a wait: $(awk -v changed="$changed" '
            $1 > changed { printf "%.3f s after the change, after %.3f s", $1 - changed, $2; found = 1; exit }
            END { if (!found) print "none" }' "${log%.log}.waits")"
    done
}

case "${1:-}" in
weston) weston_places "${2:-16}" "${3:-3}" ;;
sway) sway_xwayland "${2:-10}" ;;
*)
    echo "usage: bench/known_limits.sh weston [LAUNCHES] [FRESH] | sway [SECONDS]" >&2
    exit 2
    ;;
esac
