#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/message_ui.h"

// A message dialog that records what it was asked to show and answers from a script (OK when the script is
// empty).
class ScriptedMessageUi : public MessageUi {
  public:
    struct Shown {
        std::u16string text;
        MessageButtons buttons;
        MessageTitle title;
    };

    MessageResult ShowMessageText(std::u16string_view text, MessageButtons buttons,
                                  MessageTitle title) override {
        shown.push_back({std::u16string(text), buttons, title});
        if (answers.empty()) return MessageResult::kOk;
        const MessageResult answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<Shown> shown;
    std::deque<MessageResult> answers;
};
