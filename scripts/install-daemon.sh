#!/usr/bin/env bash
# Installs Ventara for the user who runs this script through sudo: `ventara`
# in /usr/local/bin, and its root fan service following that user's settings
# file (a launchd daemon on macOS, a systemd unit on Linux). On macOS the menu
# bar app goes to /Applications, with a login item for that user, when it has
# been built. `ventara migrate` runs first, as that user, so the settings of
# the earlier release (tolvane) carry over.
#
#   sudo scripts/install-daemon.sh [BUILD]       install from the build folder (default: build)
#   sudo scripts/install-daemon.sh --uninstall   stop the service, hand the fans back to the
#                                                firmware, remove what was installed
#   scripts/install-daemon.sh --dry-run DIR [--system macos|linux] [--uninstall] [BUILD]
#        writes under DIR what would be installed (DIR/Library/LaunchDaemons/...), removes
#        there what would be removed, and prints each command that would run instead of
#        running it; changes nothing else and needs no root.
#
# VENTARA_PREFIX (default /usr/local) is where ventara goes, in bin/.
#
# Written for the bash of every Mac (3.2), which sudo runs.
set -euo pipefail

label="com.corvenal.ventara"
legacy_label="com.corvenal.tolvane"
app_label="com.corvenal.ventara.bar"
here="$(cd "$(dirname "$0")/.." && pwd)"
status_file="/var/run/ventara.json"

die() {
  echo "install-daemon: $*" >&2
  exit 1
}
usage() {
  cat >&2 <<'USAGE'
usage: sudo scripts/install-daemon.sh [BUILD]
       sudo scripts/install-daemon.sh --uninstall
       scripts/install-daemon.sh --dry-run DIR [--system macos|linux] [--uninstall] [BUILD]
USAGE
  exit 2
}

mode=install
dry=""
system=""
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) mode=uninstall ;;
    --dry-run)
      [ $# -ge 2 ] || usage
      dry="$2"
      shift
      ;;
    --system)
      [ $# -ge 2 ] || usage
      system="$2"
      shift
      ;;
    -h | --help) usage ;;
    -*) usage ;;
    *)
      [ -z "$build" ] || usage
      build="$1"
      ;;
  esac
  shift
done

[ -z "$system" ] || [ -n "$dry" ] || die "--system describes a dry run; it needs --dry-run DIR"
case "${system:-$(uname -s)}" in
  macos | Darwin) system=macos ;;
  linux | Linux) system=linux ;;
  *) die "unsupported system ${system:-$(uname -s)}" ;;
esac
if [ -n "$dry" ]; then
  mkdir -p "$dry"
  dry="$(cd "$dry" && pwd)"
  [ "$dry" != / ] || die "a dry run needs a folder other than /"
  echo "dry run for $system: files go under $dry, commands are only shown"
else
  [ "$(id -u)" -eq 0 ] || die "run me with sudo from your own account: sudo $0"
fi

