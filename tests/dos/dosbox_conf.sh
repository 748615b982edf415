# dosbox_conf FILE: writes a DOSBox configuration for the tests (headless,
# no sound, the fastest core), up to its [autoexec] section; the caller
# appends the commands to run, e.g.
#   { dosbox_conf; echo 'mount c "$WORK"'; ... } > dosbox.conf
dosbox_conf() {
    cat <<'CONF'
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
CONF
}

# run_dosbox CONF LOG [SECONDS]: DOSBox on CONF, headless, its output in LOG,
# stopped after SECONDS (default 600); its status (124: it ran out of time).
run_dosbox() {
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout "${3:-600}" \
        dosbox -conf "$1" -noconsole > "$2" 2>&1
}

# run_dosbox_or_fail CONF LOG [SECONDS]: run_dosbox, and the caller's fail
# with DOSBox's status and the end of LOG where it did not end well.
run_dosbox_or_fail() {
    run_dosbox "$@"
    local status=$?
    [ "$status" = 0 ] || fail "dosbox exit $status (124: it ran out of time): $(tail -3 "$2")"
}
