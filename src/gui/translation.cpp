#include "gui/translation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "ui/string_table.h"

namespace {

// Where the build embeds the compiled translations (carryvault_<language>.qm).
constexpr char kTranslationsFolder[] = ":/i18n";

// The table's translation in use, and Qt's own; set on the interface thread while no operation runs, read
// by the table's lookups on any thread (QTranslator::translate is safe to call from several threads).
std::unique_ptr<QTranslator> tableTranslation;
std::unique_ptr<QTranslator> qtTranslation;

// Translated texts handed out as views: each kept once, for the rest of the run.
std::mutex keptTextsLock;
std::unordered_set<std::u16string> keptTexts;

// A text's singular form is found under its id with ".1" after it.
std::u16string_view TranslateTableText(StringId id, TextForm form) {
    const std::string key = std::to_string(id) + (form == TextForm::kSingular ? ".1" : "");
    const QString translated = tableTranslation->translate(nullptr, key.c_str());
    if (translated.isEmpty()) return {};
    const std::lock_guard lock(keptTextsLock);
    return *keptTexts.insert(translated.toStdU16String()).first;
}

void Uninstall(std::unique_ptr<QTranslator>& translator) {
    if (translator == nullptr) return;
    QCoreApplication::removeTranslator(translator.get());
    translator.reset();
}

}  // namespace

bool UseLanguage(const QLocale& locale) {
    SetTextTranslator(nullptr);
    Uninstall(tableTranslation);
    Uninstall(qtTranslation);
    auto table = std::make_unique<QTranslator>();
    if (!table->load(locale, QStringLiteral("carryvault"), QStringLiteral("_"),
                     QString::fromLatin1(kTranslationsFolder))) {
        QLocale::setDefault(QLocale::system());
        return false;
    }
    tableTranslation = std::move(table);
    SetTextTranslator(TranslateTableText);
    QLocale::setDefault(locale);
    // Qt's standard dialogs (the folder picker, message boxes' buttons, the key names of shortcuts) speak
    // the same language when the system has Qt's translation; they stay English when it has not.
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        qtTranslation = std::move(qt);
    }
    return true;
}

bool Translated() {
    return tableTranslation != nullptr;
}

app::NumberFormat ShownNumberFormat() {
    if (!Translated()) return app::CurrentNumberFormat();
    // Qt's locales group digits by threes.
    return {QLocale().groupSeparator().toStdU16String(), std::string(1, '\3')};
}

QString ShownDate(const timespec& modified, const QString& englishText) {
    if (!Translated() || englishText.isEmpty()) return englishText;
    const QDate date = QDateTime::fromSecsSinceEpoch(modified.tv_sec).date();
    return QLocale().toString(date, QLocale::ShortFormat);
}
