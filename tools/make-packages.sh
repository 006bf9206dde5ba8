#!/usr/bin/env bash
# Makes the packages and checks them, without installing them:
#   tools/make-packages.sh [OUT_DIR]     (default: build/packages)
# A static build (the programs, their manual pages, the static libraries)
# and a shared build (the shared libraries) go into one .deb and one .tar.gz,
# with the headers, the pkg-config files and the CMake package that picks
# either form. Each package must then hold all of that, with a manual page for
# every program; the .deb must declare its dependencies; and both, unpacked
# into a scratch folder, must work: the programs run, a C and a C++ program
# build against them with CMake and with pkg-config alone, the shared
# libraries export nothing but their interface, and the Python example runs.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-build/packages}"
out=$(cd "${1:-build/packages}" && pwd)
work=$out/work
rm -rf "$work" "$out"/*.deb "$out"/*.tar.gz
mkdir -p "$work"

fail() {
  echo "make-packages: $*" >&2
  exit 1
}

flags=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
       -DCMAKE_INSTALL_PREFIX=/usr -DQUILLMARSH_BUILD_TESTS=OFF)
run_logged() {
  local log=$1
  shift
  "$@" >> "$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}
run_logged "$work/static.log" cmake -S "$src" -B "$work/static" "${flags[@]}" -DBUILD_SHARED_LIBS=OFF
run_logged "$work/shared.log" cmake -S "$src" -B "$work/shared" "${flags[@]}" \
  -DBUILD_SHARED_LIBS=ON -DQUILLMARSH_BUILD_PROGRAMS=OFF
run_logged "$work/static.log" cmake --build "$work/static"
run_logged "$work/shared.log" cmake --build "$work/shared"
(cd "$out" && run_logged "$work/cpack.log" cpack --config "$work/static/CPackConfig.cmake" \
  -D "CPACK_INSTALL_CMAKE_PROJECTS=$work/shared;Quillmarsh;ALL;/;$work/static;Quillmarsh;ALL;/")

cache() { sed -n "s/^$1:[A-Z]*=//p" "$work/static/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
deb=$(ls "$out"/quillmarsh_"$version"_*.deb)
tgz=$(ls "$out"/quillmarsh-"$version"-*.tar.gz)

# What every package must hold, relative to its prefix.
required=(include/quillmarsh.h include/quillmarsh_version.h
          include/quillmarsh/decoder.h include/quillmarsh/encoder.h
          bin/Quillmarsh bin/quillmarsh-codec bin/quillmarsh-coverage bin/quillmarsh-test)
for lib in quillmarsh quillmarsh_decoder quillmarsh_encoder; do
  for file in "lib$lib.a" "lib$lib.so" "lib$lib.so.${version%%.*}" "lib$lib.so.$version"; do
    required+=("$libdir/$file")
  done
done
for pc in quillmarsh quillmarsh-decoder quillmarsh-encoder; do
  required+=("$libdir/pkgconfig/$pc.pc")
done
for f in Config ConfigVersion StaticTargets SharedTargets; do
  required+=("$libdir/cmake/Quillmarsh/Quillmarsh$f.cmake")
done

check_contents() {
  local name=$1 listing=$2
  for path in "${required[@]}"; do
    grep -qxF "$path" <<< "$listing" || fail "$name lacks $path"
  done
  for program in $(sed -n 's|^bin/||p' <<< "$listing"); do
    grep -qxF "share/man/man1/$program.1" <<< "$listing" ||
      fail "$name has $program but no share/man/man1/$program.1"
  done
}
# Entries as paths below the prefix: "./usr/bin/x -> y" and "quillmarsh-V-Linux/bin/x".
check_contents "$(basename "$deb")" \
  "$(dpkg-deb -c "$deb" | awk '{print $6}' | sed -n 's|^\./usr/||p')"
check_contents "$(basename "$tgz")" "$(tar -tzf "$tgz" | cut -d/ -f2-)"

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libstdc++6; do
  grep -qw "$dep" <<< "$depends" || fail "$(basename "$deb") does not depend on $dep: '$depends'"
done

# Unpacked, not installed: each package must work from wherever it lies.
mkdir -p "$work/deb" "$work/tgz"
dpkg-deb -x "$deb" "$work/deb"
tar -xzf "$tgz" -C "$work/tgz"
compilers=(-DC_COMPILER="$(cache CMAKE_C_COMPILER)" -DCXX_COMPILER="$(cache CMAKE_CXX_COMPILER)")
pkg_config=$(command -v pkg-config || command -v pkgconf || fail "no pkg-config")
for root in "$work/deb/usr" "$work/tgz/quillmarsh-$version-"*; do
  for program in "$root"/bin/*; do
    [ "$(basename "$program")" = Quillmarsh ] && continue
    "$program" --version > /dev/null || fail "$program --version failed"
  done
  "$root/bin/Quillmarsh" "$src/examples/reference" | grep -q '^Success! No mismatches\.$' ||
    fail "$root/bin/Quillmarsh does not pass examples/reference"
  cmake -DLIB_DIR="$root/$libdir" -DMAJOR="${version%%.*}" -DREADELF=readelf -DNM=nm \
    -P "$src/tests/install/check_exports.cmake"
  for link in static shared; do
    cmake -DPREFIX="$root" -DSOURCE_DIR="$src" -DWORK_DIR="$work/consumer" -DLINK=$link \
      "${compilers[@]}" -DPKG_CONFIG="$pkg_config" -P "$src/tests/install/check_install.cmake"
  done
  if [ -x /usr/bin/python3 ]; then
    QUILLMARSH_LIBRARY="$root/$libdir/libquillmarsh.so.${version%%.*}" \
      /usr/bin/python3 "$src/examples/python/example.py" > /dev/null ||
      fail "the Python example fails against $root"
  fi
done
echo "make-packages: $(basename "$deb") and $(basename "$tgz") in $out, checked"
