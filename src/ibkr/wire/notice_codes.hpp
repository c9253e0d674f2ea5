#pragma once
// Which error-message codes are notices rather than errors. The reader, the set-up and the depth request
// each draw that line at their own place; side by side, the three stay apart on purpose.

namespace vantrel::ibkr {

// The reader logs and drops these before any request sees one.
inline constexpr int NOTICE_CODE_FIRST = 2100;
inline constexpr int NOTICE_CODE_LAST = 2169;
inline bool is_notice_code(int code) { return code >= NOTICE_CODE_FIRST && code <= NOTICE_CODE_LAST; }
// The set-up also takes the connectivity codes as notices; the reader does not.
inline bool is_setup_notice_code(int code) {
  return is_notice_code(code) || code == 1100 || code == 1101 || code == 1102 || code == 1300;
}
// The depth request's own rule reaches further; as the reader's notices never reach a request, it only
// ever meets 2170 to 2199.
inline constexpr int DEPTH_NOTICE_CODE_LAST = 2199;
inline bool is_depth_notice_code(int code) {
  return code >= NOTICE_CODE_FIRST && code <= DEPTH_NOTICE_CODE_LAST;
}

}  // namespace vantrel::ibkr
