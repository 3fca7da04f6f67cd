#pragma once

// The skill picker of this build: common skills are not part of it, so no dialog opens.

#include "commands/common_skills.hpp"
#include "platform/file_dialogs/file_dialogs.hpp"

#include <memory>

namespace talvaro::commands {

class DisabledCommonSkillPicker final : public CommonSkillPicker {
public:
    // The dialogs are taken so that start-up reads the same with any picker; they are never opened.
    explicit DisabledCommonSkillPicker(std::shared_ptr<platform::FileDialogs> dialogs = nullptr);

    // At once: "unavailable", the feature not being part of this build.
    SkillPickerAnswer pick_skill_file(std::stop_token stop) override;
};

}  // namespace talvaro::commands
