#pragma once

#include <QDialog>

// The About box: the application's icon and name, its legal notice and the version it was built as.
class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent);
};
