// The program as a whole: start-up, the run loop and the way out. Only main includes this; what the
// rest of the program may ask of the whole is in actions.h.
#pragma once

namespace tavori {

// The program's entry: registers the desktop services, builds the application, runs the event loop.
// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace tavori
