#include "app/run/explorer_app.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "certs/cert_store.h"
#include "container/path_names.h"
#include "container/source_file.h"
#include "crypto/shared_context.h"
#include "crypto/toolkit.h"
#include "host/logging.h"
#include "policy/policy_trailer.h"

namespace app {

CCVExplorerApp::CCVExplorerApp(HostPaths paths, HostServices& host, ExplorerUi& ui, std::string program)
    : paths_(std::move(paths)),
      host_(host),
      ui_(ui),
      program_(std::move(program)),
      tokens_(TokenModuleChoiceFromSettings(paths_), &ui),
      certificates_(CertStoreLocation{paths_.cert_stores}, &ui, &tokens_) {
    credentials_.certificates = &certificates_;
}

CCVExplorerApp::~CCVExplorerApp() {
    ExitInstance();
}

StartResult CCVExplorerApp::Refuse(StringId message, MessageTitle title) {
    ui_.ShowMessageText(StringText(message), MessageButtons::kOk, title);
    return StartResult::kExit;
}

StartResult CCVExplorerApp::InitInstance(const std::vector<std::string>& arguments) {
    started_ = true;
    StartLogging(paths_);
    if (instance_.Acquire(paths_, firstInstance_) != kTkOk) return Refuse(str::kInternalError);
    if (!firstInstance_) {
        // A warning the first instance shows comes forward in place of a second one; otherwise this start
        // says that one runs (and waits for OK), then brings the first one's window forward.
        bool raised = false;
        if (AskFirstInstanceToRaise(paths_, RaiseRequest::kWarning, raised) == kTkOk && raised)
            return StartResult::kExit;
        (void)Refuse(str::kAlreadyRunning, MessageTitle::kWarning);
        (void)AskFirstInstanceToRaise(paths_, RaiseRequest::kWindow, raised);
        return StartResult::kExit;
    }
    if (host_.FullClientActive()) return Refuse(str::kFullClientInstalled);
    if (host_.StorageServicePresent()) {
        launchFlags_ |= kLaunchStorageService;
        return Refuse(str::kStorageServiceInstalled);
    }
    if (TkInit() != kTkOk || AcquireToolkit() != kTkOk) return StartResult::kExit;
    toolkitAcquired_ = true;
    // The folder's subfolders are named from the toolkit's random source, so it comes after the toolkit.
    if (PrepareTemporaryFolder(DefaultTemporaryFolderRoots(paths_), ui_, temporary_))
        (void)CleanTemporaryFolder();
    PolicyOutcome policy = PolicyOutcome::kNoRecord;
    if (LoadPolicy(program_, CertStoreLocation{paths_.cert_stores}, credentials_.policy,
                   credentials_.attempts, &policy) != kTkOk)
        return StartResult::kExit;
    // Whether the program is an issued copy is unknown: it does not run with the defaults.
    if (policy == PolicyOutcome::kUnreadable) {
        const std::u16string cause = Utf16Argument(program_ + ": the program's own file cannot be read (" +
                                                   std::strerror(errno) + ")");
        ui_.ShowMessageText(FormatString(str::kProgramFileUnusable, {std::u16string_view(cause)}),
                            MessageButtons::kOk, MessageTitle::kNormal);
        return StartResult::kExit;
    }
    commandLinePath_ = arguments.empty() ? std::string() : arguments.front();
    // A folder or file asked for that is not there is named as such, before where the program runs from is
    // judged.
    struct stat named {};
    const bool found = !commandLinePath_.empty() && stat(commandLinePath_.c_str(), &named) == 0 &&
                       (S_ISDIR(named.st_mode) || S_ISREG(named.st_mode));
    if (!commandLinePath_.empty() && (!found || (S_ISREG(named.st_mode) && !TakeStartFile()))) {
        const std::u16string path = Utf16Argument(commandLinePath_);
        ui_.ShowMessageText(FormatString(str::kFolderMissing, {std::u16string_view(path)}),
                            MessageButtons::kOk, MessageTitle::kNormal);
        return StartResult::kExit;
    }
    const LaunchLocation location = host_.ClassifyLaunch(startFile_.empty() ? commandLinePath_ : startFile_);
    driveRoot_ = location.drive_root;
    if (!location.accepted) return Refuse(str::kFixedDrive);
    currentFolder = driveRoot_;
    if (!startFile_.empty()) {
        // Shown in its folder, which must lie on the drive shown.
        currentFolder = FolderOf(startFile_);
        if (currentFolder != driveRoot_ && !currentFolder.starts_with(driveRoot_ + "/"))
            return Refuse(str::kFixedDrive);
    }
    launchFlags_ |= location.flags;
    developerFolder_ = location.developer_folder;
    // Without the key objects the window still runs; encrypting then fails.
    (void)credentials_.keys.Load();
    host_.NotifyRun(false);
    return StartResult::kRun;
}

bool CCVExplorerApp::TakeStartFile() {
    // The folder resolved (the drive is found by its real path), the file's own name kept: a link is shown
    // as the link it is.
    const std::string name = NameOf(commandLinePath_);
    char resolved[PATH_MAX];
    if (name.empty() || realpath(FolderOf(commandLinePath_).c_str(), resolved) == nullptr) return false;
    startFile_ = JoinPath(resolved, name);
    return true;
}

void CCVExplorerApp::ExitInstance() {
    if (!started_ || ended_) return;
    ended_ = true;
    operations_.WaitIdle();
    host_.NotifyRun(true);
    credentials_.keys.Release();
    if (toolkitAcquired_) {
        ReleaseToolkit();
        TkShutdown();
    }
    // The policy's certificate store lives as long as the instance that installed it.
    if (firstInstance_ && !credentials_.policy.shutdownCertStore.empty()) {
        const TkStatus removed =
            RemoveCertStore(CertStoreLocation{paths_.cert_stores}, credentials_.policy.shutdownCertStore);
        if (removed != kTkOk)
            CV_LOG(kLogFailure, 2, u"CCVExplorerApp::ExitInstance",
                   u"The store %s could not be removed. Error: %d",
                   credentials_.policy.shutdownCertStore.c_str(), removed);
    }
    instance_.Release();
    StopLogging();
}

}  // namespace app
