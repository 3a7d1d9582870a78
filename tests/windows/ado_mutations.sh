#!/usr/bin/env bash
# Faults a reviewer would plant in the ADO provider, each of which the provider's cases against the
# ADO double must catch. Called by tests/windows/run.sh with the double registered in its prefix:
#
#   tests/windows/ado_mutations.sh BUILD WINE_COMMAND...   (the command that runs a program under Wine)
#
# Each mutant is built from a copy of the tree in BUILD/mutants (the worktree is never changed),
# one source file changed, and its cases run; a mutant whose cases pass is a fault not caught.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$1
shift
Say() { echo "${TESSORIN_STAGE:-$0}: $*" >&2; }

TREE=$BUILD/mutants/tree
OUT=$BUILD/mutants/build
mkdir -p "$TREE"
# The tree as it is now; a file copied only when it changed keeps the mutants' build incremental.
for part in CMakeLists.txt cmake include src tests tools; do
    cp -a -u "$part" "$TREE/"
done
# The toolchain of the build the mutants stand beside (each Windows architecture has its own).
TOOLCHAIN=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
[ -n "$TOOLCHAIN" ] || { Say "no toolchain in $BUILD/CMakeCache.txt"; exit 1; }
# A toolchain is taken only by a first configure.
FIRST=()
[ -f "$OUT/CMakeCache.txt" ] || FIRST=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN")
cmake -S "$TREE" -B "$OUT" -G Ninja "${FIRST[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DTESSORIN_WERROR=ON -DTESSORIN_SQLITE_DIR="$BUILD/sqlite" \
    -DBUILD_TESTING=ON >/dev/null

# NAME FILE FROM TO: the fault is FILE with the text FROM made TO.
MUTANTS=(
    "a leaked Field|src/platform/providers/ado/recordset.cpp|item = MakeRef<AdoField>(std::move(field));|field->AddRef(); item = MakeRef<AdoField>(std::move(field));"
    "a release too many|src/platform/providers/ado/recordset.cpp|fields = MakeRef<AdoFields>(std::move(f));|f->Release(); fields = MakeRef<AdoFields>(std::move(f));"
    "a VT_I4 where VT_INT belongs|src/core/errors.cpp|position.Get().vt = platform::VT_INT;|position.Get().vt = platform::VT_I4;"
    "the wrong interface id asked for a Recordset failure|src/platform/providers/ado/connection.cpp|recordset.Get(), kRecordsetId);|recordset.Get(), kConnectionId);"
)
status=0
for mutant in "${MUTANTS[@]}"; do
    IFS='|' read -r name file from to <<<"$mutant"
    cp "$file" "$TREE/$file"
    FROM=$from TO=$to perl -0pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/ or exit 3' "$TREE/$file" ||
        { Say "mutant \"$name\": its text is no longer in $file"; status=1; continue; }
    if ! cmake --build "$OUT" -j2 --target tessorin tessorin_tests >"$OUT/mutant.log" 2>&1; then
        Say "mutant \"$name\" did not build: see $OUT/mutant.log"
        status=1
    elif TESSORIN_ADO_DOUBLE=required "$@" "$OUT/tests/tessorin_tests.exe" --gtest_brief=1 --gtest_filter='Ado*:-AdoWineTest.*' \
        >"$OUT/mutant-run.log" 2>&1; then
        Say "mutant \"$name\" was not caught"
        status=1
    else
        Say "mutant \"$name\" caught: $(grep -c '^\[  FAILED  \]' "$OUT/mutant-run.log" || true) failures"
    fi
    cp "$file" "$TREE/$file"
done
# The tree's own build again, so that a later run starts from it.
cmake --build "$OUT" -j2 --target tessorin tessorin_tests >/dev/null 2>&1 || true
exit "$status"
