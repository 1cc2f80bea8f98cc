#include "upgrade/progressscale.h"

namespace ProgressScale {

int downloadValue(qint64 bytesReceived, qint64 bytesTotal)
{
    const float share = static_cast<float>(static_cast<double>(bytesReceived) / static_cast<double>(bytesTotal));
    const float scaled = 75 * share;
    // Far out-of-range values only need to stay out of range; bounding them
    // keeps the conversion to int defined.
    return Constructed + static_cast<int>(qBound(-1000.0, scaled + 0.5, 1000.0));
}

int unpackValue(int entryNumber, int entryCount)
{
    return 80 + static_cast<int>(10.0 * entryNumber / entryCount + 0.5);
}

int installValue(int fileNumber, int fileCount)
{
    return 90 + static_cast<int>(3.0 * fileNumber / fileCount + 0.5);
}

} // namespace ProgressScale
