// A logger library with the product line's three entry points: each LogMsgW call appends one UTF-8 line
//   2024-05-01 12:00:00 kind 1 channel 2 /src/app/start.cpp:42 (CCVExplorerApp::InitInstance) : text
// to the log file, written with a single append so that lines from several threads stay whole.

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

// Default visibility keeps the three entry points findable by dlsym even when the library is built
// with hidden symbols.
#define CV_LOGGER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex file_lock;
// -1 means no log file is open, and LogMsgW then drops every line. The descriptor is read and
// changed only under file_lock.
int log_fd = -1;

std::string LogFilePath() {
    // An explicit file wins. Otherwise the state folder comes from XDG_STATE_HOME, then from
    // HOME/.local/state, and with neither there is no log.
    if (const char* file = std::getenv("CARRYVAULT_LOG_FILE"); file != nullptr && *file != '\0') return file;
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg != '\0') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        state = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    std::string folder = state + "/carryvault";
    // Results are ignored: existing folders are fine, and any other failure shows up when
    // LogInit's open fails.
    mkdir(state.c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    return folder + "/carryvault.log";
}

// UTF-16 text as UTF-8 through glibc's converter; a unit it cannot convert becomes '?'.
std::string ToUtf8(const char16_t* text) {
    // A null text is written as "(null)" rather than dereferenced.
    if (text == nullptr) return "(null)";
    size_t units = 0;
    while (text[units] != 0) ++units;
    std::string out;
    iconv_t converter = iconv_open("UTF-8", "UTF-16LE");
    // A converter that cannot be opened reduces the whole text to a single "?".
    if (converter == reinterpret_cast<iconv_t>(-1)) return "?";
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text));
    size_t in_left = units * sizeof(char16_t);
    char buffer[256];
    while (in_left > 0) {
        char* out_pointer = buffer;
        size_t out_left = sizeof buffer;
        size_t done = iconv(converter, &in, &in_left, &out_pointer, &out_left);
        // Whatever fit in the buffer is kept on every round, so E2BIG only means another round
        // with the buffer emptied.
        out.append(buffer, sizeof buffer - out_left);
        // On any other error, one UTF-16 unit is skipped and replaced by '?', and conversion
        // continues after it.
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            out.push_back('?');
            in += sizeof(char16_t);
            // Clamping stops an odd trailing byte count from wrapping around below zero.
            in_left = in_left >= sizeof(char16_t) ? in_left - sizeof(char16_t) : 0;
        }
    }
    iconv_close(converter);
    return out;
}

// Formats one conversion whose directive (from '%' to the conversion letter) is `directive`.
void AppendConversion(std::string& line, const std::string& directive, va_list& arguments) {
    char conversion = directive.back();
    // For "%-10ls", the part after the flags and width is "ls", and dropping the letter leaves the
    // length "l".
    std::string length = directive.substr(directive.find_first_not_of("%-+ #0123456789."));
    length.pop_back();
    char piece[128];
    int written = 0;
    if (conversion == 's') {
        std::string text = ToUtf8(va_arg(arguments, const char16_t*));
        // The length modifier is removed, so "%-10ls" (size 6, length 1) becomes "%-10" + "s",
        // formatted with the UTF-8 text.
        std::string narrow = directive.substr(0, directive.size() - 1 - length.size()) + "s";
        written = std::snprintf(piece, sizeof piece, narrow.c_str(), text.c_str());
        // snprintf reports the full length. When that exceeds 128 bytes the text is appended
        // whole, without its width or precision.
        if (written >= static_cast<int>(sizeof piece)) {
            line += text;
            return;
        }
    } else if (conversion == 'c') {
        // The vararg arrives promoted to int and is taken as a single UTF-16 unit.
        char16_t unit[2] = {static_cast<char16_t>(va_arg(arguments, int)), 0};
        line += ToUtf8(unit);
        return;
    } else if (conversion == 'p') {
        written = std::snprintf(piece, sizeof piece, "%p", va_arg(arguments, void*));
    } else if (length == "ll" || length == "I64") {
        std::string narrow = directive.substr(0, directive.size() - 1 - length.size()) + "ll" + conversion;
        written = std::snprintf(piece, sizeof piece, narrow.c_str(), va_arg(arguments, long long));
    } else if (length == "l" || length == "z") {
        std::string narrow = directive.substr(0, directive.size() - 1 - length.size()) + "l" + conversion;
        written = std::snprintf(piece, sizeof piece, narrow.c_str(), va_arg(arguments, long));
    } else {
        std::string narrow = directive.substr(0, directive.size() - 1 - length.size()) + conversion;
        written = std::snprintf(piece, sizeof piece, narrow.c_str(), va_arg(arguments, int));
    }
    // When snprintf truncated, only the bytes it wrote are appended. A negative result appends
    // nothing.
    if (written > 0) line.append(piece, std::min<size_t>(static_cast<size_t>(written), sizeof piece - 1));
}

