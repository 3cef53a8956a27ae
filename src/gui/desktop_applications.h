#pragma once

#include <string>

// The desktop's applications, as the window reaches them.

// Opens the file `path` with the application the desktop associates with its content type (its name, and its
// first bytes when the name does not tell), as the file manager would. False when no application is
// associated; a launch that fails otherwise is logged and counts as opened (the desktop reports it itself).
[[nodiscard]] bool OpenWithDefaultApplication(const std::string& path);
