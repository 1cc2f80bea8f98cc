#pragma once

// The standard input, output and error of the process. The same interface on
// every system; each system has its own implementation file. Plain standard
// C++.

namespace StandardDescriptors {

// Makes sure that standard input, output and error are open, on the null
// device when they are not. A service, a scheduler or a detached script may
// start the updater with any of them closed; the next file or connection
// opened would then take that number, and whatever the program or a library
// prints would go into it. Call it first, before anything opens a file.
void openMissing();

} // namespace StandardDescriptors
