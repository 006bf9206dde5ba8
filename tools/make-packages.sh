#!/usr/bin/env bash
# Makes the packages and checks them, without installing them:
#   tools/make-packages.sh [OUT_DIR]     (default: build/packages)
# A static build (the programs, their manual pages, the static libraries)
# and a shared build (the shared libraries) go into three .deb packages, split
# as Debian splits a library (libquillmarsh0: the shared libraries;
# libquillmarsh-dev: headers, static libraries, pkg-config and CMake files,
# the C interface's manual pages; quillmarsh: the programs), and one .tar.gz
# of everything. The .deb packages together and the .tar.gz must then hold
# all of that, with a manual page for every program and every function of
# the C interface; each .deb only its own part, with the licence as its
# copyright file, and its dependencies declared; and both, unpacked into a
# scratch folder, must work: the programs run, a C and a C++ program build
# against them with CMake and with pkg-config alone, the shared libraries
# export nothing but their interface, and the Python example runs.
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
major=${version%%.*}
lib_deb=$(ls "$out"/libquillmarsh"$major"_"$version"_*.deb)
dev_deb=$(ls "$out"/libquillmarsh-dev_"$version"_*.deb)
bin_deb=$(ls "$out"/quillmarsh_"$version"_*.deb)
debs=("$lib_deb" "$dev_deb" "$bin_deb")
tgz=$(ls "$out"/quillmarsh-"$version"-*.tar.gz)

# What every package must hold, relative to its prefix.
required=(include/quillmarsh.h include/quillmarsh_version.h
          include/quillmarsh/decoder.h include/quillmarsh/encoder.h
          bin/Quillmarsh bin/quillmarsh-codec bin/quillmarsh-coverage bin/quillmarsh-test)
for lib in quillmarsh quillmarsh_decoder quillmarsh_encoder; do
  for file in "lib$lib.a" "lib$lib.so" "lib$lib.so.$major" "lib$lib.so.$version"; do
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
  for function in $(sed -n 's/^QUILLMARSH_API .*[ *]\(quillmarsh_[a-z_0-9]*\)(.*/\1/p' \
                      "$src/capi/include/quillmarsh.h"); do
    grep -qxF "share/man/man3/$function.3" <<< "$listing" ||
      fail "$name has no share/man/man3/$function.3"
  done
}
# Entries as paths below the prefix: "./usr/bin/x -> y" and "quillmarsh-V-Linux/bin/x".
listing() { dpkg-deb -c "$1" | awk '{print $6}' | sed -n 's|^\./usr/||p'; }
check_contents "the .deb packages" "$(for deb in "${debs[@]}"; do listing "$deb"; done)"
check_contents "$(basename "$tgz")" "$(tar -tzf "$tgz" | cut -d/ -f2-)"

# Each .deb holds its own part alone, and says what it needs.
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  files=$(listing "$deb" | grep -v '/$')
  grep -qxF "share/doc/$name/copyright" <<< "$files" || fail "$name has no copyright file"
  cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/copyright") \
    "$src/LICENSE" || fail "$name's copyright file is not the licence"
  case $name in
    libquillmarsh"$major") own='^'"$libdir"'/lib[a-z_]*\.so\.' ;;
    libquillmarsh-dev) own='^(include/|'"$libdir"'/(lib[a-z_]*\.(a|so)$|pkgconfig/|cmake/)|share/man/man3/)' ;;
    quillmarsh) own='^(bin/|share/man/man1/)' ;;
  esac
  stray=$(grep -v "^share/doc/$name/" <<< "$files" | grep -Ev "$own" || true)
  [ -z "$stray" ] || fail "$name holds what belongs elsewhere: $stray"
done
for deb in "$lib_deb" "$bin_deb"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libc6 libstdc++6; do
    grep -qw "$dep" <<< "$depends" || fail "$(basename "$deb") does not depend on $dep: '$depends'"
  done
done
depends=$(dpkg-deb -f "$dev_deb" Depends)
[ "$depends" = "libquillmarsh$major (= $version)" ] ||
  fail "libquillmarsh-dev depends on '$depends', not on libquillmarsh$major (= $version)"
dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./shlibs | grep -q "^libquillmarsh $major " ||
  fail "libquillmarsh$major has no shlibs entry for libquillmarsh"

# Unpacked, not installed: each package must work from wherever it lies.
mkdir -p "$work/deb" "$work/tgz"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/deb"; done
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
  cmake -DLIB_DIR="$root/$libdir" -DMAJOR="$major" -DREADELF=readelf -DNM=nm \
    -P "$src/tests/install/check_exports.cmake"
  for link in static shared; do
    cmake -DPREFIX="$root" -DSOURCE_DIR="$src" -DWORK_DIR="$work/consumer" -DLINK=$link \
      "${compilers[@]}" -DPKG_CONFIG="$pkg_config" -P "$src/tests/install/check_install.cmake"
  done
  if [ -x /usr/bin/python3 ]; then
    QUILLMARSH_LIBRARY="$root/$libdir/libquillmarsh.so.$major" \
      /usr/bin/python3 "$src/examples/python/example.py" > /dev/null ||
      fail "the Python example fails against $root"
  fi
done
echo "make-packages: $(for deb in "${debs[@]}"; do basename "$deb"; done | tr '\n' ' ')and $(basename "$tgz") in $out, checked"
