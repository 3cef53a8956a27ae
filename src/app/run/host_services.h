#pragma once

#include <string>

#include "host/host_paths.h"
#include "host/launch_location.h"

namespace app {

// What start-up asks of the computer. The program answers from the system; tests answer without one.
class HostServices {
  public:
    virtual ~HostServices() = default;

    // The full encryption client's filter driver answers: this program must not run beside it.
    [[nodiscard]] virtual bool FullClientActive() = 0;
    // The full product's removable-storage service is installed.
    [[nodiscard]] virtual bool StorageServicePresent() = 0;
    // Where the program was started from, and the drive it shows.
    [[nodiscard]] virtual LaunchLocation ClassifyLaunch(const std::string& commandLinePath) = 0;
    // Tells the filter driver that a run starts or ends; nobody listening is no failure.
    virtual void NotifyRun(bool ending) = 0;
};

// The answers of this computer, through `paths`.
class SystemHostServices final : public HostServices {
  public:
    explicit SystemHostServices(HostPaths paths) : paths_(std::move(paths)) {}

    [[nodiscard]] bool FullClientActive() override;
    [[nodiscard]] bool StorageServicePresent() override;
    [[nodiscard]] LaunchLocation ClassifyLaunch(const std::string& commandLinePath) override;
    void NotifyRun(bool ending) override;

  private:
    HostPaths paths_;
};

}  // namespace app
