#!/usr/bin/env bash
# Every service unit the install rules write, as they write them, rated by systemd's own review of its
# sandboxing: above 2.5 (of 10) it fails. The timer starts a service and has nothing to confine.
set -euo pipefail
packaging="$(cd "$1" && pwd)"
fail() {
  echo "FAIL: $*"
  exit 1
}
if ! systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
  echo "SKIP: systemd-analyze security --offline is missing"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake -DCMAKE_INSTALL_PREFIX="$work/usr/local" -DQUILLON_PACKAGING_DIR="$packaging" \
  -DQUILLON_STAGING_DIR="$work/staging" -DQUILLON_SYSTEMD_UNIT_DIR=/unused -DQUILLON_SBINDIR=sbin \
  -P "$packaging/InstallSystemFiles.cmake" >/dev/null
units=("$work"/usr/local/lib/systemd/system/*.service)
[ "${#units[@]}" -ge 2 ] || fail "no service unit installed"
for unit in "${units[@]}"; do
  report="$(systemd-analyze security --offline=true --threshold=25 "$unit" 2>&1)" && ok=1 || ok=0
  grep "Overall exposure" <<<"$report" || fail "$(basename "$unit"): no rating: $report"
  [ "$ok" -eq 1 ] || { grep '✗' <<<"$report"; fail "$(basename "$unit") is rated above 2.5"; }
done
