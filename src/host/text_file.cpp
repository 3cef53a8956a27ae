/*
 * Reads small host text files whole and walks INI-style text line by line. ReadSmallFile fills a
 * string in 4096-byte chunks up to a byte limit. TrimBlanks and ForEachIniEntry work on views into
 * that string, so the string must outlive the views passed to the visitor.
 */
#include "text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool ReadSmallFile(const std::string& path, size_t limit, std::string& out, int& error) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char chunk[4096];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried rather than counted as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            ok = false;
            break;
        }
        if (got == 0) break;
        // The limit is checked before appending, so out never grows past limit, and a file of
        // exactly limit bytes is accepted. Example: with limit 10, 6 bytes held and a chunk of 5,
        // 11 > 10 gives EFBIG.
        if (out.size() + static_cast<size_t>(got) > limit) {
            error = EFBIG;
            ok = false;
            break;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    // On failure out is emptied, so callers never see part of a file.
    if (!ok) out.clear();
    return ok;
}

std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    size_t first = text.find_first_not_of(kBlanks);
    // Empty or all-blank text gives an empty view.
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

void ForEachIniEntry(std::string_view text,
                     const std::function<void(std::string_view, std::string_view, std::string_view)>& visit) {
    std::string_view section;
    while (!text.empty()) {
        // On a last line without '\n', end is npos and substr(0, npos) takes the rest of the text.
        size_t end = text.find('\n');
        std::string_view line = TrimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // "[]" gives an empty section. A line that starts with '[' but does not end with ']' falls
        // through and is read as a key=value line if it holds '='.
        if (line.front() == '[' && line.back() == ']') {
            section = TrimBlanks(line.substr(1, line.size() - 2));
            continue;
        }
        // Only the first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        visit(section, TrimBlanks(line.substr(0, equals)), TrimBlanks(line.substr(equals + 1)));
    }
}
