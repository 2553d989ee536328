#!/usr/bin/env bash
# The layering check on small fixture trees: a clean tree passes; each planted
# include that runs up a floor fails, naming its file and line.
set -uo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check-layers.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

# make_tree <dir>: one file per floor, each including only from below.
make_tree() {
    mkdir -p "$1"/{platform/vst2,protocol,engine,state/records,core,state,models/common,models/comp,models/eq,effect,bundles,tools/testhost}
    echo '#pragma once' > "$1/platform/vst2/Vst2Abi.h"
    echo '#include "platform/vst2/Vst2Abi.h"' > "$1/engine/CQuorvelAmp.h"
    echo '#include "engine/CQuorvelAmp.h"' > "$1/state/records/SnapshotRecord.h"
    printf '#include "state/records/SnapshotRecord.h"\n#include "Quorvel.Data.Chunk.pb.h"\n' > "$1/core/CQuorvelModel.h"
    echo '#include "core/CQuorvelModel.h"' > "$1/state/HostChunk.cpp"
    echo '#include "engine/CQuorvelAmp.h"' > "$1/models/common/KernelContext.h"
    echo '#include "models/common/KernelContext.h"' > "$1/models/comp/CompKernel.cpp"
    echo '#include "state/HostChunk.h"' > "$1/effect/CQuorvelEffect.cpp"
    echo '#include "tools/testhost/FakeVstHost.h"' > "$1/effect/CQuorvelEffect_test.cpp"
    echo '#include "effect/CQuorvelEffect.h"' > "$1/bundles/Module.cpp"
}

# expect <name> <want-status> <tree> [text the report must hold]
expect() {
    local name="$1" want="$2" tree="$3" text="${4:-}" out status
    out=$(bash "$check" "$tree" 2>&1)
    status=$?
    if { [ "$want" = pass ] && [ $status -eq 0 ]; } ||
       { [ "$want" = fail ] && [ $status -ne 0 ] && [[ "$out" == *"$text"* ]]; }; then
        passed=$((passed + 1))
    else
        echo "FAILED: $name (status $status)"; echo "$out"
        failed=$((failed + 1))
    fi
}

make_tree "$tmp/clean"
expect "clean tree" pass "$tmp/clean"

# name | file | planted line (appended as line 2 or later)
while IFS='|' read -r name file line; do
    tree="$tmp/$RANDOM$RANDOM"
    make_tree "$tree"
    mkdir -p "$(dirname "$tree/$file")"
    touch "$tree/$file"
    echo "$line" >> "$tree/$file"
    lineno=$(wc -l < "$tree/$file")
    expect "$name" fail "$tree" "$file:$lineno:"
done <<'EOF_CASES'
core reaches the chunk code|core/CQuorvelModel.h|#include "state/HostChunk.h"
core reaches the effect|core/CQuorvelModel.h|#include "effect/CQuorvelEffect.h"
records reach the model|state/records/SnapshotRecord.h|#include "core/CQuorvelModel.h"
engine reaches the records|engine/CQuorvelAmp.h|  #  include "state/records/SnapshotRecord.h"
platform reaches the engine|platform/vst2/Vst2Abi.h|#include "engine/CQuorvelAmp.h"
one model reaches another|models/comp/CompKernel.cpp|#include "models/eq/EqKernel.h"
shared model code reaches a model|models/common/KernelContext.h|#include "models/comp/CompKernel.h"
effect reaches a bundle|effect/CQuorvelEffect.cpp|#include "bundles/Module.h"
a non-test reaches the fake host|effect/CQuorvelEffect.cpp|#include "tools/testhost/FakeVstHost.h"
EOF_CASES

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
