# Shared by the commands in scripts/ (sourced, never run): the Release build, a private Xvfb display, and the
# clean-up that stops what a command started on every way out.

cv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cv_build="$cv_root/build/release"

cv_pids=()    # processes this command started, stopped in reverse order on exit
cv_remove=()  # scratch files and folders of this command, removed on exit

cv_cleanup() {
    local i
    for ((i = ${#cv_pids[@]} - 1; i >= 0; i--)); do cv_stop "${cv_pids[i]}"; done
    cv_pids=()
    for i in "${cv_remove[@]}"; do rm -rf -- "$i"; done
    cv_remove=()
}
trap cv_cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# cv_configure: configures build/release (Release, Ninja).
cv_configure() {
    cmake -S "$cv_root" -B "$cv_build" -G Ninja -DCMAKE_BUILD_TYPE=Release
}

# cv_release_build TARGET...: configures build/release and builds only the targets named.
cv_release_build() {
    cv_configure
    nice -n 10 cmake --build "$cv_build" -j2 --target "$@"
}

# cv_alive PID: true while PID runs (a child that has exited but is not yet waited for counts as gone).
cv_alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat:0:1} != Z ]]
}

# cv_stop PID: ends a process this command started (TERM, then KILL after five seconds) and waits for it.
cv_stop() {
    local pid="$1" i
    if cv_alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < 50; i++)); do cv_alive "$pid" || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# cv_forget PID: takes a process that has been waited for off the clean-up list.
cv_forget() {
    local kept=() pid
    for pid in "${cv_pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
    cv_pids=("${kept[@]}")
}

# cv_start_xvfb FOLDER: starts Xvfb on a free display number and exports DISPLAY and XAUTHORITY for it. The
# display takes only clients holding its random cookie (kept in FOLDER), so no other local user can watch or
# type into the window.
cv_start_xvfb() {
    local folder="$1" cookie number="" server i
    command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/deps installs it)" >&2; return 1; }
    cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    export XAUTHORITY="$folder/Xauthority"
    (umask 077 && : >"$XAUTHORITY")
    # The server takes every cookie of its file, whatever display an entry names; the clients' entry for the
    # real display number is added once the server has told it.
    xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
    : >"$folder/display"
    Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x800x24 \
        3>"$folder/display" 2>"$folder/xvfb.log" &
    server=$!
    cv_pids+=("$server")
    for ((i = 0; i < 100; i++)); do
        if read -r number <"$folder/display" && [[ $number =~ ^[0-9]+$ ]]; then break; fi
        number=""
        cv_alive "$server" || break
        sleep 0.1
    done
    if [[ -z $number ]]; then
        echo "Xvfb did not start:" >&2
        cat "$folder/xvfb.log" >&2
        return 1
    fi
    xauth -q -f "$XAUTHORITY" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
    export DISPLAY=":$number"
    unset WAYLAND_DISPLAY
}
