#pragma once
// program --each: a bench of recorders, each programmed once as it appears.

namespace vexa::cli {

struct Run;

int RunBench(Run& run);

}  // namespace vexa::cli
