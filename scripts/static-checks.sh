#!/usr/bin/env bash
# clang-tidy over the product's sources with the checks in .clang-tidy; any
# finding fails. Uses a compile database from a clang build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tidy
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAPFIX_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
if ! log=$(run-clang-tidy -p "$build" -quiet -j "$(nproc)" "$PWD/src/" 2>&1); then
  grep -v -E '^(clang-tidy|[0-9]+ warnings? generated|Suppressed|Use -header-filter)' <<<"$log"
  echo "static checks: findings above" >&2
  exit 1
fi
# The Windows side, which no Linux build compiles: the same checks with
# clang aimed at mingw-w64's headers, where they are installed.
mingw=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
if [ -d "$mingw/include/c++" ]; then
  flags=(--target=x86_64-w64-mingw32 -std=c++2b -Isrc -Isrc/shell/win32
         -Isrc/maprewrite/file_layer/sys/win32 -Isrc/maprewrite/file_layer/stream/win32 -isystem "$mingw/include/c++"
         -isystem "$mingw/include/c++/x86_64-w64-mingw32" -D_FILE_OFFSET_BITS=64 -DNOMINMAX
         -DWIN32_LEAN_AND_MEAN)
  findings=0
  for file in $(git ls-files 'src/*_win32.cpp'); do
    if ! out=$(clang-tidy --quiet "$file" -- "${flags[@]}" 2>&1); then
      grep -v -E '^([0-9]+ warnings? generated|Suppressed|Use -header-filter)' <<<"$out"
      findings=1
    fi
  done
  if [ "$findings" != 0 ]; then
    echo "static checks: findings above, in the Windows sources" >&2
    exit 1
  fi
fi
# The layout of every C++ file is what .clang-format says.
if ! git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
    'bench/*.c' | xargs clang-format --dry-run -Werror; then
  echo "static checks: clang-format would change the files above" >&2
  exit 1
fi
# The layers run one way (ARCHITECTURE.md): the framework knows nothing of
# the class library or of mapfix, the class library nothing of mapfix, and
# the line list of the file layer only its streams and the value it hands
# them. The build holds most of this by its include paths; the grep also
# sees the Windows sources, which a Linux build does not compile.
# The file layer's parts, lowest first: a part includes only from itself and
# the parts before it, and every file is in a part.
layers=(sys stream names identity journal replace)
file_layer=src/maprewrite/file_layer
layer_findings=$(
  grep -s -n -E '#include "(maprewrite|cmdline/my_application)' \
    src/shell/* src/shell/*/* src/cmdline/option_grammar.* src/cmdline/application_options.cpp ||
    true
  grep -r -s -n -E 'TMyApplication|namespace mapfix' src/shell src/maprewrite/line_list \
    "$file_layer" || true
  grep -r -s -n -E '#include "cmdline/' src/maprewrite/line_list "$file_layer" || true
  grep -s -n -E '#include "maprewrite/file_layer/' src/maprewrite/line_list/* |
    grep -v -E 'file_layer/(stream/file_stream|replace/file_replacement|sys/file_system)\.h"' ||
    true
  # No way around the folders by a relative path.
  grep -r -s -n -E '#include "[^"]*\.\./' src || true
  find "$file_layer" -maxdepth 1 -type f ! -name CMakeLists.txt -printf '%p: not in a part\n'
  allowed=""
  for layer in "${layers[@]}"; do
    allowed="$allowed|$layer"
    grep -r -s -n -E '#include "maprewrite/file_layer/' "$file_layer/$layer" |
      grep -v -E "#include \"maprewrite/file_layer/(${allowed#|})/" || true
  done
)
if [ -n "$layer_findings" ]; then
  echo "$layer_findings"
  echo "static checks: an include above runs against the layers" >&2
  exit 1
fi
echo "static checks: no findings"
