#pragma once
// The answer to one call from the page. The responder the shell gets may be called from any thread
// and copied freely; WebKit's reply object is touched on the main thread only, and the page gets
// exactly one answer, also when every copy goes away unanswered.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/main_thread.hpp"
#include "shell/host_api.hpp"

#include <webkit2/webkit2.h>

namespace vantrel::host {

using shell::Reply;

// The page's pending call: the WebKit objects must be touched on the main thread only.
class PendingReply {
 public:
  // `page` lives as long as the calling page's web process.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::shared_ptr<MainThread> main,
               std::weak_ptr<const bool> page);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  // Main thread only. Nothing is sent to a page whose web process has died.
  void send(const Reply& r);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::shared_ptr<MainThread> main_;
  std::weak_ptr<const bool> page_;
};

// Shared by every copy of a call's responder. The first answer wins; when the last copy goes
// away unanswered, the page still gets an answer instead of a promise that never settles.
class ReplySlot {
 public:
  ReplySlot(std::unique_ptr<PendingReply> pending, std::shared_ptr<MainThread> main, std::string command);
  ~ReplySlot();

  // Any thread: posts the answer to the main thread, unless one was given before.
  void answer(Reply r);
  // Queues `task` to run on the main thread right after the answer has been sent. False (and
  // `task` dropped) when the answer has already gone.
  bool after_answer(std::function<void()> task);

 private:
  std::mutex mutex_;
  std::unique_ptr<PendingReply> pending_;
  std::vector<std::function<void()>> after_;
  std::shared_ptr<MainThread> main_;
  std::string command_;
};

}  // namespace vantrel::host
