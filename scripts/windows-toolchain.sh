#!/usr/bin/env bash
# Brings what builds the updater's core library and its tests for 32-bit
# Windows and runs them under Wine, all from Debian 12's own packages and
# source packages:
#   - the mingw-w64 cross compilers with POSIX threads (std::thread, futures);
#   - OpenSSL, built from Debian's source as the DLLs that Qt loads at run
#     time (Qt 5 has no other TLS back end on Windows);
#   - Qt's qtbase, built from Debian's source for win32-g++: Core, Network and
#     Test, with the host tools (qmake, moc, rcc) that CMake needs;
#   - zlib and QuaZip, built from Debian's sources as static libraries;
#   - Wine with its 32-bit loader (wine32, through i386 multiarch), and a
#     Wine prefix in which Qt Test writes to standard error.
# Everything lands in a prefix outside the checkout and is reused while the
# versions it was built from still match.
#
# usage: scripts/windows-toolchain.sh [--print-prefix]
#   UPDATE_WINDOWS_ARCH    i686 (default, what ships) or x86_64
#   UPDATE_WINDOWS_PREFIX  where it goes (default ~/.cache/update-windows/ARCH)
# --print-prefix prints the prefix and does nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${UPDATE_WINDOWS_ARCH:-i686}
case $arch in
    i686) wine_arch=win32 wine_package=wine32:i386 wine_loader=wine ;;
    x86_64) wine_arch=win64 wine_package=wine64 wine_loader=wine64 ;;
    *) echo "UPDATE_WINDOWS_ARCH must be i686 or x86_64, not $arch" >&2; exit 2 ;;
esac
target=$arch-w64-mingw32
prefix=${UPDATE_WINDOWS_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/update-windows/$arch}
if [ "${1:-}" = --print-prefix ]; then
    echo "$prefix"
    exit 0
fi

jobs=$(nproc)
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
log() { echo "windows-toolchain: $*"; }

# --- Debian packages: source entries, i386 multiarch, compilers, Wine ---------

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources_entry=/etc/apt/sources.list.d/update-windows-sources.sources
apt_updated=
apt_update() {
    [ -n "$apt_updated" ] && return
    "${as_root[@]}" apt-get update -qq
    apt_updated=1
}

if ! apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep -q "^Package:"; then
    log "adding Debian's source packages beside the machine's own ($sources_entry)"
    "${as_root[@]}" tee "$sources_entry" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt_update
fi

