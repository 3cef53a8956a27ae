#pragma once

#include <string>
#include <string_view>

#include "host/host_paths.h"

// The logging client: diagnostics go to the product line's logger library when one is present, and every log
// call is skipped otherwise. The library exports three C entry points:
//   int  LogInit(void);
//   void LogMsgW(int kind, int channel, const char16_t* file, int line, const char16_t* format, ...);
//   void LogUninit(void);
// LogMsgW's format is printf-style UTF-16 text whose %s arguments are UTF-16 texts.

using LogMsgWFunction = void (*)(int kind, int channel, const char16_t* file, int line,
                                 const char16_t* format, ...);

inline constexpr char kLoggerLibraryName[] = "ZOLALoggerDll.so";

// Log kinds.
inline constexpr int kLogFailure = 1;
inline constexpr int kLogInformation = 5;

// Loads `library_name` from the installation folder (settings), else by name through the dynamic loader's
// search. A library exporting LogInit and LogMsgW is kept and LogInit's result returned; any other library is
// unloaded again. 0 when logging stays off. Call once, at the very start of start-up.
int StartLogging(const HostPaths& paths, const char* library_name = kLoggerLibraryName);

// Calls LogUninit and unloads the library. A library without LogUninit stays loaded and logging stays on.
void StopLogging();

// The library's LogMsgW, or null while logging is off.
[[nodiscard]] LogMsgWFunction LogEntry();

// UTF-8 text (a POSIX path, say) as a UTF-16 log or message argument, in the form every name is shown with
// (DisplayText).
[[nodiscard]] std::u16string Utf16Argument(std::string_view text);

// One log line: the source file and line of the call site, a format that begins "(%s) : " and the qualified
// name of the calling function as its first argument. `function` and `format` are UTF-16 literals (u"...").
//   CV_LOG(kLogFailure, 2, u"HelpProvider::ShowHelp", u"Opening %s failed. Error: %d", url.c_str(), status);
#define CV_LOG(kind, channel, function, format, ...)                                         \
    do {                                                                                     \
        if (LogMsgWFunction cv_log_entry = LogEntry()) {                                     \
            cv_log_entry((kind), (channel), u"" __FILE__, __LINE__, u"(%s) : " format,       \
                         static_cast<const char16_t*>(function) __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                                    \
    } while (false)