# Texts that end up in service definitions: absolute paths without control
# characters, which no definition could carry safely.
plain_path() {
  case "$2" in
    /*) ;;
    *) die "$1 is not an absolute path: $2" ;;
  esac
  if printf '%s' "$2" | LC_ALL=C grep -q '[[:cntrl:]]'; then die "$1 holds control characters"; fi
}

prefix="${VENTARA_PREFIX:-/usr/local}"
plain_path "VENTARA_PREFIX" "$prefix"
binary="$prefix/bin/ventara"

# The user whose settings the service follows: the one who ran sudo.
user="${SUDO_USER:-}"
if [ -z "$user" ] && [ -n "$dry" ]; then user="$(id -un)"; fi
uid=""
home=""
if [ -n "$user" ]; then
  printf '%s' "$user" | LC_ALL=C grep -Eq '^[A-Za-z0-9_][A-Za-z0-9_.-]*$' || die "unexpected user name: $user"
  uid="$(id -u "$user")" || die "no user $user"
  # From the user database, not $HOME, which sudo may keep or replace.
  if [ "$(uname -s)" = Darwin ]; then
    home="$(dscl . -read "/Users/$user" NFSHomeDirectory | sed -e '1s/^NFSHomeDirectory:[[:space:]]*//' -e 's/^[[:space:]]*//' | tr -d '\n')"
  else
    home="$(getent passwd "$user" | cut -d: -f6)"
  fi
  if [ -z "$home" ] || [ ! -d "$home" ]; then die "cannot find the home folder of $user"; fi
  plain_path "the home folder of $user" "$home"
fi
settings="$home/Library/Application Support/Ventara/settings.json"

daemon_plist="/Library/LaunchDaemons/$label.plist"
legacy_plist="/Library/LaunchDaemons/$legacy_label.plist"
console_log="/var/log/ventara.log"
unit="/etc/systemd/system/ventara.service"
app="/Applications/VentaraBar.app"
agent="$home/Library/LaunchAgents/$app_label.plist"

# --- What changes the system, or in a dry run what says it would ------------

# A system path, or in a dry run its place under DIR.
at() { printf '%s%s' "$dry" "$1"; }

# Runs a command that changes the system; a dry run prints it instead.
act() {
  if [ -n "$dry" ]; then
    printf 'would run:'
    printf ' %q' "$@"
    printf '\n'
  else
    "$@"
  fi
}

# Runs a command as the user, from a folder the user may read.
as_user() { act sudo -u "$user" -H -- "$@"; }

# Writes standard input to a root-owned file with the given mode.
put() {
  local target
  target="$(at "$1")"
  mkdir -p "$(dirname "$target")"
  cat >"$target.new"
  chmod "$2" "$target.new"
  mv -f "$target.new" "$target"
  echo "wrote $1"
}

# Writes standard input to a file of the user's own, as the user, so that
# nothing in the user's folders is written with root's rights.
put_as_user() {
  if [ -n "$dry" ]; then
    put "$1" 0644
  else
    sudo -u "$user" -- mkdir -p "$(dirname "$1")"
    sudo -u "$user" -- sh -c 'cat >"$1.new" && chmod 0644 "$1.new" && mv -f "$1.new" "$1"' sh "$1"
    echo "wrote $1"
  fi
}

remove() {
  local target
  target="$(at "$1")"
  if [ -e "$target" ] || [ -L "$target" ]; then
    rm -rf -- "$target"
    echo "removed $1"
  fi
}

xml() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }

# An argument of a systemd command line, quoted: \ and " escaped, and % and $
# doubled so that systemd takes them as they are.
unit_word() { printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"]/\\&/g' -e 's/%/%%/g' -e 's/\$/$$/g')"; }

# The service runs as root: the program's folder and every folder above it,
# before and after following links, must be changeable by root alone, or
# whoever can change them runs code as root. The sticky bit is no exception:
# it guards only the entries that exist, and a folder like /tmp is emptied
# (at every boot on macOS), after which anyone may make the missing path.
check_root_only() {
  local path="$1"
  while [ ! -e "$path" ]; do path="$(dirname "$path")"; done
  local chain
  for chain in "$path" "$(cd "$path" && pwd -P)"; do
    while :; do
      if [ ! -L "$chain" ] && [ -z "$(find "$chain" -prune -user 0 \
        \( ! -perm -g+w -o -group 0 \) ! -perm -o+w)" ]; then
        die "$chain can be changed by others than root; a root service must not run from there (set VENTARA_PREFIX)"
      fi
      [ "$chain" != / ] || break
      chain="$(dirname "$chain")"
    done
  done
}

# Waits up to 10 s until launchd has let go of a service, so that it can be
# loaded again at once.
launchd_forget() {
  act launchctl bootout "$1" 2>/dev/null || true
  [ -z "$dry" ] || return 0
  local tries=0
  while launchctl print "$1" >/dev/null 2>&1 && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}

hand_back() {
  if [ -x "$(at "$binary")" ]; then
    act "$binary" set auto || echo "install-daemon: warning: could not hand the fans back; run: sudo ventara set auto" >&2
  fi
}

# --- macOS ------------------------------------------------------------------

# A property list of the dictionary entries on standard input.
plist() {
  printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">' \
    '<plist version="1.0">' '<dict>'
  cat
  printf '%s\n' '</dict>' '</plist>'
}

daemon_plist_text() {
  plist <<PLIST
  <key>Label</key><string>$label</string>
  <key>ProgramArguments</key>
  <array>
    <string>$(xml "$binary")</string>
    <string>daemon</string>
    <string>--settings</string>
    <string>$(xml "$settings")</string>
  </array>
  <key>UserName</key><string>root</string>
  <key>RunAtLoad</key><true/>
  <!-- Started again whenever it ends; it hands the fans back as it starts. -->
  <key>KeepAlive</key><true/>
  <key>StandardOutPath</key><string>$console_log</string>
  <key>StandardErrorPath</key><string>$console_log</string>
PLIST
}

