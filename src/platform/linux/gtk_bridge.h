// The WebKit end of the page bridge: a page call arrives as a script message
// with a reply and is answered from any thread; native messages reach a page as
// an evaluated script. Main thread, except where a function says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/shell.h"

namespace murmo::platform::gtk {

// Reads one page message of window `label` and hands the call to `route`; a
// malformed message is rejected. The call may be answered later on any thread.
void receive_page_message(Shell& shell, JSCValue* value, WebKitScriptMessageReply* reply, std::string label,
                          PageChannel::Sink channels, const std::function<void(CommandCall&)>& route);

// Runs a script in the view's page, not waiting for its result.
void evaluate_script(WebKitWebView* view, const std::string& script);

}  // namespace murmo::platform::gtk
