#pragma once

#include <QToolBar>

// The band across the top of the main window with the program's emblem and name.
class CCVLogoBar final : public QToolBar {
    Q_OBJECT

  public:
    explicit CCVLogoBar(QWidget* parent);
};
