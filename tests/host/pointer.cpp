/*
 * Fakes a right click through XTest on GDK's default X display: pointer moved, button 3 pressed
 * and released, then flushed.
 */
#include "pointer.hpp"

#include <gdk/gdkx.h>

#include <X11/extensions/XTest.h>

namespace vantrel::testing {

void right_click_at(int root_x, int root_y) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 3, True, CurrentTime);
  XTestFakeButtonEvent(display, 3, False, CurrentTime);
  XFlush(display);
}

}  // namespace vantrel::testing
