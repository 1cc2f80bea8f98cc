#include "app/standarddescriptors.h"

namespace StandardDescriptors {

// A GUI program on Windows starts without a console, and the C runtime then
// leaves its standard streams unassigned: writes to them fail harmlessly, and
// the numbers are not handed out to files or sockets, which Windows names
// by handles of their own.
void openMissing() {}

} // namespace StandardDescriptors
