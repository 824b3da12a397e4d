// Texts of the questions that several commands ask.
#pragma once

#include <string>

// Asked before a chosen file that exists is written over (Yes, No, Cancel).
inline std::string ReplaceFilePrompt(const std::string& AFileName) {
  return "File name already exists! Do you want to replace existing file \" " + AFileName + " \"?";
}
// The refusal of a command while a batch conversion or another long operation runs.
inline constexpr const char* kBusyMessage = "Velmor is busy, please try again later.";
// The refusal of a command that writes working files when there is no temporary folder.
inline constexpr const char* kNoTempFolderMessage =
    "There is no usable temporary folder, so this cannot be done. Please check the temporary folder, then start the "
    "program again.";
