// The processes this one started (a movie's encoder), ended with their
// process groups when the program leaves without waiting for them.
#pragma once

namespace qzexplore {

// SIGKILL to every child of this process, and to the whole process group
// of each child that leads one of its own (an encoder started so, with
// whatever it started in turn).
void killChildProcesses();

} // namespace qzexplore
