// The log folder on the real file system (natively and under Wine): set-up,
// archiving, pruning, the writer and collect_log_files.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "kelvra_log/log.hpp"
#include "kelvra_log/log_file_names.hpp"
#include "kelvra_log/log_file_writer.hpp"
#include "kelvra_log/log_files.hpp"
#include "kelvra_log/platform_io.hpp"
#include "kelvra_log/text.hpp"

namespace fs = std::filesystem;

namespace kestrane::log {
namespace {

// Builds paths from UTF-8, so non-ASCII names work with either native path encoding.
fs::path u8path(std::string_view s) {
    return text::path_from_utf8(s);
}

// Binary mode keeps the bytes exactly as written, with no line-ending translation.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names are sorted, so comparisons do not depend on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(text::path_utf8_lossy(e.path().filename()));
    }
    std::ranges::sort(names);
    return names;
}

// A fresh folder with a non-ASCII name: user folders like "C:\Users\Zoë" must work.
class LogFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // The random number keeps separate runs out of each other's folders; the name holds
        // spaces, an accented letter and a non-ASCII symbol.
        root_ = fs::temp_directory_path() / u8path("kestrane log tëst ✓ " + std::to_string(rd()));
        fs::create_directories(root_);
        ages_from_ = fs::file_time_type::clock::now();
    }
    // remove_tree from the platform code clears the whole folder after each test.
    void TearDown() override { platform::remove_tree(root_); }

    // Ages count from one instant taken at set-up, not from each call's now:
    // with whole-second file times (as under Wine) a slow step between two
    // calls could otherwise give files one second apart the same time.
    void set_age(const fs::path& path, int seconds_ago) const {
        fs::last_write_time(path, ages_from_ - std::chrono::seconds(seconds_ago));
    }

    fs::path root_;
    fs::file_time_type ages_from_;
};

// The 42 milliseconds show up as the last field of every archive stamp built from kNow.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1738367999)) +
                  std::chrono::milliseconds(42);

// Builds the stamp from local time and milliseconds, the form the tests expect prepare_log_file to
// give archive names.
std::string stamp_of(std::chrono::system_clock::time_point now) {
    const auto s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch() - s);
    const auto local = platform::local_civil_time(s.count());
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(local.has_value());
    return archive_stamp(*local, static_cast<unsigned>(ms.count()));
}

TEST_F(LogFolder, FirstStartCreatesFolderAndEmptyFileWithoutArchive) {
    const fs::path folder = root_ / "a" / u8path("Zoë");
    // The application name is trimmed, and a blank one falls back to "Application".
    auto prepared = prepare_log_file(folder, "  Kestrane ", kNow);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->path, folder / "Kestrane Latest.log");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Kestrane Latest.log"}));
    EXPECT_EQ(fs::file_size(prepared->path), 0u);

    auto blank = prepare_log_file(folder, " ", kNow);
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(blank->path.filename(), "Application Latest.log");
}

// The plain stamp and "-1" are both taken, so the previous file must land under "-2"; the returned
// file is then the new, empty current file and writes reach it.
TEST_F(LogFolder, ArchivesThePreviousFileUnderAFreeNumberedStamp) {
    const std::string stamp = stamp_of(kNow);
    write_file(root_ / "Kestrane Latest.log", "run 1\n");
    write_file(root_ / u8path("Kestrane " + stamp + ".log"), "older\n");
    write_file(root_ / u8path("Kestrane " + stamp + "-1.log"), "older\n");

    auto prepared = prepare_log_file(root_, "Kestrane", kNow);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(read_file(root_ / u8path("Kestrane " + stamp + "-2.log")), "run 1\n");
    EXPECT_EQ(read_file(prepared->path), "");
    ASSERT_FALSE(prepared->file.write_all("run 2\n"));
    EXPECT_EQ(read_file(prepared->path), "run 2\n");
}

