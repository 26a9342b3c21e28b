#!/usr/bin/env bash
# scripts/install-deps against a machine of its own: stand-ins for apt-get, dpkg and dpkg-query
# that keep their package list in a folder and run small maintainer scripts, which switch
# services on the way Debian's packages do (links in etc/systemd/user and etc/rc?.d of a fake
# root). Checks that the program's set leaves out the tests' packages, that --tests installs
# them, that the links the install made are gone while every link that was there before (or that
# leads elsewhere, if only by a name like a unit installed here) stays, also where the machine had
# no etc/systemd/user and where the install fails part-way, and that a second run installs nothing.
# Also that it takes nothing from the machine (the other flavour of libcurl's files serves; a
# package that apt would remove stops it first), and that PipeWire's ALSA links stay out of the
# fake root's /etc through a later plain upgrade of pipewire-alsa (real dpkg and dpkg-divert under
# --root, a probe package of the same paths installed twice).
#
# Usage: install_deps.sh <scripts/install-deps>
# Stops at once should lib.sh be missing: everything below writes under its scratch folder "$dir".
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
: "${dir:?}"

script="$1"

# The stand-ins. "files/<package>" lists what a package ships, "postinst/<package>" runs when it
# is installed, "installed" lists the installed packages and "half-configured" those whose
# maintainer script failed, "apt.log" the install commands.
mkdir -p "$dir/bin" "$dir/files" "$dir/postinst" "$dir/conflicts" "$dir/debs"
cat >"$dir/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
format="" package=""
for arg in "$@"; do
    case "$arg" in -W) ;; -f=*) format="${arg#-f=}" ;; -f) ;; *) [ -z "$format" ] && format="$arg" || package="$arg" ;; esac
done
if [ -n "$package" ]; then
    grep -qxF "$package" "$FAKE/installed" && printf 'install ok installed' && exit 0
    exit 1
fi
sed 's/^/ii  /' "$FAKE/installed"
sed 's/^/iF  /' "$FAKE/half-configured"
EOF
cat >"$dir/bin/dpkg" <<'EOF'
#!/usr/bin/env bash
[ "$1" = -L ] || exit 2
shift
for p in "$@"; do cat "$FAKE/files/$p" 2>/dev/null || true; done
EOF
cat >"$dir/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
# install [-s] [--no-remove] [-o DPkg::Options::=...] <packages>: an installed package that
# "conflicts/<package>" names is removed first, as apt does, unless --no-remove (then apt stops) or
# -s (then it is only named on a "Remv" line). A package with "debs/<package>.deb" is unpacked by
# the real dpkg into the fake root, with the DPkg::Options given.
command=""; simulate=0; no_remove=0; expect_option=0; packages=(); dpkg_options=()
for arg in "$@"; do
    if [ "$expect_option" = 1 ]; then
        expect_option=0
        case "$arg" in DPkg::Options::=*) dpkg_options+=("${arg#DPkg::Options::=}") ;; esac
        continue
    fi
    case "$arg" in
        install | update) command="$arg" ;;
        -s) simulate=1 ;;
        --no-remove) no_remove=1 ;;
        -o) expect_option=1 ;;
        -*) ;;
        *) packages+=("$arg") ;;
    esac
done
[ "$command" = install ] || exit 0
removals=()
for p in "${packages[@]}"; do
    for c in $(cat "$FAKE/conflicts/$p" 2>/dev/null); do
        if grep -qxF "$c" "$FAKE/installed"; then removals+=("$c"); fi
    done
done
if [ "$simulate" = 1 ]; then
    [ -e "$FAKE/simulation-misses-removals" ] && removals=()
    for r in "${removals[@]+"${removals[@]}"}"; do echo "Remv $r [1.0]"; done
    for p in "${packages[@]}"; do echo "Inst $p (1.0 Debian:12)"; done
    exit 0