if [ "$arch" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "enabling the i386 architecture for Wine's 32-bit loader"
    "${as_root[@]}" dpkg --add-architecture i386
    apt_updated=
fi

mingw_arch=${arch//_/-}
packages=(
    dpkg-dev make perl cmake ninja-build xz-utils
    "gcc-mingw-w64-$mingw_arch-posix" "g++-mingw-w64-$mingw_arch-posix" "binutils-mingw-w64-$mingw_arch"
    "mingw-w64-$mingw_arch-dev"
    wine wine64 "$wine_package"
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    apt_update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Versions: what the prefix was built from --------------------------------

# The versions of a source package that apt offers, newest first. The
# prefix is rebuilt when this list changes; the newest one that can be
# fetched is built (a mirror may list a version it no longer holds).
source_versions() { apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -u -V -r | tr '\n' ' '; }
compiler_version=$("$target-g++-posix" -dumpversion)
# stamp_of NAME RECIPE VERSIONS: RECIPE numbers the build steps of NAME
# below; raise it when they change, so that existing prefixes are rebuilt.
stamp_of() { echo "$1-recipe-$2 [$3] gcc-$compiler_version"; }
is_built() { [ -f "$prefix/stamps/$1" ] && [ "$(cat "$prefix/stamps/$1")" = "$2" ]; }
mark_built() { mkdir -p "$prefix/stamps" && echo "$2" >"$prefix/stamps/$1"; }

work=$prefix/work
mkdir -p "$prefix" "$work"

# Unpacks the newest version of Debian's source package $1 that can be
# fetched, with Debian's patches applied, into $work/$1, and sets source to
# its folder.
fetch_source() {
    local package=$1 version
    rm -rf "$work/$package" && mkdir -p "$work/$package"
    for version in $(source_versions "$package"); do
        if (cd "$work/$package" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
            source=$(find "$work/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)
            log "  from Debian's source package $package $version"
            return
        fi
        rm -rf "${work:?}/$package"/*
    done
    echo "windows-toolchain: no version of the source package $package can be fetched" >&2
    exit 1
}

# The cross compilers under the plain names that Qt's and OpenSSL's build
# files expect, but with POSIX threads.
tools=$prefix/cross-bin
mkdir -p "$tools"
for tool in gcc g++; do
    ln -sf "$(command -v "$target-$tool-posix")" "$tools/$target-$tool"
done
for tool in ar as ld nm objcopy objdump ranlib strip windres dlltool; do
    ln -sf "$(command -v "$target-$tool")" "$tools/$target-$tool"
done
export PATH=$tools:$PATH

# --- OpenSSL ------------------------------------------------------------------

openssl_stamp=$(stamp_of openssl 1 "$(source_versions openssl)")
if ! is_built openssl "$openssl_stamp"; then
    log "building OpenSSL for $target"
    fetch_source openssl
    platform=mingw
    [ "$arch" = x86_64 ] && platform=mingw64
    (
        cd "$source"
        # no-asm: the assembler files of the legacy provider, built as
        # position-independent code, cannot be assembled for 32-bit COFF.
        ./Configure "$platform" shared no-asm no-tests --cross-compile-prefix="$target-" \
            --prefix="$prefix" --libdir=lib >configure.log 2>&1 || { tail -n 40 configure.log >&2; exit 1; }
        make -j "$jobs" build_libs >build.log 2>&1 || { tail -n 40 build.log >&2; exit 1; }
        make install_dev install_runtime_libs >install.log 2>&1 || { tail -n 40 install.log >&2; exit 1; }
    )
    mark_built openssl "$openssl_stamp"
fi

# --- zlib ---------------------------------------------------------------------

zlib_stamp=$(stamp_of zlib 1 "$(source_versions zlib)")
if ! is_built zlib "$zlib_stamp"; then
    log "building zlib for $target (static)"
    fetch_source zlib
    (
        # The library's own sources, compiled as they are: the build files
        # for Windows are not part of Debian's source.
        cd "$source"
        for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
            "$target-gcc" -O2 -c "$file.c" -o "$file.o"
        done
        "$target-ar" rcs libz.a ./*.o
        mkdir -p "$prefix/include" "$prefix/lib"
        cp zlib.h zconf.h "$prefix/include/"
        cp libz.a "$prefix/lib/"
    )
    mark_built zlib "$zlib_stamp"
fi

# --- qtbase -------------------------------------------------------------------

qt_stamp=$(stamp_of qtbase 1 "$(source_versions qtbase-opensource-src)] [$openssl_stamp")
if ! is_built qtbase "$qt_stamp"; then
    log "building Qt's qtbase (Core, Network, Test) for $target"
    fetch_source qtbase-opensource-src
    rm -rf "$work/qtbase-build" && mkdir -p "$work/qtbase-build"
    (
        cd "$work/qtbase-build"
        # -openssl-runtime: the OpenSSL headers decide which DLL names Qt
        # looks for (libssl-3.dll, libcrypto-3.dll); nothing links them.
        "$source/configure" -prefix "$prefix" -xplatform win32-g++ -device-option CROSS_COMPILE="$target-" \
            -opensource -confirm-license -release -shared \
            -no-gui -no-widgets -no-dbus -no-opengl -no-icu -qt-zlib -qt-pcre -qt-doubleconversion -no-sql-sqlite \
            -nomake examples -nomake tests -openssl-runtime -I "$prefix/include" \
            -silent >configure.log 2>&1 || { tail -n 40 configure.log >&2; exit 1; }
        # Only the modules the tests need, with what they need to build
        # (the bootstrap library, moc, rcc); Makefiles first.
        make -s sub-src-qmake_all >qmake.log 2>&1 || { tail -n 40 qmake.log >&2; exit 1; }
        make -s -j "$jobs" -C src sub-corelib sub-network sub-testlib sub-winmain >build.log 2>&1 \
            || { tail -n 40 build.log >&2; exit 1; }
        for module in corelib network testlib winmain moc rcc tracegen; do
            make -s -C src "sub-$module-install_subtargets" >>install.log 2>&1 || { tail -n 40 install.log >&2; exit 1; }
        done
        make -s sub-qmake-qmake-aux-pro-install_subtargets >>install.log 2>&1 || { tail -n 40 install.log >&2; exit 1; }
        make -s install_mkspecs >>install.log 2>&1 || { tail -n 40 install.log >&2; exit 1; }
    )
    for required in bin/Qt5Core.dll bin/Qt5Network.dll bin/Qt5Test.dll bin/moc bin/rcc bin/qmake lib/cmake/Qt5Test; do
        [ -e "$prefix/$required" ] || { echo "windows-toolchain: Qt's build left no $required" >&2; exit 1; }
    done
    mark_built qtbase "$qt_stamp"
fi

# --- QuaZip -------------------------------------------------------------------

quazip_stamp=$(stamp_of quazip 1 "$(source_versions libquazip1-qt5)] [$qt_stamp] [$zlib_stamp")
if ! is_built quazip "$quazip_stamp"; then
    log "building QuaZip for $target (static)"
    fetch_source libquazip1-qt5
    rm -rf "$work/quazip-build"
    cmake -S "$source" -B "$work/quazip-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-$arch.cmake" -DUPDATE_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DQUAZIP_QT_MAJOR_VERSION=5 \
        -DQUAZIP_BZIP2=OFF -DQUAZIP_FETCH_LIBS=OFF -DQUAZIP_ENABLE_TESTS=OFF >"$work/quazip.log" 2>&1 \
        || { tail -n 40 "$work/quazip.log" >&2; exit 1; }
    cmake --build "$work/quazip-build" >>"$work/quazip.log" 2>&1 || { tail -n 40 "$work/quazip.log" >&2; exit 1; }
    cmake --install "$work/quazip-build" >>"$work/quazip.log" 2>&1
    mark_built quazip "$quazip_stamp"
fi

# --- Wine ---------------------------------------------------------------------

wine_version=$("$wine_loader" --version 2>/dev/null || echo unknown)
wine_stamp=$(stamp_of wineprefix 1 "$wine_version $wine_arch")
export WINEPREFIX=$prefix/wine WINEARCH=$wine_arch WINEDEBUG=-all
if ! is_built wineprefix "$wine_stamp"; then
    log "making a $wine_arch Wine prefix ($wine_version)"
    rm -rf "$WINEPREFIX"
    # No Mono or Gecko: the tests need neither, and Wine would offer to
    # download them.
    WINEDLLOVERRIDES="mscoree,mshtml=" "$wine_loader" wineboot -i >/dev/null 2>&1
    # Qt writes its messages to the debugger, not to standard error, when a
    # program has no console of its own; under Wine that loses every line of
    # Qt Test's output.
    "$wine_loader" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null 2>&1
    wineserver -w
    mark_built wineprefix "$wine_stamp"
fi

# The runner that CTest puts before every Windows test program.
gcc_runtime=$(dirname "$("$target-gcc-posix" -print-libgcc-file-name)")
cat >"$prefix/bin/run-windows-program" <<EOF
#!/bin/sh
# Runs a Windows program of the cross build under Wine, with the DLLs it
# needs (Qt's, OpenSSL's and the compiler's) on its search path.
export WINEPREFIX='$WINEPREFIX' WINEARCH='$wine_arch' WINEDEBUG=\${WINEDEBUG:--all}
export WINEDLLOVERRIDES='mscoree,mshtml='
export WINEPATH='$prefix/bin;$gcc_runtime;/usr/$target/lib'
exec $wine_loader "\$@"
EOF
chmod +x "$prefix/bin/run-windows-program"
log "ready in $prefix"
