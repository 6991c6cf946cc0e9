#!/usr/bin/env bash
# Installs the fan service (install-daemon.sh) and checks that it runs: a fresh
# status file must appear within 15 seconds. Prints what it found.
#
#   sudo scripts/install-and-check.sh [path/to/ventara]
set -euo pipefail

status=/var/run/ventara.json
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install-daemon.sh" "$@"

started=$(date +%s)
for _ in $(seq 1 30); do
  if [ -f "$status" ]; then
    written=$(sed -n 's/.*"time":\([0-9]*\).*/\1/p' "$status")
    if [ -n "$written" ] && [ "$written" -ge "$((started - 1))" ]; then
      echo "the service is running; its status file says:"
      for key in mode model temp target readOnly error note; do
        value=$(sed -n "s/.*\"$key\":\(\"[^\"]*\"\|[-0-9.]*\).*/\1/p" "$status")
        [ -n "$value" ] && echo "  $key: $value"
      done
      exit 0
    fi
  fi
  sleep 0.5
done
echo "install-and-check: no fresh $status after 15 s; look at the service's output:" >&2
case "$(uname -s)" in
  Darwin) echo "  tail /var/log/ventara.out" >&2 ;;
  *) echo "  journalctl -u ventara.service" >&2 ;;
esac
exit 1