fi
if [ ${#removals[@]} -gt 0 ] && [ "$no_remove" = 1 ]; then
    echo "E: Packages need to be removed but remove is disabled." >&2
    exit 100
fi
echo "install ${packages[*]}" >>"$FAKE/apt.log"
for r in "${removals[@]+"${removals[@]}"}"; do
    echo "remove $r" >>"$FAKE/apt.log"
    grep -vxF "$r" "$FAKE/installed" >"$FAKE/installed.new" || true
    mv "$FAKE/installed.new" "$FAKE/installed"
done
for p in "${packages[@]}"; do
    if [ -f "$FAKE/debs/$p.deb" ]; then
        command -p dpkg --root="$TAMBO_SERVICE_ROOT" "${dpkg_options[@]+"${dpkg_options[@]}"}" -i "$FAKE/debs/$p.deb" >/dev/null || exit 100
    fi
    if [ -x "$FAKE/postinst/$p" ] && ! "$FAKE/postinst/$p"; then
        echo "$p" >>"$FAKE/half-configured"
        exit 100
    fi
    echo "$p" >>"$FAKE/installed"
done
EOF
printf '#!/bin/sh\ncat >/dev/null\n' >"$dir/bin/debconf-set-selections"
printf '#!/bin/sh\nexec "$@"\n' >"$dir/bin/sudo"
chmod +x "$dir/bin/"*

# What the packages ship and switch on, as PipeWire's, WirePlumber's and x11-common's do.
printf '/usr/lib/systemd/user/pipewire.service\n/usr/lib/systemd/user/pipewire.socket\n/usr/bin/pipewire\n' >"$dir/files/pipewire"
printf '/usr/lib/systemd/user/wireplumber.service\n' >"$dir/files/wireplumber"
printf '/etc/init.d/x11-common\n' >"$dir/files/x11-common"
cat >"$dir/postinst/pipewire" <<'EOF'
#!/bin/sh
u="$TAMBO_SERVICE_ROOT/etc/systemd/user"
mkdir -p "$u/default.target.wants" "$u/sockets.target.wants"
[ -L "$u/default.target.wants/pipewire.service" ] || ln -s /usr/lib/systemd/user/pipewire.service "$u/default.target.wants/pipewire.service"
[ -L "$u/sockets.target.wants/pipewire.socket" ] || ln -s /usr/lib/systemd/user/pipewire.socket "$u/sockets.target.wants/pipewire.socket"
# Links made meanwhile by someone else: to a unit of a package that was there before, and to the
# machine's own unit of the same name as one installed here.
ln -sf /usr/lib/systemd/user/other.socket "$u/sockets.target.wants/other.socket"
mkdir -p "$u/graphical-session.target.wants"
ln -sf /etc/systemd/user/wireplumber.service "$u/graphical-session.target.wants/wireplumber.service"
EOF
cat >"$dir/postinst/wireplumber" <<'EOF'
#!/bin/sh
u="$TAMBO_SERVICE_ROOT/etc/systemd/user"
mkdir -p "$u/pipewire.service.wants"
ln -sf /usr/lib/systemd/user/wireplumber.service "$u/pipewire.service.wants/wireplumber.service"
# A maintainer script that fails after switching its service on, when the test asks for one.
[ ! -e "$FAKE/break-wireplumber" ]
EOF
cat >"$dir/postinst/xvfb" <<'EOF'
#!/bin/sh
# x11-common comes with the display server and puts its init script into the runlevels.
echo x11-common >>"$FAKE/installed"
mkdir -p "$TAMBO_SERVICE_ROOT/etc/rc2.d"
ln -sf ../init.d/x11-common "$TAMBO_SERVICE_ROOT/etc/rc2.d/S01x11-common"
EOF
chmod +x "$dir/postinst/"*

# Packages that cannot be installed beside each other, as in Debian.
echo libcurl4-gnutls-dev >"$dir/conflicts/libcurl4-openssl-dev"
echo jackd1 >"$dir/conflicts/jackd2"

# pipewire-alsa's links into /etc/alsa/conf.d (to its files in /usr/share), in a first version that
# the install puts in and a second that upgrades it.
probe_package()
{
    local version="$1" package="$dir/probe-$1" name
    mkdir -p "$package/DEBIAN" "$package/etc/alsa/conf.d" "$package/usr/share/alsa/alsa.conf.d"
    for name in 50-pipewire.conf 99-pipewire-default.conf; do
        echo "pcm.!default { type null }" >"$package/usr/share/alsa/alsa.conf.d/$name"
        ln -s "../../../usr/share/alsa/alsa.conf.d/$name" "$package/etc/alsa/conf.d/$name"
    done
    printf 'Package: pipewire-alsa\nVersion: %s\nArchitecture: all\nMaintainer: Tests <tests@example.org>\nDescription: probe\n' \
        "$version" >"$package/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$package" "$2" >/dev/null
}
probe_package 1 "$dir/debs/pipewire-alsa.deb"
probe_package 2 "$dir/pipewire-alsa-upgrade.deb"

# A plain upgrade, as "apt upgrade" runs it: no option of ours.
upgrade_pipewire_alsa()
{
    dpkg --root="$dir/root" -i "$dir/pipewire-alsa-upgrade.deb" >/dev/null || fail "the probe's upgrade failed"
}

alsa_folder()
{
    (cd "$dir/root/etc/alsa/conf.d" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')
}

# A fresh machine: nothing of ours installed; one user service link of its own ("bare": no
# etc/systemd at all).
new_machine()
{
    rm -rf "$dir/root" "$dir/installed" "$dir/half-configured" "$dir/apt.log" "$dir/break-wireplumber" \
        "$dir/simulation-misses-removals"
    mkdir -p "$dir/root/etc" "$dir/root/var/lib/dpkg/info" "$dir/root/var/lib/dpkg/updates"
    touch "$dir/root/var/lib/dpkg/status"
    if [ "${1:-}" != bare ]; then
        mkdir -p "$dir/root/etc/systemd/user/sockets.target.wants" "$dir/root/etc/systemd/system"
        ln -s /usr/lib/systemd/user/gpg-agent.socket "$dir/root/etc/systemd/user/sockets.target.wants/gpg-agent.socket"
    fi
    printf 'dpkg\nlibc6\n' >"$dir/installed"
    touch "$dir/half-configured" "$dir/apt.log"
}

install_deps()
{
    FAKE="$dir" TAMBO_SERVICE_ROOT="$dir/root" PATH="$dir/bin:$PATH" "$script" "$@" >"$dir/output" 2>&1
}

run_script()
{
    install_deps "$@" || fail "install-deps $* exited with $?: $(cat "$dir/output")"
}

links()
{
    (cd "$dir/root" && find etc -type l -not -path "etc/alsa/*" | sort | tr "\n" " ")
}

# The program's set: no test tool, no audio server.
new_machine
run_script
grep -q "jackd2" "$dir/apt.log" || fail "the program's set did not install jackd2: $(cat "$dir/apt.log")"
for p in pipewire wireplumber xvfb xdotool dbus-daemon; do
    if grep -qw "$p" "$dir/apt.log"; then fail "the program's set installed $p: $(cat "$dir/apt.log")"; fi
done

# Then the tests': every link the install made is gone, the machine's own and the strangers' stay.
run_script --tests
for p in pipewire wireplumber pipewire-jack pipewire-alsa dbus-daemon xvfb xdotool; do
    grep -qw "$p" "$dir/apt.log" || fail "--tests did not install $p"
done
strangers="etc/systemd/user/graphical-session.target.wants/wireplumber.service etc/systemd/user/sockets.target.wants/other.socket "
expected="etc/systemd/user/graphical-session.target.wants/wireplumber.service etc/systemd/user/sockets.target.wants/gpg-agent.socket etc/systemd/user/sockets.target.wants/other.socket "
[ "$(links)" = "$expected" ] || fail "links after --tests: $(links), expected: $expected"
[ ! -e "$dir/root/etc/systemd/user/pipewire.service.wants" ] || fail "the install's empty pipewire.service.wants was left"
[ ! -e "$dir/root/etc/systemd/user/default.target.wants" ] || fail "the install's empty default.target.wants was left"
grep -q "Switched off again.*pipewire.socket" "$dir/output" || fail "no word of the links switched off: $(cat "$dir/output")"

# Everything there: nothing installed, nothing said.
: >"$dir/apt.log"
run_script --tests
[ ! -s "$dir/apt.log" ] || fail "a second run installed: $(cat "$dir/apt.log")"
[ ! -s "$dir/output" ] || fail "a second run said: $(cat "$dir/output")"

# A machine where PipeWire's socket was switched on before (the package removed, its links kept):
# it stays on; the service that was off is off again.
new_machine
ln -s /usr/lib/systemd/user/pipewire.socket "$dir/root/etc/systemd/user/sockets.target.wants/pipewire.socket"
run_script --tests
case " $(links)" in
    *" etc/systemd/user/sockets.target.wants/pipewire.socket "*) ;;
    *) fail "a link that was there before was removed: $(links)" ;;
esac
case " $(links)" in
    *"default.target.wants/pipewire.service "* | *"pipewire.service.wants/wireplumber.service "* | *"x11-common "*)
        fail "links the install made were left: $(links)" ;;
