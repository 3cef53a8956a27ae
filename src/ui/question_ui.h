#pragma once

#include <cstddef>
#include <string_view>

#include "ui/message_ui.h"

// The program's question box, as every layer below the front ends sees it: Yes and No, and for a question
// about several items also Yes To All and No To All.

enum class QuestionResult : int {
    kYes = 1,
    kNo = 2,
    kYesToAll = 8,
    kNoToAll = 9,
};

class QuestionUi {
  public:
    virtual ~QuestionUi() = default;

    // Asks `text` modally under `title`; `count` is the number of items the answer may apply to (the "to
    // all" buttons are offered only for more than one).
    virtual QuestionResult Ask(std::u16string_view text, MessageTitle title, size_t count) = 0;
};
