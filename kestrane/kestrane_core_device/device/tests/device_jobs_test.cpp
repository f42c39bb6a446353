/*
 * Tests the background job pool and the help and shell jobs that run on it. spawn_job runs a
 * callable on a BlockingPool thread and returns a Future that is polled with a Waker. The help
 * tests build folder trees in a ScratchFolder and check which file resolve_help_document picks,
 * given the locale list from help_candidates. The shell tests use FakeDesktopShell, whose opened()
 * log and fail_with() let each job's error text be checked without starting real programs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.hpp"
#include "fake_desktop_shell.hpp"
#include "kestrane_device/blocking_pool.hpp"
#include "kestrane_device/jobs.hpp"

namespace kestrane {
namespace {

namespace fs = std::filesystem;
using testing::wait_for;
using testing::write_bytes;

TEST(BlockingPool, JobCompletionWakesTheAwaitingFuture) {
    BlockingPool pool(2);
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> release{false};
    // The job spins until release is set, so it cannot finish before the first poll below. Without
    // this, the first poll could already be ready and the waker path would go untested.
    auto future = spawn_job<std::thread::id>(pool, [&] {
        while (!release.load()) {
            std::this_thread::yield();
        }
        return std::expected<std::thread::id, DeviceError>(std::this_thread::get_id());
    });
    // Not done yet: the first poll is pending and registers the waker.
    struct Count final : Wakeable {
        std::atomic<int> wakes{0};
        void wake() override { ++wakes; }
    };
    auto count = std::make_shared<Count>();
    // This pending poll is what registers the waker, so wake() is only expected after it.
    EXPECT_FALSE(future.poll(Waker(count)).ready());
    release = true;
    // Busy-waits until the pool thread calls wake(). This shows that completing the job wakes the
    // registered waker, instead of the result only turning up on a later poll.
    while (count->wakes.load() == 0) {
        std::this_thread::yield();
    }
    auto done = future.poll(Waker(count));
    ASSERT_TRUE(done.ready());
    // The job ran on a pool thread, not on the test thread.
    EXPECT_NE(done.value().value(), caller);
}

TEST(BlockingPool, FailuresBecomeInternalErrors) {
    BlockingPool pool(1);
    // An exception that escapes the job becomes an Internal error. Its message is the fixed prefix
    // followed by the exception's what() text, here "boom".
    auto thrown =
        wait_for(spawn_job<std::string>(pool, []() -> std::expected<std::string, DeviceError> {
            throw std::runtime_error("boom");
        }));
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().code(), DeviceStatusCode::Internal);
    EXPECT_EQ(thrown.error().message(), "Kestrane background job failed: boom");

    // An error returned by the job itself keeps its own code, DataLoss, instead of being turned
    // into Internal.
    auto passed = wait_for(spawn_job<std::string>(pool, [] {
        return std::expected<std::string, DeviceError>(
            std::unexpected(DeviceError("own", DeviceStatusCode::DataLoss)));
    }));
    EXPECT_EQ(passed.error().code(), DeviceStatusCode::DataLoss);
}

TEST(BlockingPool, ShutDownRunsQueuedJobsToTheEnd) {
    std::atomic<int> ran{0};
    std::vector<Future<std::expected<void, DeviceError>>> futures;
    {
        BlockingPool pool(1);
        for (int i = 0; i < 20; ++i) {
            futures.push_back(spawn_job<void>(pool, [&ran] {
                ++ran;
                return std::expected<void, DeviceError>();
            }));
        }
    }
    EXPECT_EQ(ran.load(), 20);
    for (auto& f : futures) {
        EXPECT_TRUE(wait_for(std::move(f)).has_value());
    }
}

TEST(BlockingPool, SharedPoolLivesWhileHeld) {
    // Two calls return the same pool instance, and that pool still runs jobs while it is held.
    auto a = BlockingPool::shared();
    auto b = BlockingPool::shared();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_TRUE(wait_for(spawn_job<std::string>(*a, [] {
                    return std::expected<std::string, DeviceError>("7");
                })).value() == "7");
}

// Case is ignored and only the first two letters of the locale count, so "dex" means German and a
// one-letter or empty locale gives only English. Each supported language lists its own file, then
// "en.html". Chinese gets the two simplified spellings only for hans, CN or SG after "zh-";
// "zh-han", plain "zh", "zh-tw" and "zh-hant" fall back to English.
TEST(HelpLookup, LocaleSelectsTheCandidateList) {
    using L = std::vector<std::string_view>;
    const L en{"en.html"};
    const L zh{"zh-Hans.html", "zh-hans.html", "en.html"};
    const std::pair<const char*, L> cases[] = {
        {"", en},
        {"j", en},
        {"ja", {"ja.html", "en.html"}},
        {"ja-JP", {"ja.html", "en.html"}},
        {"JA", {"ja.html", "en.html"}},
        {"de-AT", {"de.html", "en.html"}},
        {"dex", {"de.html", "en.html"}},
        {"fr", {"fr.html", "en.html"}},
        {"es-419", {"es.html", "en.html"}},
        {"zh-Hans", zh},
        {"zh-hans-CN", zh},
        {"ZH-CN", zh},
        {"zh-sg", zh},
        {"zh-hans", zh},
        {"zh-han", en},
        {"zh", en},
        {"zh-tw", en},
        {"zh-hant", en},
        {"it", en},
        {"pt-br", en},
        {"\xC3\x84j", en},
    };
    for (const auto& [locale, expected] : cases) {
        EXPECT_EQ(help_candidates(locale), expected) << locale;
    }
}

// Fixture that puts a plugin file at Plugins/Kestrane.clap in a fresh scratch folder. Lookups
// therefore start in the Plugins folder and can climb to the scratch root.
class HelpTree : public ::testing::Test {
  protected:
    fs::path root() const { return scratch_.path(); }
    fs::path plugin() const { return root() / "Plugins" / "Kestrane.clap"; }
    void SetUp() override { write_bytes(plugin(), "dll"); }
    testing::ScratchFolder scratch_;
};

// The Plugins folder is searched before its parent, so an English file there beats the preferred
// Japanese file one level up.
TEST_F(HelpTree, NearerFolderWinsOverPreferredLanguageFurtherUp) {
    write_bytes(root() / "Plugins" / "help" / "en.html", "en");
    write_bytes(root() / "help" / "ja.html", "ja");
    EXPECT_EQ(resolve_help_document(plugin(), "ja-JP"), root() / "Plugins" / "help" / "en.html");

    // In one folder the preferred language in any place wins over English.
    write_bytes(root() / "Plugins" / "Contents" / "Resources" / "Kestrane" / "help" / "en.html",
                "en");
    // With ja.html now in Plugins/help, Japanese wins inside the Plugins folder, even though
    // English also sits in another place in that same folder.
    write_bytes(root() / "Plugins" / "help" / "ja.html", "ja");
    EXPECT_EQ(resolve_help_document(plugin(), "ja-JP"), root() / "Plugins" / "help" / "ja.html");
    // And places are tried in order for one name.
    EXPECT_EQ(resolve_help_document(plugin(), "en"),
              root() / "Plugins" / "Contents" / "Resources" / "Kestrane" / "help" / "en.html");
}

TEST_F(HelpTree, SimplifiedChineseNamesComeBeforeEnglish) {
    write_bytes(root() / "Plugins" / "Contents" / "Resources" / "Kestrane" / "help" / "en.html",
                "en");
    write_bytes(root() / "Plugins" / "Kestrane" / "help" / "zh-hans.html", "zh");
    // ZH-CN tries zh-Hans.html before zh-hans.html. On a case-insensitive file system the first
    // spelling already matches the file, so the returned name may differ in case. fs::equivalent
    // allows for that, and the parent_path check still pins the folder.
    const auto found = resolve_help_document(plugin(), "ZH-CN");
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(fs::equivalent(*found, root() / "Plugins" / "Kestrane" / "help" / "zh-hans.html"));
    EXPECT_EQ(found->parent_path(), root() / "Plugins" / "Kestrane" / "help");
    // zh-hant is English.
    EXPECT_EQ(resolve_help_document(plugin(), "zh-hant"),
              root() / "Plugins" / "Contents" / "Resources" / "Kestrane" / "help" / "en.html");
}

TEST_F(HelpTree, FoldersNamedLikeDocumentsAreSkippedAndNothingFoundOpensThePage) {
    // A directory named en.html is not taken as a document, so nothing is found.
    fs::create_directories(root() / "Plugins" / "help" / "en.html");
    EXPECT_EQ(resolve_help_document(plugin(), "en"), std::nullopt);
    // Resources/Kestrane/help under the scratch root is one of the places searched one level above
    // Plugins.
    write_bytes(root() / "Resources" / "Kestrane" / "help" / "en.html", "en");
    EXPECT_EQ(resolve_help_document(plugin(), "en"),
              root() / "Resources" / "Kestrane" / "help" / "en.html");

    // With no plugin path there is nowhere to search, so help_target_for falls back to a HelpUrl
    // for the product page.
    EXPECT_EQ(resolve_help_document(std::nullopt, "en"), std::nullopt);
    const auto target = help_target_for(std::nullopt, "en");
    ASSERT_TRUE(std::holds_alternative<HelpUrl>(target));
    EXPECT_EQ(std::get<HelpUrl>(target).url, product_page_url());
    EXPECT_TRUE(product_page_url().starts_with("https://"));
}

// Each open job calls the shell once, and the fake records "document <path>" or "url <url>" in
// call order. After fail_with, each job wraps the shell's text as "Failed to open Kestrane <what>:
// <path or URL>: <shell text>" with code Internal.
TEST(DeviceJobs, OpenJobsUseTheShellAndFormTheirErrors) {
    auto shell = std::make_shared<testing::FakeDesktopShell>();
    const fs::path doc = fs::path("C:") / "help" / "en.html";
    EXPECT_TRUE(open_help_document_job(HelpFile{doc}, *shell).has_value());
    EXPECT_TRUE(open_help_document_job(HelpUrl{"https://example.invalid/"}, *shell).has_value());
    EXPECT_TRUE(open_product_page_job(*shell).has_value());
    EXPECT_EQ(shell->opened(),
              (std::vector<std::string>{"document " + platform::path_text(doc),
                                        "url https://example.invalid/",
                                        "url " + std::string(product_page_url())}));

    shell->fail_with("no handler");
    auto e1 = open_help_document_job(HelpFile{doc}, *shell);
    EXPECT_EQ(e1.error().message(), "Failed to open Kestrane help document: " +
                                        platform::path_text(doc) + ": no handler");
    EXPECT_EQ(e1.error().code(), DeviceStatusCode::Internal);
    EXPECT_EQ(open_help_document_job(HelpUrl{"https://x.invalid/"}, *shell).error().message(),
              "Failed to open Kestrane help URL: https://x.invalid/: no handler");
    EXPECT_EQ(open_product_page_job(*shell).error().message(),
              "Failed to open Kestrane product page: " + std::string(product_page_url()) +
                  ": no handler");
}

// support_file_job builds the archive, then asks the shell to open the folder that holds it, not
// the archive. If the shell fails, the message names the archive path rather than the folder. A
// builder error is passed on unchanged, without the prefix.
TEST(DeviceJobs, SupportFileOpensTheContainingFolder) {
    auto shell = std::make_shared<testing::FakeDesktopShell>();
    const fs::path archive = fs::path("support") / "Kestrane Support.zip";
    SupportFileBuilder build = [&] { return std::expected<fs::path, DeviceError>(archive); };
    EXPECT_TRUE(support_file_job(build, *shell).has_value());
    EXPECT_EQ(shell->opened(),
              std::vector<std::string>{"folder " + platform::path_text(archive.parent_path())});

    shell->fail_with("cannot start");
    EXPECT_EQ(support_file_job(build, *shell).error().message(),
              "Failed to open Kestrane support file folder: " + platform::path_text(archive) +
                  ": cannot start");

    SupportFileBuilder broken = [] {
        return std::expected<fs::path, DeviceError>(
            std::unexpected(DeviceError("builder says no", DeviceStatusCode::Internal)));
    };
    EXPECT_EQ(support_file_job(broken, *shell).error().message(), "builder says no");
}

#ifdef _WIN32
// Runs only on Windows, against the real shell. Opening a missing file fails with a non-empty
// error, and the job puts its usual prefix in front of that text.
TEST(DeviceJobs, RealShellRefusesAMissingDocument) {
    testing::ScratchFolder scratch;
    const fs::path missing = scratch.path() / "missing.html";
    auto shell = system_desktop_shell();
    auto opened = shell->open_document(missing);
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().empty());
    auto job = open_help_document_job(HelpFile{missing}, *shell);
    ASSERT_FALSE(job.has_value());
    EXPECT_TRUE(job.error().message().starts_with(
        "Failed to open Kestrane help document: " + platform::path_text(missing) + ": "))
        << job.error().message();
}
#endif

}  // namespace
}  // namespace kestrane
