#!/bin/sh
# Checks the Debian package the way a plant receives it:
#   PackageTest.sh DEB WORK_DIR VERSION
# lintian passes it (what remains is justified in the package's overrides file), its control data
# names computed library dependencies and its configuration file, its maintainer scripts make the
# service's user and enable the unit without starting it, and unpacked into a throwaway root every
# program answers --version from there.
set -eu
deb=$1 work=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no package at $deb (made by the test debian_package_build)"
rm -rf "$work"
mkdir -p "$work"

# lintian: no error, warning or info tag that the overrides file does not justify (without
# --show-overrides, which makes lintian fail on the justified ones too).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning,info --info "$deb" > "$work/lintian.txt" 2>&1 ||
    { cat "$work/lintian.txt"; fail "lintian"; }
  cat "$work/lintian.txt"
else
  echo "lintian not present: not checked (./run deps installs it)"
fi

# Control data.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zorbridge ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), not $version"
depends=$(field Depends)
for needed in adduser libc6 libstdc++6 libmosquitto1 libqt6widgets6 libssl3; do
  echo "$depends" | grep -q "\(^\|, \)$needed\( (\|,\|$\)" || fail "Depends lacks $needed: $depends"
done
dpkg-deb --control "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/zorbridge/zorbridge.env ] || fail "conffiles: $(cat "$work/control/conffiles")"

# Unpacked into a throwaway root: the files where Debian puts them, and every program runs from there.
root=$work/root
dpkg-deb --extract "$deb" "$root"
for file in usr/bin/zorbridge usr/bin/bexdiag usr/bin/zor_publish usr/bin/zor_subscribe usr/bin/pvss_console \
            usr/bin/pvss_sim usr/bin/bex_nameserver usr/bin/bex_testserver usr/bin/bex_client \
            lib/systemd/system/zorbridge.service etc/zorbridge/zorbridge.env \
            usr/share/doc/zorbridge/copyright usr/share/doc/zorbridge/changelog.gz \
            usr/share/doc/zorbridge/zorbridge-deployment.md usr/share/doc/zorbridge/bexdiag.md \
            usr/share/doc/zorbridge/images/bexdiag/bexdiag_main.png usr/share/doc/zorbridge/examples/broker/mosquitto.conf; do
  [ -f "$root/$file" ] || fail "/$file not in the package"
done
grep -qx "ExecStart=/usr/bin/zorbridge -num \${ZORBRIDGE_NUM} -config \${ZORBRIDGE_CONFIG}" "$root/lib/systemd/system/zorbridge.service" ||
  fail "the unit does not start /usr/bin/zorbridge"
grep -qx "EnvironmentFile=/etc/zorbridge/zorbridge.env" "$root/lib/systemd/system/zorbridge.service" ||
  fail "the unit does not read /etc/zorbridge/zorbridge.env"
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  out=$(QT_QPA_PLATFORM=offscreen "$program" --version 2>&1) || fail "$name --version failed: $out"
  [ "$out" = "$name $version" ] || fail "$name --version: '$out'"
  echo "$out"
done

# The maintainer scripts, with the system's commands replaced by ones that write down their calls:
# the first configuration makes the user and enables the unit; nothing starts it; a purge forgets it.
stubs=$work/stubs
mkdir -p "$stubs"
for command in adduser getent deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$command" "$work" > "$stubs/$command"
  chmod +x "$stubs/$command"
done
# getent answers "no such user"; deb-systemd-helper says "was enabled" (its answer before the first install).
printf '#!/bin/sh\necho "getent $*" >> "%s/calls"\nexit 2\n' "$work" > "$stubs/getent"
PATH=$stubs:$PATH sh "$work/control/postinst" configure || fail "postinst configure failed"
grep -q "^adduser --system --group .* zorbridge$" "$work/calls" || fail "postinst made no system user: $(cat "$work/calls")"
grep -q "^deb-systemd-helper enable zorbridge.service$" "$work/calls" || fail "postinst did not enable the unit: $(cat "$work/calls")"
PATH=$stubs:$PATH sh "$work/control/prerm" upgrade || fail "prerm upgrade failed"
if grep -q "start" "$work/calls"; then fail "a maintainer script starts the service: $(cat "$work/calls")"; fi
# A purge makes systemd forget the unit's enablement.
PATH=$stubs:$PATH sh "$work/control/postrm" purge || fail "postrm purge failed"
grep -q "^deb-systemd-helper purge zorbridge.service$" "$work/calls" || fail "postrm purge left the unit's state: $(cat "$work/calls")"
echo "package checked: $(basename "$deb")"
