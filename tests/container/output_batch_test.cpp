#include "container/output_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/opened_source.h"
#include "common/temp_dir.h"
#include "container/source_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Told {
    std::string name;
    TkStatus placed;
    TkStatus after;
};

// Writes `content` as the output of `source` for `target` and hands it to `batch` with `check`; the callback
// records what the batch tells under `name`.
void AddOutput(OutputBatch& batch, const FileObject& source, const OutputTarget& target, const Bytes& content,
               SourceAfter after, std::vector<Told>& told, const std::string& name,
               const OutputCheck& check = nullptr) {
    ReplacingOutput output;
    ASSERT_EQ(output.Begin(source, target, OutputBits::kAsSource), kTkOk);
    ASSERT_EQ(FileWrite(output.file(), content.data(), content.size(), 0), kTkOk);
    ASSERT_EQ(batch.Add(output, check, source, after,
                        [&told, name](TkStatus placed, TkStatus then) {
                            told.push_back({name, placed, then});
                        }),
              kTkOk);
}

// Records the batch's file operations in order, naming each file by its identity, and performs them.
class RecordingFileSystem : public BatchFileSystem {
  public:
    void Name(int descriptor, const std::string& name) { names_[IdentityOf(descriptor)] = name; }
    [[nodiscard]] const std::vector<std::string>& steps() const { return steps_; }
    // The position of `step`, or the end when it did not happen.
    [[nodiscard]] size_t Find(const std::string& step) const {
        return static_cast<size_t>(std::find(steps_.begin(), steps_.end(), step) - steps_.begin());
    }

    bool SyncFileSystem(int descriptor) override {
        steps_.push_back("syncfs");
        return BatchFileSystem::SyncFileSystem(descriptor);
    }
    bool Sync(int descriptor) override {
        steps_.push_back("sync " + NameOf(descriptor));
        return BatchFileSystem::Sync(descriptor);
    }
    TkStatus Place(ReplacingOutput& output) override {
        steps_.push_back("place " + NameOf(output.file().descriptor));
        return BatchFileSystem::Place(output);
    }
    TkStatus WriteZeros(const FileObject& source) override {
        steps_.push_back("zeros " + NameOf(source.descriptor));
        return BatchFileSystem::WriteZeros(source);
    }
    TkStatus Remove(FileObject& source) override {
        steps_.push_back("remove " + NameOf(source.descriptor));
        return BatchFileSystem::Remove(source);
    }

  private:
    using Identity = std::pair<dev_t, ino_t>;
    static Identity IdentityOf(int descriptor) {
        struct stat info {};
        EXPECT_EQ(fstat(descriptor, &info), 0);
        return {info.st_dev, info.st_ino};
    }
    std::string NameOf(int descriptor) const {
        const auto found = names_.find(IdentityOf(descriptor));
        return found == names_.end() ? "?" : found->second;
    }

    std::map<Identity, std::string> names_;
    std::vector<std::string> steps_;
};

