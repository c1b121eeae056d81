# Sourced by the station's screenshot scripts. settled WINDOW BEFORE TRIES
# PAUSE MESSAGE: waits (TRIES times 0.2 s at most) until WINDOW's picture
# differs from the picture BEFORE, then until it holds still for PAUSE
# seconds; leaves the settled picture in $work/again.png. Fails the script
# with MESSAGE if the window never changes as it should.
settled() {
  local window=$1 before=$2 tries=$3 pause=$4 message=$5 differing
  for _ in $(seq "$tries"); do
    sleep 0.2
    import -window "$window" "$work/now.png"
    differing=$(compare -metric AE "$before" "$work/now.png" null: 2>&1 || true)
    if [ "${differing%% *}" != 0 ]; then
      sleep "$pause"
      import -window "$window" "$work/again.png"
      differing=$(compare -metric AE "$work/now.png" "$work/again.png" null: 2>&1 || true)
      [ "${differing%% *}" = 0 ] && return 0
    fi
  done
  echo "$message" >&2
  exit 1
}
