// Work on many groups at once: `jobs` threads take the groups in turn, each
// writing only its own result slot, so the results stay in input order
// whatever order they finish in.
#ifndef SORVEK_TOOLS_FIT_BATCH_HPP
#define SORVEK_TOOLS_FIT_BATCH_HPP

#include <cstddef>
#include <functional>

namespace srk::cli {

// Runs work(i) for i in [0, n) on up to `jobs` threads (at least one). work
// must not throw. With `progress` set, a bar on standard error shows how
// many are done once the run has lasted half a second; it is erased at the
// end. Callers set it only when standard error is a terminal.
void run_parallel(std::size_t n, unsigned jobs, bool progress,
                  const std::function<void(std::size_t)>& work);

}  // namespace srk::cli

#endif
