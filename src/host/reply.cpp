/*
 * Delivers exactly one answer per page call through WebKit's script-message reply. ReplySlot hands
 * its PendingReply to the main thread at most once, from answer() or, failing that, from its own
 * destructor with an error text; PendingReply holds the WebKit references and sends the value or
 * the error there.
 */
#include "host/reply.hpp"

#include <utility>

namespace vantrel::host {

// Takes its own references on the reply and the JS context; the destructor gives them back.
PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::shared_ptr<MainThread> main,
                           std::weak_ptr<const bool> page)
    : reply_(webkit_script_message_reply_ref(reply)),
      js_(JSC_CONTEXT(g_object_ref(js))),
      main_(std::move(main)),
      page_(std::move(page)) {}

PendingReply::~PendingReply() {
  // Off the main thread only when the host has ended: then leaking beats touching WebKit.
  if (!main_->on_main_thread()) return;
  webkit_script_message_reply_unref(reply_);
  g_object_unref(js_);
}

void PendingReply::send(const Reply& r) {
  if (page_.expired()) return;
  if (!r) {
    webkit_script_message_reply_return_error_message(reply_, r.error().c_str());
    return;
  }
  // The text itself; the bridge script parses it, which keeps object members in order.
  JSCValue* value = jsc_value_new_string(js_, r.value().c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

ReplySlot::ReplySlot(std::unique_ptr<PendingReply> pending, std::shared_ptr<MainThread> main,
                     std::string command)
    : pending_(std::move(pending)), main_(std::move(main)), command_(std::move(command)) {}

ReplySlot::~ReplySlot() { answer(err("command " + command_ + " ended without an answer")); }

void ReplySlot::answer(Reply r) {
  std::shared_ptr<PendingReply> pending;
  std::vector<std::function<void()>> after;
  {
    std::lock_guard lock(mutex_);
    // Moving pending_ out under the lock is what makes the first answer win: later calls, the
    // destructor's included, find it empty and return.
    pending = std::move(pending_);
    after.swap(after_);
  }
  if (!pending) return;
  // The queued after-tasks run in this same posted task, right after the send and in the order
  // they were queued.
  main_->post([pending, r = std::move(r), after = std::move(after)] {
    pending->send(r);
    for (const auto& task : after) task();
  });
}

bool ReplySlot::after_answer(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!pending_) return false;
  after_.push_back(std::move(task));
  return true;
}

}  // namespace vantrel::host
