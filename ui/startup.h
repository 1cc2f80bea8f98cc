#pragma once

// The updater's start-up sequence: claims the single-instance guard, checks
// that the temporary folder takes files, marks
// the update as running, reads the options, installs the style sheet and the
// translation, ends the running client, repairs an installation that an
// interrupted update left behind, starts the package download and runs
// the window until the workflow ends the process. Returns -1 after every
// start-up failure, otherwise what the event loop returned.
int runUpdater(int argc, char **argv);