// printf-style formatting of a UTF-16 format: %s takes UTF-16 text, %c a UTF-16 unit, %d %i %u %x %X %o with
// the length modifiers h, l, ll, z and I64, %p and %%. Anything else is copied as it stands.
std::string Format(const char16_t* format, va_list& arguments) {
    std::string line;
    std::string text = ToUtf8(format);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            line.push_back(text[i]);
            continue;
        }
        // `end` lands on the conversion letter. 'I' and '6' are in the skip set so that "I64" is
        // passed over.
        size_t end = text.find_first_not_of("-+ #0123456789.hlzI6", i + 1);
        if (end == std::string::npos) {
            // A '%' with no conversion letter after it is copied through as it stands, along with
            // the rest of the format.
            line += text.substr(i);
            break;
        }
        std::string directive = text.substr(i, end - i + 1);
        char conversion = text[end];
        // Only "%%" with nothing between the two signs is a literal percent; "%5%" falls through
        // and is copied.
        if (conversion == '%' && end == i + 1) {
            line.push_back('%');
        } else if (std::string("sdiuxXocp").find(conversion) != std::string::npos) {
            // "h" only narrows what was promoted to int; drop it.
            std::string cleaned;
            for (char c : directive) {
                if (c != 'h') cleaned.push_back(c);
            }
            AppendConversion(line, cleaned, arguments);
        } else {
            // An unsupported conversion such as "%f" is copied unchanged and consumes no argument.
            line += directive;
        }
        i = end;
    }
    return line;
}

}  // namespace

CV_LOGGER_EXPORT int LogInit() {
    std::lock_guard guard(file_lock);
    // A repeated LogInit keeps the open file and still reports success.
    if (log_fd >= 0) return 1;
    std::string path = LogFilePath();
    if (path.empty()) return 0;
    // O_APPEND places every write at the current end. O_NOFOLLOW refuses a symbolic link as the
    // final name, and a new file is created readable by its owner only.
    log_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    return log_fd >= 0 ? 1 : 0;
}

CV_LOGGER_EXPORT void LogMsgW(int kind, int channel, const char16_t* file, int line, const char16_t* format,
                              ...) {
    va_list arguments;
    va_start(arguments, format);
    // A null format yields an empty message but still writes the stamp, file and line.
    std::string message = format != nullptr ? Format(format, arguments) : std::string();
    va_end(arguments);

    char stamp[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is used because LogMsgW may run on several threads at once.
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string text = std::string(stamp) + " kind " + std::to_string(kind) + " channel " +
                       std::to_string(channel) + " " + ToUtf8(file) + ":" + std::to_string(line) + " " +
                       message + "\n";

    // The lock is taken only after formatting, so only the write itself is serialized.
    std::lock_guard guard(file_lock);
    if (log_fd < 0) return;
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t wrote = write(log_fd, data, left);
        if (wrote < 0 && errno == EINTR) continue;
        // A failed or zero-length write drops the rest of the line instead of retrying forever.
        if (wrote <= 0) return;
        data += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

CV_LOGGER_EXPORT void LogUninit() {
    std::lock_guard guard(file_lock);
    if (log_fd >= 0) close(log_fd);
    // Resetting to -1 lets a later LogInit open the file again.
    log_fd = -1;
}
