// carryvault: the desktop explorer of a drive's encrypted files.

#include <QApplication>
#include <QIcon>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "app/explorer_app.h"
#include "app/host_services.h"
#include "gui/desktop_applications.h"
#include "gui/gui_ui.h"
#include "gui/main_frame.h"
#include "gui/termination_signals.h"
#include "host/own_program.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("Carryvault"));
    QApplication::setDesktopFileName(QStringLiteral("carryvault"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/carryvault/carryvault.svg")));
    // The window ends the run itself, once the session's end is done.
    QApplication::setQuitOnLastWindowClosed(false);

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const HostPaths paths = DefaultHostPaths();
    GuiUi ui(paths, OpenWithDefaultApplication);
    app::SystemHostServices host(paths);
    app::CCVExplorerApp explorer(paths, host, ui, OwnProgramFile(paths));
    if (explorer.InitInstance(arguments) != app::StartResult::kRun) return app::kExitFailure;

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
