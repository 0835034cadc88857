#!/usr/bin/env bash
# Checks the installed package as a user of it meets it, from a build
# directory that has been built (default build/normal):
#  - installs into a scratch prefix; no installed file names the build or
#    source tree; libraries carry SONAME lib<name>.so.<major> and RUNPATH
#    $ORIGIN, programs $ORIGIN/../lib (but the self-contained RunOrvik,
#    which has no RUNPATH and needs none of the project's libraries);
#  - compiles every public header alone: C headers as C11 (gcc, clang) and
#    C++11/17/20 (g++, clang++), C++ headers (the container library's) as
#    C++20, all with -pedantic -Werror, with only the installed include
#    directory added to the search path;
#  - builds the C examples with pkg-config, and the consumer project
#    (examples/consumer) with find_package(zvk);
#  - runs them against the installed zvk-devserver.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/normal}" && pwd)

source scripts/devserver.sh
fail() { echo "package: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install failed"; }
libdir=$(sed -n 's|^libdir=${prefix}/||p' "$prefix"/lib*/pkgconfig/zkrm32.pc 2>/dev/null | head -1)
[ -n "$libdir" ] || fail "no zkrm32.pc installed"
libdir=$prefix/$libdir
incdir=$prefix/include/zvk

# No installed file names the trees it came from.
if grep -rlF -e "$build" -e "$root" "$prefix"; then fail "installed files name the build or source tree (above)"; fi

