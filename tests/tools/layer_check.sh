#!/usr/bin/env bash
# The build's layer check (tools/layer_check) against small sources, one case a line: what it
# refuses (with the file's line) and what it lets through, however the include is written. Then
# the build's side (cmake/layer_check.cmake) in a small project of its own: every file of a
# layer's folder is checked, in a subfolder too and whatever its extension.
#
# Usage: layer_check.sh <tambo_layer_check> <source folder> <cmake> <C++ compiler>
# Stops at once should lib.sh be missing: everything below writes under its scratch folder "$dir".
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
: "${dir:?}"

checker="$1"
source_folder="$2"
cmake="$3"
compiler="$4"

# check <case> <expected: pass | refused:LINE:TEXT> <source text, printf-style>
# The source is src/engine/Case.cpp, which may name base and engine.
check()
{
    local name="$1" expected="$2" source="$3" output status=0
    mkdir -p "$dir/src/engine"
    # shellcheck disable=SC2059
    printf "$source" >"$dir/src/engine/Case.cpp"
    rm -f "$dir/stamp"
    output=$("$checker" "--rule=the rule" --may=base,engine --guarded=base,engine,views,main,support,src \
        "--stamp=$dir/stamp" "$dir/src/engine/Case.cpp" 2>&1) || status=$?

    if [ "$expected" = pass ]; then
        if [ "$status" -ne 0 ] || [ ! -f "$dir/stamp" ]; then
            fail "$name: refused (exit $status), expected to pass: $output"
        fi
        return
    fi

    local line="${expected#refused:}"
    local text="${line#*:}"
    line="${line%%:*}"

    if [ "$status" -eq 0 ] || [ -f "$dir/stamp" ]; then
        fail "$name: passed, expected a refusal at line $line"
    elif ! grep -qF "$dir/src/engine/Case.cpp:$line: error: " <<<"$output" || ! grep -qF "$text" <<<"$output" \
        || ! grep -qF "the rule" <<<"$output"; then
        fail "$name: expected line $line and \"$text\", got: $output"
    fi
}

# Refused: every way of climbing out of the folder or naming a layer the code may not use.
check "parent folder"            'refused:2:climbs out of its folder by ".."' '#include "engine/A.h"\n#include "../views/TrackTileRules.h"\n'
check "through the root's link"  'refused:1:climbs out'                       '#include "engine/../views/TrackTileRules.h"\n'
check "angle brackets"           'refused:1:climbs out'                       '#include <../views/TrackTileRules.h>\n'
check "a higher layer by name"   'refused:1:reaches into "views"'             '#include "views/TrackTileRules.h"\n'
check "angled higher layer"      'refused:1:reaches into "main"'              '#include <main/LoopDocument.h>\n'
check "a test area"              'refused:1:reaches into "support"'           '#include "support/TestEnvironment.h"\n'
check "the source tree"          'refused:1:reaches into "src"'               '#include "src/views/TrackTileRules.h"\n'
check "absolute path"            'refused:1:absolute path'                    '#include "/work/src/views/TrackTileRules.h"\n'
check "named by a macro"         'refused:2:does not write out'               '#define TILE "../views/TrackTileRules.h"\n#include TILE\n'
check "continued line"           'refused:2:climbs out'                       'int a;\n#include \\\n"../views/TrackTileRules.h"\n'
check "continued directive name" 'refused:1:climbs out'                       '#inc\\\nlude "../views/A.h"\n'
check "comment inside directive" 'refused:1:climbs out'                       '  # /* note */ include "../views/A.h"\n'
check "digraph"                  'refused:1:climbs out'                       '%%:include "../views/A.h"\n'
check "include_next"             'refused:1:climbs out'                       '#include_next "../views/A.h"\n'
check "import"                   'refused:1:climbs out'                       '#import "../views/A.h"\n'
check "after digit separators"   'refused:2:climbs out'                       "int n = 1'000'000;\n#include \"../views/A.h\"\n"
check "after a comment's end"    'refused:3:climbs out'                       '/* a comment\n   over lines */\n#include "../views/A.h"\n'
check "after a string"           'refused:2:climbs out'                       'const char* s = "//";\n#include "../views/A.h"\n'
check "after a byte-order mark"  'refused:1:climbs out'                       '\xEF\xBB\xBF#include "../views/A.h"\n'

