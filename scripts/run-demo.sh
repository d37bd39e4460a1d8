#!/usr/bin/env bash
# Shows the whole job on the built-in simulated recorder: installs what is
# missing, builds the command line, and programs the simulated recorder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/native -j 2 --target vexa-update
exec build/native/cli/vexa-update program --simulate "$@"
