#!/usr/bin/env bash
# The source package through Debian's own tools, as Debian would build and
# test it (docs/packaging.md), in build/debian:
#   bash scripts/debian.sh         the source package built and linted;
#                                  Standards-Version against unstable's
#                                  debian-policy; debian/rules' own checks
#                                  and exprcalc-doc's (below); a build where
#                                  ptrace is denied; built with its tests
#                                  cross for arm64, s390x and armhf, run
#                                  under qemu-user; built twice by
#                                  reprotest, which varies what a build may
#                                  not depend on; built by sbuild, natively
#                                  and cross for arm64, each linted, the
#                                  native build's cases the same as here;
#                                  the native package tested by autopkgtest.
#                                  sbuild and autopkgtest work in throwaway
#                                  roots unpacked from a tarball that
#                                  mmdebstrap makes once (~/.cache/exprcalc/
#                                  sbuild), so nothing is installed on this
#                                  machine; root, or sudo (asked once).
#   bash scripts/debian.sh --here  inside a root that on-release.sh made:
#                                  dpkg-buildpackage with the tests, lintian,
#                                  debian/rules' own checks, exprcalc-doc's,
#                                  the build where ptrace is denied, and
#                                  autopkgtest on that root itself.
# lintian runs by its own defaults at --pedantic -I: any tag that no
# override answers fails the step, but those this release's lintian is
# wrong about (allowed, below). Every step runs; the script fails if any
# failed. Needs `bash scripts/install-packages.sh debian`.
set -uo pipefail
cd "$(dirname "$0")/.." || exit
checkout=$PWD
out=$checkout/build/debian
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
arch=$(dpkg --print-architecture)
failed=()

# A step: its name, then its command; its output goes to build/debian/NAME.log.
step() {
    local name=$1 started=$SECONDS
    shift
    if "$@" >"$out/$name.log" 2>&1; then
        echo "passed  $name ($((SECONDS - started)) s)"
    else
        echo "FAILED  $name ($((SECONDS - started)) s): build/debian/$name.log"
        tail -n 20 "$out/$name.log" | sed 's/^/    /'
        failed+=("$name")
    fi
}

# What this release's lintian says of the source that is no fault of it,
# and why. Only these pass, and only here.
case $release in
bookworm | trixie)
    # Debian 12's and 13's lintian know Debian's policy up to 4.6.2 and
    # 4.7.2; the package follows 4.7.4. Debian 12's knows no loong64, an
    # architecture from Debian 13 on.
    allowed=("W: exprcalc source: newer-standards-version 4.7.4 (current is "*")"
             "W: exprcalc source: unknown-architecture loong64")
    suppressed=newer-standards-version,unknown-architecture ;;
*)
    # From dpkg 1.22.13 on these fields' values are the defaults, which
    # Debian 12's dpkg does not have: the package states them for it.
    allowed=("P: exprcalc source: redundant-priority-optional-field"*
             "P: exprcalc source: redundant-rules-requires-root-no-field"*)
    suppressed=redundant-priority-optional-field,redundant-rules-requires-root-no-field ;;
esac
lintian_opts=(--no-cfg --pedantic -I)

# lintian on what it is given: nothing left unanswered but what is allowed.
lint() {
    local said line pattern fault=0
    said=$(lintian "${lintian_opts[@]}" "$@" 2>&1) || { echo "$said"; return 1; }
    echo "$said"
    while IFS= read -r line; do
        [[ $line == [EWIPX]:\ * ]] || continue
        for pattern in "${allowed[@]}"; do
            # shellcheck disable=SC2053  # a pattern
            [[ $line == $pattern ]] && continue 2
        done
        fault=1
    done <<<"$said"
    return "$fault"
}

# sbuild's own lintian run, of the source and what it built, passed (told
# the tags allowed here), and ours finds nothing in what it built.
sbuild_lintian() {
    grep -x "Lintian: .*" "$1"/*_"$2".build && grep -qx "Lintian: pass" "$1"/*_"$2".build &&
        lint "$1"/*_"$2".changes "$1"/*.deb
}

# A copy of the checkout's files as they are now (the package's own rules
# leave build/ and obj-* out) in the folder NAME/exprcalc under
# build/debian, made anew.
copy() {
    rm -rf "${out:?}/$1" && mkdir -p "$out/$1/exprcalc" &&
        tar --exclude=./build --exclude=./.git -cf - . | tar -C "$out/$1/exprcalc" -xf -
}

# The sections of the program in a package.
sections() {
    local unpacked
    unpacked=$(mktemp -d) && dpkg-deb -x "$1" "$unpacked" &&
        LC_ALL=C readelf -SW "$unpacked/usr/bin/exprcalc" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]\+\) .*/\1/p' |
        paste -s -d ' '
    rm -rf "$unpacked"
}

