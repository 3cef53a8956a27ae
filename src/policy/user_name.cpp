#include "policy/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "encoding/encodings.h"

namespace {

// The longest name kept, as the key records' name buffer allows (260 units with the terminator).
constexpr size_t kMaxUserName = 259;

}  // namespace

std::u16string CurrentUserName() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || found->pw_name[0] == '\0') {
        return kUnknownUserName;
    }
    std::u16string name;
    if (Utf8ToUtf16(found->pw_name, name) != kTkOk || name.empty() || name.size() > kMaxUserName)
        return kUnknownUserName;
    return name;
}