# Let through: its own layer and those below, the framework, generated headers, and text that
# only looks like an include.
check "own and lower layers"     pass '#include "engine/LoopEngine.h"\n#include "base/TamboJuce.h"\n#include "./Local.h"\n'
check "system and framework"     pass '#include <vector>\n#include <juce_core/juce_core.h>\n#include <sys/stat.h>\n#include "DrumSamples.h"\n'
check "a bare name like a layer" pass '#include "views.h"\n#include <main>\n'
check "line comment"             pass '// #include "../views/A.h"\n'
check "block comment"            pass '/*\n#include "../views/A.h"\n*/\n'
check "string"                   pass 'const char* s = "\\\n#include \\"../views/A.h\\"";\n'
check "raw string"               pass 'const char* s = R"x(\n#include "../views/A.h"\n)x";\n'
check "not at a line start"      pass 'int a; // see #include "../views/A.h"\n#define STR(x) #x\n'
check "other directives"         pass '#pragma once\n#if 0\n#error "../views/A.h"\n#endif\n'

# The build: a layer "engine" under the project's layer_check.cmake, checked by the target that
# its library would wait for.
project="$dir/project"
mkdir -p "$project/src/engine/detail" "$project/tools"
ln -s "$source_folder/tools/layer_check" "$project/tools/layer_check"
cat >"$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(layer_check_case CXX)
include("$source_folder/cmake/layer_check.cmake")
tambo_check_includes(src_engine FOLDER \${CMAKE_SOURCE_DIR}/src/engine MAY base engine TARGETS)
EOF
printf '#include "engine/detail/Glue.h"\nint loop() { return glue(); }\n' >"$project/src/engine/Loop.cpp"
printf '#pragma once\n#include <vector>\ninline int glue() { return 1; }\n' >"$project/src/engine/detail/Glue.h"

# build <case> <expected: pass | refused:FILE:LINE>
build()
{
    local name="$1" expected="$2" output status=0
    output=$("$cmake" --build "$project/build" --target tambo_layer_check_src_engine 2>&1) || status=$?
    if [ "$expected" = pass ]; then
        [ "$status" -eq 0 ] || fail "build, $name: refused, expected to pass: $output"
    elif [ "$status" -eq 0 ]; then
        fail "build, $name: passed, expected a refusal of ${expected#refused:}"
    elif ! grep -qF "$project/src/engine/${expected#refused:}: error: #include" <<<"$output" \
        || ! grep -qF "climbs out of its folder" <<<"$output"; then
        fail "build, $name: expected a refusal of ${expected#refused:}, got: $output"
    fi
}

if ! "$cmake" -S "$project" -B "$project/build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >"$dir/configure.log" 2>&1; then
    fail "the case project did not configure: $(cat "$dir/configure.log")"
else
    build "a clean layer" pass

    printf '#pragma once\n#include "../../views/TrackTileRules.h"\ninline int glue() { return 1; }\n' \
        >"$project/src/engine/detail/Glue.h"
    build "a header in a subfolder climbing out" refused:detail/Glue.h:2

    printf '#pragma once\ninline int glue() { return 1; }\n' >"$project/src/engine/detail/Glue.h"
    for extension in tpp inl ipp; do
        printf '\n#include "../views/TrackTileRules.h"\n' >"$project/src/engine/Table.$extension"
        build "a .$extension beside the sources" "refused:Table.$extension:2"
        rm "$project/src/engine/Table.$extension"
    done
    build "clean again" pass
fi

finish "All layer check cases passed"
