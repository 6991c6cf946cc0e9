#!/usr/bin/env bash
# Installs Ventara (scripts/install-daemon.sh, with the same arguments) and
# checks that the fan service came up: its status file must be rewritten
# within 15 seconds. Prints a verdict; exits non-zero when the service is not
# running.
#
#   sudo scripts/install-and-check.sh [BUILD]
set -euo pipefail

status=/var/run/ventara.json
here="$(cd "$(dirname "$0")" && pwd)"

failed() {
  echo "FAILED: $*" >&2
  case "$(uname -s)" in
    Darwin) echo "  its console lines: tail /var/log/ventara.log" >&2 ;;
    *) echo "  its console lines: journalctl -u ventara.service" >&2 ;;
  esac
  exit 1
}

for argument in "$@"; do
  case "$argument" in
    --dry-run | --uninstall) echo "install-and-check: $argument is for install-daemon.sh" >&2 && exit 2 ;;
  esac
done

"$here/install-daemon.sh" "$@" || failed "the installation did not complete"

# A status file that changes proves a running service, whatever the clock says;
# the service rewrites it every second.
before="$(cat "$status" 2>/dev/null || true)"
now="$before"
for _ in $(seq 1 30); do
  sleep 0.5
  now="$(cat "$status" 2>/dev/null || true)"
  if [ -n "$now" ] && [ "$now" != "$before" ]; then break; fi
done
if [ -z "$now" ]; then failed "the fan service wrote no $status within 15 s"; fi
if [ "$now" = "$before" ]; then failed "the fan service did not rewrite $status within 15 s"; fi

# A top-level field of the one-line JSON record (sorted keys put the fans'
# own "target" before the record's).
field() { printf '%s' "$now" | sed -E -n "s/.*\"$1\":(\"[^\"]*\"|[-0-9.e+]+|true|false).*/\1/p"; }
read_only="$(field readOnly)"
if [ -n "$read_only" ]; then
  echo "OK: the fan service is running, read-only (macOS keeps the fans): $read_only"
else
  echo "OK: the fan service is running and steers the fans"
fi
for key in mode model temp target error note; do
  value="$(field "$key")"
  if [ -n "$value" ]; then echo "  $key: $value"; fi
done
