#pragma once
// Input by the X server's own pointer (XTest), as a user's: the web engine shows its context menu only for
// input that the window system delivered. Apart, since X11's macros clash with other headers.

namespace vantrel::testing {

// A click of the right button at a point of the screen of the default display.
void right_click_at(int root_x, int root_y);

}  // namespace vantrel::testing
