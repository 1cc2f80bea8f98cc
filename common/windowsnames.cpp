/*
 * Tests one name against the Windows naming rules and returns the first problem found as text,
 * with the device-name check last.
 */
#include "common/windowsnames.h"

#include <cctype>
#include <string_view>

namespace {

bool isDeviceName(const std::string &name)
{
    // The device is reached whatever extension follows: NUL.txt is NUL.
    std::string base = name.substr(0, name.find('.'));
    // Blanks before the dot are ignored, so "nul .txt" still counts as NUL.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char &character : base)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    // A name shorter than three letters matches neither prefix and returns false here.
    if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)
        return false;
    // Exactly one character may follow the prefix: COM1 matches, but COM10 and a bare COM do not.
    const std::string number = base.substr(3);
    // The digits 0 to 9, and the superscripts 1, 2 and 3 in UTF-8.
    return (number.size() == 1 && std::isdigit(static_cast<unsigned char>(number[0])))
           || number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

} // namespace

std::string windowsNameProblem(const std::string &name)
{
    constexpr std::string_view reserved = "<>:\"/\\|?*";
    // Characters are checked before the other rules, so "a?." reports the question mark; bytes of
    // 128 and above, as in UTF-8, pass.
    for (const char character : name) {
        if (static_cast<unsigned char>(character) < 32)
            return "it holds a control character";
        if (reserved.find(character) != std::string_view::npos)
            return std::string("it holds the character ") + character;
    }
    if (!name.empty() && name.back() == '.')
        return "it ends with a dot";
    if (!name.empty() && name.back() == ' ')
        return "it ends with a blank";
    if (isDeviceName(name))
        return "it is the name of a device";
    // An empty name yields no problem.
    return {};
}