# debian/rules' own checks, on a copy of the sources kept in git, built as
# a build daemon builds (no PYTHONDONTWRITEBYTECODE from the environment):
#  - with the tests, in strict mode (a skip that tests/expected-skips does
#    not name fails): one install, the program stripped, no -dbgsym
#    package, no compile or link with Debian's hardening flags, -O2 or -g
#    but with dpkg's other flags;
#    and after debian/rules clean, nothing that git does not have;
#  - nostrip: the program keeps its symbol table; noopt (and nostrip): its
#    debug information too.
rules_checks() {
    local source=$out/rules/exprcalc installs names left options flags dbgsym
    copy rules && (cd "$source" && git init -q && git add -A -f &&
        git -c user.name=exprcalc -c user.email=exprcalc@example.org commit -q -m sources) || return
    (cd "$source" && EXPRCALC_STRICT=1 env -u PYTHONDONTWRITEBYTECODE dpkg-buildpackage -b -us -uc) \
        >"$out/rules/build.log" 2>&1 ||
        { tail -n 20 "$out/rules/build.log"; echo "the build with its tests failed: build/debian/rules/build.log"; return 1; }
    installs=$(grep -cE -- '^-- (Installing|Up-to-date): .*/usr/bin/exprcalc$' "$out/rules/build.log")
    names=$(sections "$out"/rules/exprcalc_*_"$arch".deb)
    echo "with the tests: $(grep -o '[0-9]*% tests passed.*' "$out/rules/build.log"); installs of the program: $installs;" \
         "its sections: $names"
    [ "$installs" -eq 1 ] && [[ " $names " != *" .symtab "* ]] || return
    flags=$(grep -E -- '-g\+\+ .* -o ' "$out/rules/build.log" | grep -oE -- \
        ' (-fstack-protector[^ ]*|-D_FORTIFY_SOURCE=[0-9]|-fcf-protection[^ ]*|-fstack-clash-protection|-Wl,-z,(relro|now)|-O2|-g)( |$)' |
        tr -d ' ' | sort -u | paste -s -d ' ')
    echo "Debian's hardening flags, -O2 and -g in its compiles and links: ${flags:-none}"
    [ -z "$flags" ] || return
    # (and dpkg's other flags are there: the build takes them, not none)
    grep -qE -- '-g\+\+ .*-Wdate-time .* -o ' "$out/rules/build.log" || { echo "dpkg's flags are not passed"; return 1; }
    dbgsym=$(cd "$out/rules" && ls ./*dbgsym* 2>/dev/null)
    echo "a -dbgsym package: ${dbgsym:-none}"
    [ -z "$dbgsym" ] || return
    (cd "$source" && env -u PYTHONDONTWRITEBYTECODE debian/rules clean >/dev/null 2>&1) || return
    left=$(cd "$source" && git status --porcelain --ignored)
    echo "left by the build after debian/rules clean: ${left:-nothing}"
    [ -z "$left" ] || return
    for options in nostrip "nostrip noopt"; do
        rm -f "$out"/rules/exprcalc_*_"$arch".deb
        (cd "$source" && DEB_BUILD_OPTIONS="nocheck $options" dpkg-buildpackage -b -us -uc -Pnocheck) \
            >"$out/rules/build-${options// /-}.log" 2>&1 || { echo "the $options build failed"; return 1; }
        names=$(sections "$out"/rules/exprcalc_*_"$arch".deb)
        echo "$options: the program's sections: $names"
        [[ " $names " == *" .symtab "* ]] || return
        [[ $options != *noopt* || " $names " == *" .debug_info "* ]] || return
        [[ $options == *noopt* || " $names " != *" .debug_info "* ]] || return
    done
}

# The package of another architecture built with its tests, which run
# under qemu-user as the presets' do: the build can run the host's
# programs, which crossbuildcanrunhostbinaries tells dh (without it, dh
# warns that a cross build's tests may not run).
cross_build() {
    local said
    copy "cross-$1" && said=$(cd "$out/cross-$1/exprcalc" &&
        DEB_BUILD_OPTIONS=crossbuildcanrunhostbinaries dpkg-buildpackage -a "$1" -Pcross -B -us -uc 2>&1)
    local status=$?
    echo "$said"
    [ "$status" -eq 0 ] && ! grep -q "^dh: warning" <<<"$said"
}

# debian/rules and CXX, on a copy of the sources: clean works whatever CXX
# is; a CXX that names another compiler than the host's g++ stops the
# configure with one line that says what to do; the host's g++ by another
# of its names (g++-12 on Debian 12) builds.
compilers() {
    local source=$out/compilers/exprcalc cxx said status own
    own=g++-$(g++ -dumpversion | cut -d. -f1)
    copy compilers || return
    # The GCC for a target is taken where it is installed, whatever the
    # release says: a loongarch64-linux-gnu-g++ (this machine's g++ under
    # that name) configures loongarch64's build on Debian 12 too.
    mkdir -p "$out/compilers/bin" && printf '#!/bin/sh\nexec g++ "$@"\n' >"$out/compilers/bin/loongarch64-linux-gnu-g++" &&
        chmod +x "$out/compilers/bin/loongarch64-linux-gnu-g++" || return
    said=$(PATH=$out/compilers/bin:$PATH cmake -S "$source" -B "$out/compilers/loongarch64" -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/loongarch64.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel 2>&1) ||
        { echo "$said" | tail -n 5; echo "loongarch64: its GCC on PATH was not taken"; return 1; }
    echo "loongarch64: $(grep -o 'The CXX compiler identification is .*' <<<"$said")"
    for cxx in clang++ "ccache clang++" "$own"; do
        (cd "$source" && CXX=$cxx debian/rules clean >/dev/null) || { echo "CXX=$cxx debian/rules clean failed"; return 1; }
        said=$(cd "$source" && CXX=$cxx DEB_BUILD_OPTIONS=nocheck debian/rules build 2>&1)
        status=$?
        if [ "$cxx" = "$own" ]; then
            [ "$status" -eq 0 ] || { echo "$said" | tail -n 5; echo "CXX=$cxx: the build failed"; return 1; }
            echo "CXX=$cxx: built"
        else
            [ "$status" -ne 0 ] && grep "^exprcalc: " <<<"$said" ||
                { echo "$said" | tail -n 5; echo "CXX=$cxx: not refused"; return 1; }
        fi
    done
}

# exprcalc-doc, as the rules step built it: the guides and the page under
# /usr/share/doc/exprcalc-doc, every relative link of theirs (markdown's and
# the page's) found there, and named by the program's package: its
# description and its man page's SEE ALSO; the doc package's description
# names its folder.
doc_package() {
    local unpacked=$out/doc doc file link see fault=0
    rm -rf "$unpacked" && mkdir -p "$unpacked" && dpkg-deb -x "$out"/rules/exprcalc-doc_*_all.deb "$unpacked/doc" &&
        dpkg-deb -x "$out"/rules/exprcalc_*_"$arch".deb "$unpacked/program" || return
    doc=$unpacked/doc/usr/share/doc/exprcalc-doc
    echo "installed: $(cd "$doc" && find . -type f | sort | paste -s -d ' ')"
    for file in README.md docs/{debugging,elf,figures,kernel,porting,testing}.md docs/replay.html \
                docs/{memory,run}.svg docs/replay.png; do
        [ -f "$doc/$file" ] || { echo "not installed: $file"; fault=1; }
    done
    while IFS=: read -r file link; do
        [ -e "$(dirname "$doc/$file")/${link%%#*}" ] || { echo "$file links to $link: not installed"; fault=1; }
    done < <(cd "$doc" && grep -oE '\]\([^)#: ]+|href="[^"#:$]+' README.md docs/*.md docs/replay.html |
                 sed -E 's/:(\]\(|href=")/:/' | sort -u)
    see=$(man -l "$unpacked/program/usr/share/man/man1/exprcalc.1.gz" 2>/dev/null | sed -n '/^SEE ALSO/,$p')
    [[ $see == *"/usr/share/doc/exprcalc-doc/"* ]] || { echo "the man page's SEE ALSO does not name it"; fault=1; }
    [[ $(dpkg-deb -f "$out"/rules/exprcalc_*_"$arch".deb Description) == *" exprcalc-doc"* ]] ||
        { echo "exprcalc's description does not name exprcalc-doc"; fault=1; }
    [[ $(dpkg-deb -f "$out"/rules/exprcalc-doc_*_all.deb Description) == *"/usr/share/doc/exprcalc-doc"* ]] ||
        { echo "exprcalc-doc's description does not name its folder"; fault=1; }
    return "$fault"
}

# A package build with its tests where ptrace is denied, as a container's
# seccomp profile may deny it; planted by a seccomp filter of our own that
# every process of the build inherits. strace cannot trace, and the cases
# that need it skip with the reason, on tests/expected-skips' terms (strict
# mode); the rest pass.
# shellcheck disable=SC2016  # Python's text
deny_ptrace='
import ctypes, os, struct, sys
arch, number = {"x86_64": (0xC000003E, 101), "aarch64": (0xC00000B7, 117)}[os.uname().machine]
# seccomp_data: the call number at 0, the architecture at 4; ptrace fails
# with EPERM, every other call is allowed
code = [(0x20, 0, 0, 4), (0x15, 0, 3, arch), (0x20, 0, 0, 0), (0x15, 0, 1, number),
        (0x06, 0, 0, 0x00050000 | 1), (0x06, 0, 0, 0x7FFF0000)]
filters = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *op) for op in code))
program = struct.pack("HxxxxxxP", len(code), ctypes.addressof(filters))
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(38, 1, 0, 0, 0) or libc.prctl(22, 2, ctypes.c_char_p(program), 0, 0):  # no new privileges; the filter
    sys.exit(f"seccomp: {os.strerror(ctypes.get_errno())}")
os.execvp(sys.argv[1], sys.argv[1:])'
denied_ptrace() {
    local status
    kept ptrace && (cd "$out/ptrace/exprcalc" && EXPRCALC_STRICT=1 python3 -c "$deny_ptrace" \
        dpkg-buildpackage -b -us -uc >"$out/ptrace/build.log" 2>&1)
    status=$?
    grep -E "The cases that need strace skip|skipped: |tests passed" "$out/ptrace/build.log" | sed 's/^[0-9]*: //'
    [ "$status" -eq 0 ] && grep -q "skipped: conformance:rows: strace cannot trace here" "$out/ptrace/build.log" ||
        return 1
    # autopkgtest's tests that trace, on the package's program: skipped
    # (status 77, which their "skippable" lets autopkgtest take for a skip)
    local test said fault=0
    for test in conformance faults; do
        said=$(cd "$out/ptrace/exprcalc" &&
            python3 -c "$deny_ptrace" sh debian/tests/traced "$test" debian/exprcalc/usr/bin/exprcalc 2>&1)
        status=$?
        echo "autopkgtest's $test: status $status: $said"
        [ "$status" -eq 77 ] && [[ $said == *"strace cannot trace here"* ]] || fault=1
    done
    return "$fault"
}

# The cases a package build's tests ran and skipped, by its verbose log:
# each test's name and outcome, and each case skipped, with its reason.
cases() {
    sed -n -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+ *(\*\*\*)?([A-Za-z]+).*/\1 \3/p
               s/^([0-9]+: )?(skipped: .*)/\2/p' "$1" | sort -u
}

# Two package builds run the same cases whatever else the machine has: the
# rules step's, here, where gdb and qemu-user are installed, and sbuild's,
# in a root without them.
same_cases() {
    local tool here there
    for tool in gdb "qemu-$(uname -m)"; do
        command -v "$tool" || { echo "$tool is not installed here"; return 1; }
    done
    ! grep -E "^(Unpacking|Setting up) (gdb|qemu-user)[ :]" "$out/sbuild-$arch"/*_"$arch".build ||
        { echo "sbuild's root has them"; return 1; }
    here=$(cases "$out/rules/build.log") && there=$(cases "$out/sbuild-$arch"/*_"$arch".build)
    echo "$here"
    [ -n "$here" ] && diff <(echo "$here") <(echo "$there")
}

# The build dependencies: a source-only build and clean need debhelper
# alone (Build-Depends); the rest are Build-Depends-Arch. dpkg asked with
# a list of installed packages that holds debhelper alone.
build_depends() {
    local admin=$out/build-depends host said
    rm -rf "$admin" && mkdir -p "$admin/updates" && : >"$admin/available" &&
        printf '%s\n' "Package: debhelper" "Status: install ok installed" "Architecture: all" "Version: 13.11.4" \
            "Provides: debhelper-compat (= 13)" "Maintainer: none <none@example.org>" "Description: none" \
            >"$admin/status" || return
    dpkg-checkbuilddeps -A -B -I --admindir="$admin" && echo "a source-only build needs: debhelper-compat (= 13)" ||
        return
    # qemu-user only for a cross build whose tests run: not x32's, which no
    # emulator runs (this machine's kernel does, where it has x32 on).
    for host in arm64 x32; do
        said=$(dpkg-checkbuilddeps -B -a "$host" -P cross --admindir="$admin" 2>&1)
        echo "cross for $host, with its tests: ${said#*: }"
        if [[ $host == x32 && $said == *" qemu-user"* ]] || [[ $host != x32 && $said != *" qemu-user"* ]]; then
            return 1
        fi
    done
}

# What the package is built for (debian/control's Architecture): the
# architectures that a Debian archive builds, each checked where its
# archive's indices are reachable through the machine's sources:
# unstable's Release, fetched and verified by apt; and Debian's ports,
# whose archive the machine's sources do not reach, by the list below.
# An architecture that unstable builds and a toolchain file names is
# listed too.
ports=(alpha hppa m68k powerpc ppc64 sh4 sparc64 x32)
architectures() {
    local listed unstable named arch fault=0
    listed=" $(sed -n '/^Package: exprcalc$/,/^$/s/^Architecture: //p' debian/control) "
    unstable=" $(python3 tests/archive.py architectures sid) " || return
    named=" $(cmake -P cmake/toolchain-query.cmake | awk '{print $2}' | paste -s -d ' ') "
    for arch in $listed; do
        if [[ $unstable == *" $arch "* ]]; then
            echo "$arch: in unstable's Release"
        elif [[ " ${ports[*]} " == *" $arch "* ]]; then
            echo "$arch: one of Debian's ports (their archive is not reached from here)"
        else
            echo "$arch: built by no Debian archive"; fault=1
        fi
    done
    for arch in $unstable; do
        if [[ $named == *" $arch "* && $listed != *" $arch "* ]]; then
            echo "$arch: unstable builds it, and Architecture leaves it out"; fault=1
        fi
    done
    return "$fault"
}

# The native package built twice by reprotest, the second time as another
# user (nobody), at another path, time, locale, time zone, host name, umask
# and kernel version, with the files of each folder listed in another order
# (disorderfs), as Debian's reproducibility tests build it: the two .debs
# must be the same bytes. Each build moves what it made into its own tree,
# so that the second, as nobody, does not meet the first's files. Two
# things of this machine are set for the run alone, in a mount namespace
# of its own: /dev/fuse, which may be root's alone, open to the user that
# disorderfs runs as; and a sudo that takes Debian 12's reprotest's
# `sudo -h localhost` (sudo 1.9 takes -h HOST only with -l) as plain sudo.
# Its scratch files, and the builds' (dpkg-deb's), go to /tmp, which every
# user may write: a TMPDIR of one's own (pam_tmpdir's, say) is not nobody's.
reproducible() {
    # shellcheck disable=SC2016  # the sudo's own words
    copy reprotest && mkdir "$out/reprotest/bin" "$out/reprotest/dev" &&
        printf '#!/bin/sh\n[ "$1 $2" != "-h localhost" ] || shift 2\nexec /usr/bin/sudo "$@"\n' \
            >"$out/reprotest/bin/sudo" && chmod +x "$out/reprotest/bin/sudo" || return
    # shellcheck disable=SC2016  # expanded by the inner shell
    (cd "$out/reprotest/exprcalc" && "${as_root[@]}" unshare --mount --propagation private -- sh -c '
        mount -t tmpfs exprcalc "$1/dev" && mknod -m 666 "$1/dev/fuse" c 10 229 &&
            mount --bind "$1/dev/fuse" /dev/fuse && PATH=$1/bin:$PATH TMPDIR=/tmp exec reprotest -v --min-cpus=2 \
            --vary=+all,user_group.available+=nobody:nogroup,domain_host.use_sudo=1 --store-dir="$1/made" \
            "DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -Pnocheck && mkdir made &&
             mv ../exprcalc_* ../exprcalc-doc_* made/" \
            "made/*.deb" -- null' sh "$out/reprotest")
}

# The files git keeps, as they are in the checkout, copied into the folder
# NAME/exprcalc under build/debian, made anew.
kept() {
    rm -rf "${out:?}/$1" && mkdir -p "$out/$1/exprcalc" &&
        git -c safe.directory="$checkout" ls-files -z | while IFS= read -r -d '' file; do
            [ ! -e "$file" ] || printf '%s\0' "$file"  # (one deleted and not yet committed is not)
        done | tar --null -T - -cf - | tar -C "$out/$1/exprcalc" -xf -
}

# The source package, native: built by dpkg-source from the files git keeps,
# with what builds leave beside them (build/, obj-*, byte code), which it
# leaves out. It holds every file git keeps (but for dpkg-source's own
# .gitignore and the like) and nothing else; the same bytes when built
# again at another path, later. The man page is dated no later than the
# release it documents.
source_package() {
    local made format missing extra page released copy
    kept source && kept again && (cd "$out/again/exprcalc" && find . -type f | cut -c3- | sort >"$out/kept") ||
        return
    for copy in source again; do
        mkdir -p "$out/$copy/exprcalc/build/x86_64" "$out/$copy/exprcalc/obj-x86_64-linux-gnu" \
            "$out/$copy/exprcalc/tests/__pycache__" && touch "$out/$copy/exprcalc/build/x86_64/exprcalc" \
            "$out/$copy/exprcalc/obj-x86_64-linux-gnu/exprcalc" "$out/$copy/exprcalc/tests/__pycache__/common.pyc" ||
            return
    done
    (cd "$out/source/exprcalc" && dpkg-buildpackage -S -d -us -uc) && sleep 1 &&
        (cd "$out/again/exprcalc" && dpkg-buildpackage -S -d -us -uc >/dev/null) || return
    format=$(sed -n 's/^Format: //p' "$out"/source/exprcalc_*.dsc)
    made=$(cd "$out/source" && echo exprcalc_*.tar.*)
    echo "format: $format; made: $made"
    [ "$format" = "3.0 (native)" ] && [[ $made != *" "* && $made != *orig* ]] ||
        { echo "not one native tarball"; return 1; }
    cmp "$out/source/$made" "$out/again/$made" || { echo "the source tarball built again differs"; return 1; }
    tar -tf "$out/source/$made" | sed -n 's,^[^/]*/\(.*[^/]\)$,\1,p' | sort >"$out/source/files" || return
    missing=$(comm -23 "$out/kept" "$out/source/files" | grep -vE '(^|/)\.git(ignore|attributes)$')
    extra=$(comm -13 "$out/kept" "$out/source/files")
    echo "files git keeps that the tarball lacks: ${missing:-none}; files it has besides: ${extra:-none}"
    [ -z "$missing$extra" ] || return
    page=$(sed -n 's/^\.TH EXPRCALC 1 \([0-9-]*\) .*/\1/p' man/exprcalc.1)
    released=$(date -u -d "$(dpkg-parsechangelog -S Date)" +%F)
    echo "man page of $page, release of $released"
    [[ ! $page > $released ]] || { echo "the man page is dated after the release"; return 1; }
    lint "$out"/source/exprcalc_*.dsc
}

# debian/README.source tells what the source is, how it is built and why:
# the format and when it would change, the flags, dh_strip and the install,
# the CXX rule, the tests' tools and ptrace, and why there is no -dbgsym.
readme_source() {
    local topic fault=0
    for topic in "3.0 (native)" "3.0 (quilt)" "git archive" DEB_BUILD_MAINT_OPTIONS dh_strip "cmake --install" \
                 "ccache g++" "Clang" EXPRCALC_PACKAGE_BUILD ptrace -dbgsym; do
        grep -qF -- "$topic" debian/README.source || { echo "debian/README.source says nothing of $topic"; fault=1; }
    done
    return "$fault"
}

# Standards-Version against unstable's debian-policy, its first three
# numbers, as apt fetches and verifies unstable's indices.
policy() {
    local follows newest
    follows=$(sed -n 's/^Standards-Version: //p' debian/control)
    newest=$(python3 tests/archive.py version sid debian-policy) || return
    echo "Standards-Version: $follows; unstable's debian-policy: $newest"
    [ "$follows" = "$(cut -d. -f1-3 <<<"$newest")" ]
}

mkdir -p "$out"
if [ "${1:-}" = --here ]; then
    # The whole build with its tests, then the tests of the package
    # installed on this root (autopkgtest's null server: no other root).
    step "$release-source" source_package
    step "$release-build" bash -c 'cd "$1/source/exprcalc" && dpkg-buildpackage -b -us -uc' bash "$out"
    step "$release-lintian" lint "$out"/source/exprcalc_*_"$arch".changes "$out"/source/exprcalc_*_"$arch".deb \
        "$out"/source/exprcalc-doc_*_all.deb
    step "$release-rules" rules_checks
    step "$release-doc" doc_package
    step "$release-compilers" compilers
    step "$release-build-depends" build_depends
    step "$release-ptrace" denied_ptrace
    step "$release-autopkgtest" autopkgtest "$out"/source/exprcalc_*_"$arch".deb "$out"/source/exprcalc_*.dsc -- null
else
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/exprcalc/sbuild
    tarball=$cache/$release-$arch.tar
    mkdir -p "$cache"
    # The throwaway roots' tarball: Debian's buildd set, and lintian and
    # apt-utils, which sbuild and autopkgtest would otherwise install in
    # every root. Made anew once a week, as its packages age.
    if [ ! -e "$tarball" ] || [ -n "$(find "$tarball" -mtime +7)" ]; then
        mirror=$(python3 tests/archive.py mirror)
        step tarball "${as_root[@]}" mmdebstrap --variant=buildd --include=lintian,apt-utils "$release" \
            "${tarball%.tar}.new.tar" "$mirror"  # (its format is named by the ending)
        "${as_root[@]}" mv "${tarball%.tar}.new.tar" "$tarball" 2>/dev/null
    fi
    step source source_package
    step readme-source readme_source
    step policy policy
    step architectures architectures
    step build-depends build_depends
    step rules rules_checks
    step doc doc_package
    step compilers compilers
    step ptrace denied_ptrace
    for host in arm64 s390x armhf; do
        [ "$host" = "$arch" ] || step "cross-$host" cross_build "$host"
        grep -ho '[0-9]*% tests passed.*' "$out/cross-$host.log" | sed 's/^/    /'
    done
    step reprotest reproducible
    # sbuild's unshare mode maps the users of its roots to subordinate IDs,
    # which /etc/subuid and /etc/subgid grant: here only for this run,
    # bound over the machine's files in a mount namespace of its own, so
    # the machine's stay as they are whatever becomes of the run.
    printf '%s:100000:65536\n' "$(id -un)" >"$out/subid"
    unshared=("${as_root[@]}" unshare --mount --propagation private -- sh -c \
        'mount --bind "$1" /etc/subuid && mount --bind "$1" /etc/subgid && shift && cd "$1" && shift && exec "$@"' \
        sh "$out/subid")
    sbuild=(sbuild --chroot-mode=unshare --chroot="$tarball" --dist=unstable --no-run-piuparts --run-lintian
            --lintian-opts="${lintian_opts[*]} --suppress-tags=$suppressed" --build="$arch")
    hosts=("$arch")
    [ "$arch" = arm64 ] || hosts+=(arm64)
    for host in "${hosts[@]}"; do
        rm -rf "$out/sbuild-$host" && mkdir -p "$out/sbuild-$host"
        # (natively exprcalc-doc too)
        profiles=(--arch-all)
        # shellcheck disable=SC2054  # one option, whose value lists two profiles
        [ "$host" = "$arch" ] || profiles=(--no-arch-all --profiles=cross,nocheck)
        step "sbuild-$host" "${unshared[@]}" "$out/sbuild-$host" "${sbuild[@]}" --host="$host" "${profiles[@]}" \
            "$out"/source/exprcalc_*.dsc
        grep -hE '^(Status|Lintian): ' "$out/sbuild-$host"/*_"$host".build 2>/dev/null | sed 's/^/    /'
        step "sbuild-$host-lintian" sbuild_lintian "$out/sbuild-$host" "$host"
    done
    step same-cases same_cases
    step autopkgtest "${unshared[@]}" "$out" autopkgtest --setup-commands="apt-get update -q" \
        "$out/sbuild-$arch"/exprcalc_*_"$arch".deb "$out"/source/exprcalc_*.dsc -- unshare -t "$tarball"
fi
echo "debian: ${#failed[@]} steps failed${failed[*]:+: ${failed[*]}}"
[ "${#failed[@]}" -eq 0 ]
