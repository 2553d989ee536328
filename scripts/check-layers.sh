#!/usr/bin/env bash
# Fails when a source includes a header from a floor above its own.
#   scripts/check-layers.sh [root]   (default: the repository)
# Floors, lowest first; a folder may include its own headers and those of any
# floor below it. Each models/<module> may use models/common, not another
# module. Tests (*_test.cpp) may also include the fake host in tools/testhost.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# folder rank (a new folder gets its row here when it is made)
floors="
platform 0
protocol 1
engine 2
state/records 3
core 4
state 5
models/common 6
models 7
presets 8
probes 9
hwmap 10
link 11
hosting 12
multi 13
effect 14
bench 15
tools 15
bundles 16
"

# Prints "<folder> <rank>" of the longest floor that is a prefix of path $1.
floor_of() {
    local path="$1" best="" rank=""
    while read -r folder r; do
        [ -n "$folder" ] || continue
        if [[ "$path" == "$folder"/* ]] && [ ${#folder} -gt ${#best} ]; then
            best="$folder"; rank="$r"
        fi
    done <<< "$floors"
    [ -n "$best" ] && echo "$best $rank"
}

# models/<module> of a path under models/, else empty.
module_of() {
    [[ "$1" == models/* ]] || return 0
    local rest="${1#models/}"
    echo "models/${rest%%/*}"
}

cd "$root"
faults=0
while IFS= read -r -d '' file; do
    file="${file#./}"
    src=$(floor_of "$file") || continue
    src_rank="${src#* }"
    src_module=$(module_of "$file")
    while IFS=: read -r line target; do
        if [[ "$file" == *_test.cpp && "$target" == tools/testhost/* ]]; then
            continue
        fi
        dst=$(floor_of "$target") || continue
        dst_rank="${dst#* }"
        dst_module=$(module_of "$target")
        ok=0
        if [ "$dst_rank" -lt "$src_rank" ]; then
            ok=1
        elif [ "$dst_rank" -eq "$src_rank" ]; then
            # the same floor: the same folder only (one module, or one of the
            # floors that share a rank)
            if [ -n "$dst_module" ]; then
                [ "$dst_module" = "$src_module" ] && ok=1
            else
                [ "${dst%% *}" = "${src%% *}" ] && ok=1
            fi
        fi
        if [ "$ok" -eq 0 ]; then
            echo "$file:$line: includes \"$target\" from a floor above ${src%% *}" >&2
            faults=$((faults + 1))
        fi
    done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$file" \
             | sed -E 's/^([0-9]+):.*"([^"]+)"/\1:\2/')
done < <(find . \( -path ./build -o -path ./.git \) -prune -o \
              -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print0)

if [ "$faults" -gt 0 ]; then
    echo "layering: $faults include(s) run up a floor" >&2
    exit 1
fi
echo "layering: every include stays on its floor or below"
