#!/usr/bin/env bash
# Runs mivo on the current (virtual) display, types the demo login into its
# login dialog as a user would, waits for the main window and saves a picture
# of the screen.
#
#   drive_demo.sh SHOT PROGRAM [VAR=VALUE]...   the password comes on standard input
#
# The program runs with only the given variables and the display's.
#
# The password is read here and typed from standard input (xdotool type
# --file -): it is never on a command line, in the environment or in a file.
set -euo pipefail

shot=$1
program=$2
shift 2
IFS= read -r password

env -i "$@" "DISPLAY=$DISPLAY" "XAUTHORITY=${XAUTHORITY:-}" "$program" </dev/null &
mivo=$!
stop() { kill "$mivo" 2>/dev/null || true; wait "$mivo" 2>/dev/null || true; }
trap stop EXIT

wait_window() {  # NAME-PATTERN SECONDS: answers the window id
  local id
  for _ in $(seq 1 $(( $2 * 5 ))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    kill -0 "$mivo" 2>/dev/null || { echo "drive_demo: mivo ended" >&2; return 1; }
    sleep 0.2
  done
  echo "drive_demo: no window \"$1\" after $2 s" >&2
  return 1
}

login=$(wait_window '^Login' 60)
xdotool windowfocus --sync "$login" 2>/dev/null || xdotool windowfocus "$login"
sleep 0.3
# The dialog offers the user name from the settings with the caret in it:
# the password is the next field.
xdotool key --window "$login" Tab
printf '%s' "$password" | xdotool type --delay 20 --file -
xdotool key Return
unset password

# The main window is up before the login; once the dialog is gone the mailbox
# opens and the list fetches and draws the newest headers.
for _ in $(seq 1 150); do
  xdotool search --onlyvisible --name '^Login' >/dev/null 2>&1 || break
  sleep 0.2
done
main=$(wait_window 'Mivo - ' 60)
sleep 3
xdotool windowfocus "$main" 2>/dev/null || true
import -window root "$shot"
