/*
 * Answers start-up's questions from the live system. Each call looks again through the stored host
 * paths, and the filter driver is asked through a fresh port built from them, so no answer is kept
 * between calls.
 */
#include "app/run/host_services.h"

#include "host/filter_port.h"
#include "host/storage_service.h"

namespace app {

bool SystemHostServices::FullClientActive() {
    return FilterPort::FromSettings(paths_).QueryState() == kPortOk;
}

bool SystemHostServices::StorageServicePresent() {
    return ::StorageServicePresent(StorageServiceImagePath(paths_));
}

LaunchLocation SystemHostServices::ClassifyLaunch(const std::string& commandLinePath) {
    return ClassifyLaunchLocation(paths_, commandLinePath, FixedDriveAllowed());
}

// The notice's outcome is discarded, because a driver that is not listening is no failure.
void SystemHostServices::NotifyRun(bool ending) {
    (void)FilterPort::FromSettings(paths_).NotifyRun(ending);
}

}  // namespace app
