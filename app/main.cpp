/*
 * Opens any missing standard descriptors first, then hands control to the updater.
 */
#include "app/standarddescriptors.h"
#include "ui/startup.h"

int main(int argc, char **argv)
{
    StandardDescriptors::openMissing();
    return runUpdater(argc, argv);
}