esac

# A machine without etc/systemd/user, which the install makes: only the strangers' links stay.
new_machine bare
run_script --tests
[ "$(links)" = "$strangers" ] || fail "links after --tests on a bare machine: $(links), expected: $strangers"

# An install that fails in a maintainer script after it switched its service on: the script fails,
# and that link goes as well.
new_machine
touch "$dir/break-wireplumber"
if install_deps --tests; then fail "an install that failed part-way was not reported"; fi
case " $(links)" in
    *"pipewire.service "* | *"pipewire.socket "* | *"pipewire.service.wants/wireplumber.service "*)
        fail "links the failed install made were left: $(links)" ;;
esac

# PipeWire's ALSA links stay out, also through a later upgrade: every program's ALSA default is
# what it was. The links go to names that ALSA does not read.
new_machine
run_script --tests
upgrade_pipewire_alsa
disabled="50-pipewire.conf.disabled 99-pipewire-default.conf.disabled "
[ "$(alsa_folder)" = "$disabled" ] || fail "etc/alsa/conf.d after an upgrade: $(alsa_folder), expected: $disabled"

# A machine whose pipewire-alsa went in without the links (by an earlier install that left them
# out for that once): they are diverted now, before any upgrade brings them.
new_machine
command -p dpkg --root="$dir/root" --path-exclude='/etc/alsa/conf.d/*' -i "$dir/debs/pipewire-alsa.deb" >/dev/null
echo pipewire-alsa >>"$dir/installed"
run_script --tests
grep -q "Diverted /etc/alsa/conf.d/99-pipewire-default.conf" "$dir/output" || fail "no word of the diversion: $(cat "$dir/output")"
upgrade_pipewire_alsa
[ "$(alsa_folder)" = "$disabled" ] || fail "etc/alsa/conf.d after an upgrade of an earlier install: $(alsa_folder)"

