#!/usr/bin/env bash
# Installs ventara and its root fan service for the user who runs this script
# through sudo: launchd on macOS, systemd on Linux. The service follows that
# user's settings file; `ventara migrate` runs first, as that user, so the
# settings of the earlier release (tolvane) carry over.
#
#   sudo scripts/install-daemon.sh [path/to/ventara]
set -euo pipefail

label="com.corvenal.ventara"
legacy_label="com.corvenal.tolvane"
here="$(cd "$(dirname "$0")/.." && pwd)"
source_binary="${1:-$here/build/ventara/ventara}"
prefix="${VENTARA_PREFIX:-/usr/local}"
binary="$prefix/bin/ventara"

die() { echo "install-daemon: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "run me with sudo from your own account: sudo $0"
user="${SUDO_USER:-}"
[ -n "$user" ] && [ "$user" != root ] || die "run me with sudo from your own account, not as root itself"
[ -x "$source_binary" ] || die "no ventara binary at $source_binary (build first: cmake --build build)"

case "$(uname -s)" in
  Darwin) home="$(dscl . -read "/Users/$user" NFSHomeDirectory | awk '{print $2}')" ;;
  *) home="$(getent passwd "$user" | cut -d: -f6)" ;;
esac
[ -n "$home" ] && [ -d "$home" ] || die "cannot find the home folder of $user"
settings="$home/Library/Application Support/Ventara/settings.json"

install -d -m 0755 "$prefix/bin"
install -m 0755 "$source_binary" "$binary"
echo "installed $binary"

# As the user, so the settings folder and file are the user's own.
sudo -u "$user" HOME="$home" "$binary" migrate

case "$(uname -s)" in
  Darwin)
    plist="/Library/LaunchDaemons/$label.plist"
    launchctl bootout system "/Library/LaunchDaemons/$legacy_label.plist" 2>/dev/null || true
    launchctl bootout system "$plist" 2>/dev/null || true
    cat > "$plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string>$label</string>
  <key>ProgramArguments</key>
  <array>
    <string>$binary</string>
    <string>daemon</string>
    <string>--settings</string>
    <string>$settings</string>
  </array>
  <key>RunAtLoad</key><true/>
  <key>KeepAlive</key><true/>
  <key>StandardOutPath</key><string>/var/log/ventara.out</string>
  <key>StandardErrorPath</key><string>/var/log/ventara.out</string>
</dict>
</plist>
PLIST
    chown root:wheel "$plist"
    chmod 0644 "$plist"
    launchctl bootstrap system "$plist"
    echo "started launchd service $label"
    ;;
  *)
    command -v systemctl >/dev/null && [ -d /run/systemd/system ] ||
      die "systemd is not running here; start the service by hand: $binary daemon --settings \"$settings\""
    unit="/etc/systemd/system/ventara.service"
    cat > "$unit" <<UNIT
[Unit]
Description=Ventara fan service ($label)
After=local-fs.target

[Service]
ExecStart=$binary daemon --settings "$settings"
# Whatever ends the service, even a crash or a kill, the fans go back to the firmware.
ExecStopPost=$binary set auto
Restart=on-failure
RestartSec=2

[Install]
WantedBy=multi-user.target
UNIT
    chmod 0644 "$unit"
    systemctl daemon-reload
    systemctl enable --now ventara.service
    systemctl restart ventara.service
    echo "started systemd service ventara.service"
    ;;
esac