// 31 archives plus the one just made give 32; keeping 30 removes the two with the greatest ages.
// The other names share a prefix or suffix with archive names but must be neither counted nor
// removed.
TEST_F(LogFolder, PruningKeepsThirtyArchivesAndNeverTouchesOtherFiles) {
    for (int i = 0; i < 31; ++i) {
        const fs::path p =
            root_ / u8path(archived_log_file_name("Kestrane", "20240101_000000_000", i));
        write_file(p, "x");
        set_age(p, 1000 + i);  // higher i: older
    }
    const std::vector<std::string> others = {"Kestrane notes.log", "Kestrane Pro Latest.log",
                                             "Kestrane Latest.log.bak", "Other Latest.log",
                                             "Kestrane Pro 20200101_000000_000.log"};
    for (const auto& name : others) {
        write_file(root_ / u8path(name), "keep");
        set_age(root_ / u8path(name), 100000);
    }
    write_file(root_ / "Kestrane Latest.log", "previous");

    ASSERT_TRUE(prepare_log_file(root_, "Kestrane", kNow).has_value());
    // 32 archives after archiving the previous file: the two oldest go.
    EXPECT_FALSE(fs::exists(root_ / "Kestrane 20240101_000000_000-30.log"));
    EXPECT_FALSE(fs::exists(root_ / "Kestrane 20240101_000000_000-29.log"));
    EXPECT_TRUE(fs::exists(root_ / "Kestrane 20240101_000000_000-28.log"));
    EXPECT_TRUE(fs::exists(root_ / u8path("Kestrane " + stamp_of(kNow) + ".log")));
    for (const auto& name : others)
        EXPECT_EQ(read_file(root_ / u8path(name)), "keep") << name;
}

// Makes every standard error write fail with broken_pipe.
std::error_code failing_stderr(std::string_view) {
    return std::make_error_code(std::errc::broken_pipe);
}

TEST_F(LogFolder, WriterKeepsWritingTheFileWhenStandardErrorFails) {
    auto file = platform::SharedFile::open_append(root_ / "w.log");
    ASSERT_TRUE(file.has_value());
    LogFileWriter writer(std::move(*file), &failing_stderr);
    const auto result = writer.write("record one\n");
    // The write reports the standard error failure, yet the record must still be in the file.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::broken_pipe);
    // The expected contents below hold the first two buffers and not the third.
    const std::string_view buffers[] = {"", "record two\n", "not written\n"};
    (void)writer.write_vectored(buffers);
    // flush is expected to report no error.
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(read_file(root_ / "w.log"), "record one\nrecord two\n");
}

std::error_code quiet_stderr(std::string_view) {
    return {};
}

// Four threads each write 200 lines of 201 bytes; any mixing inside a record would break a line's
// single repeated letter or the count of 800.
TEST_F(LogFolder, WriterKeepsEachRecordTogetherAcrossThreads) {
    auto file = platform::SharedFile::open_append(root_ / "w.log");
    ASSERT_TRUE(file.has_value());
    LogFileWriter writer(std::move(*file), &quiet_stderr);
    std::vector<std::thread> threads;
    for (char c = 'a'; c < 'e'; ++c) {
        threads.emplace_back([&writer, c] {
            const std::string line = std::string(200, c) + "\n";
            for (int i = 0; i < 200; ++i)
                ASSERT_EQ(writer.write(line).value_or(0), line.size());
        });
    }
    for (auto& t : threads)
        t.join();
    std::istringstream lines(read_file(root_ / "w.log"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line, std::string(200, line[0]));
    }
    EXPECT_EQ(count, 800);
}

