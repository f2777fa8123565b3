// Answers a native dialog of the program under test the way a user would:
// waits until the window manager has made a dialog window active, then types
// the text given (select all first, Return after) through the XTest extension.
// Usage: e2e_type_keys TEXT   (exit 0 typed, 1 no dialog within 20 s, 2 no X)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

Window active_window(Display* display) {
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1)
    found = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return found;
}

bool is_dialog(Display* display, Window window) {
  Atom window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool yes = false;
  if (XGetWindowProperty(display, window, window_type, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) yes = yes || atoms[i] == dialog;
  }
  if (data) XFree(data);
  return yes;
}

void key(Display* display, KeySym sym, bool shift = false, bool control = false) {
  KeyCode code = XKeysymToKeycode(display, sym);
  KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
  KeyCode control_code = XKeysymToKeycode(display, XK_Control_L);
  if (control) XTestFakeKeyEvent(display, control_code, True, 0);
  if (shift) XTestFakeKeyEvent(display, shift_code, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  if (shift) XTestFakeKeyEvent(display, shift_code, False, 0);
  if (control) XTestFakeKeyEvent(display, control_code, False, 0);
  XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_type_keys TEXT\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Window dialog = None;
  while (dialog == None) {
    Window window = active_window(display);
    if (window != None && is_dialog(display, window)) dialog = window;
    else if (std::chrono::steady_clock::now() > deadline) return 1;
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The dialog maps before its entry takes the focus; typing waits for both.
  int revert = 0;
  Window focus = None;
  while (true) {
    XGetInputFocus(display, &focus, &revert);
    if (focus != None && focus != PointerRoot) break;
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  key(display, XK_a, false, true);
  // Printable ASCII characters are their own keysyms; those on a key's second level need Shift.
  for (unsigned char c : std::string(argv[1])) {
    auto sym = static_cast<KeySym>(c);
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return 1;
    key(display, sym, XkbKeycodeToKeysym(display, code, 0, 0) != sym);
  }
  key(display, XK_Return);
  XCloseDisplay(display);
  return 0;
}
