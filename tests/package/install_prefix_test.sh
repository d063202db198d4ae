#!/usr/bin/env bash
# `cmake --install` under a prefix of the administrator's choice, into a scratch folder: the units start
# the program where it went, the installed program reads its settings file in <prefix>/etc/quillon, and a
# second install keeps the settings file the administrator filled in.
set -euo pipefail
build="$(cd "$1" && pwd)"
unset QUILLON_INI
fail() {
  echo "FAIL: $*"
  exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/usr/local"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
cat "$work/install.log"

settings="$prefix/etc/quillon/quillon.ini"
[ "$(stat -c '%a' "$settings")" = 600 ] || fail "$settings is not 0600"
units="$prefix/lib/systemd/system"
grep -qx "ExecStart=$prefix/sbin/quillon AUTO" "$units/quillon.service" || fail "quillon.service ExecStart"
grep -qx "ExecStart=$prefix/sbin/quillon RECOVER" "$units/quillon-recover.service" ||
  fail "quillon-recover.service ExecStart"
grep -qx "ExecStart=$prefix/sbin/quillon POINT" "$units/quillon-point.service" ||
  fail "quillon-point.service ExecStart"
# The confinement every service shares, the settings file's folder writable in each.
for unit in quillon.service quillon-recover.service quillon-point.service; do
  grep -q "^ReadWritePaths=$prefix/etc/quillon " "$units/$unit" || fail "$unit ReadWritePaths"
done
[ -f "$units/quillon-point.timer" ] || fail "quillon-point.timer"
grep -qx "#LoadCredential=ib.password:$prefix/etc/quillon/ib.password" "$units/quillon.service" ||
  fail "quillon.service password files"
[ -f "$units/quillon.timer" ] || fail "quillon.timer"
[ -f "$prefix/share/man/man8/quillon.8.gz" ] || fail "man page"
[ -f "$prefix/share/doc/quillon/examples/quillon.rules.yml" ] || fail "alert rules"

set +e
status="$("$prefix/sbin/quillon" STATUS)"
code=$?
set -e
[ "$code" -eq 3 ] && grep -q "^QUILLON UNKNOWN.*$settings" <<<"$status" ||
  fail "STATUS did not read $settings (exit $code): $status"

printf '[GENERAL]\nDEBUT=20:00\nFIN=06:00\n' >>"$settings"
cp "$settings" "$work/edited.ini"
cmake --install "$build" --prefix "$prefix" >"$work/again.log"
cmp "$work/edited.ini" "$settings" || fail "a second install replaced the settings file"
grep -q "Kept: $settings" "$work/again.log" || fail "the second install did not say it kept $settings"
set +e
status="$("$prefix/sbin/quillon" STATUS)"
code=$?
set -e
[ "$code" -eq 0 ] && grep -q "^QUILLON OK" <<<"$status" || fail "STATUS on the filled-in file (exit $code): $status"
echo PASS
