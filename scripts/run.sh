#!/usr/bin/env bash
# Sets up the machine, builds mivo in release mode and starts it against a demo
# mailbox: a private Dovecot IMAP server and a private SMTP server on 127.0.0.1,
# an INBOX of a few hundred varied messages (scripts/demo/make_demo_mailbox.py),
# and a settings file for them in a demo folder that also holds the program's
# XDG folders, so nothing of the user's own settings or mail is touched.
#
# With a display, mivo starts on it: log in as the user "demo" with the
# password printed on the terminal. Without one, it runs under xvfb-run, the
# login is typed into the dialog as a user would (scripts/demo/drive_demo.sh),
# and a screenshot of the main window is saved; the script says where.
#
# MIVO_JOBS sets the build's parallel jobs (default: all cores).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${MIVO_JOBS:-$(nproc)}
py=/usr/bin/python3

bash scripts/setup.sh

echo "== release build (build-release)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIVO_TESTS=OFF -DMIVO_BENCH=OFF >/dev/null
cmake --build build-release -j "$jobs" --target mivo
program=$root/build-release/shell/mivo

demo=$root/build-release/demo
rm -rf "$demo"
mkdir -p "$demo/home" "$demo/config/mivo" "$demo/data" "$demo/cache" "$demo/runtime"
chmod 0700 "$demo/runtime"

# The peers want fresh directories of their own (Dovecot's mail processes must
# be able to search every parent).
imap_dir=$(mktemp -d /tmp/mivo-demo-imap.XXXXXX)
smtp_dir=$(mktemp -d /tmp/mivo-demo-smtp.XXXXXX)
cleanup() {
  bash tests/peers/dovecot-test.sh stop "$imap_dir" >/dev/null 2>&1 || true
  bash tests/peers/smtp-test.sh stop "$smtp_dir" >/dev/null 2>&1 || true
  rm -rf "$imap_dir" "$smtp_dir"
}
trap cleanup EXIT

echo "== demo mailbox"
mkdir -p "$imap_dir/home/demo/mail"
"$py" scripts/demo/make_demo_mailbox.py "$imap_dir/home/demo/mail/inbox" 300

# A new password for every run. It goes only to the server's user list (the
# peer script's own variable, not exported to anything else); the program
# learns it only from the login dialog.
password=$("$py" -c 'import secrets; print(secrets.token_hex(4))')
read -r _ imap_port < <(DOVECOT_TEST_USERS="demo:$password" bash tests/peers/dovecot-test.sh start "$imap_dir")
read -r _ smtp_port < <(bash tests/peers/smtp-test.sh start "$smtp_dir")
echo "== Dovecot on 127.0.0.1:$imap_port, SMTP on 127.0.0.1:$smtp_port"

settings=$demo/config/mivo/MIVO4.INI
cat > "$settings" <<EOF
[init]
MailServer=127.0.0.1:$imap_port
InBox=INBOX
SmtpServer=127.0.0.1:$smtp_port
MailHost=mivo.example
Username=demo
Fullname=Demo User
Debug=0
ExitConfirm=0
MvWidth=900
MvHeight=520
MvX=20
MvY=20
EOF
chmod 0600 "$settings"
echo "== settings: $settings"

# The program's environment: the demo folders and the display, nothing else of ours.
run_env=("PATH=$PATH" "HOME=$demo/home" "XDG_CONFIG_HOME=$demo/config"
         "XDG_DATA_HOME=$demo/data" "XDG_CACHE_HOME=$demo/cache" "XDG_RUNTIME_DIR=$demo/runtime"
         "LANG=${LANG:-C.UTF-8}")
# The desktop's scale, when the user set one, is the desktop's and goes along.
[[ -n ${QT_SCALE_FACTOR:-} ]] && run_env+=("QT_SCALE_FACTOR=$QT_SCALE_FACTOR")

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  # Only those set: an empty WAYLAND_DISPLAY makes Qt look for a Wayland plugin on X11.
  for name in DISPLAY WAYLAND_DISPLAY XAUTHORITY; do
    [[ -n ${!name:-} ]] && run_env+=("$name=${!name}")
  done
  echo
  echo "   Log in as user: demo   password: $password"
  echo
  env -i "${run_env[@]}" "$program"
else
  shot=$demo/mivo-main-window.png
  echo "== no display: running under xvfb-run, the login typed into the dialog"
  printf '%s\n' "$password" |
    xvfb-run -a -s "-screen 0 1024x640x24" \
      bash scripts/demo/drive_demo.sh "$shot" "$program" "${run_env[@]}"
  echo "== screenshot of the main window: $shot"
fi
