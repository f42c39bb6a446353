/*
 * Exposes the embedded developer page's bytes as text, viewing them without copying.
 */
#include "clap_device_adapter/developer_page.hpp"

#include "kestrane_embedded/developer_page.hpp"

namespace kestrane {

std::string_view developer_page_html() {
    const auto bytes = embedded::developer_page();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kestrane
