#include "gui/translation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ui/string_table.h"

namespace {

// Where the build embeds the compiled translations (carryvault_<language>.qm).
constexpr char kTranslationsFolder[] = ":/i18n";

// The table's translation in use, and Qt's own; set on the interface thread while no operation runs, read
// by the table's lookups on any thread (QTranslator::translate is safe to call from several threads).
std::unique_ptr<QTranslator> tableTranslation;
std::unique_ptr<QTranslator> qtTranslation;

// Translated texts handed out as views, by language, id and form: each looked up once and kept for the rest
// of the run, so that a list of thousands of rows asks the translation only once for each text it shows.
std::mutex keptTextsLock;
std::unordered_map<uint64_t, std::u16string> keptTexts;
uint64_t languageInUse = 0;  // counts the translations installed, so that texts of an earlier one stay apart

// A text's singular form is found under its id with ".1" after it.
std::u16string_view TranslateTableText(StringId id, TextForm form) {
    const bool singular = form == TextForm::kSingular;
    const std::lock_guard lock(keptTextsLock);
    const uint64_t key = languageInUse << 33 | uint64_t{id} << 1 | (singular ? 1 : 0);
    if (const auto kept = keptTexts.find(key); kept != keptTexts.end()) return kept->second;
    const std::string name = std::to_string(id) + (singular ? ".1" : "");
    return keptTexts.emplace(key, tableTranslation->translate(nullptr, name.c_str()).toStdU16String())
        .first->second;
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
    {
        const std::lock_guard lock(keptTextsLock);
        ++languageInUse;
    }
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
