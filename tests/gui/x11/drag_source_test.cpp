// A drop onto the file list from a real drag source, on a real X display: the source is told its files were
// copied (a source told "moved" would delete its originals). The pointer is moved by the X server's test
// extension (xdotool), so the drag goes through the platform's drag-and-drop protocol end to end.

#include <QDrag>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "window_run.h"

namespace {

// A window that starts a drag of one file, offering copy and move with move preferred (as file managers do),
// when the mouse is pressed on it, and keeps what the drop target answered.
class DragSource : public QWidget {
  public:
    explicit DragSource(QString file) : file_(std::move(file)) {}

    std::optional<Qt::DropAction> answer;

  protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(file_)});
        QDrag drag(this);
        drag.setMimeData(data);
        answer = drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    }

  private:
    QString file_;
};

QString Coordinates(const QPoint& at) {
    return QString::number(at.x()) + ' ' + QString::number(at.y());
}

}  // namespace

class DragSourceTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void aDragFromAnotherWindowIsAnsweredAsACopy() {
        WindowRun run;
        run.host.developerFolder = true;
        QVERIFY(run.Start());
        run.SetRunPassword();
        QVERIFY(run.ShowWindow());
        run.frame->setGeometry(300, 0, 800, 600);
        QVERIFY(QTest::qWaitForWindowExposed(&*run.frame));

        const std::string outside = run.Path("outside.txt");
        std::ofstream(outside) << "from elsewhere";
        DragSource source(QString::fromStdString(outside));
        source.setGeometry(0, 0, 200, 200);
        source.show();
        QVERIFY(QTest::qWaitForWindowExposed(&source));

        CCVExplorerView& list = run.frame->List();
        const QPoint from = source.mapToGlobal(QPoint(100, 100));
        const QPoint to = list.viewport()->mapToGlobal(list.viewport()->rect().center());
        // The moves after the press are spread out so that the drag has started before the pointer leaves.
        QProcess pointer;
        pointer.start("xdotool", QStringList{"mousemove"} + Coordinates(from).split(' ') +
                                     QStringList{"mousedown", "1", "sleep", "0.5", "mousemove"} +
                                     Coordinates(to - QPoint(20, 20)).split(' ') +
                                     QStringList{"sleep", "0.5", "mousemove"} + Coordinates(to).split(' ') +
                                     QStringList{"sleep", "0.5", "mouseup", "1"});
        QVERIFY2(pointer.waitForStarted(), "xdotool is not installed");
        ModalScript script;
        QTRY_VERIFY_WITH_TIMEOUT(source.answer.has_value(), 20000);
        QCOMPARE(*source.answer, Qt::CopyAction);
        QTRY_VERIFY_WITH_TIMEOUT(pointer.state() == QProcess::NotRunning, 20000);
        QVERIFY(run.Idle());
        QCOMPARE(WindowRun::Read(outside), std::string("from elsewhere"));
        QCOMPARE(WindowRun::KindOf(run.drive + "/outside.txt"), FileKind::kNative);
    }
};

QTEST_MAIN(DragSourceTest)
#include "drag_source_test.moc"
