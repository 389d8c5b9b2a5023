#!/bin/bash
# Builds the Debian source package and its binaries from a scratch copy of
# this checkout (the checkout itself stays clean), has lintian --pedantic
# read them all, and fails on any error or warning. Then reads the binary
# package's fields and files, installs it into a scratch root and runs the
# package's own autopkgtest against that install.
#
# Debian's build flags are appended -Werror (DEB_CXXFLAGS_APPEND), as the
# presets build; the package alone leaves it out for a distribution's sake.
# Run as root, it also runs the build's suite as an ordinary user without a
# writable home.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in dpkg-buildpackage dpkg-source dh lintian git; do
  command -v "$tool" >/dev/null || {
    echo "check-debian-package: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mapfix-debian.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version%-*}
tree=$scratch/mapfix-$upstream

# What git knows of, as it is in the checkout now, edits included; nothing
# built or ignored.
mkdir "$tree"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do if [ -e "$root/$file" ]; then printf '%s\0' "$file"; fi; done |
  tar -C "$root" --null -T - -cf - | tar -C "$tree" -xf -
# The upstream tarball is the tree without debian/, in a stable form.
tar -C "$scratch" --exclude="mapfix-$upstream/debian" --sort=name --owner=0 --group=0 \
  --numeric-owner --mtime=@0 -cJf "$scratch/mapfix_$upstream.orig.tar.xz" "mapfix-$upstream"

# The first build also takes the stricter _FORTIFY_SOURCE=3 of later
# Debian releases; the second one Debian's flags as they are.
export DEB_CXXFLAGS_APPEND=-Werror DEB_CPPFLAGS_APPEND="-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3"
# As many jobs as there are processors, but no more than 4 on a shared
# machine.
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
build() {
  (cd "$tree" && dpkg-source -b . && dpkg-buildpackage -us -uc -b --jobs="$jobs")
}
echo "check-debian-package: building $version in $tree"
build >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
# The suite's summary: how many passed, and each skipped case with its reason.
summary() { sed -n -e '/% tests passed/p' -e '/^Skipped ([0-9]*), and why:/,/^$/p' "$1"; }
summary "$scratch/build.log"

arch=$(dpkg --print-architecture)
changes=$scratch/mapfix_${version}_${arch}.changes
lintian --pedantic --display-info --fail-on none "$scratch/mapfix_$version.dsc" "$changes" \
  >"$scratch/tags" 2>"$scratch/lintian.err" || { cat "$scratch/lintian.err"; exit 1; }
cat "$scratch/tags"
if grep -qE '^[EW]: ' "$scratch/tags"; then
  echo "check-debian-package: lintian reports errors or warnings" >&2
  exit 1
fi

bash "$root/tests/packaging/check_deb.sh" "$scratch/mapfix_${version}_$arch.deb" "$root" "$version"

# The autopkgtest, against the package installed in a scratch root: the
# test's commands as autopkgtest runs them, from the source tree, with the
# installed program first on the path.
if [ "$(id -u)" -eq 0 ]; then
  admin=$scratch/installed/var/lib/dpkg
  mkdir -p "$admin/info" "$admin/updates" && : >"$admin/status"
  dpkg --root="$scratch/installed" --force-depends --log=/dev/null \
    -i "$scratch/mapfix_${version}_$arch.deb" >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log"; exit 1; }
  mkdir "$scratch/autopkgtest"
  (cd "$tree" && PATH=$scratch/installed/usr/bin:$PATH AUTOPKGTEST_TMP=$scratch/autopkgtest \
    debian/tests/rewrite-sample)
else
  echo "check-debian-package: the autopkgtest is skipped: dpkg -i into a scratch root needs root"
fi

# The package build's suite again, as an ordinary user whose home cannot be
# written, as on a build daemon: what needs root must skip, not fail.
# (debhelper gives the build a home of its own; this is the harder case.)
if [ "$(id -u)" -eq 0 ]; then
  user=nobody
  user_home=$(getent passwd "$user" | cut -d: -f6)
  if [ -w "$user_home" ] 2>/dev/null; then
    echo "check-debian-package: $user's home $user_home is writable here" >&2
    exit 1
  fi
  chown -R "$user" "$tree"
  chmod 0755 "$scratch"
  echo "check-debian-package: the suite again as $user, home $user_home"
  if ! setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --reset-env \
      env HOME="$user_home" CI="${CI:-}" \
      ctest --test-dir "$tree/obj-$(dpkg-architecture -q DEB_HOST_GNU_TYPE)" -j"$jobs" \
      --output-on-failure >"$scratch/user.log" 2>&1; then
    cat "$scratch/user.log"
    exit 1
  fi
  summary "$scratch/user.log"
fi
echo "check-debian-package: $version passed"
