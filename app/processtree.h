#pragma once

#include "app/processtable.h"

#include <cstdint>
#include <vector>

// Ending a process together with its descendants, from one snapshot of the
// process table.
namespace ProcessTree {

// The processes that ending the tree of rootId ends, parents before children:
// the root and its descendants, except the process selfId with its own
// descendants, and the processes between the root and selfId (the line from
// which selfId descends). So a caller that the root started, directly or
// through others, ends the root and everything else the root started, and
// goes on. A parent link counts only when the parent started no later than
// its child and both start times are known: on Windows a child keeps the ID
// of a parent that has ended, and the system may give that ID to an
// unrelated, newer process. Empty when rootId is selfId or not listed.
std::vector<ProcessTable::Process> terminationOrder(const std::vector<ProcessTable::Process> &processes,
                                                    std::uint32_t rootId, std::uint32_t selfId);

// Starts the forced termination of terminationOrder(processes, rootId, the
// calling process) and returns without waiting.
void terminate(const std::vector<ProcessTable::Process> &processes, std::uint32_t rootId);

} // namespace ProcessTree
