# Shared by the as-installed tests (sourced): where the tests are, failing with the test's name, and what
# brenvix must log. Each test works in $AUTOPKGTEST_TMP, which autopkgtest gives it.
tests=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$0")
: "${AUTOPKGTEST_TMP:?is not set; run the tests with autopkgtest}"
cd "$AUTOPKGTEST_TMP"

fail() {
    echo "$name: $*" >&2
    exit 1
}

# The messages of the lines that $2 logged in the file $1 (the date, time, name and ids taken off).
messages() {
    sed -n "s/^[0-9-]* [0-9:.]* $2\[[0-9]*:[0-9]*\] //p" "$1"
}

# brenvix's log in $1 is its four OpenGL lines, in order, and nothing more from it. Lines that others
# wrote (Mesa, a decoration plugin) are shown, not judged.
expect_brenvix_lines() {
    got=$(messages "$1" brenvix | sed 's/:.*//')
    want=$(printf '%s\n' "OpenGL vendor" "OpenGL renderer" "OpenGL version" "GLSL version")
    [ "$got" = "$want" ] || fail "brenvix logged other lines than its four OpenGL lines: $(cat "$1")"
    others=$(grep -v '^[0-9-]* [0-9:.]* brenvix\[' "$1" || true)
    [ -z "$others" ] || printf 'Other lines in the log:\n%s\n' "$others"
}

# The picture $1 is $2 x $3 pixels; prints the RGB of each further X,Y argument, one line each.
pixels() {
    picture=$1 width=$2 height=$3
    shift 3
    python3 "$tests/png-pixels" "$picture" "$@" >pixels.txt || fail "$picture cannot be read"
    [ "$(head -n1 pixels.txt)" = "$width $height" ] ||
        fail "$picture is $(head -n1 pixels.txt | sed 's/ / x /'), not $width x $height"
    tail -n +2 pixels.txt
}
