#!/usr/bin/env bash
# Shows the whole job on the built-in simulated recorder: installs what is
# missing, builds the command line, and programs the simulated recorder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The test command's native tree (its generator, Ninja), made here when it
# is not there yet; without warnings as errors, as a user builds.
[ -f build/native/CMakeCache.txt ] || cmake -G Ninja -S . -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/native -j 2 --target vexa-update
exec build/native/cli/vexa-update program --simulate "$@"
