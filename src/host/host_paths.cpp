/*
 * Builds the HostPaths of a normal run, taking each root from an environment variable when it is
 * set and otherwise from a fixed system location.
 */
#include "host_paths.h"

#include <unistd.h>

#include <cstdlib>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give "", so an empty variable falls back to the
    // default just like a missing one.
    return value != nullptr ? value : "";
}

}  // namespace

HostPaths DefaultHostPaths() {
    HostPaths paths;
    paths.settings_file = Environment("CARRYVAULT_SETTINGS");
    if (paths.settings_file.empty()) paths.settings_file = "/etc/carryvault/settings.ini";
    paths.unit_dirs = {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                       "/usr/lib/systemd/system", "/lib/systemd/system"};
    paths.runtime_dir = Environment("XDG_RUNTIME_DIR");
    // The fallback is suffixed with the effective user id, so each user gets a separate folder.
    if (paths.runtime_dir.empty()) paths.runtime_dir = "/tmp/carryvault-" + std::to_string(geteuid());
    paths.cert_stores = Environment("CARRYVAULT_CERTSTORES");
    if (paths.cert_stores.empty()) {
        // XDG_DATA_HOME counts only when absolute; without it and without a home folder there is no store
        // root.
        const std::string data = Environment("XDG_DATA_HOME");
        const std::string home = Environment("HOME");
        // A relative XDG_DATA_HOME is ignored. When HOME is not absolute either, cert_stores stays
        // empty.
        if (data.starts_with('/')) {
            paths.cert_stores = data + "/carryvault/certstores";
        } else if (home.starts_with('/')) {
            paths.cert_stores = home + "/.local/share/carryvault/certstores";
        }
    }
    return paths;
}
