#include "logging.h"

#include <dlfcn.h>

#include <atomic>
#include <optional>

#include "encoding/display_text.h"
#include "host/settings.h"

namespace {

using LogInitFunction = int (*)();
using LogUninitFunction = void (*)();

// Start and stop run on the main thread; log calls read the entry from any thread.
void* library = nullptr;
std::atomic<LogMsgWFunction> entry{nullptr};

void* LoadLogger(const HostPaths& paths, const char* library_name) {
    std::optional<std::string> folder = InstallationFolder(paths);
    if (folder) {
        // The full path must fit in the installation folder's limit; otherwise the loader's search decides.
        std::string path = *folder + library_name;
        if (path.size() < kInstallDirLimit) {
            if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        }
    }
    return dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

int StartLogging(const HostPaths& paths, const char* library_name) {
    if (library != nullptr) return 0;
    void* handle = LoadLogger(paths, library_name);
    if (handle == nullptr) return 0;
    auto init = reinterpret_cast<LogInitFunction>(dlsym(handle, "LogInit"));
    auto message = reinterpret_cast<LogMsgWFunction>(dlsym(handle, "LogMsgW"));
    if (init == nullptr || message == nullptr) {
        dlclose(handle);
        return 0;
    }
    library = handle;
    entry.store(message, std::memory_order_release);
    return init();
}

void StopLogging() {
    if (library == nullptr) return;
    auto uninit = reinterpret_cast<LogUninitFunction>(dlsym(library, "LogUninit"));
    if (uninit == nullptr) return;
    // Off first, so that no call from another thread reaches a library that has shut down.
    entry.store(nullptr, std::memory_order_release);
    uninit();
    dlclose(library);
    library = nullptr;
}

LogMsgWFunction LogEntry() {
    return entry.load(std::memory_order_acquire);
}

std::u16string Utf16Argument(std::string_view text) {
    return DisplayText(text);
}
