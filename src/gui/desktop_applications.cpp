/*
 * Opens a file with the desktop's default application through GIO. It asks for the file's content
 * type without following a symbolic link, falls back to a guess made from the path when no type
 * comes back, looks up the default application for that type and launches it on a one-file list.
 * GLib objects, strings and errors are held by unique_ptr owners with their matching release
 * functions, so each one is freed on every return path.
 */
#include "gui/desktop_applications.h"

#include <gio/gio.h>

#include <memory>

#include "host/logging.h"

namespace {

// Owners of GLib objects and strings.
struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;
struct GFreeRelease {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

bool OpenWithDefaultApplication(const std::string& path) {
    const GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    // The content type as the desktop sees it; a file it cannot read is judged by its name alone.
    const GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                       G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr,
                                                       nullptr));
    std::unique_ptr<char, GFreeRelease> guessed;
    const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
    if (type == nullptr) {
        guessed.reset(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
        type = guessed.get();
    }
    const GObjectPtr<GAppInfo> application(g_app_info_get_default_for_type(type, FALSE));
    if (!application) return false;

    // A one-node GList on the stack, read by g_app_info_launch only during the call; `file` keeps
    // ownership of the GFile.
    GList files{file.get(), nullptr, nullptr};
    GError* failure = nullptr;
    if (!g_app_info_launch(application.get(), &files, nullptr, &failure)) {
        const std::unique_ptr<GError, GErrorRelease> error(failure);
        CV_LOG(kLogFailure, 2, u"OpenWithDefaultApplication", u"Launching %s failed: %s",
               Utf16Argument(g_app_info_get_name(application.get())).c_str(),
               Utf16Argument(error ? error->message : "").c_str());
    }
    return true;
}