// A crash at any moment of a walk loses nothing: each result is flushed on its own (so that a write-back
// error is put on it) before it takes its name, and no source is overwritten or removed before the flush of
// its result's folder that follows that move; the zeros are flushed before the source's name goes.
TEST(OutputBatch, NoSourceIsTouchedBeforeItsResultsMoveIsDurable) {
    TempDir dir;
    WriteFileBytes(dir / "wiped", {'w'});
    WriteFileBytes(dir / "in-place", {'i'});
    WriteFileBytes(dir / "removed.xml", {'r'});
    RecordingFileSystem files;
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    files.Name(folder, "folder");
    close(folder);
    {
        OutputBatch batch(files);
        std::vector<Told> told;
        const struct {
            const char* name;
            std::string target;
            SourceAfter after;
        } cases[] = {{"wiped", dir / "wiped.xml", SourceAfter::kWipeAndRemove},
                     {"in-place", "", SourceAfter::kOverwrite},
                     {"removed.xml", dir / "removed", SourceAfter::kRemove}};
        for (const auto& c : cases) {
            const FileObject source = OpenedSource(dir / c.name, SourceAccess::kRewrite);
            files.Name(source.descriptor, std::string("source ") + c.name);
            ReplacingOutput output;
            ASSERT_EQ(output.Begin(source, OutputTarget(c.target), OutputBits::kAsSource), kTkOk);
            files.Name(output.file().descriptor, std::string("result ") + c.name);
            ASSERT_EQ(FileWrite(output.file(), "E", 1, 0), kTkOk);
            ASSERT_EQ(batch.Add(output, nullptr, source, c.after,
                                [&told, c](TkStatus placed, TkStatus then) {
                                    told.push_back({c.name, placed, then});
                                }),
                      kTkOk);
        }
        batch.Flush();
        ASSERT_EQ(told.size(), 3u);
        for (const auto& end : told) EXPECT_TRUE(end.placed == kTkOk && end.after == kTkOk) << end.name;
    }
    const std::vector<std::string>& steps = files.steps();
    std::string trace;
    for (const auto& step : steps) trace += step + "; ";
    const size_t folderFlush = files.Find("sync folder");
    ASSERT_LT(folderFlush, steps.size()) << trace;
    for (const std::string name : {"wiped", "in-place", "removed.xml"}) {
        const size_t resultFlush = files.Find("sync result " + name);
        const size_t placed = files.Find("place result " + name);
        EXPECT_LT(resultFlush, placed) << name << ": " << trace;
        EXPECT_LT(placed, folderFlush) << name << ": " << trace;
        for (const std::string touch : {"zeros source ", "sync source ", "remove source "}) {
            const size_t at = files.Find(touch + name);
            if (at < steps.size()) {
                EXPECT_GT(at, folderFlush) << touch << name << ": " << trace;
            }
        }
    }
    for (const std::string name : {"wiped", "in-place"})
        EXPECT_LT(files.Find("zeros source " + name), files.Find("sync source " + name)) << trace;
    EXPECT_LT(files.Find("sync source wiped"), files.Find("remove source wiped")) << trace;
    EXPECT_LT(files.Find("remove source removed.xml"), steps.size()) << trace;
}

// Until the flush every file is as it was and every output hidden under its temporary name; the flush puts
// each output in place and does to each source what was asked, in the order they were added.
TEST(OutputBatch, NothingTakesItsPlaceBeforeTheFlushAndEverySourceEndsAsAsked) {
    TempDir dir;
    WriteFileBytes(dir / "in-place", {'p', 'l', 'a', 'i', 'n'});
    WriteFileBytes(dir / "wiped", {'s', 'e', 'c', 'r', 'e', 't'});
    WriteFileBytes(dir / "removed.xml", {'c'});
    WriteFileBytes(dir / "kept", {'k'});
    // A descriptor on the plaintext converted in place shows its blocks after it has lost its name.
    const int plainBlocks = open((dir / "in-place").c_str(), O_RDONLY);
    ASSERT_GE(plainBlocks, 0);
    OutputBatch batch;
    std::vector<Told> told;
    {
        const FileObject inPlace = OpenedSource(dir / "in-place", SourceAccess::kRewrite);
        const FileObject wiped = OpenedSource(dir / "wiped", SourceAccess::kRewrite);
        const FileObject removed = OpenedSource(dir / "removed.xml", SourceAccess::kConvert);
        const FileObject kept = OpenedSource(dir / "kept");
        AddOutput(batch, inPlace, OutputTarget(), {'E', '1'}, SourceAfter::kOverwrite, told, "in-place");
        AddOutput(batch, wiped, dir / "wiped.xml", {'E', '2'}, SourceAfter::kWipeAndRemove, told, "wiped");
        AddOutput(batch, removed, dir / "removed", {'d'}, SourceAfter::kRemove, told, "removed");
        AddOutput(batch, kept, dir / "copy", {'k'}, SourceAfter::kKeep, told, "kept");
    }
    EXPECT_TRUE(batch.Waiting(dir / "copy"));
    EXPECT_EQ(ReadFileBytes(dir / "in-place"), Bytes({'p', 'l', 'a', 'i', 'n'}));
    EXPECT_EQ(ReadFileBytes(dir / "wiped"), Bytes({'s', 'e', 'c', 'r', 'e', 't'}));
    EXPECT_EQ(dir.Names().size(), 8u) << "four sources and four hidden outputs";
    EXPECT_TRUE(told.empty());

    batch.Flush();
    ASSERT_EQ(told.size(), 4u);
    const char* const order[] = {"in-place", "wiped", "removed", "kept"};
    for (size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].name, order[i]);
        EXPECT_EQ(told[i].placed, kTkOk) << told[i].name;
        EXPECT_EQ(told[i].after, kTkOk) << told[i].name;
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"copy", "in-place", "kept", "removed", "wiped.xml"}));
    EXPECT_EQ(ReadFileBytes(dir / "in-place"), Bytes({'E', '1'}));
    EXPECT_EQ(ReadFileBytes(dir / "wiped.xml"), Bytes({'E', '2'}));
    Bytes blocks(5, 0xFF);
    ASSERT_EQ(pread(plainBlocks, blocks.data(), blocks.size(), 0), 5);
    EXPECT_EQ(blocks, Bytes(5, 0)) << "the replaced plaintext's blocks are overwritten";
    close(plainBlocks);
    EXPECT_FALSE(batch.Waiting(dir / "copy"));
}

