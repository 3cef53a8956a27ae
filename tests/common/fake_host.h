#pragma once

#include <string>
#include <vector>

#include "app/run/host_services.h"

// A computer as start-up sees it, answered from fields: by default nothing refuses the run, and the program
// runs from the removable drive `drive`.
class FakeHost : public app::HostServices {
  public:
    FakeHost() = default;
    explicit FakeHost(std::string driveRoot) : drive(std::move(driveRoot)) {}

    bool FullClientActive() override { return fullClient; }
    bool StorageServicePresent() override { return storageService; }
    LaunchLocation ClassifyLaunch(const std::string& commandLinePath) override {
        LaunchLocation location;
        location.accepted = accepted;
        location.flags = accepted ? flags : 0;
        location.drive_root = accepted ? drive : commandLinePath;
        location.developer_folder = accepted && developerFolder;
        return location;
    }
    void NotifyRun(bool ending) override { notices.push_back(ending); }

    bool fullClient = false;
    bool storageService = false;
    bool accepted = true;
    uint32_t flags = kLaunchRemovable;
    std::string drive = "/media/stick";
    bool developerFolder = false;
    std::vector<bool> notices;  // false: a run started, true: it ended
};
