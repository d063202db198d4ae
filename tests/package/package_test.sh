#!/usr/bin/env bash
# The Debian package made from the build tree, installed on this machine with dpkg as an administrator
# would, checked where it put things, upgraded, removed and purged again. It installs into the real system:
# it refuses to touch a Quillon that it did not install itself, and leaves nothing behind.
set -euo pipefail
build="$(cd "$1" && pwd)"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
unset QUILLON_INI

skip() {
  echo "SKIP: $*"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb lintian systemd-analyze man cpack; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps)"
done

# One such test at a time on the machine: other work trees run theirs too.
exec 9>/run/lock/quillon-package-test.lock
flock 9

# Left by a run of this test that was killed before it could purge.
marker=/var/tmp/quillon-package-test.installed
unit_dir="$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)"
package_state() { dpkg-query -W -f='${db:Status-Status}' quillon 2>/dev/null || true; }

# dpkg waits for nobody: another install on the machine (apt, install-deps) holds its lock for a while.
run_dpkg() {
  local out
  for _ in $(seq 120); do
    if out="$(DEBIAN_FRONTEND=noninteractive dpkg "$@" 2>&1)"; then
      echo "$out"
      return 0
    fi
    if grep -q "lock" <<<"$out"; then
      sleep 5
      continue
    fi
    echo "$out"
    return 1
  done
  echo "$out"
  return 1
}

purge_ours() {
  if [ -n "$(package_state)" ] && [ "$(package_state)" != not-installed ]; then
    run_dpkg --purge quillon >/dev/null
  fi
  rm -f "$marker"
}

if [ -e "$marker" ]; then
  purge_ours
fi
state="$(package_state)"
if [ -n "$state" ] && [ "$state" != not-installed ]; then
  skip "a quillon package is on this machine ($state): this test does not replace it"
fi
for path in /usr/sbin/quillon /usr/bin/quillon /etc/quillon "$unit_dir/quillon.service" \
  "$unit_dir/quillon-recover.service" "$unit_dir/quillon.timer" "$unit_dir/quillon-point.service" \
  "$unit_dir/quillon-point.timer" /usr/share/man/man8/quillon.8.gz; do
  [ -e "$path" ] && skip "$path is on this machine already: this test does not replace it"
done

work="$(mktemp -d)"
# What the confined runs below make outside the package's files: their database folder, and the state and log
# folders the units make (a purge leaves those, by design).
confined_base=/srv/firebird/quillon-package-test
made_srv=""
[ -e /srv/firebird ] || made_srv=/srv/firebird
cleanup() {
  # A password file of the test's, which the purge would leave behind with its folder.
  [ ! -e "$marker" ] || rm -f /etc/quillon/ib.password
  purge_ours
  rm -rf "$work" "$confined_base" /var/lib/quillon /var/log/quillon
  [ -z "$made_srv" ] || rmdir "$made_srv" 2>/dev/null || true
}
trap cleanup EXIT

echo "== cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=("$work"/package/quillon_*_amd64.deb)
[ -f "${deb[0]}" ] || { cat "$work/cpack.log"; fail "no quillon_<version>_amd64.deb"; }
deb="${deb[0]}"
version="$(dpkg-deb -f "$deb" Version)"
echo "$deb"

echo "== control"
dpkg-deb -f "$deb" Package Version Architecture Section Depends Recommends
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in 7zip libfbclient2 libqt6core6 libqt6widgets6 libcurl4; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = rclone ] || fail "Recommends is not rclone"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/quillon/quillon.ini ||
  fail "/etc/quillon/quillon.ini is not a conffile"

echo "== lintian"
lintian --fail-on error --display-info "$deb" || fail "lintian reports an error"

echo "== dpkg -i"
touch "$marker"
run_dpkg -i "$deb"

echo "== installed files (path, owner, mode)"
dpkg -L quillon | while read -r path; do
  [ -f "$path" ] && stat -c '%U:%G %a %n' "$path"