// An output that cannot take its place (a file appeared at its name meanwhile) fails alone, and a source
// that was to be wiped once it was in place is left whole.
TEST(OutputBatch, AnOutputThatCannotBePlacedLeavesItsSourceWhole) {
    TempDir dir;
    WriteFileBytes(dir / "a", {'a'});
    WriteFileBytes(dir / "b", {'b'});
    OutputBatch batch;
    std::vector<Told> told;
    {
        const FileObject a = OpenedSource(dir / "a", SourceAccess::kRewrite);
        const FileObject b = OpenedSource(dir / "b", SourceAccess::kRewrite);
        AddOutput(batch, a, dir / "a.xml", {'A'}, SourceAfter::kWipeAndRemove, told, "a");
        AddOutput(batch, b, dir / "b.xml", {'B'}, SourceAfter::kWipeAndRemove, told, "b");
    }
    WriteFileBytes(dir / "a.xml", {'u', 's', 'e', 'r'});
    batch.Flush();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].placed, kTkDuplicateItem);
    EXPECT_EQ(told[1].placed, kTkOk);
    EXPECT_EQ(told[1].after, kTkOk);
    EXPECT_EQ(ReadFileBytes(dir / "a"), Bytes({'a'}));
    EXPECT_EQ(ReadFileBytes(dir / "a.xml"), Bytes({'u', 's', 'e', 'r'}));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a", "a.xml", "b.xml"}));
}

// A walk of more files than a group takes: the groups are placed as they fill, every end is told once, in
// order, when the walk asks; a batch let go places and tells what it still holds.
TEST(OutputBatch, TellsEveryEndOnceInOrderAcrossGroups) {
    TempDir dir;
    WriteFileBytes(dir / "source", {'s'});
    constexpr size_t kFiles = 2 * OutputBatch::kMaxFiles + 5;
    std::vector<Told> told;
    {
        OutputBatch batch;
        const FileObject source = OpenedSource(dir / "source");
        for (size_t i = 0; i < kFiles; ++i) {
            AddOutput(batch, source, dir / ("out" + std::to_string(i)), {'o'}, SourceAfter::kKeep, told,
                      std::to_string(i));
            batch.Deliver();
        }
    }
    ASSERT_EQ(told.size(), kFiles);
    for (size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(told[i].name, std::to_string(i));
        EXPECT_EQ(told[i].placed, kTkOk);
    }
    EXPECT_EQ(dir.Names().size(), kFiles + 1);
}

// An output whose check fails is not placed, and the others are.
TEST(OutputBatch, AnOutputThatFailsItsCheckIsNotPlaced) {
    TempDir dir;
    WriteFileBytes(dir / "a", {'a'});
    WriteFileBytes(dir / "b", {'b'});
    OutputBatch batch;
    std::vector<Told> told;
    for (const char* name : {"a", "b"}) {
        const FileObject source = OpenedSource(dir / name);
        const bool bad = name[0] == 'a';
        AddOutput(batch, source, dir / (std::string(name) + ".out"), {'x'}, SourceAfter::kKeep, told, name,
                  [bad](const FileObject&) { return bad ? kTkBadData : kTkOk; });
    }
    batch.Flush();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].placed, kTkBadData);
    EXPECT_EQ(told[1].placed, kTkOk);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a", "b", "b.out"}));
}

// Flushing together reports each descriptor's own result: one that cannot be flushed fails alone.
TEST(OutputBatch, FlushTogetherPutsAFailureOnItsOwnDescriptor) {
    TempDir dir;
    WriteFileBytes(dir / "a", {'a'});
    WriteFileBytes(dir / "b", {'b'});
    const int a = open((dir / "a").c_str(), O_RDWR);
    const int b = open((dir / "b").c_str(), O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::vector<TkStatus> statuses = FlushTogether({a, -1, b});
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], kTkOk);
    EXPECT_NE(statuses[1], kTkOk);
    EXPECT_EQ(statuses[2], kTkOk);
    close(a);
    close(b);
}

}  // namespace
