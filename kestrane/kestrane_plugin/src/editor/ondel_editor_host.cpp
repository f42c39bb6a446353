/*
 * Adapts the ondel web-view library to the editor and command interfaces that the plug-in adapter
 * expects. OndelEditorHost::build turns an EditorBuildRequest into an ondel builder and picks the
 * page source from the request's GUI content. It returns the built web view, wrapped in an
 * OndelCommandWebView, together with the WebContext, which the attachment keeps alive.
 * OndelCommandHandler wraps a single ondel handler and bridges each registered command so that, on
 * each call, the command receives a view bound to the calling document. Channels opened from
 * command arguments are wrapped in OndelChannel, and folder names cross the interface as UTF-8
 * strings.
 */
#include "kestrane_plugin/ondel_editor_host.hpp"

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "clap_device_adapter/developer_page.hpp"
#include "ondel/channel_handle.hpp"
#include "ondel/command_handler.hpp"
#include "ondel/ondel_builder.hpp"
#include "ondel/web_context.hpp"
#include "ondel/web_view_ref.hpp"

namespace kestrane {
namespace {

// Forwards sends to an ondel channel handle and turns the handle's error into the message string
// that the Channel interface returns.
class OndelChannel final : public Channel {
  public:
    explicit OndelChannel(ondel::ChannelHandle handle) : handle_(std::move(handle)) {}

    std::unique_ptr<Channel> clone() const override {
        // Builds a second OndelChannel from a copy of the handle; this channel keeps its own
        // handle.
        return std::make_unique<OndelChannel>(handle_);
    }
    std::expected<void, std::string> send(nlohmann::json message) override {
        auto sent = handle_.send(std::move(message));
        if (!sent)
            return std::unexpected(sent.error().message());
        return {};
    }

  private:
    ondel::ChannelHandle handle_;
};

// Only one of two sources is used. live() prefers kept_, so a view built from a WebViewRef never
// consults document_. A command's view looks up the web view through the weak document on each
// call and reports kGone once that document has no web view.
class OndelCommandWebView final : public CommandWebView {
  public:
    // The editor's own: keeps the web view alive; channels belong to the
    // document shown when they are opened.
    explicit OndelCommandWebView(ondel::WebViewRef web_view) : kept_(std::move(web_view)) {}
    // A command's: the document of its call, held weakly.
    explicit OndelCommandWebView(ondel::DocumentRef document) : document_(std::move(document)) {}

    std::expected<void, std::string> focus() override {
        auto web_view = live();
        if (!web_view)
            return std::unexpected(std::string(kGone));
        auto focused = web_view->focus();
        if (!focused)
            return std::unexpected(focused.error().display());
        return {};
    }
    std::expected<void, std::string> set_bounds(EditorBounds bounds) override {
        auto web_view = live();
        if (!web_view)
            return std::unexpected(std::string(kGone));
        // The web view is always placed at the parent's origin; only the width and height from the
        // bounds are applied, as a physical size.
        auto set = web_view->set_bounds({webview_host::LogicalPosition{},
                                         webview_host::PhysicalSize{bounds.width, bounds.height}});
        if (!set)
            return std::unexpected(set.error().display());
        return {};
    }
    std::expected<ChannelHandle, nlohmann::json> channel_from_args(const nlohmann::json& args,
                                                                   std::string_view key) override {
        // For the editor's own view, the channel is tied to whatever document the kept web view
        // shows at this moment; for a command's view, it is tied to the document the command was
        // called from. A lookup failure comes back as JSON so the caller can hand it back to the
        // page.
        auto channel = ondel::ChannelHandle::from_args(
            args, key, kept_ ? ondel::DocumentRef::current(*kept_) : document_);
        if (!channel)
            return std::unexpected(nlohmann::json(channel.error()));
        return std::make_unique<OndelChannel>(std::move(*channel));
    }

    // The web view shown, while it lives.
    std::optional<ondel::WebViewRef> web_view() const { return live(); }

  private:
    static constexpr std::string_view kGone = "WebView is gone";

    // kept_ wins when set; otherwise this is the weak document's web view, which is empty once the
    // document is gone.
    std::optional<ondel::WebViewRef> live() const { return kept_ ? kept_ : document_.web_view(); }

    std::optional<ondel::WebViewRef> kept_;
    ondel::DocumentRef document_;
};

// Adapts a kestrane command to ondel's command interface. Each call hands the command its
// arguments and a new OndelCommandWebView built from the calling document, so the command reaches
// only that document's web view.
class BridgedCommand final : public ondel::CommandFn {
  public:
    explicit BridgedCommand(kestrane::CommandFn command) : command_(std::move(command)) {}

    Future<ondel::CommandOutcome> call(nlohmann::json args, ondel::DocumentRef document) override {
        return command_(std::move(args),
                        std::make_shared<OndelCommandWebView>(std::move(document)));
    }

  private:
    kestrane::CommandFn command_;
};

// Every command goes into the one ondel handler created with this object. When the request's
// handler is of this type, build() passes that same inner handler to the ondel builder.
class OndelCommandHandler final : public CommandHandler {
  public:
    void register_command(std::string name, CommandFn command) override {
        inner_->register_command(std::move(name),
                                 std::make_shared<BridgedCommand>(std::move(command)));
    }
    void set_webview(CommandWebViewHandle web_view) override {
        // Only an OndelCommandWebView whose web view still lives is passed on. Any other view
        // type, a null handle or a gone web view clears the inner handler's web view, so no stale
        // one is left.
        auto* ondel_view = dynamic_cast<OndelCommandWebView*>(web_view.get());
        if (auto live = ondel_view ? ondel_view->web_view() : std::nullopt)
            inner_->set_webview(*live);
        else
            inner_->clear_webview();
    }
    void clear_webview() override { inner_->clear_webview(); }

