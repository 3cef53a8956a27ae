#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run/host_services.h"
#include "app/run/operation_runner.h"
#include "app/run/run_counters.h"
#include "app/run/temporary_folder.h"
#include "certs/token_store.h"
#include "host/host_paths.h"
#include "host/single_instance.h"
#include "policy/credential_state.h"
#include "ui/explorer_ui.h"

namespace app {

// How start-up ended.
enum class StartResult {
    kRun,   // the window runs
    kExit,  // refused (the user has been told why, or the refusal is silent)
};

// The application object: the run state every workflow shares (the policy and the credential state, where
// the program was started from and the drive it shows, the command-line path and the current folder) and the
// start-up and shutdown around a run.
class CCVExplorerApp {
  public:
    // `program` is the program file whose appended policy applies (OwnProgramFile).
    CCVExplorerApp(HostPaths paths, HostServices& host, ExplorerUi& ui, std::string program);
    ~CCVExplorerApp();
    CCVExplorerApp(const CCVExplorerApp&) = delete;
    CCVExplorerApp& operator=(const CCVExplorerApp&) = delete;

    // Start-up in its fixed order: one instance per user (a later one brings forward the warning the first
    // shows, else says that one runs, with a warning, and asks the first to come forward), not beside the
    // full client (message 120) or its removable-storage service (61205), the toolkit, the policy (silently
    // refused when its master certificate cannot be installed, and refused with message 61270 when the
    // program's own file cannot be read), the private temporary folder (273 when it cannot be had, and the
    // run goes on; what an earlier run left in it is wiped), the launch location (386), then the key objects
    // (without them the window runs and encrypting fails) and the run-start notice. A command-line path that
    // is neither a folder nor a file is refused with message 61341 before the launch location is judged; a
    // file (opened from a file manager) is judged on its own drive, shown in its folder and selected.
    // `arguments` are the command line's arguments; the first is the command-line path.
    [[nodiscard]] StartResult InitInstance(const std::vector<std::string>& arguments);
    // Undoes what start-up did, once; later calls do nothing.
    void ExitInstance();

    [[nodiscard]] CredentialState& Credentials() { return credentials_; }
    [[nodiscard]] const Policy& GetPolicy() const { return credentials_.policy; }
    [[nodiscard]] uint32_t LaunchFlags() const { return launchFlags_; }
    [[nodiscard]] const std::string& DriveRoot() const { return driveRoot_; }
    // The drive is an ordinary folder, accepted through the developer override.
    [[nodiscard]] bool DeveloperFolder() const { return developerFolder_; }
    // The file the command line named, as an absolute path, to be selected when the window starts; empty
    // when it named none.
    [[nodiscard]] const std::string& StartFile() const { return startFile_; }
    [[nodiscard]] bool KeysLoaded() const { return credentials_.keys.Loaded(); }
    // The program runs from a CD or DVD: nothing on it can change.
    [[nodiscard]] bool OnOpticalDrive() const { return (launchFlags_ & kLaunchOptical) != 0; }
    // Asks for the window to come forward arrived from a later start.
    [[nodiscard]] SingleInstance& Instance() { return instance_; }
    [[nodiscard]] OperationRunner& Operations() { return operations_; }
    // The private folder of the plain copies of files opened in place; unusable when start-up could not
    // have it.
    [[nodiscard]] TemporaryFolder& Temporary() { return temporary_; }
    // Wipes the plain copies but those at `spared` (on closing, on the drive's removal); message 329 while
    // some are in use.
    bool CleanTemporaryFolder(const std::vector<std::string>& spared = {}) {
        return temporary_.Clean(ui_, spared);
    }
    [[nodiscard]] ExplorerUi& UserInterface() { return ui_; }

    // The state the workflows share; used by one operation at a time (the operation runner's), except the
    // counters' cancel request, which the window sets.
    RunCounters counters;
    // Every file an encryption wrote in this run.
    std::vector<std::string> encryptedThisRun;
    // The folder the file list shows.
    std::string currentFolder;
    // Where the last decryption to a location went; the folder picker starts there.
    std::string lastDecryptLocation;

    // Where the host lookups go (the filesystem a picked folder lies on, for adding files).
    [[nodiscard]] const HostPaths& Paths() const { return paths_; }
    // Encrypt and delete workflows: the running program's own file, which neither may touch.
    [[nodiscard]] const std::string& ProgramFile() const { return program_; }

  private:
    [[nodiscard]] StartResult Refuse(StringId message, MessageTitle title = MessageTitle::kNormal);
    // The command line's file as an absolute path in startFile_; false when its folder cannot be resolved.
    [[nodiscard]] bool TakeStartFile();

    HostPaths paths_;
    HostServices& host_;
    ExplorerUi& ui_;
    std::string program_;
    SingleInstance instance_;
    bool firstInstance_ = false;
    bool toolkitAcquired_ = false;
    bool started_ = false;
    bool ended_ = false;
    CredentialState credentials_;
    TokenStore tokens_;
    CAPIHelper certificates_;
    TemporaryFolder temporary_;
    uint32_t launchFlags_ = 0;
    std::string driveRoot_;
    bool developerFolder_ = false;
    std::string commandLinePath_;
    std::string startFile_;
    OperationRunner operations_;
};

}  // namespace app