# Versioned shared libraries with a RUNPATH of their own directory.
shopt -s nullglob
libs=("$libdir"/lib*.so.*.*.*)
((${#libs[@]})) || fail "no versioned libraries in $libdir"
for lib in "${libs[@]}"; do
  name=$(basename "$lib"); stem=${name%%.so.*}; major=${name#"$stem".so.}; major=${major%%.*}
  dyn=$(readelf -d "$lib")
  grep -q "Library soname: \[$stem.so.$major\]" <<<"$dyn" || fail "$name: SONAME is not $stem.so.$major"
  [ "$(readlink "$libdir/$stem.so.$major")" = "$name" ] || fail "$stem.so.$major does not point to $name"
  [ "$(readlink "$libdir/$stem.so")" = "$stem.so.$major" ] || fail "$stem.so does not point to $stem.so.$major"
  grep -q 'Library runpath: \[$ORIGIN\]' <<<"$dyn" || fail "$name: RUNPATH is not \$ORIGIN"
  [ -f "$libdir/pkgconfig/$stem.pc" ] || [ -f "$libdir/pkgconfig/${stem#lib}.pc" ] || fail "no pkg-config file for $name"
done
# RunOrvik is self-contained (the project's libraries linked in): it has no
# RUNPATH and needs none of the project's shared libraries.
[ -f "$prefix/bin/RunOrvik" ] || fail "RunOrvik is not installed"
for program in "$prefix"/bin/*; do
  dyn=$(readelf -d "$program")
  if [ "$(basename "$program")" = RunOrvik ]; then
    if grep -q 'Library r\(un\)\?path:' <<<"$dyn"; then fail "RunOrvik: has a RUNPATH"; fi
    if grep -E 'Shared library: \[lib(zk[^]]*|RpcLink9[^]]*|EvLink9[^]]*)\]' <<<"$dyn"; then
      fail "RunOrvik: needs the project's shared libraries (above)"
    fi
    continue
  fi
  grep -q "Library runpath: \[\$ORIGIN/$(realpath --relative-to="$prefix/bin" "$libdir")\]" <<<"$dyn" ||
    fail "$(basename "$program"): RUNPATH is not \$ORIGIN/../lib"
done
echo "package: ${#libs[@]} libraries installed with versioned SONAMEs, RUNPATH \$ORIGIN; RunOrvik self-contained"

# Every public header alone, in each language mode: C headers (those of the
# libraries' C interfaces, at the top of include/) as C11 and C++11/17/20;
# C++ headers (those of the C++ libraries' folders, and any with a class,
# namespace or template, or a C++ standard header) as C++20.
checks=()
c_modes=("gcc -x c -std=c11 -pedantic" "clang -x c -std=c11 -pedantic"
         "g++ -x c++ -std=c++11 -Wpedantic" "g++ -x c++ -std=c++17 -Wpedantic" "g++ -x c++ -std=c++20 -Wpedantic"
         "clang++ -x c++ -std=c++17 -Wpedantic")
cxx_modes=("g++ -x c++ -std=c++20 -Wpedantic" "clang++ -x c++ -std=c++20 -Wpedantic")
while IFS= read -r h; do
  rel=${h#"$incdir"/}
  if [[ $rel == */* ]] || grep -qE '^[[:space:]]*(class|namespace|template)[[:space:]<]|^#[[:space:]]*include[[:space:]]*<[a-z_]+>' "$h"; then
    for cc in "${cxx_modes[@]}"; do checks+=("$cc|$rel"); done
  else
    for cc in "${c_modes[@]}"; do checks+=("$cc|$rel"); done
  fi
done < <(find "$incdir" -name '*.h' | sort)
printf '%s\n' "${checks[@]}" | xargs -P "$(nproc)" -I{} bash -c '
  cc=${1%%|*}; header=${1#*|}
  printf "#include \"%s\"\nint zvk_header_check;\n" "$header" |
    $cc -Wall -Wextra -Werror -fsyntax-only -I "$2" - ||
    { echo "package: $header does not compile alone with: $cc" >&2; exit 255; }' _ {} "$incdir" ||
  fail "header check failed"
echo "package: ${#checks[@]} header compilations clean"
# Nor do they name a file of the source tree (in an include or a comment).
while read -r ref; do
  if [ -f "$root/$ref" ] && [ ! -f "$incdir/$ref" ]; then fail "a public header names $ref of the source tree"; fi
done < <(find "$incdir" -name '*.h' -exec grep -ohE '\b[a-z_0-9]+/[a-z_0-9]+\.(h|cpp)\b' {} + | sort -u)

# The C examples through pkg-config, and the consumer project through the
# CMake package.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Wextra -Werror examples/login_ping.c -o "$scratch/login_ping_pc" \
  $(pkg-config --cflags --libs zkadm32 zkrpc32) -Wl,-rpath,"$libdir"
cc -std=c11 -Wall -Wextra -Werror examples/read_record.c -o "$scratch/read_record_pc" \
  $(pkg-config --cflags --libs zkadm32 zkrdm32) -Wl,-rpath,"$libdir"
cmake -S examples/consumer -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$scratch/consumer.log" 2>&1 &&
  cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 || { cat "$scratch/consumer.log"; fail "consumer project failed"; }
echo "package: C examples built with pkg-config, consumer project with find_package(zvk)"

# Against the installed development server.
start_devserver "$prefix/bin/zvk-devserver" --port 0 --account demo:demo --verbose
run() {
  if ! out=$("$@" 2>&1); then echo "$out"; fail "$* failed"; fi
}
(cd "$scratch" && CONNPATH="$scratch" run "$scratch/login_ping_pc" devsrv demo demo)
(cd "$scratch" && CONNPATH="$scratch" run "$scratch/read_record_pc" devsrv)
grep -q 'record 1: "Demo record"' <<<"$(CONNPATH="$scratch" "$scratch/read_record_pc" devsrv)" || fail "read_record did not read the demo record"
(cd "$scratch" && CONNPATH="$scratch" run "$scratch/consumer/login_ping_c" devsrv)
(cd "$scratch" && CONNPATH="$scratch" run "$scratch/consumer/read_record" devsrv)
run "$scratch/consumer/container_frame"
# host:port needs no connect.ini at all.
(cd "$scratch/consumer" && CONNPATH=/nonexistent run "$scratch/consumer/login_ping_c" "localhost:$port")
grep -q '^login "demo"' "$scratch/server.err" || fail "--verbose printed no login line"
echo "package: examples ran against the installed zvk-devserver"