    const std::shared_ptr<ondel::CommandHandler>& inner() const { return inner_; }

  private:
    std::shared_ptr<ondel::CommandHandler> inner_ = ondel::CommandHandler::create();
};

// Copies the bytes through char8_t so that the path reads them as UTF-8 on Windows rather than in
// the ANSI code page; utf8_from_path is the inverse.
std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Gives a folder only when the shell call succeeds and yields a non-empty path. CoTaskMemFree runs
// in every case, including failure, where folder may still be null; CoTaskMemFree accepts null.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && folder != nullptr && *folder != L'\0')
        path = std::filesystem::path(folder);
    CoTaskMemFree(folder);
    return path;
}

// Falls back to the current directory when the system temp path cannot be read, so folders()
// always has a base.
std::filesystem::path temporary_folder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path(L".") : folder;
}

// The project's data folder: roaming application data\merro-wind\kelvra\data,
// when the system names both the roaming and the local folder.
std::optional<std::filesystem::path> project_data_folder() {
    // The local folder's path is fetched only to test that it exists, and is then freed.
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!roaming || !known_folder(FOLDERID_LocalAppData))
        return std::nullopt;
    return *roaming / L"merro-wind" / L"kelvra" / L"data";
}

class OndelEditorHost final : public EditorHost {
  public:
    // Returns the WebView2 user-data folder first and the clap-device-adapter folder second. Both
    // sit under the project data folder when it can be found; otherwise they sit in the temp
    // folder under prefixed names.
    EditorFolders folders() override {
        if (auto data = project_data_folder())
            return {utf8_from_path(*data / L"webview2"),
                    utf8_from_path(*data / L"clap-device-adapter")};
        const auto temporary = temporary_folder();
        return {utf8_from_path(temporary / L"kelvra-webview2"),
                utf8_from_path(temporary / L"kelvra-clap-device-adapter")};
    }

    void set_user_data_folder(const std::string& folder) override {
        // WebView2 reads this environment variable for its user-data folder, so the setting
        // affects web views created later in this process.
        SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", path_from_utf8(folder).c_str());
    }

    bool create_folder(const std::string& folder) override {
        const auto path = path_from_utf8(folder);
        std::error_code error;
        std::filesystem::create_directories(path, error);
        // Also succeeds when the folder already existed, because create_directories reports no
        // error then; the is_directory check rejects a path that exists as a file.
        return !error && std::filesystem::is_directory(path, error);
    }

    // The builder gets a reference to the context, while the returned attachment holds the shared
    // pointer, so the context lives as long as the attachment.
    std::expected<EditorAttachment, EditorBuildFailure> build(EditorBuildRequest request) override {
        auto context =
            std::make_shared<ondel::WebContext>(path_from_utf8(request.web_context_folder));
        ondel::OndelBuilder builder(*context);
        // A handler of any other type is ignored, and the web view is built without commands.
        if (auto handler = std::dynamic_pointer_cast<OndelCommandHandler>(request.handler))
            builder = std::move(builder).with_command_handler(handler->inner());

        // With no GUI spec, the developer page is shown; otherwise the page comes from the inline
        // HTML, the URL or the zip bundle, whichever the content holds.
        if (request.gui == nullptr) {
            builder = std::move(builder).with_html(std::string(developer_page_html()));
        } else if (auto* page = std::get_if<GuiInlinePage>(&request.gui->content)) {
            builder = std::move(builder).with_html(page->html);
        } else if (auto* url = std::get_if<GuiUrl>(&request.gui->content)) {
            builder = std::move(builder).with_url(url->url);
        } else if (auto* bundle = std::get_if<GuiZipBundle>(&request.gui->content)) {
            // Reinterprets the bundle's bytes as uint8_t without copying them.
            std::span<const std::uint8_t> archive(
                reinterpret_cast<const std::uint8_t*>(bundle->archive.data()),
                bundle->archive.size());
            // serve_zip consumes the builder and returns a new one, so on failure the error is
            // returned at once, tagged with the ServeZip step.
            auto serving = std::move(builder).serve_zip(bundle->scheme, archive);
            if (!serving)
                return std::unexpected(EditorBuildFailure{EditorBuildFailure::Step::ServeZip,
                                                          serving.error().debug()});
            builder = std::move(*serving).with_url(bundle->start_url);
        }

        // The settings are written after the page source is chosen, so they apply whichever branch
        // was taken.
        webview_host::WebViewBuilder& settings = builder.web_view_builder();
        settings.bounds = webview_host::WebViewBounds{
            webview_host::LogicalPosition{},
            webview_host::PhysicalSize{request.bounds.width, request.bounds.height}};
        settings.visible = true;
        settings.devtools = false;
        settings.new_document_handler = std::move(request.on_new_document);

        // The web view is created as a child of the host's Win32 window.
        auto built =
            std::move(builder).build_as_child(webview_host::ParentWindow::win32(request.parent));
        if (!built)
            return std::unexpected(
                EditorBuildFailure{EditorBuildFailure::Step::Build, built.error().debug()});
        return EditorAttachment{std::make_shared<OndelCommandWebView>(std::move(*built)),
                                std::move(context)};
    }
};

}  // namespace

std::shared_ptr<CommandHandler> make_ondel_command_handler() {
    return std::make_shared<OndelCommandHandler>();
}

EditorHostHandle make_ondel_editor_host() {
    return std::make_shared<OndelEditorHost>();
}

}  // namespace kestrane
