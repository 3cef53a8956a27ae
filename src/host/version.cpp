/*
 * Formats the build-time version numbers for help links and for the About box.
 */
#include "version.h"

ProductVersion BuiltVersion() {
    return {{CV_VERSION_MAJOR, CV_VERSION_MINOR, CV_VERSION_PATCH, CV_VERSION_TWEAK}};
}

std::string HelpVersionText(const ProductVersion& version) {
    return std::to_string(version.parts[0]) + "-" + std::to_string(version.parts[1]) + "-" +
           std::to_string(version.parts[2]);
}

// The fourth part appears only in this text, as the build number.
std::string AboutVersionText(const ProductVersion& version) {
    return " " + std::to_string(version.parts[0]) + "." + std::to_string(version.parts[1]) + "." +
           std::to_string(version.parts[2]) + " (Build " + std::to_string(version.parts[3]) + ")";
}