done
[ "$(stat -c '%U:%G %a' /etc/quillon/quillon.ini)" = "root:root 600" ] || fail "quillon.ini is not root's 0600"
[ "$(command -v quillon)" = /usr/sbin/quillon ] || fail "quillon is not /usr/sbin/quillon"
[ "$(quillon --version)" = "quillon $version" ] || fail "quillon --version says: $(quillon --version)"
[ "$(man -w quillon)" = /usr/share/man/man8/quillon.8.gz ] || fail "man -w quillon: $(man -w quillon)"
warnings="$(MANWIDTH=80 man --warnings -E UTF-8 quillon 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man page warnings: $warnings"
units=(quillon.service quillon-recover.service quillon.timer quillon-point.service quillon-point.timer)
for unit in "${units[@]}"; do
  [ -f "$unit_dir/$unit" ] || fail "$unit_dir/$unit is missing"
done
grep -qx "ExecStart=/usr/sbin/quillon AUTO" "$unit_dir/quillon.service" || fail "quillon.service ExecStart"
grep -qx "ExecStart=/usr/sbin/quillon RECOVER" "$unit_dir/quillon-recover.service" ||
  fail "quillon-recover.service ExecStart"
grep -qx "ExecStart=/usr/sbin/quillon POINT" "$unit_dir/quillon-point.service" ||
  fail "quillon-point.service ExecStart"
# Each service confined, none left with the placeholder of the shared confinement.
for unit in quillon.service quillon-recover.service quillon-point.service; do
  grep -qx "ProtectSystem=strict" "$unit_dir/$unit" || fail "$unit is not confined"
  ! grep -q "@QUILLON" "$unit_dir/$unit" || fail "$unit keeps a placeholder"
