/*
 * Walks the files below folder without following links. For each file whose name starts with
 * qipc_, it derives the key with ftok(path, 'Q') and removes that key's semaphore set and its
 * shared memory segment, the segment only when nothing is attached to it. A directory error ends
 * the walk, and files that give no key are skipped.
 */
#include "tools/devsupport/ipcleftovers.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <filesystem>
#include <system_error>

void removeIpcLeftovers(const std::string &folder)
{
    std::error_code error;
    // Links are not followed: only files below the folder itself count.
    for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().rfind("qipc_", 0) != 0)
            continue;
        const key_t key = ftok(entry->path().c_str(), 'Q');
        if (key == -1)
            continue;
        const int segment = shmget(key, 0, 0);
        shmid_ds info = {};
        if (segment != -1 && shmctl(segment, IPC_STAT, &info) == 0 && info.shm_nattch == 0)
            shmctl(segment, IPC_RMID, nullptr);
        const int semaphore = semget(key, 0, 0);
        if (semaphore != -1)
            semctl(semaphore, 0, IPC_RMID);
    }
}
