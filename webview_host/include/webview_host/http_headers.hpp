#pragma once
// HTTP header lists of custom-scheme requests and responses: names kept in
// lower case (HTTP names are case-insensitive), entries in the order given, a
// name may occur several times.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::webview_host {

struct HttpHeader {
    std::string name;
    std::string value;

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// A token of RFC 9110 (methods, header names): one or more of the visible
// ASCII characters other than the delimiters.
bool is_http_token(std::string_view text);

// A header value as a request may carry it: any byte except the control
// characters other than TAB, and DEL.
bool is_valid_header_value(std::string_view value);

class HttpHeaders {
  public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<HttpHeader> headers);

    // Appends one entry; the name is stored in lower case. Checking the name
    // and value is the caller's business (requests check them on creation,
    // the response header text leaves out what it cannot send).
    void append(std::string_view name, std::string_view value);

    // The first value of `name` (compared without regard to case).
    std::optional<std::string_view> get(std::string_view name) const;
    // Every value of `name`, in order.
    std::vector<std::string_view> get_all(std::string_view name) const;

    const std::vector<HttpHeader>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    friend bool operator==(const HttpHeaders&, const HttpHeaders&) = default;

  private:
    std::vector<HttpHeader> entries_;
};

}  // namespace kestrane::webview_host
