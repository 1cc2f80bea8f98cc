// Removes the System V shared memory segments and semaphores whose Qt key
// files lie in the given folder, once no process is attached any more.
// Qt derives each key with ftok() from a "qipc_..." file in the temporary
// folder; a process ended with _Exit leaves the kernel objects behind.

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <dirent.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("qipc_", 0) != 0)
            continue;
        const key_t key = ftok((folder + '/' + name).c_str(), 'Q');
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
    closedir(dir);
    return 0;
}
