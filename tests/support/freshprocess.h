#pragma once

#include <QString>
#include <QtTest>

// For tests of the process-wide singletons (the log writer, the settings
// store, the status memory), which exist once per process: runs the current
// test function, with its current data row, in a new process of the same
// test program, which has folders of its own (HOME, temporary folder, XDG
// folders). So the case meets the singleton fresh, and no log folder,
// settings file or shared segment that another case made, in whatever order
// the cases run.
namespace FreshProcess {

// True in the process that runs a test function for its parent.
bool isChild();
// Runs the current test function in a fresh process and waits for it; false,
// with the child's output, when the child failed or did not end.
bool runCurrentTest(QString &output);

} // namespace FreshProcess

// Put first in a test function: in the test process it runs the function in a
// fresh process, passes or fails with it and returns; in the fresh process it
// lets the function run.
#define RUN_IN_FRESH_PROCESS()                                                  \
    do {                                                                        \
        if (!FreshProcess::isChild()) {                                         \
            QString freshOutput;                                                \
            QVERIFY2(FreshProcess::runCurrentTest(freshOutput), qPrintable(freshOutput)); \
            return;                                                             \
        }                                                                       \
    } while (false)
