#pragma once

namespace talvoren {

// The whole driver program: returns the process status, or ends the process
// itself (exit 0 or 1 while parsing, status 255 at once after an exception
// while the driver options are parsed). Runs on the main thread.
int driver_main(int argc, char** argv);

}  // namespace talvoren
