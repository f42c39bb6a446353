#pragma once
// An instance's editor without a build: a new session whose commands are
// registered and whose page is a recording web view bound to the instance's
// command handler, as set_parent leaves it after a build.

#include <memory>

#include "clap_device_adapter/gui_commands.hpp"
#include "recording_command_handler.hpp"

namespace kestrane::testing {

inline std::shared_ptr<RecordingWebView> open_test_editor(AdapterMainThread& main) {
    auto session = open_editor_session(main);
    register_gui_commands(*main.command_handler, gui_command_targets(main, session));
    auto web_view = std::make_shared<RecordingWebView>();
    session->attach(EditorAttachment{web_view, nullptr}, EditorBounds{});
    return web_view;
}

}  // namespace kestrane::testing
