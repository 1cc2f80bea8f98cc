#pragma once

// Where the single-instance guard, the shared segment "update", takes its
// system-wide name. The same interface on every system; each system has its
// own implementation file. Plain standard C++.

#include <string>

namespace InstanceGuard {

// The file from which the guard's System V key derives, where Qt takes such
// keys from files (Linux); empty where the system names the segment itself
// (Windows), so that Qt's key "update" names the same segment for every
// copy of the updater. Qt creates the file when it is missing and deletes it
// with the segment, so it serves no other purpose.
std::string keyFile();

} // namespace InstanceGuard
