#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

// Answering the dialogs of the window the way a user does, from inside their own event loops.

// What ExecWith returns when `act` left the dialog open.
inline constexpr int kLeftOpen = -99;

// Runs `dialog` modally; once it is up, `act` gets the active modal widget and does what the user does. A
// dialog still open afterwards is ended with kLeftOpen, so that a failing test does not hang.
inline int ExecWith(QDialog& dialog, std::function<void(QWidget* modal)> act) {
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        act(QApplication::activeModalWidget());
        if (dialog.isVisible()) dialog.done(kLeftOpen);
    });
    return dialog.exec();
}

// Clicks the push button named `name` of `window`.
inline void ClickButton(QWidget* window, const char* name) {
    QVERIFY(window != nullptr);
    auto* button = window->findChild<QPushButton*>(name);
    QVERIFY2(button != nullptr, name);
    QVERIFY2(button->isEnabled(), name);
    button->click();
}

// Calls `step` from whichever event loop runs (a nested modal one too) until it returns true.
inline void PollUntil(QObject* context, std::function<bool()> step) {
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, step] {
        if (!step()) return;
        timer->stop();
        timer->deleteLater();
    });
    timer->start(0);
}
