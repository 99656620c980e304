# Shared by the project's commands: where the project is, and installing the Debian packages it needs.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building and running the programs needs. X11: Xlib, and its bridge to XCB, which reads the events,
# with XCB's X-Resource, which asks the server whether the window manager composites the screen itself;
# libXext for XSync's counters (the frame-sync protocol with a compositing manager) and libXfixes, which
# says when the compositing manager goes or another takes its place.
# Wayland: the client library and its EGL window, the protocol descriptions and the scanner that makes
# code of them, libdecor with its plugin that draws decorations (named, since recommended packages are
# not installed), and xkbcommon for the keyboard's keymap.
RUNTIME_PACKAGES=(cmake ninja-build g++ pkgconf libx11-dev libx11-xcb-dev libxcb-res0-dev libxext-dev libxfixes-dev libgl-dev libglx-dev libopengl-dev libegl-dev
    libgl1-mesa-dri libegl-mesa0 libglx-mesa0 libpng-dev libwayland-dev libwayland-bin wayland-protocols
    libdecor-0-dev libdecor-0-plugin-1-cairo libxkbcommon-dev)
# What the tests need on top: a compositor among them (and XWayland inside it), xdotool to drive its seat,
# window managers (Openbox, the tiling i3 and Xfce's xfwm4), and setxkbmap to give the keyboard a second
# layout, sway, a compositor that draws server-side decorations, and wtype to type into it through its
# seat (a virtual keyboard), KDE's KWin with its Breeze decorations
# and gdbus to drive its scripting, GNOME's mutter, and a D-Bus session bus for both. KDE's X11 window
# manager too, kwin_x11, compositing, with KDE's global shortcuts daemon that grabs its keys (which the
# tests start themselves: kglobalacceld, where the archive has it, or else libkf5globalaccel-bin's
# kglobalaccel5, which it replaced; the newer archive keeps libkf5globalaccel-bin as an empty package), and
# picom, a compositing manager beside i3. An entry "first|second" is one thing that releases package under
# different names: the first that the archive has is installed. For the Debian
# packages' checks, what the as-installed tests (debian/tests/control) depend on: python3, wmctrl and
# xwininfo (x11-utils).
TEST_PACKAGES=(googletest libgtest-dev clang-format xvfb valgrind weston xwayland xdotool openbox i3-wm xfwm4
    x11-xkb-utils sway kwin-wayland kwin-x11 "kglobalacceld|libkf5globalaccel-bin" picom kwin-style-breeze
    libglib2.0-bin mutter dbus-daemon wtype
    python3 wmctrl x11-utils)

# What building the Debian packages needs beyond the runtime packages (the rest of debian/control's
# build dependencies are among those; dpkg-buildpackage asks for build-essential too), and what checks them: lintian, the desktop entry's and the
# AppStream metadata's validators, and man for the manual page.
PACKAGING_PACKAGES=(build-essential dpkg-dev debhelper fakeroot lintian desktop-file-utils appstream man-db)
# What the package build's tests need beyond those (debian/control's <!nocheck> build dependencies);
# a build with DEB_BUILD_OPTIONS=nocheck needs none of them.
PACKAGE_CHECK_PACKAGES=(libgtest-dev)

# What scripts/autopkgtest.sh needs (not the test command): autopkgtest, and mmdebstrap to make the minimal
# Debian it runs the tests on.
AUTOPKGTEST_PACKAGES=(autopkgtest mmdebstrap)

# What the fuzz targets need (bench/fuzz.sh, not the test command): clang, and libFuzzer with clang's
# sanitizer runtimes, named since recommended packages are not installed. Releases differ in which clang
# they have (Debian 12 clang-14, Debian 13 clang-19 and no clang-14): choose_fuzz_clang picks one and
# sets FUZZ_PACKAGES, and FUZZ_CLANG_VERSION to its version (clang-N, clang++-N).
FUZZ_PACKAGES=()
FUZZ_CLANG_VERSION=""

# The version of the clang this release makes its own, the one its clang package depends on; nothing
# where there are no package lists.
release_clang_version() {
    { apt-cache depends clang 2>/dev/null || true; } |
        sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1
}

# The release's clang where it is installed with its runtimes, else one that is; where none is, the
# release's, to be installed.
choose_fuzz_clang() {
    local offered installed version chosen=""
    offered=$(release_clang_version)
    installed=$(
        { dpkg-query -W -f='${db:Status-Status} ${Package}\n' 'libclang-rt-*-dev' 2>/dev/null || true; } |
            sed -n 's/^installed libclang-rt-\([0-9][0-9]*\)-dev$/\1/p'
    )
    for version in $offered $installed; do
        if grep -qx "$version" <<<"$installed" && command -v "clang++-$version" >/dev/null; then
            chosen=$version
            break
        fi
    done
    if [ -z "$chosen" ] && [ -z "$offered" ]; then
        # A fresh system may have no package lists yet.
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        offered=$(release_clang_version)
    fi
    chosen=${chosen:-$offered}
    if [ -z "$chosen" ]; then
        echo "fuzz: no clang is installed with its runtimes, and this release's clang package names none" >&2
        return 1
    fi
    FUZZ_CLANG_VERSION=$chosen
    FUZZ_PACKAGES=("clang-$chosen" "libclang-rt-$chosen-dev")
}

# Of the names in an entry "first|second|...", the first that apt offers (installed, or in its lists);
# fails when it offers none of them.
offered_package() {
    local IFS='|'
    local name
    for name in $1; do
        # Read whole before grep looks: grep -q stops at its match, and under pipefail apt-cache, cut
        # off, would fail the test.
        local policy
        policy=$(LC_ALL=C apt-cache policy "$name" 2>/dev/null || true)
        if grep -q '^  Candidate: [^(]' <<<"$policy"; then
            echo "$name"
            return 0
        fi
    done
    return 1
}

# Installs whichever of the named packages dpkg does not already have; a warm machine installs nothing.
# An entry "first|second|..." is the first of its names that the archive has (see offered_package); when
# apt's lists offer none of them (a fresh system has none), it is asked again once they are read.
ensure_packages() {
    local missing=() unresolved=()
    local entry package
    for entry in "$@"; do
        package="$entry"
        if [[ "$entry" == *"|"* ]] && ! package=$(offered_package "$entry"); then
            unresolved+=("$entry")
            continue
        fi
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ] && [ ${#unresolved[@]} -eq 0 ]; then
        return 0
    fi
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    for entry in "${unresolved[@]}"; do
        if ! package=$(offered_package "$entry"); then
            echo "None of ${entry//|/, } is in this release's archive" >&2
            return 1
        fi
        missing+=("$package")
    done
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures (once) and builds the tree in $1 with any further CMake options.
build_tree() {
    local dir="$1"
    shift
    if [ ! -f "$dir/build.ninja" ] || [ $# -gt 0 ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >&2
    fi
    # Build output goes to standard error, so that a program's own output stays alone on standard output.
    cmake --build "$dir" >&2
}

# Configures the tree in $1 with the CMake options among the arguments, and builds only the named targets.
#   build_tree_targets DIR TARGET... -DOPTION...
build_tree_targets() {
    local dir="$1"
    shift
    local targets=() options=()
    local arg
    for arg in "$@"; do
        if [[ "$arg" == -D* ]]; then
            options+=("$arg")
        else
            targets+=("$arg")
        fi
    done
    cmake -S "$ROOT" -B "$dir" -G Ninja "${options[@]}" >&2
    cmake --build "$dir" --target "${targets[@]}" >&2
}