agent_plist_text() {
  plist <<PLIST
  <key>Label</key><string>$app_label</string>
  <key>ProgramArguments</key>
  <array>
    <string>$app/Contents/MacOS/VentaraBar</string>
  </array>
  <key>RunAtLoad</key><true/>
  <key>LimitLoadToSessionType</key><string>Aqua</string>
  <key>ProcessType</key><string>Interactive</string>
PLIST
}

install_macos() {
  # The earlier release's service would fight this one for the fans.
  launchd_forget "system/$legacy_label"
  remove "$legacy_plist"

  launchd_forget "system/$label"
  daemon_plist_text | put "$daemon_plist" 0644
  act chown root:wheel "$daemon_plist"
  act launchctl bootstrap system "$daemon_plist"
  echo "started launchd service $label (console lines in $console_log)"

  local built="$build/VentaraBar/VentaraBar.app"
  if [ ! -d "$built" ]; then
    echo "VentaraBar is not built ($built); the service runs without the menu bar app"
    return
  fi
  launchd_forget "gui/$uid/$app_label"
  remove "$app"
  mkdir -p "$(dirname "$(at "$app")")"
  cp -R "$built" "$(at "$app")"
  # Root's from now on: nobody else changes it, and no bit of the build's
  # makes a copy run as its owner.
  chmod -R go-w,u-s,g-s "$(at "$app")"
  act chown -R root:wheel "$app"
  echo "installed $app"
  agent_plist_text | put_as_user "$agent"
  # Started now when the user is logged in, and at every login.
  if [ -n "$dry" ] || launchctl print "gui/$uid" >/dev/null 2>&1; then
    act launchctl bootstrap "gui/$uid" "$agent"
  fi
  echo "login item $app_label starts VentaraBar for $user"
}

uninstall_macos() {
  # Stopping the service hands the fans back; `set auto` makes sure.
  launchd_forget "system/$label"
  hand_back
  remove "$daemon_plist"
  if [ -n "$user" ]; then
    launchd_forget "gui/$uid/$app_label"
    if [ -n "$dry" ]; then remove "$agent"; else sudo -u "$user" -- rm -f "$agent"; fi
  else
    echo "install-daemon: run me with sudo from your own account to remove your login item" >&2
  fi
  remove "$app"
}

# --- Linux ------------------------------------------------------------------

systemd_runs() { command -v systemctl >/dev/null && [ -d /run/systemd/system ]; }

unit_text() {
  cat <<UNIT
[Unit]
Description=Ventara fan service ($label)
After=local-fs.target

[Service]
ExecStart=$(unit_word "$binary") daemon --settings $(unit_word "$settings")
# Whatever ends the service, even a crash or a kill, the fans go back to the firmware.
ExecStopPost=$(unit_word "$binary") set auto
Restart=on-failure
RestartSec=2

[Install]
WantedBy=multi-user.target
UNIT
}

install_linux() {
  unit_text | put "$unit" 0644
  act systemctl daemon-reload
  act systemctl enable ventara.service
  act systemctl restart ventara.service
  echo "started systemd service ventara.service"
}

uninstall_linux() {
  if [ -n "$dry" ] || systemd_runs; then
    # Its ExecStopPost hands the fans back.
    act systemctl disable --now ventara.service || true
  fi
  hand_back
  remove "$unit"
  if [ -n "$dry" ] || systemd_runs; then act systemctl daemon-reload; fi
}

# --- The two ways ---------------------------------------------------------

if [ "$mode" = uninstall ]; then
  "uninstall_$system"
  remove "$binary"
  remove "$status_file"
  echo "uninstalled; kept the settings in ~/Library/Application Support/Ventara and the logs in /var/log"
  exit 0
fi

[ -n "$user" ] && [ "$user" != root ] || [ -n "$dry" ] ||
  die "run me with sudo from your own account, not as root itself"
build="${build:-$here/build}"
source_binary="$build/ventara/ventara"
[ -x "$source_binary" ] || die "no ventara binary at $source_binary (build first: cmake --build build)"
if [ "$system" = linux ] && [ -z "$dry" ] && ! systemd_runs; then
  die "systemd is not running here; start the service by hand: $binary daemon --settings \"$settings\""
fi
check_root_only "$prefix/bin"

mkdir -p "$(at "$prefix/bin")"
install -m 0755 "$source_binary" "$(at "$binary")"
echo "installed $binary"
as_user "$binary" migrate

"install_$system"
