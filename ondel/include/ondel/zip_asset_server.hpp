#pragma once
// Serves the members of a ZIP archive held in memory to the web view under a
// custom scheme: the page asks for slash-separated paths, the archive names
// its folders with backslashes, and every answer carries open CORS headers.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ondel/zip_archive.hpp"
#include "webview_host/protocol_request.hpp"
#include "webview_host/protocol_responder.hpp"
#include "webview_host/protocol_response.hpp"

namespace kestrane::ondel {

// The content type of a member name: from the extension of its last segment
// (segments end at '/' or '\'; a leading '.' starts no extension), letter
// case ignored; "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view name);

class ZipAssetServer {
  public:
    // Opens the archive (the bytes must outlive every copy of the server and
    // of its handler) and indexes its member names; the error is the reader's.
    static std::expected<ZipAssetServer, std::string> open(std::span<const std::uint8_t> archive);

    // The answer to one request (the request body is not read).
    webview_host::ProtocolResponse respond(const webview_host::ProtocolRequest& request) const;

    // Answers through the responder before returning.
    void handle_request(std::string_view webview_id, const webview_host::ProtocolRequest& request,
                        webview_host::ProtocolResponder responder) const;

    // A handler to register under the scheme; it shares the opened archive.
    webview_host::AsyncProtocolHandler handler() const;

  private:
    struct State {
        ZipArchive archive;
        // Member name (exactly as stored) to member number; of two equal
        // names the later member wins.
        std::unordered_map<std::string, std::size_t> index;
    };

    explicit ZipAssetServer(std::shared_ptr<const State> state) : state_(std::move(state)) {}

    // Shared read-only: reading a member changes nothing in the archive, so
    // requests need no lock.
    std::shared_ptr<const State> state_;
};

}  // namespace kestrane::ondel
