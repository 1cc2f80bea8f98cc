#pragma once

#include <QtGlobal>

// The single progress bar of an update run: 5 once the window exists, 5 to 80
// while downloading, 80 to 90 while unpacking, 90 to 93 while the files move
// into the installation, 93 once installed and 100 just before the process
// ends.
namespace ProgressScale {

constexpr int Constructed = 5;
constexpr int Installed = 93;
constexpr int Restarted = 100;

// 5 + round(75 × received / total), halves up; the quotient goes through
// single precision. Values outside 0 to 100 (no length announced, more
// received than announced) are ignored by the bar. total must not be 0.
int downloadValue(qint64 bytesReceived, qint64 bytesTotal);

// 80 + round(10 × entryNumber / entryCount), halves up; entryNumber counts
// from 1.
int unpackValue(int entryNumber, int entryCount);

// 90 + round(3 × fileNumber / fileCount), halves up, while the files move
// into the installation; fileNumber counts from 1.
int installValue(int fileNumber, int fileCount);

} // namespace ProgressScale
