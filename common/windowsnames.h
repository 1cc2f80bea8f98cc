#pragma once

#include <string>

// Why Windows cannot hold an entry of that name (one path component, UTF-8),
// or an empty text when it can: device names (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9 and their superscript forms, with or without an
// extension, in any letter case), a name that ends with a dot or a blank,
// and the characters <>:"/\|?* and those below 32. Plain standard C++, so
// that it serves the Windows file-system layer and is tested anywhere.
std::string windowsNameProblem(const std::string &name);
