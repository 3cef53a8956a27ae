#pragma once

#include <string>

// Paths as text, the way every layer above builds and shows them, and the one look at the disk they need.

// `path` without separators at its end; "/" stays "/".
[[nodiscard]] std::string WithoutTrailingSeparators(std::string path);

// `name` in `folder`: one separator between them, whatever `folder` ends in; `name` alone when `folder` is
// empty.
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);

// The last component of `path`, separators at its end ignored ("/a/b/" gives "b"); empty for "/".
[[nodiscard]] std::string NameOf(const std::string& path);

// Whether `path` names a folder; a link to one is not followed, so it is not.
[[nodiscard]] bool IsFolder(const std::string& path);
