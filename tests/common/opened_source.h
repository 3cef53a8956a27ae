#pragma once

#include <gtest/gtest.h>

#include <string>

#include "container/file_object.h"
#include "container/source_file.h"

// A conversion's source opened as the application opens it: locked, never through a link.
inline FileObject OpenedSource(const std::string& path, SourceAccess access = SourceAccess::kRead) {
    FileObject file;
    EXPECT_EQ(OpenSourceFile(file, path, access), kTkOk) << path;
    return file;
}
