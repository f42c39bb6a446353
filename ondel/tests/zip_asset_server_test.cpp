/*
 * Tests the server that answers webview protocol requests from a ZIP archive. It covers the
 * embedded test archive's names, the mapping from URI paths to member names, content types, the
 * CORS headers, OPTIONS preflight, other methods, and 404 and 500 answers. `test_server` opens the
 * embedded archive once for all tests, and `get` builds a request and calls `respond`
 * synchronously. Headers are compared as whole ordered vectors, so both their order and their
 * exact set matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrane_embedded/asset_test_archive.hpp"
#include "ondel/zip_asset_server.hpp"
#include "test_zip_writer.hpp"

namespace kestrane::ondel {
namespace {

using webview_host::HttpHeader;
using webview_host::ProtocolRequest;
using webview_host::ProtocolResponder;
using webview_host::ProtocolResponse;

// Converts a body to a string so it can be compared with text literals and prefixes.
std::string text(const std::vector<std::uint8_t>& body) {
    return {body.begin(), body.end()};
}

std::vector<HttpHeader> headers_of(const ProtocolResponse& response) {
    return response.headers.entries();
}

// Expected headers of every 404 and 500 answer: a plain-text type and the allow-origin header
// only.
const std::vector<HttpHeader> kErrorHeaders = {{"content-type", "text/plain"},
                                               {"access-control-allow-origin", "*"}};

// Expected headers of a 200 answer: the member's content type followed by three CORS headers, in
// this exact order.
std::vector<HttpHeader> success_headers(std::string type) {
    return {{"content-type", std::move(type)},
            {"access-control-allow-origin", "*"},
            {"access-control-allow-methods", "GET, POST, OPTIONS"},
            {"access-control-allow-headers", "*"}};
}

// Opened once in a function-local static and shared by every test that calls it.
const ZipAssetServer& test_server() {
    static const ZipAssetServer server = [] {
        auto opened = ZipAssetServer::open(embedded::asset_test_archive());
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }();
    return server;
}

// The method defaults to GET; the response comes back directly from `respond`.
ProtocolResponse get(const ZipAssetServer& server, std::string uri, std::string method = "GET") {
    auto request = ProtocolRequest::create(method, uri);
    EXPECT_TRUE(request) << uri;
    return server.respond(*request);
}

// Member names are listed in archive order and use backslashes as folder separators, so the URI
// tests below depend on slashes matching them.
TEST(ZipAssetServer, TheEmbeddedTestArchiveIsPackedWithBackslashFolders) {
    auto archive = ZipArchive::open(embedded::asset_test_archive());
    ASSERT_TRUE(archive) << archive.error();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive->member_count(); ++i)
        names.emplace_back(archive->member_name(i));
    const std::vector<std::string> expected = {
        "LICENSE",
        "assets\\index-BlHemK-o.js",
        "assets\\index-D4tq9Z1e.css",
        "assets\\inter-latin-400.woff2",
        "assets\\roboto-mono-400.woff",
        "help\\assets\\SCREEN.PNG",
        "help\\assets\\kestrane_controls.png",
        "help\\en.html",
        "index.html",
    };
    EXPECT_EQ(names, expected);
}

TEST(ZipAssetServer, NameSlashAndQueryRules) {
    struct Case {
        std::string uri;
        std::uint16_t status;
        std::string content_type;  // for 200
        std::string body_start;
    };
    // A missing path, "/" and a query string all map to index.html, and so does a doubled leading
    // slash. A forward slash or a backslash in the URI finds a backslash-named member. Matching is
    // case-sensitive, as INDEX.HTML shows. A bare "//", folder paths and a trailing slash after a
    // file answer 404.
    const Case cases[] = {
        {"kestrane://localhost", 200, "text/html", "<!doctype html>"},
        {"kestrane://localhost/", 200, "text/html", "<!doctype html>"},
        {"kestrane://localhost/index.html", 200, "text/html", "<!doctype html>"},
        {"kestrane://localhost//index.html", 200, "text/html", "<!doctype html>"},
        {"kestrane://localhost/index.html?x=1", 200, "text/html", "<!doctype html>"},
        {"kestrane://localhost/?x=1", 200, "text/html", "<!doctype html>"},
        {"kestrane://localhost/assets/index-BlHemK-o.js", 200, "text/javascript", "// Reports"},
        {"kestrane://localhost/assets\\index-BlHemK-o.js", 200, "text/javascript", "// Reports"},
        {"kestrane://localhost/help/en.html", 200, "text/html", "<!doctype html>"},
        {"kestrane://localhost/assets/index-D4tq9Z1e.css", 200, "text/css", "body"},
        {"kestrane://localhost/assets/inter-latin-400.woff2", 200, "font/woff2", "wOF2"},
        {"kestrane://localhost/assets/roboto-mono-400.woff", 200, "application/font-woff", "wOFF"},
        {"kestrane://localhost/help/assets/kestrane_controls.png", 200, "image/png", "\x89PNG"},
        {"kestrane://localhost/help/assets/SCREEN.PNG", 200, "image/png", "\x89PNG"},
        {"kestrane://localhost/LICENSE", 200, "application/octet-stream", "A member"},
        {"kestrane://localhost//", 404, "", "Not Found"},
        {"kestrane://localhost/INDEX.HTML", 404, "", "Not Found"},
        {"kestrane://localhost/assets/a%20b.js", 404, "", "Not Found"},
        {"kestrane://localhost/assets/", 404, "", "Not Found"},
        {"kestrane://localhost/assets", 404, "", "Not Found"},
        {"kestrane://localhost/missing.html", 404, "", "Not Found"},
        {"kestrane://localhost/index.html/", 404, "", "Not Found"},
    };
    for (const auto& c : cases) {
        const ProtocolResponse response = get(test_server(), c.uri);
        EXPECT_EQ(response.status, c.status) << c.uri;
        // Only the body's start is checked; error bodies begin with their status text.
        EXPECT_TRUE(text(response.body).starts_with(c.body_start)) << c.uri;
        if (c.status == 200)
            EXPECT_EQ(headers_of(response), success_headers(c.content_type)) << c.uri;
        else
            EXPECT_EQ(headers_of(response), kErrorHeaders) << c.uri;
    }
}

// OPTIONS answers 200 with an empty body and only the CORS headers, whether or not the path
// exists.
TEST(ZipAssetServer, OptionsIsAnsweredWithTheCorsHeadersOtherMethodsAreServed) {
    for (std::string uri : {"kestrane://localhost/", "kestrane://localhost/does/not/exist"}) {
        const ProtocolResponse preflight = get(test_server(), uri, "OPTIONS");
        EXPECT_EQ(preflight.status, 200);
        EXPECT_TRUE(preflight.body.empty());
        const std::vector<HttpHeader> expected = {
            {"access-control-allow-origin", "*"},
            {"access-control-allow-methods", "GET, POST, OPTIONS"},
            {"access-control-allow-headers", "*"}};
        EXPECT_EQ(headers_of(preflight), expected) << uri;
    }
    const std::string index = text(get(test_server(), "kestrane://localhost/").body);
    // POST, HEAD, PUT and lower-case "options" are all served like GET with the full index body,
    // even with a request body and headers. So only the exact method "OPTIONS" is treated as a
    // preflight.
    for (std::string method : {"POST", "HEAD", "PUT", "options"}) {
        const HttpHeader headers[] = {{"Content-Type", "application/json"}};
        auto request = ProtocolRequest::create(method, "kestrane://localhost/index.html", headers,
                                               std::string(2500, '{'));
        ASSERT_TRUE(request);
        const ProtocolResponse response = test_server().respond(*request);
        EXPECT_EQ(response.status, 200) << method;
        EXPECT_EQ(text(response.body), index) << method;
    }
}

// The responder stores the answer, and the assertion right after the call requires the handler to
// respond before returning.
TEST(ZipAssetServer, TheHandlerAnswersBeforeItReturns) {
    const webview_host::AsyncProtocolHandler handler = test_server().handler();
    std::optional<ProtocolResponse> answer;
    handler("12345", *ProtocolRequest::create("GET", "kestrane://localhost/help/en.html"),
            ProtocolResponder([&answer](ProtocolResponse r) { answer = std::move(r); }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers.get("content-type"), "text/html");
}

// One member has a broken local header and another a bad checksum. The first fails when opened and
// reports the reader's member message. The second fails only while reading and gives a fixed
// message. Of two members named twice.txt, the later is served.
TEST(ZipAssetServer, DamagedMembersAnswer500AndTheLaterOfTwoEqualNamesWins) {
    testing::TestArchive built = testing::make_archive({
        {"bad-header.js", "x", true},
        {"bad-data.js", "stored member", false},
        {"twice.txt", "first", false},
        {"twice.txt", "second", true},
    });
    // Breaks the first member's local signature.
    built.bytes[built.local_headers[0]] = 'Q';
    // Flips a bit of the second member's stored CRC in its central header.
    built.bytes[built.central_headers[1] + 16] ^= 1;  // checksum
    auto server = ZipAssetServer::open(built.bytes);
    ASSERT_TRUE(server) << server.error();

    const ProtocolResponse bad_header = get(*server, "kestrane://localhost/bad-header.js");
    EXPECT_EQ(bad_header.status, 500);
    EXPECT_EQ(text(bad_header.body), "Internal Server Error: bad-header.js: damaged local header");
    EXPECT_EQ(headers_of(bad_header), kErrorHeaders);

    const ProtocolResponse bad_data = get(*server, "kestrane://localhost/bad-data.js");
    EXPECT_EQ(bad_data.status, 500);
    EXPECT_EQ(text(bad_data.body), "Internal Server Error: Failed to read ZIP file");
    EXPECT_EQ(headers_of(bad_data), kErrorHeaders);

    EXPECT_EQ(text(get(*server, "kestrane://localhost/twice.txt").body), "second");
}

// Nine bytes are below the minimum archive size, and the server returns the reader's error text
// unchanged.
TEST(ZipAssetServer, AnArchiveThatDoesNotOpenGivesTheReadersError) {
    const std::uint8_t not_zip[] = {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
    auto server = ZipAssetServer::open(not_zip);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), "not a ZIP archive: too short");
}

// `content_type_for` looks only at the text after the last '/' or '\', and only at its final dot,
// without regard to case. "a.tar.gz", a name with nothing after a final dot, a name whose only dot
// comes first, and a non-ASCII extension all give the octet-stream default. ".a.js" still counts
// as JavaScript.
TEST(ContentType, ExtensionOfTheLastSegmentIgnoringCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"index.html", "text/html"},
        {"a/b.JS", "text/javascript"},
        {"x\\y.Css", "text/css"},
        {"f.woff", "application/font-woff"},
        {"f.WOFF2", "font/woff2"},
        {"help/assets/kestrane_controls.PNG", "image/png"},
        {"data.json", "application/json"},
        {"a.tar.gz", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {".htaccess", "application/octet-stream"},
        {"a/.hidden", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
        {"dir.d\\file", "application/octet-stream"},
        {"file.", "application/octet-stream"},
        {"..", "application/octet-stream"},
        {"", "application/octet-stream"},
        {".a.js", "text/javascript"},
        {"x.h\xC3\xA9ml", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(content_type_for(name), type) << name;
}

}  // namespace
}  // namespace kestrane::ondel
