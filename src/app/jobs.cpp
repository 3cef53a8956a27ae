#include "app/jobs.h"

#include <system_error>

namespace app {

namespace fs = std::filesystem;

bool CollectJobs(const std::vector<std::string>& paths, std::vector<Job>& jobs, const ReportError& report) {
    bool listed = true;
    for (const auto& path : paths) {
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            jobs.push_back({path, fs::path(path).filename(), true});
            continue;
        }
        const fs::path root = fs::path(path).lexically_normal();
        const fs::path base = root.has_filename() ? root.filename() : root.parent_path().filename();
        for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
             it.increment(error)) {
            if (it->is_regular_file(error) && !it->is_symlink(error)) {
                jobs.push_back({it->path().string(), base / it->path().lexically_relative(root), false});
            }
        }
        if (error) {
            report(path, "cannot list the folder (" + error.message() + ")");
            listed = false;
        }
    }
    return listed;
}

}  // namespace app
