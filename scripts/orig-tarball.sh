#!/usr/bin/env bash
# The upstream tarball of the Debian source package: exprcalc_VERSION.orig.tar.xz
# (VERSION: the project's, CMakeLists.txt's), made from the files git keeps
# in this repository, as they are in the working tree, less debian/, which
# is Debian's and comes in the source package's own tarball.
#   bash scripts/orig-tarball.sh [FOLDER]   writes it into FOLDER (by
#                                          default the one above the
#                                          clone, where dpkg-source looks)
#                                          and prints its path
# The same files give the same bytes, whoever makes it, where and when:
# names sorted, every time the last commit's, owner root, modes 0644 or
# 0755 whatever the umask, and xz on one thread.
set -euo pipefail
cd "$(dirname "$0")/.."
into=$(realpath "${1:-..}")
version=$(sed -n 's/^project(exprcalc VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
git=(git -c safe.directory="$PWD")
when=$("${git[@]}" log -1 --format=%ct)
tarball=$into/exprcalc_$version.orig.tar.xz
# (the files git keeps that are there: one deleted and not yet committed is not)
"${git[@]}" ls-files -z -- . ':(exclude)debian' | while IFS= read -r -d '' file; do
    [ ! -e "$file" ] || printf '%s\0' "$file"
done | LC_ALL=C tar --null -T - --sort=name --transform="s,^,exprcalc-$version/," \
    --mtime="@$when" --owner=0 --group=0 --numeric-owner --mode=u+rw,go=u-w --format=gnu -cf - |
    xz -6 -T1 >"$tarball.new"
mv "$tarball.new" "$tarball"
echo "$tarball"
