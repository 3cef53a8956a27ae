#pragma once

#include <string>
#include <vector>

// Where every host lookup goes. The program fills it from the environment once; tests point each root at a
// temporary tree so that no unit test reads the real /etc, /proc or /sys.
struct HostPaths {
    std::string settings_file;                 // INI file with InstallDir, HelpSite, FilterPortPath
    std::string proc = "/proc";                // for self/maps, self/exe and self/mountinfo
    std::string sys = "/sys";                  // for dev/block/MAJ:MIN and the device tree below it
    std::string udev_data = "/run/udev/data";  // the device manager's records, bMAJ:MIN per block device
    std::vector<std::string> unit_dirs;        // systemd unit folders, highest precedence first
    std::string runtime_dir;                   // the user's run-time folder (single-instance lock and socket)
    std::string cert_stores;                   // certificate store folders
    std::string url_opener = "xdg-open";  // the desktop's URL handler, run with the URL as its one argument
    std::string help_pages;               // the help pages shipped with the program (HelpPagesBeside)
};

// The paths of a normal run: $CARRYVAULT_SETTINGS or /etc/carryvault/settings.ini; $XDG_RUNTIME_DIR or
// /tmp/carryvault-UID; $CARRYVAULT_CERTSTORES or $XDG_DATA_HOME/carryvault/certstores (~/.local/share when
// XDG_DATA_HOME is unset or not absolute; empty without a home folder either).
[[nodiscard]] HostPaths DefaultHostPaths();