TEST_F(LogFolder, CollectTakesCurrentThenNewestArchivesWithinLimits) {
    const fs::path current = root_ / "Kestrane Latest.log";
    write_file(current, std::string(100, 'c'));
    struct Archive {
        std::string name;
        std::size_t size;
        int age;
    };
    // By age the order is -2, -1, the plain stamp, then the next-day file; that last one is empty
    // and fits any byte limit.
    const Archive archives[] = {
        {"Kestrane 20240101_000000_000.log", 200, 40},
        {"Kestrane 20240101_000000_000-1.log", 300, 30},
        {"Kestrane 20240101_000000_000-2.log", 450, 20},
        {"Kestrane 20240102_000000_000.log", 0, 50},
    };
    for (const auto& a : archives) {
        write_file(root_ / a.name, std::string(a.size, 'a'));
        set_age(root_ / a.name, a.age);
    }
    write_file(root_ / "Kestrane notes.log", "n");
    write_file(root_ / "Kestrane Pro Latest.log", "p");

    // The current file comes first, then the archives by age, newest first, whatever their names.
    auto all = collect_log_files_at(current, 30, 1 << 20);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all,
              (std::vector<fs::path>{current, root_ / archives[2].name, root_ / archives[1].name,
                                     root_ / archives[0].name, root_ / archives[3].name}));

    // At 500 bytes: the current file takes 100; -2 would reach 550 and is skipped; -1 reaches 400;
    // the plain stamp would reach 600 and is skipped; the empty file keeps 400. A file that does
    // not fit does not stop later ones.
    auto within = collect_log_files_at(current, 30, 500);
    ASSERT_TRUE(within.has_value());
    EXPECT_EQ(*within,
              (std::vector<fs::path>{current, root_ / archives[1].name, root_ / archives[3].name}));

    // A count of 0 leaves only the current file.
    auto counted = collect_log_files_at(current, 0, 1 << 20);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, (std::vector<fs::path>{current}));

    // A current file whose name does not follow the application pattern yields just itself.
    auto other = collect_log_files_at(root_ / "x.log", 30, 1 << 20);
    EXPECT_EQ(other.value_or(std::vector<fs::path>{}), (std::vector<fs::path>{root_ / "x.log"}));

    // With no current file there is nothing to collect, and the error carries a message.
    auto none = collect_log_files_at(std::nullopt, 30, 1 << 20);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "kelvra_log is not writing to a log file");

    auto missing_folder = collect_log_files_at(root_ / "gone" / "Kestrane Latest.log", 30, 100);
    EXPECT_FALSE(missing_folder.has_value());
}

#ifndef _WIN32
TEST_F(LogFolder, CollectSkipsArchivesWhoseNameIsNotUtf8) {
    const fs::path current = root_ / "Kestrane Latest.log";
    write_file(current, "c");
    // The byte 0xFF never occurs in UTF-8, so this name cannot be read as an archive name.
    write_file(root_ / "Kestrane 20240101_000000_000\xff.log", "x");
    auto files = collect_log_files_at(current, 30, 100);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (std::vector<fs::path>{current}));
}
#endif

// The process-wide set-up: runs once per process, so one test holds it.
TEST_F(LogFolder, InitLoggingWritesEveryPassingRecordToTheFolderFromTheEnvironment) {
    const fs::path folder = root_ / u8path("日志");
    // The variables are set before init_logging and cleared right after it, so what follows shows
    // they are read during set-up.
    ASSERT_TRUE(platform::set_env(kLogDirVariable, folder));
    // Default warn, with debug for the kelvra_log::test target.
    ASSERT_TRUE(platform::set_env("KESTRANE_LOG", fs::path("warn,kelvra_log::test=debug")));
    init_logging("Kestrane");
    // A second call with another name; the file name checked below still uses "Kestrane".
    init_logging("Other");  // no effect
    ASSERT_TRUE(platform::set_env(kLogDirVariable, std::nullopt));
    ASSERT_TRUE(platform::set_env("KESTRANE_LOG", std::nullopt));

    // Passes through the directive; its line break must come out as an indented continuation.
    KLOG_DEBUG("kelvra_log::test", "first\nsecond {}", 2);
    // Info is above the warn default for this target, so it must not appear.
    KLOG_INFO("elsewhere", "filtered out");
    KLOG_WARN("elsewhere", "ケストレーン");
    flush();
    const auto path = log_file_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->filename(), "Kestrane Latest.log");
    EXPECT_TRUE(fs::equivalent(path->parent_path(), folder));
    const std::string content = read_file(*path);
    // The "Z" ends the UTC timestamp, and "WARN " below shows the level padded to five characters.
    EXPECT_NE(content.find("Z DEBUG kelvra_log::test] first\n    second 2\n"), std::string::npos)
        << content;
    EXPECT_NE(content.find("Z WARN  elsewhere] ケストレーン\n"), std::string::npos);
    EXPECT_EQ(content.find("filtered out"), std::string::npos);
    EXPECT_EQ(content.front(), '[');

    // Only the current file exists in the fresh folder.
    auto files = collect_log_files(30, 5 * 1024 * 1024);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, std::vector<fs::path>{*path});
}

}  // namespace
}  // namespace kestrane::log
