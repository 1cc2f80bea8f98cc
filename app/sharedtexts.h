#pragma once

#include <QString>

// The translated request to contact customer service, shown with every error
// that ends an update.
QString contactServiceText();