done
systemd-analyze verify "${units[@]/#/$unit_dir/}" || fail "systemd-analyze verify"
# The package starts and enables nothing by itself.
if ls /etc/systemd/system/*.wants/quillon* 2>/dev/null; then fail "the package enabled a unit"; fi

# STATUS's answer in $status and its exit code in $code, the command given in front of it.
status_of() {
  set +e
  status="$("$@" quillon STATUS)"
  code=$?
  set -e
}

# As shipped, everything is commented out: STATUS says which file it read and what is missing.
status_of
echo "$status"
[ "$code" -eq 3 ] || fail "STATUS exited $code on the example file"
grep -q "^QUILLON UNKNOWN - Fichier de paramètres /etc/quillon/quillon.ini, \[GENERAL\] FIN : " <<<"$status" || fail "STATUS first line"

echo "== STATUS as the monitoring account: the settings file readable by its group, the password apart"
cp -p /etc/quillon/quillon.ini "$work/shipped.ini"
install -m 600 /dev/null /etc/quillon/ib.password
printf 's3cret\n' >/etc/quillon/ib.password
hour_ago="$(date -d '1 hour ago' '+%Y-%m-%dT%H:%M:%S')"
days_ago="$(date -d '5 days ago' '+%Y-%m-%dT%H:%M:%S')"
chgrp nogroup /etc/quillon/quillon.ini
chmod 640 /etc/quillon/quillon.ini
for expected in "0 QUILLON OK - |0|$hour_ago" "1 QUILLON WARNING - |0|$days_ago" "2 QUILLON CRITICAL - |7|$hour_ago"; do
  IFS='|' read -r first result lastok <<<"$expected"
  printf '[GENERAL]\nDEBUT=20:00\nFIN=06:00\nIB_PASSWORD_FICHIER=ib.password\n[A]\nIBFILE=/srv/a/A.GDB\nLASTRESULT=%s\nLAST=%s\nLASTOK=%s\n' \
    "$result" "$hour_ago" "$lastok" >/etc/quillon/quillon.ini
  status_of env -u LANG -u LC_ALL runuser -u nobody --
  head -n1 <<<"$status"
  [ "$code" -eq "${first%% *}" ] || fail "STATUS as nobody exited $code, not ${first%% *}"
  [[ "$(head -n1 <<<"$status")" == "${first#* }"* ]] || fail "STATUS as nobody: $(head -n1 <<<"$status")"
done
chmod 600 /etc/quillon/quillon.ini
status_of runuser -u nobody --
echo "$status"
[ "$code" -eq 3 ] || fail "STATUS without the right to read exited $code"
[ "$status" = "QUILLON UNKNOWN - Fichier de paramètres /etc/quillon/quillon.ini illisible pour ce compte : droit de lecture (r) refusé (root:nogroup, mode 0600)" ] ||
  fail "STATUS without the right to read said: $status"
rm /etc/quillon/ib.password
cp -p "$work/shipped.ini" /etc/quillon/quillon.ini

echo "== a night, a restore point, RESTORE, RECOVER and a drill, each under its installed unit's confinement"
# No systemd manager runs here: tests/package/confined applies what the unit asks for with the kernel's own
# means (a read-only system but for the unit's folders, a private /tmp, hidden homes, capabilities, seccomp).
[ -z "$(ls -A /var/lib/quillon /var/log/quillon 2>/dev/null)" ] ||
  skip "/var/lib/quillon or /var/log/quillon holds something: this test does not mix its files with them"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
sysdba="$(sed -n 's/^ISC_PASSWORD=["]\{0,1\}\([^"]*\)["]\{0,1\}$/\1/p' /etc/firebird/3.0/SYSDBA.password | head -n 1)"
(exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null || fail "no Firebird server on 127.0.0.1:3050 (scripts/firebird)"
mkdir -p "$confined_base/A" "$confined_base/systemctl/units/tavo-a.service" "$confined_base/bin"
# Where the confined runs see it: a source tree under /tmp is hidden by the unit's private /tmp.
install -m 755 "$here/../platform/fake/systemctl" "$confined_base/bin/systemctl"
chown firebird:firebird "$confined_base/A"
chmod 0770 "$confined_base/A"
echo active >"$confined_base/systemctl/units/tavo-a.service/active"
database="$confined_base/A/VELMORA.GDB"
printf "create database 'localhost:%s'; create table t (id int primary key, name varchar(40)); insert into t values (1, 'un'); insert into t values (2, 'deux'); commit;\n" "$database" |
  ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" isql-fb -q || fail "the test database"
install -m 600 /dev/null /etc/quillon/ib.password
printf '%s\n' "$sysdba" >/etc/quillon/ib.password
printf '[GENERAL]\nDEBUT=00:00\nFIN=00:00\nIB_PASSWORD_FICHIER=ib.password\nPOINTS_MINUTES=15\n[A]\nIBFILE=%s\nTAVOSERVICE=tavo-a\n' \
  "$database" >/etc/quillon/quillon.ini
# The unit's environment: the test's systemctl stands in for the service manager it talks to.
confined() {
  local unit="$1"
  shift
  /usr/bin/python3 "$here/confined" "$unit_dir/$unit" PATH="$confined_base/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    FAKE_SYSTEMCTL_DIR="$confined_base/systemctl" -- /usr/sbin/quillon "$@"
}
history() { sed -n "s/^$1=//p" /etc/quillon/quillon.ini | tail -n 1; }
rows() {
  printf 'select count(*) from t;\n' | ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" isql-fb -q "localhost:$database" |
    tr -d ' \n' | grep -o '[0-9]*$'
}
# AUTO waits for its next evening once the day's work is done: stopped once the attempt is recorded.
night() {
  confined quillon.service AUTO &
  local pid=$!
  for _ in $(seq 240); do
    [ -n "$(history LASTRESULT)" ] && break
    sleep 1
  done
  pkill -TERM -x -f "/usr/sbin/quillon AUTO" || true
  wait "$pid" || true
}
night
[ "$(history LASTRESULT)" = 0 ] || fail "the confined night ended $(history LASTRESULT): $(tail -n 5 /var/log/quillon/A/*.log)"
confined quillon-point.service POINT A || fail "the confined point"
ls /var/lib/quillon/backup/PT0_*.7z >/dev/null || fail "no restore point stored"
# An administrator's shell elsewhere finds what the units stored, the relative BACKUP_DIR being theirs.
listed="$(cd / && /usr/sbin/quillon ARCHIVES A)" || fail "ARCHIVES from a shell: $listed"
grep -q "/var/lib/quillon/backup/SAV_" <<<"$listed" || fail "ARCHIVES from / does not list the units' archives: $listed"
confined quillon.service RESTORE A || fail "the confined RESTORE"
[ "$(rows)" = 2 ] || fail "the restored database holds $(rows) rows"
confined quillon.service EXERCICE A || fail "the confined drill"
# A night killed half-way, repaired by the unit that runs at boot.
sed -i '/^LAST=/d; /^LASTRESULT=/d' /etc/quillon/quillon.ini
confined quillon.service AUTO &
pid=$!
for _ in $(seq 2400); do
  ls /var/lib/quillon/quillon.journaux.d/*.journal >/dev/null 2>&1 && break
  sleep 0.05
done
# The installed program is this test's alone (one such test at a time on the machine).
pkill -KILL -x -f "/usr/sbin/quillon AUTO" || true
wait "$pid" || true
ls /var/lib/quillon/quillon.journaux.d/*.journal >/dev/null 2>&1 || fail "the night was not caught under way"
confined quillon-recover.service RECOVER || fail "the confined RECOVER"
[ "$(rows)" = 2 ] || fail "after the repair the database holds $(rows) rows"
[ "$(cat "$confined_base/systemctl/units/tavo-a.service/active")" = active ] || fail "the service was not restarted"
[ -z "$(ls -A "$confined_base/A/backup" 2>/dev/null)" ] || fail "the repair left work files: $(ls "$confined_base/A/backup")"
rm /etc/quillon/ib.password
cp -p "$work/shipped.ini" /etc/quillon/quillon.ini

echo "== the administrator's settings survive a reinstall, an upgrade and a removal"
printf '[GENERAL]\nDEBUT=20:00\nFIN=06:00\n' >>/etc/quillon/quillon.ini
cp -p /etc/quillon/quillon.ini "$work/edited.ini"
enable_links=(/etc/systemd/system/timers.target.wants/quillon.timer
  /etc/systemd/system/timers.target.wants/quillon-point.timer
  /etc/systemd/system/multi-user.target.wants/quillon-recover.service)
systemctl enable quillon.timer quillon-point.timer quillon-recover.service
for link in "${enable_links[@]}"; do [ -L "$link" ] || fail "systemctl enable made no $link"; done
run_dpkg -i "$deb"
cmp "$work/edited.ini" /etc/quillon/quillon.ini || fail "a reinstall replaced the settings file"
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $version+1/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/next.deb" >/dev/null
run_dpkg -i "$work/next.deb" </dev/null
[ "$(dpkg-query -W -f='${Version}' quillon)" = "$version+1" ] || fail "the upgrade did not take"
cmp "$work/edited.ini" /etc/quillon/quillon.ini || fail "an upgrade replaced the settings file"
[ "$(stat -c '%U:%G %a' /etc/quillon/quillon.ini)" = "root:root 600" ] || fail "the upgrade changed its mode"

files="$(dpkg -L quillon)"
run_dpkg --remove quillon
[ "$(package_state)" = config-files ] || fail "after a removal: $(package_state)"
cmp "$work/edited.ini" /etc/quillon/quillon.ini || fail "a removal touched the settings file"
[ ! -e /usr/sbin/quillon ] || fail "a removal left the program"

echo "== dpkg --purge"
run_dpkg --purge quillon
rm -f "$marker"
[ "$(package_state)" = not-installed ] || [ -z "$(package_state)" ] || fail "after a purge: $(package_state)"
while read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then fail "$path is left after the purge"; fi
done <<<"$files"
[ ! -e /etc/quillon ] || fail "/etc/quillon is left after the purge: $(ls -A /etc/quillon)"
for link in "${enable_links[@]}"; do [ ! -L "$link" ] || fail "$link is left after the purge"; done
echo "PASS"
