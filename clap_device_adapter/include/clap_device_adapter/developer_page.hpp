#pragma once
// The built-in developer page: the editor of a plug-in record without
// GUI content. One self-contained HTML document (resources/developer_page.html,
// linked in unchanged), shown as the web view's HTML content.

#include <string_view>

namespace kestrane {

std::string_view developer_page_html();

}  // namespace kestrane
