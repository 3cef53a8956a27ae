// carryvault: the desktop explorer of a drive's encrypted files.

#include <QApplication>
#include <QIcon>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/exit_codes.h"
#include "app/run/explorer_app.h"
#include "app/run/host_services.h"
#include "gui/desktop_applications.h"
#include "gui/gui_ui.h"
#include "gui/main_frame.h"
#include "gui/termination_signals.h"
#include "gui/translation.h"
#include "host/help.h"
#include "host/logging.h"
#include "host/own_program.h"
#include "host/process_protection.h"
#include "ui/string_table.h"

namespace {

// A copy issued onto a drive carries Qt's plugins in a folder beside it, built for the Qt libraries it
// carries: those are the only plugins it loads, never an installed Qt's.
void UseCarriedPlugins(const std::string& program) {
    const std::filesystem::path plugins = std::filesystem::path(program).parent_path() / "plugins";
    std::error_code ignored;
    if (std::filesystem::is_directory(plugins / "platforms", ignored))
        QCoreApplication::setLibraryPaths({QString::fromStdString(plugins.string())});
}

// `--help` (or `-h`) among the arguments: the usage is printed and nothing else is done.
bool PrintUsageIfAsked(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (std::ranges::find(arguments, "--help") == arguments.end() &&
        std::ranges::find(arguments, "-h") == arguments.end())
        return false;
    const std::u16string_view usage = StringText(str::kWindowUsage);
    std::printf("%s\n", std::string(usage.begin(), usage.end()).c_str());  // the usage is ASCII
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (PrintUsageIfAsked(argc, argv)) return app::kExitOk;
    // Nothing the window holds (typed passwords and PINs, keys, plaintext) may reach a core file or another
    // process of the user. A refusal is logged once logging runs: the window still works without it.
    const bool secretsProtected = ProtectProcessSecrets();
    HostPaths paths = DefaultHostPaths();
    std::string program;
    std::string unknownProgram;
    if (OwnProgramFile(paths, program, unknownProgram)) {
        UseCarriedPlugins(program);
        paths.help_pages = HelpPagesBeside(program);
    } else {
        // Said here first: without the plugins the copy carries beside it, no window may open.
        std::fprintf(stderr, "carryvault: %s\n", unknownProgram.c_str());
    }
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("Carryvault"));
    QApplication::setDesktopFileName(QStringLiteral("carryvault"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/carryvault/carryvault.svg")));
    UseDesktopLanguage();
    // The window ends the run itself, once the session's end is done.
    QApplication::setQuitOnLastWindowClosed(false);

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    GuiUi ui(paths, OpenWithDefaultApplication);
    // Which policy applies is unknown: the program does not run with the defaults.
    if (!unknownProgram.empty()) {
        const std::u16string cause = Utf16Argument(unknownProgram);
        (void)ui.ShowMessageText(FormatString(str::kProgramFileUnusable, {std::u16string_view(cause)}),
                                 MessageButtons::kOk, MessageTitle::kNormal);
        return app::kExitFailure;
    }
    app::SystemHostServices host(paths);
    app::CCVExplorerApp explorer(paths, host, ui, program);
    if (explorer.InitInstance(arguments) != app::StartResult::kRun) return app::kExitFailure;
    if (!secretsProtected)
        CV_LOG(kLogFailure, 2, u"main", u"Warning: core files could not be turned off for this run");

    int exitCode = app::kExitOk;
    {
        CMainFrame frame(explorer, ui);
        QObject::connect(&frame, &CMainFrame::sessionEnded, &application, [&exitCode](int code) {
            exitCode = code;
            QCoreApplication::exit(code);
        });
        // Asked to end (logout, kill): the session ends as when the window is closed, once no operation
        // runs.
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::requested, &frame, &CMainFrame::RequestClose);
        frame.show();
        frame.Start();
        QApplication::exec();
    }
    explorer.ExitInstance();
    return exitCode;
}
