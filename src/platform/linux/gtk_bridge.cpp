/*
 * Turns a WebKit script message into a CommandCall and answers it through a shared WebKitReply.
 * receive_page_message parses the message's JSON and rejects a malformed one at once; otherwise it
 * hands the call to `route`. Whichever thread later resolves or rejects, the sink posts the
 * answer, and finally its own release, to the main thread through Shell::post.
 */
#include "platform/linux/gtk_bridge.h"

#include <memory>

#include "base/owned.h"
#include "platform/bridge.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gtk_main_thread.h"

namespace murmo::platform::gtk {
namespace {

using ReplyPtr = base::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Answers one page call on the main thread, whichever thread answers it. The
// references travel to the main thread raw (a posted task is copyable) and are
// owned again there.
class WebKitReply final : public ReplySink {
 public:
  WebKitReply(Shell* shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // The last reference may drop on any thread, so the held reply and context are released only
  // inside the posted task, on the main thread.
  ~WebKitReply() override {
    shell_->post([reply = reply_.release(), context = context_.release()] {
      ReplyPtr owned_reply(reply);
      GObjectPtr<JSCContext> owned_context(context);
    });
  }
  // Each answer takes fresh references, so the posted task owns what it answers through and does
  // not depend on this object's lifetime.
  void resolve(std::string json_text) override {
    auto* reply = webkit_script_message_reply_ref(reply_.get());
    auto* context = JSC_CONTEXT(g_object_ref(context_.get()));
    shell_->post([reply, context, text = std::move(json_text)] {
      ReplyPtr owned_reply(reply);
      GObjectPtr<JSCContext> owned_context(context);
      // The page gets the JSON text and parses it itself.
      GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    });
  }
  void reject(std::string message) override {
    auto* reply = webkit_script_message_reply_ref(reply_.get());
    shell_->post([reply, text = std::move(message)] {
      ReplyPtr owned_reply(reply);
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    });
  }

 private:
  Shell* shell_;
  ReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace

void receive_page_message(Shell& shell, JSCValue* value, WebKitScriptMessageReply* reply, std::string label,
                          PageChannel::Sink channels, const std::function<void(CommandCall&)>& route) {
  MURMO_DCHECK_MAIN_THREAD();
  // The call and any thread answering it share this sink. The context comes from the incoming
  // value, so the answer string is made in the page's own JavaScript context.
  auto sink = std::make_shared<WebKitReply>(&shell, reply, jsc_value_get_context(value));
  GCharPtr json(jsc_value_to_json(value, 0));
  // A null JSON conversion is parsed as empty text rather than dereferenced.
  auto message = parse_bridge_message(json ? json.get() : "");
  if (!message) {
    sink->reject(message.error().message());
    return;
  }
  CommandCall call(&shell, std::move(message->cmd), std::move(message->args), std::move(label), sink,
                   std::move(channels));
  // The call is moved into route only by reference; route decides whether and when the sink
  // answers.
  route(call);
}

void evaluate_script(WebKitWebView* view, const std::string& script) {
  MURMO_DCHECK_MAIN_THREAD();
  // With no cancellable and no callback, the script's result and any error are dropped. The
  // explicit size means the script need not end at a NUL.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace murmo::platform::gtk
