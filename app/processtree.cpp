#include "app/processtree.h"

#include <unordered_map>
#include <unordered_set>

namespace ProcessTree {

std::vector<ProcessTable::Process> terminationOrder(const std::vector<ProcessTable::Process> &processes,
                                                    std::uint32_t rootId, std::uint32_t selfId)
{
    std::unordered_map<std::uint32_t, const ProcessTable::Process *> byId;
    for (const ProcessTable::Process &process : processes)
        byId.emplace(process.id, &process);
    const auto parentOf = [&byId](const ProcessTable::Process &child) -> const ProcessTable::Process * {
        const auto found = byId.find(child.parentId);
        if (found == byId.end() || found->second->id == child.id)
            return nullptr;
        const ProcessTable::Process *parent = found->second;
        const bool known = parent->startTime != 0 && child.startTime != 0;
        return known && parent->startTime <= child.startTime ? parent : nullptr;
    };

    const auto root = byId.find(rootId);
    if (root == byId.end() || rootId == selfId)
        return {};

    // Children in the order of the listing.
    std::unordered_map<std::uint32_t, std::vector<const ProcessTable::Process *>> children;
    for (const ProcessTable::Process &process : processes) {
        if (const ProcessTable::Process *parent = parentOf(process))
            children[parent->id].push_back(&process);
    }

    // The caller's own line: itself and every process it descends from. The
    // set also ends the walk should the links ever form a cycle.
    std::unordered_set<std::uint32_t> ownLine;
    if (const auto self = byId.find(selfId); self != byId.end()) {
        for (const ProcessTable::Process *process = self->second; process && ownLine.insert(process->id).second;
             process = parentOf(*process)) {
        }
    }

    std::vector<const ProcessTable::Process *> tree = {root->second};
    std::unordered_set<std::uint32_t> visited = {rootId};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto found = children.find(tree[i]->id);
        if (found == children.end())
            continue;
        for (const ProcessTable::Process *child : found->second) {
            // The caller's subtree stays whole: its own children are its own.
            if (child->id != selfId && visited.insert(child->id).second)
                tree.push_back(child);
        }
    }

    std::vector<ProcessTable::Process> order;
    for (const ProcessTable::Process *process : tree) {
        if (process->id == rootId || ownLine.count(process->id) == 0)
            order.push_back(*process);
    }
    return order;
}

void terminate(const std::vector<ProcessTable::Process> &processes, std::uint32_t rootId)
{
    // Parents go first, so that an ended parent can no longer start children
    // that this snapshot does not list.
    for (const ProcessTable::Process &process : terminationOrder(processes, rootId, ProcessTable::currentProcessId()))
        ProcessTable::terminate(process);
}

} // namespace ProcessTree
