// cv-screen-grab: saves the whole X screen of $DISPLAY as a PNG once a window shows on it and has painted.
//
// The scripts run the window on an Xvfb display without a window manager, whose root is one colour. A screen
// that is no longer one colour shows a mapped window; two equal grabs in a row mean it has stopped painting.
// This needs no knowledge of the window's title or of X properties, and works for any program put on the
// display.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);

int Usage() {
    std::fprintf(
        stderr,
        "usage: cv-screen-grab [--wait SECONDS] OUTPUT.png\n"
        "Waits up to SECONDS (default 10) until a window shows on the X display of $DISPLAY and has\n"
        "stopped changing, then saves the whole screen to OUTPUT.png.\n"
        "exit status: 0 saved, 1 no window within the time or the file could not be written, 2 usage "
        "error\n");
    return 2;
}

bool Uniform(const QImage& image) {
    if (image.isNull()) return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != first) return false;
        }
    }
    return true;
}

QImage GrabScreen(QScreen& screen) {
    return screen.grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

int main(int argc, char** argv) {
    int wait_seconds = 10;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--wait" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || value < 0 || value > 3600) return Usage();
            wait_seconds = static_cast<int>(value);
        } else if (output.empty() && !argument.empty() && argument[0] != '-') {
            output = argument;
        } else {
            return Usage();
        }
    }
    if (output.empty()) return Usage();
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "cv-screen-grab: DISPLAY is not set: no X display to grab\n");
        return 1;
    }
    // Only X: a grab of the root window is what the scripts want, whatever platform the caller prefers.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "cv-screen-grab: the display has no screen\n");
        return 1;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    QImage last;
    bool settled = false;
    while (true) {
        QImage image = GrabScreen(*screen);
        if (!Uniform(image)) {
            settled = image == last;
            last = std::move(image);
            if (settled) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        QThread::msleep(kPollInterval.count());
    }
    // A window that keeps animating is still a window: after the wait its latest picture is saved.
    if (last.isNull()) {
        std::fprintf(stderr, "cv-screen-grab: no window showed on %s within %d s\n", std::getenv("DISPLAY"),
                     wait_seconds);
        return 1;
    }
    if (!settled)
        std::fprintf(stderr, "cv-screen-grab: the screen was still changing; saving the latest grab\n");

    // Written beside the destination and moved into place when complete: never a half-written PNG.
    QSaveFile file(QString::fromLocal8Bit(output.c_str()));
    if (!file.open(QIODevice::WriteOnly) || !last.save(&file, "PNG") || !file.commit()) {
        std::fprintf(stderr, "cv-screen-grab: cannot write %s: %s\n", output.c_str(),
                     file.errorString().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