# A machine that uses PipeWire as its ALSA default by its own choice keeps it.
new_machine
command -p dpkg --root="$dir/root" -i "$dir/debs/pipewire-alsa.deb" >/dev/null
echo pipewire-alsa >>"$dir/installed"
run_script --tests
upgrade_pipewire_alsa
in_use="50-pipewire.conf 99-pipewire-default.conf "
[ "$(alsa_folder)" = "$in_use" ] || fail "the machine's own PipeWire ALSA default was changed: $(alsa_folder)"

# The other flavour of libcurl's development files serves the build: it stays, and the one it
# conflicts with is not asked for.
new_machine
echo libcurl4-gnutls-dev >>"$dir/installed"
run_script
if grep -q "libcurl4-openssl-dev\|remove" "$dir/apt.log"; then fail "libcurl's files were replaced: $(cat "$dir/apt.log")"; fi
grep -qxF libcurl4-gnutls-dev "$dir/installed" || fail "libcurl4-gnutls-dev was removed"

# A package that apt would remove for one asked for (jackd1 for jackd2): the script names it and
# stops before installing anything; where apt finds a removal only while installing, --no-remove
# stops it there.
for where in simulation install; do
    new_machine
    echo jackd1 >>"$dir/installed"
    [ "$where" = install ] && touch "$dir/simulation-misses-removals"
    if install_deps; then fail "$where: install-deps went on where apt would remove jackd1"; fi
    grep -qxF jackd1 "$dir/installed" || fail "$where: jackd1 was removed: $(cat "$dir/apt.log")"
    if [ "$where" = simulation ]; then
        [ ! -s "$dir/apt.log" ] || fail "$where: installed before stopping: $(cat "$dir/apt.log")"
        grep -q "would remove jackd1 from this machine" "$dir/output" || fail "$where: did not name jackd1: $(cat "$dir/output")"
    else
        grep -q "removed nothing" "$dir/output" || fail "$where: no clear word of the stop: $(cat "$dir/output")"
    fi
done

finish "install-deps left the services as they were and took nothing from the machine"
