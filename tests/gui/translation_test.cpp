// The window in German: every text of the string table has a finished translation that keeps the English
// text's placeholders and mnemonic, the lookups go through the translation embedded in the program, and the
// window's menus, list and dialogs show German, with the locale's dates and digit groups.

#include "gui/translation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QMenuBar>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <map>
#include <set>

#include "gui/about_dialog.h"
#include "gui/gui_text.h"
#include "window_run.h"

namespace {

// The ids that go past the table's highest one (61xxx) with room to spare.
constexpr StringId kIdsChecked = 100000;

struct TsMessage {
    QString source;
    QString translation;
    bool finished = false;
};

// The messages of a Qt Linguist file, by id.
std::map<QString, TsMessage> ReadTs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
    std::map<QString, TsMessage> messages;
    QXmlStreamReader xml(&file);
    QString id;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"message") {
            id = xml.attributes().value("id").toString();
        } else if (xml.name() == u"source") {
            messages[id].source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            // Unfinished, obsolete and vanished translations carry a type; a finished one none.
            messages[id].finished = !xml.attributes().hasAttribute("type");
            messages[id].translation = xml.readElementText();
        }
    }
    if (xml.hasError()) qFatal("%s: %s", qPrintable(path), qPrintable(xml.errorString()));
    return messages;
}

// The placeholders a text is filled through: "%d" and "%s" in their order (each takes the next argument),
// "%1" to "%9" as a set.
QString Placeholders(const QString& text) {
    QString ordered;
    std::set<QChar> positional;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'%') continue;
        const QChar kind = text[++i];
        if (kind == u'd' || kind == u's') ordered += kind;
        if (kind >= u'1' && kind <= u'9') positional.insert(kind);
    }
    for (const QChar kind : positional) ordered += QStringLiteral(" %") + kind;
    return ordered;
}

// How many mnemonic markers a text has (a single "&"; "&&" is a shown ampersand).
int Mnemonics(const QString& text) {
    static const QRegularExpression marker(QStringLiteral("(?<!&)&(?!&)"));
    return static_cast<int>(text.count(marker));
}

QString MenuTitle(QMenuBar* bar, int index) {
    return bar->actions().at(index)->text();
}

}  // namespace

class TranslationTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup() { UseLanguage(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void everyTableTextHasAFinishedGermanTranslation() {
        const std::map<QString, TsMessage> messages =
            ReadTs(QStringLiteral(CV_TRANSLATIONS_DIR "/carryvault_de.ts"));
        std::set<QString> tableIds;
        // Each text, and the singular form of a text about a count (its id with ".1").
        std::vector<std::pair<QString, QString>> texts;
        for (StringId id = 0; id < kIdsChecked; ++id) {
            const QString english = Text(id);
            if (english.isEmpty()) continue;
            texts.emplace_back(QString::number(id), english);
            const QString singular = QString::fromStdU16String(std::u16string(CountedText(id, 1)));
            if (singular != english) texts.emplace_back(QString::number(id) + ".1", singular);
        }
        for (const auto& [key, english] : texts) {
            tableIds.insert(key);
            const auto found = messages.find(key);
            QVERIFY2(found != messages.end(), qPrintable(key + " has no German entry"));
            const TsMessage& message = found->second;
            // A changed English text shows as a source that is no longer the table's: its German is looked at
            // again before it ships.
            QVERIFY2(message.source == english, qPrintable(key + ": the English text changed"));
            QVERIFY2(message.finished && !message.translation.isEmpty(),
                     qPrintable(key + " is not finished"));
            QVERIFY2(Placeholders(message.translation) == Placeholders(english),
                     qPrintable(key + ": placeholders differ"));
            QVERIFY2(Mnemonics(message.translation) == Mnemonics(english),
                     qPrintable(key + ": mnemonics differ"));
        }
        for (const auto& [id, message] : messages)
            QVERIFY2(tableIds.contains(id), qPrintable(id + " is not in the table"));
    }

    void germanTextsComeFromTheEmbeddedTranslation() {
        QVERIFY(UseLanguage(QLocale(QLocale::German, QLocale::Germany)));
        QVERIFY(Translated());
        QCOMPARE(Text(str::kCancel), QStringLiteral("Abbrechen"));
        QCOMPARE(
            QString::fromStdU16String(FormatString(str::kExtensionFileType, {std::u16string_view(u"TXT")})),
            QStringLiteral("TXT-Datei"));
        QCOMPARE(QString::fromStdU16String(FormatString(str::kAttemptsRemaining, {int64_t{3}})),
                 QStringLiteral("Falsches Passwort. Noch 3 Versuche."));
        // A language without a translation keeps the table's English, and so does going back to English.
        QVERIFY(!UseLanguage(QLocale(QLocale::Japanese, QLocale::Japan)));
        QCOMPARE(Text(str::kCancel), QStringLiteral("Cancel"));
        // Any German (Austria's too) takes the German translation.
        QVERIFY(UseLanguage(QLocale(QLocale::German, QLocale::Austria)));
        QCOMPARE(Text(str::kCancel), QStringLiteral("Abbrechen"));
    }

    void theWindowShowsGermanWithTheLocalesDatesAndNumbers() {
        QVERIFY(UseLanguage(QLocale(QLocale::German, QLocale::Germany)));
        WindowRun run;
        QVERIFY(run.Start());
        const std::string big = run.Write("big.qqz", std::string(1234567, 'b'));
        const QDateTime modified(QDate(2021, 3, 5), QTime(12, 0));
        const timespec times[2] = {{modified.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
        QCOMPARE(utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
        QVERIFY(run.ShowWindow());

        QMenuBar* bar = run.frame->menuBar();
        QCOMPARE(MenuTitle(bar, 0), QStringLiteral("&Datei"));
        QCOMPARE(MenuTitle(bar, 1), QStringLiteral("Optionen"));
        QCOMPARE(MenuTitle(bar, 2), QStringLiteral("&Hilfe"));
        const auto items = [bar](int menu) {
            QStringList texts;
            for (const QAction* action : bar->actions().at(menu)->menu()->actions()) texts << action->text();
            return texts;
        };
        QCOMPARE(items(0), (QStringList{"&Beenden"}));
        QCOMPARE(items(1), (QStringList{"Standardpasswort festlegen", "Standardzertifikat festlegen"}));
        QCOMPARE(items(2), (QStringList{"Carryvault-Hilfe", "Ü&ber Carryvault..."}));

        CCVExplorerView& list = run.frame->List();
        QCOMPARE(list.model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Änderungsdatum"));
        int row = 0;
        while (row < list.model()->rowCount() &&
               list.model()->index(row, 0).data() != QStringLiteral("big.qqz"))
            ++row;
        QCOMPARE(list.model()->index(row, 1).data().toString(), QStringLiteral("1.206 KB"));
        // A type the desktop does not know is named after its extension.
        QCOMPARE(list.model()->index(row, 2).data().toString(), QStringLiteral("QQZ-Datei"));
        QCOMPARE(list.model()->index(row, 3).data().toString(), QStringLiteral("05.03.21"));
        QCOMPARE(list.model()->index(row, 4).data().toString(), QStringLiteral("Nein"));

        // A dialog: About, from the Help menu.
        QString title;
        ModalScript script;
        script.On<CAboutDlg>([&title](CAboutDlg* dialog) {
            title = dialog->windowTitle();
            dialog->reject();
        });
        bar->actions().at(2)->menu()->actions().at(1)->trigger();
        QTRY_COMPARE(title, QStringLiteral("Über Carryvault"));
    }
};

QTEST_MAIN(TranslationTest)
#include "translation_test.moc"
