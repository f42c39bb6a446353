/*
 * Serves the members of an in-memory ZIP archive as responses to a web view's custom-protocol
 * requests. open parses the archive once and builds a name-to-index map, both held in a State
 * behind a shared_ptr, so every copy of the server shares one parse. respond turns the request
 * path into a member name and looks it up as given, then with backslashes in place of slashes. It
 * reads the member whole into the body and labels it by extension. OPTIONS gets a preflight
 * answer, failures get plain-text errors, and every answer carries the allow-origin header.
 */
#include "ondel/zip_asset_server.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>

namespace kestrane::ondel {
namespace {

using webview_host::ProtocolRequest;
using webview_host::ProtocolResponse;

// Every response, errors included, carries this origin header, so the page can read the status and
// body of 404 and 500 answers as well as of members.
constexpr std::string_view kAllowOrigin = "*";
constexpr std::string_view kAllowMethods = "GET, POST, OPTIONS";
constexpr std::string_view kAllowHeaders = "*";

// One row of the extension table; content_type_for compares extension case-insensitively with the
// text after the last dot of a name.
struct ContentType {
    std::string_view extension;
    std::string_view type;
};

// Lower-case extensions; the types are the usual first ones for each.
constexpr std::array kContentTypes = {
    ContentType{"css", "text/css"},
    ContentType{"gif", "image/gif"},
    ContentType{"htm", "text/html"},
    ContentType{"html", "text/html"},
    ContentType{"ico", "image/x-icon"},
    ContentType{"jpeg", "image/jpeg"},
    ContentType{"jpg", "image/jpeg"},
    ContentType{"js", "text/javascript"},
    ContentType{"json", "application/json"},
    ContentType{"map", "application/json"},
    ContentType{"mjs", "text/javascript"},
    ContentType{"otf", "font/otf"},
    ContentType{"png", "image/png"},
    ContentType{"svg", "image/svg+xml"},
    ContentType{"ttf", "font/ttf"},
    ContentType{"txt", "text/plain"},
    ContentType{"wasm", "application/wasm"},
    ContentType{"webp", "image/webp"},
    ContentType{"woff", "application/font-woff"},
    ContentType{"woff2", "font/woff2"},
};

// Compares byte for byte, folding only ASCII A-Z to lower case; ranges::equal also returns false
// when the lengths differ, so "htm" never matches "html".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        // Adding 32 maps 'A'..'Z' onto 'a'..'z'; every other byte, including non-ASCII UTF-8
        // bytes, is compared unchanged.
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Error answers get only the allow-origin header, not the methods and headers lists that
// preflights and served members carry.
ProtocolResponse error_answer(std::uint16_t status, std::string_view text) {
    ProtocolResponse response = ProtocolResponse::plain_text(status, text);
    response.headers.append("Access-Control-Allow-Origin", kAllowOrigin);
    return response;
}

// Used for every OPTIONS request whatever its path, with an empty body and the same three CORS
// headers a served member gets.
ProtocolResponse preflight_answer() {
    ProtocolResponse response;
    response.headers.append("Access-Control-Allow-Origin", kAllowOrigin);
    response.headers.append("Access-Control-Allow-Methods", kAllowMethods);
    response.headers.append("Access-Control-Allow-Headers", kAllowHeaders);
    return response;
}

// The member a request path names: "index.html" for no path or "/", else the
// path without any of its leading slashes. Nothing is percent-decoded.
std::string member_name_of(std::string_view path) {
    // Only the exact empty path or a single "/" fall back to index.html; "//" strips to "" and is
    // looked up as that.
    if (path.empty() || path == "/")
        return "index.html";
    // For an all-slash path find_first_not_of returns npos, and min clamps it to size so substr
    // yields "" instead of throwing. Example: "/help/a.png" gives "help/a.png" and "///x" gives
    // "x".
    return std::string(path.substr(std::min(path.find_first_not_of('/'), path.size())));
}

}  // namespace

// Takes the type from the last segment only, with either '/' or '\\' ending a segment, so a dot in
// a directory name is ignored. Example: "assets\\app.JS" gives segment "app.JS", extension "JS",
// then text/javascript.
std::string_view content_type_for(std::string_view name) {
    constexpr std::string_view kDefault = "application/octet-stream";
    const auto segment_start = name.find_last_of("/\\");
    const std::string_view segment =
        segment_start == std::string_view::npos ? name : name.substr(segment_start + 1);
    const auto dot = segment.rfind('.');
    // No dot, or a leading dot as in ".hidden" (dot == 0), gives the default. ".." has its last
    // dot at 1, so it needs its own test. "a." leaves an empty extension that matches no row and
    // also falls through to the default.
    if (dot == std::string_view::npos || dot == 0 || segment == "..")
        return kDefault;
    const std::string_view extension = segment.substr(dot + 1);
    // Linear scan of the twenty rows; the first row whose extension matches wins.
    for (const auto& entry : kContentTypes) {
        if (equal_ignoring_ascii_case(entry.extension, extension))
            return entry.type;
    }
    return kDefault;
}

std::expected<ZipAssetServer, std::string> ZipAssetServer::open(
    std::span<const std::uint8_t> archive) {
    // A parse failure is returned as the server's error unchanged.
    auto opened = ZipArchive::open(archive);
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    // The index starts empty and is filled below. Sharing the State lets the copy that handler()
    // captures use the same archive and map.
    auto state = std::make_shared<State>(State{std::move(*opened), {}});
    // insert_or_assign means that when two members share a name, the one with the higher index is
    // served.
    for (std::size_t i = 0; i < state->archive.member_count(); ++i)
        state->index.insert_or_assign(std::string(state->archive.member_name(i)), i);
    return ZipAssetServer(std::move(state));
}

ProtocolResponse ZipAssetServer::respond(const ProtocolRequest& request) const {
    // OPTIONS is tested before the path, so a preflight for a missing member still succeeds. The
    // method comparison is case-sensitive, and every other method, POST included, is served like
    // GET.
    if (request.method() == "OPTIONS")
        return preflight_answer();

    // Only the path is used, so the query string of "/index.html?from=post" plays no part in the
    // lookup.
    const std::string name = member_name_of(request.uri().path());
    auto found = state_->index.find(name);
    // Second try for archives whose member names use backslashes, e.g. "assets/app.js" is found as
    // "assets\\app.js".
    if (found == state_->index.end()) {
        std::string with_backslashes = name;
        std::ranges::replace(with_backslashes, '/', '\\');
        found = state_->index.find(with_backslashes);
    }
    if (found == state_->index.end())
        return error_answer(404, "Not Found");

    // A name in the index can still fail to open. no_such_member maps to 404, and any other
    // failure maps to 500 with the archive's message appended.
    auto member = state_->archive.open_member(found->second);
    if (!member) {
        if (member.error().no_such_member)
            return error_answer(404, "Not Found");
        return error_answer(500, "Internal Server Error: " + member.error().message);
    }
    std::vector<std::uint8_t> body;
    // The buffer is sized from the member's reported size. A size too large to allocate becomes a
    // 500 rather than an exception escaping into the web view host.
    try {
        body.resize(member->size());
    } catch (const std::bad_alloc&) {
        return error_answer(500, "Internal Server Error: Failed to read ZIP file");
    }
    // read_into fills the presized buffer; on failure it gives the same 500 text as a failed
    // allocation.
    if (!member->read_into(body))
        return error_answer(500, "Internal Server Error: Failed to read ZIP file");

    ProtocolResponse response;
    // The type comes from the name as requested, before '/' became '\'.
    response.headers.append("Content-Type", content_type_for(name));
    response.headers.append("Access-Control-Allow-Origin", kAllowOrigin);
    response.headers.append("Access-Control-Allow-Methods", kAllowMethods);
    response.headers.append("Access-Control-Allow-Headers", kAllowHeaders);
    response.body = std::move(body);
    return response;
}

// Fits the synchronous respond into the asynchronous handler shape. The webview id is ignored, and
// the responder is called with respond's result before this returns.
void ZipAssetServer::handle_request(std::string_view /*webview_id*/, const ProtocolRequest& request,
                                    webview_host::ProtocolResponder responder) const {
    responder(respond(request));
}

// The lambda captures a copy of the server, and that copy shares the State through its shared_ptr.
// The handler therefore keeps working after this server object is gone.
webview_host::AsyncProtocolHandler ZipAssetServer::handler() const {
    return [server = *this](std::string_view webview_id, ProtocolRequest request,
                            webview_host::ProtocolResponder responder) {
        // request is an lvalue here and handle_request takes a const reference, so it is passed on
        // without a move.
        server.handle_request(webview_id, request, std::move(responder));
    };
}

}  // namespace kestrane::ondel
