#!/usr/bin/env bash
# scripts/install-deps against a machine of its own: stand-ins for apt-get, dpkg and dpkg-query
# that keep their package list in a folder and run small maintainer scripts, which switch
# services on the way Debian's packages do (links in etc/systemd/user and etc/rc?.d of a fake
# root). Checks that the program's set leaves out the tests' packages, that --tests installs
# them, that the links the install made are gone while every link that was there before (or that
# leads elsewhere, if only by a name like a unit installed here) stays, also where the machine had
# no etc/systemd/user and where the install fails part-way, and that a second run installs nothing.
#
# Usage: install_deps.sh <scripts/install-deps>
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"

script="$1"

# The stand-ins. "files/<package>" lists what a package ships, "postinst/<package>" runs when it
# is installed, "installed" lists the installed packages and "half-configured" those whose
# maintainer script failed, "apt.log" the install commands.
mkdir -p "$dir/bin" "$dir/files" "$dir/postinst"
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
[ "$1" = install ] || exit 0
packages=()
for arg in "${@:2}"; do
    case "$arg" in -o) ;; -*|DPkg::*) ;; *) packages+=("$arg") ;; esac
done
echo "install ${packages[*]}" >>"$FAKE/apt.log"
for p in "${packages[@]}"; do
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

# A fresh machine: nothing of ours installed; one user service link of its own ("bare": no
# etc/systemd at all).
new_machine()
{
    rm -rf "$dir/root" "$dir/installed" "$dir/half-configured" "$dir/apt.log" "$dir/break-wireplumber"
    mkdir -p "$dir/root/etc"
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
    (cd "$dir/root" && find etc -type l | sort | tr '\n' ' ')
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

finish "install-deps left the services as they were"
