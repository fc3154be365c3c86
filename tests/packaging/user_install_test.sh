#!/usr/bin/env bash
# install.sh and uninstall.sh of the per-user archive on a stand-in of its files, in throw-away homes:
# one plain, and one whose path has spaces and the characters a desktop entry must escape, with a
# menu entry of another program already there. Installing twice changes nothing; uninstalling leaves
# the home as it was.
set -euo pipefail
packaging=$(cd "$(dirname "$0")/../../packaging" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

archive=$work/archive
mkdir -p "$archive/files/bin" "$archive/files/lib/varnello-desktop" "$archive/files/share/applications" \
  "$archive/files/share/icons/hicolor/48x48/apps"
printf 'module' >"$archive/files/lib/varnello-desktop/varnello-web.so"
# The stand-in program notes where it was started from and what it was given.
printf '#!/bin/sh\nprintf "%%s %%s\\n" "$0" "$*" >>"$RAN_LOG"\n' >"$archive/files/bin/varnello"
cp "$packaging/app.varnello.desktop.desktop" "$archive/files/share/applications/"
printf 'png' >"$archive/files/share/icons/hicolor/48x48/apps/app.varnello.desktop.png"
cp "$packaging/install.sh" "$packaging/uninstall.sh" "$archive/"

listing() { (cd "$1" && find . -printf '%p %s\n' | sort); }
fail() { echo "FAIL: $*" >&2; exit 1; }

export RAN_LOG=$work/ran
# What a launcher started, from the log, which it empties.
started() {
  local deadline=$((SECONDS + 10))
  while [[ ! -s $RAN_LOG ]] && ((SECONDS < deadline)); do sleep 0.1; done
  cat "$RAN_LOG" 2>/dev/null
  rm -f "$RAN_LOG"
}

# The same homes as a session sees them from a launcher of its own: no desktop it knows, so xdg-open
# reads the entry itself; a display by name only; no session bus.
generic=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID
         DISPLAY=:none DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "XDG_DATA_DIRS=$work/no-data")

for home in "$work/plain" "$work/odd \"name\" \$x \`y\` back\\slash" "$work/100% o'clock ~ (a&b);#*?<>|"; do
  mkdir -p "$home/.local/share/applications"
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other %%U\nMimeType=text/plain;\n' \
    >"$home/.local/share/applications/other.desktop"
  HOME=$home update-desktop-database "$home/.local/share/applications"
  before=$(listing "$home")

  HOME=$home XDG_DATA_HOME= "$archive/install.sh" >/dev/null
  first=$(listing "$home")
  HOME=$home XDG_DATA_HOME= "$archive/install.sh" >/dev/null
  [[ $(listing "$home") == "$first" ]] || fail "a second install changed the files"

  entry=$home/.local/share/applications/app.varnello.desktop.desktop
  desktop-file-validate "$entry" || fail "the installed entry is invalid"
  # The Exec line, read by the rules of the entry format, starts the installed program.
  ran=$(python3 - "$packaging" "$entry" <<'PY'
import subprocess, sys
sys.path.insert(0, sys.argv[1])
from check_install import exec_argv
print(subprocess.run(exec_argv(sys.argv[2]) + ["x"], capture_output=True, text=True, check=True).stdout.strip())
PY
)
  program=$home/.local/bin/varnello
  [[ $ran == "" && $(started) == "$program x" ]] || fail "the entry's Exec line started: $ran"
  # Launchers that read the entry by its rules start the installed program with the link.
  HOME=$home "${generic[@]}" gio launch "$entry" varnello://t/x || fail "gio launch failed"
  [[ $(started) == "$program varnello://t/x" ]] || fail "gio launch did not start $program with the link"
  grep -q "x-scheme-handler/varnello=app.varnello.desktop.desktop" "$home/.local/share/applications/mimeinfo.cache" ||
    fail "the link handler is not in the menu's cache"
  # xdg-open reads an Exec line by splitting it at blanks and undoes neither quotes nor "%%", so it
  # can start a program only from a path that needs no escaping.
  if [[ $home == "$work/plain" ]]; then
    HOME=$home XDG_DATA_HOME= "${generic[@]}" xdg-open varnello://t/y || fail "xdg-open failed"
    [[ $(started) == "$program varnello://t/y" ]] || fail "xdg-open did not start $program with the link"
  fi

  HOME=$home XDG_DATA_HOME= "$home/.local/share/varnello-desktop/uninstall.sh" >/dev/null
  [[ $(listing "$home") == "$before" ]] || fail "uninstall left: $(diff <(echo "$before") <(listing "$home"))"
done

# A fresh home, under a umask that lets the group write: the web module's folders are still the
# user's alone. Then everything install.sh made goes, folders included, and what the program wrote
# beside its module too.
fresh=$work/fresh
mkdir "$fresh"
(umask 002 && HOME=$fresh XDG_DATA_HOME= "$archive/install.sh" >/dev/null)
modes=$(cd "$fresh/.local" && stat -c '%a %n' lib lib/varnello-desktop lib/varnello-desktop/varnello-web.so)
[[ $modes == $'755 lib\n755 lib/varnello-desktop\n644 lib/varnello-desktop/varnello-web.so' ]] ||
  fail "the web module's folders and file: $modes"
touch "$fresh/.local/lib/varnello-desktop/.varnello-web.so.new-12"
HOME=$fresh XDG_DATA_HOME= "$fresh/.local/share/varnello-desktop/uninstall.sh" >/dev/null
[[ -z $(ls -A "$fresh") ]] || fail "uninstall left in a fresh home: $(cd "$fresh" && find .)"
echo "ok"
