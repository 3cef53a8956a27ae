#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/scripted_ui.h"
#include "ui/explorer_ui.h"

// The explorer's window as a workflow sees it, scripted: the dialogs as ScriptedUi answers them, the views'
// calls recorded in order, the pickers and the desktop's applications answered from fields.
class ScriptedExplorerUi : public ScriptedUiOf<ExplorerUi> {
  public:
    void StopFolderWatcher() override { viewCalls.emplace_back("stop watcher"); }
    void StartFolderWatcher() override { viewCalls.emplace_back("start watcher"); }
    void EnableMainWindow(bool enabled) override { viewCalls.emplace_back(enabled ? "enable" : "disable"); }
    void RefreshViews() override { viewCalls.emplace_back("refresh"); }
    void SetStatusText(std::u16string_view text) override { statusTexts.emplace_back(text); }

    std::optional<std::string> PickFolder(std::u16string_view title, const std::string& start) override {
        pickerTitles.emplace_back(title);
        pickerStarts.push_back(start);
        if (pickedFolders.empty()) return std::nullopt;
        const std::optional<std::string> answer = pickedFolders.front();
        pickedFolders.pop_front();
        return answer;
    }
    std::vector<std::string> PickFiles(std::u16string_view title, const std::string& start) override {
        pickerTitles.emplace_back(title);
        pickerStarts.push_back(start);
        if (pickedFiles.empty()) return {};
        std::vector<std::string> answer = std::move(pickedFiles.front());
        pickedFiles.pop_front();
        return answer;
    }
    bool OpenWithApplication(const std::string& path) override {
        opened.push_back(path);
        return hasApplication;
    }

    std::vector<std::string> viewCalls;
    std::vector<std::u16string> statusTexts;
    std::deque<std::optional<std::string>> pickedFolders;
    std::deque<std::vector<std::string>> pickedFiles;
    std::vector<std::u16string> pickerTitles;
    std::vector<std::string> pickerStarts;
    std::vector<std::string> opened;
    bool hasApplication = true;

    // A question under a title of its own: answered as Ask answers, the title and the count recorded.
    QuestionResult AskTitled(std::u16string_view text, StringId title, size_t count) override {
        questionTitles.push_back(title);
        questionCounts.push_back(count);
        return Ask(text, MessageTitle::kNormal, count);
    }
    std::vector<StringId> questionTitles;
    std::vector<size_t> questionCounts;
};
