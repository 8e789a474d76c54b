// Message boxes on an X display: a small modal dialog on a connection of its own, so its events never
// reach the event thread that turns X events into window messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Windows/MessageBoxWrap.h"
#include "Windows/Utf8.h"
#include "Windows/WinCodePage.h"
#include "Windows/WinX11.h"
#include "Windows/WindowInternal.h"

// Renames any BOOL the X headers declare, so that it cannot collide with the Windows type of that
// name.
#define BOOL X11_BOOL
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef BOOL

namespace Platform {
namespace win {

namespace {

using Text = std::vector<XChar2b>;

// One push button. The label is both drawn on the button and used as its window name; the mnemonic
// is kept in lower case because Handle compares it with unshifted key symbols.
struct ButtonInfo {
  int id;
  const char* label;
  char mnemonic;  // the underlined letter that chooses the button, 0 for none
};

// An id outside the list still gives a usable button: it shows "?" and answers with its own id.
ButtonInfo InfoOf(int id) {
  switch (id) {
    case IDOK: return {id, "OK", 0};
    case IDCANCEL: return {id, "Cancel", 0};
    case IDABORT: return {id, "Abort", 'a'};
    case IDRETRY: return {id, "Retry", 'r'};
    case IDIGNORE: return {id, "Ignore", 'i'};
    case IDYES: return {id, "Yes", 'y'};
    case IDNO: return {id, "No", 'n'};
    case IDTRYAGAIN: return {id, "Try Again", 't'};
    case IDCONTINUE: return {id, "Continue", 'c'};
    default: return {id, "?", 0};
  }
}

// ANSI text as UTF-16 units.
std::vector<WCHAR> Wide(const char* s) {
  // The length -1 makes the count include the NUL, so an empty string gives 1 and ends as an empty
  // vector. A failed conversion must return before pop_back, which may not be called on an empty
  // vector.
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 0) return {};
  std::vector<WCHAR> w(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
  w.pop_back();  // the NUL
  return w;
}

// Core X fonts take the high byte first: U+20AC becomes byte1 0x20 and byte2 0xAC. With the
// Latin-1 font, units above 0xFF turn into a question mark. Measuring and drawing both go through
// here, so the widths match what is shown.
XChar2b Glyph(WCHAR c, bool wideFont) {
  if (!wideFont && c > 0xFF) c = '?';
  XChar2b g;
  g.byte1 = static_cast<unsigned char>((c >> 8) & 0xFF);
  g.byte2 = static_cast<unsigned char>(c & 0xFF);
  return g;
}

int CharWidth(XFontStruct* f, XChar2b g) { return XTextWidth16(f, &g, 1); }

// X colour channels have 16 bits, and multiplying by 257 repeats the byte: 0xE1 becomes 0xE1E1 and
// 0xFF becomes 0xFFFF. The fallback serves when the colormap cannot supply the colour.
unsigned long Pixel(Display* d, int screen, unsigned rgb, unsigned long fallback) {
  XColor c{};
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  return XAllocColor(d, DefaultColormap(d, screen), &c) ? c.pixel : fallback;
}

// Call Create first, then pass events to Handle until it returns true, then read Answer and call
// Close. The destructor frees only the GC and the font, not the window, and needs the display
// still open. Text and caption are kept as pointers and read in Create.
class Dialog {
 public:
  Dialog(Display* d, HWND owner, const char* text, const char* caption, UINT type)
      : m_d(d), m_owner(owner), m_text(text), m_caption(caption), m_type(type) {}
  ~Dialog() {
    if (m_gc) XFreeGC(m_d, m_gc);
    if (m_font) XFreeFont(m_d, m_font);
  }
  bool Create();
  void Close();
  // Becomes 0 after Close or after a DestroyNotify for the window, so a caller that needs the id
  // later must copy it first.
  Window Top() const { return m_top; }
  // Handles one event; true once the box has its answer.
  bool Handle(XEvent& ev);
  int Answer() const { return m_answer; }

 private:
  void Draw();
  void DrawButton(size_t i);
  // Only records the choice; the event loop ends when Handle returns m_done.
  void Choose(int id) {
    m_answer = id;
    m_done = true;
  }
  int CancelAnswer() const;
  void MoveFocus(int by);

  Display* m_d;
  HWND m_owner;
  const char* m_text;
  const char* m_caption;
  UINT m_type;
  int m_screen = 0;
  XFontStruct* m_font = nullptr;
  bool m_wideFont = false;
  GC m_gc = nullptr;
  Window m_top = 0;
  // Runs parallel to m_buttons: the same index names a button's window and its id and label.
  std::vector<Window> m_buttonWin;
  std::vector<ButtonInfo> m_buttons;
  std::vector<Text> m_lines;
  // m_bw and m_bh are the size shared by all buttons; m_footer is the height of the strip at the
  // bottom that holds them.
  int m_width = 0, m_height = 0, m_lineH = 0, m_pad = 14, m_bw = 0, m_bh = 0, m_footer = 0;
  // Both index m_buttons. m_pressed is -1 while no button is held down.
  int m_focus = 0, m_pressed = -1;
  unsigned long m_white = 0, m_black = 0, m_footerBg = 0, m_face = 0, m_faceDown = 0, m_edge = 0, m_accent = 0;
  Atom m_protocols = 0, m_delete = 0;
  // Stays 0 if the box ends without a choice.
  int m_answer = 0;
  bool m_done = false;
};

// Returns 0 when the box has no way to cancel, such as Yes and No alone. Escape and a close
// request are then ignored, and the close function is left out of the window manager hints.
int Dialog::CancelAnswer() const {
  for (auto& b : m_buttons)
    if (b.id == IDCANCEL) return IDCANCEL;
  return m_buttons.size() == 1 && m_buttons[0].id == IDOK ? IDOK : 0;
}

// The remainder of a negative number is negative in C++, hence the second step: with three
// buttons, going back from 0 gives (-1 + 3) % 3 = 2, the last one.
void Dialog::MoveFocus(int by) {
  int n = static_cast<int>(m_buttons.size());
  m_focus = ((m_focus + by) % n + n) % n;
  Draw();
}

// Works from the inside out: the font gives the button size, the wrapped text and the buttons give
// the box size, and only then is there a position to create the window at. Returns false only when
// no font can be loaded, before any window exists.
bool Dialog::Create() {
  Display* d = m_d;
  m_screen = DefaultScreen(d);
  // A Unicode face where the server has one; the built-in "fixed" otherwise (Latin-1 only).
  m_font = XLoadQueryFont(d, "-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso10646-1");
  // Set before the fallback is tried, so it stays false for "fixed" and Glyph then limits the text
  // to Latin-1.
  m_wideFont = m_font != nullptr;
  if (!m_font) m_font = XLoadQueryFont(d, "fixed");
  if (!m_font) {
    std::fprintf(stderr, "X11: no font for a message box\n");
    return false;
  }
  // def is the index of the default button in ids, not a button id; it becomes the first focus.
  int ids[3], def;
  int n = MessageBoxButtons(m_type, ids, &def);
  for (int i = 0; i < n; ++i) m_buttons.push_back(InfoOf(ids[i]));
  m_focus = def;

  m_lineH = m_font->ascent + m_font->descent;
  int labelW = 0;
  for (auto& b : m_buttons) labelW = std::max(labelW, XTextWidth(m_font, b.label, static_cast<int>(strlen(b.label))));
  // All buttons share the width of the widest label plus 12 pixels on each side, but at least 75:
  // a label of 54 pixels gives 78.
  m_bw = std::max(75, labelW + 24);
  m_bh = m_lineH + 10;
  // The 22 extra pixels leave 11 above and 11 below the buttons.
  m_footer = m_bh + 22;
  int gap = 8, buttonsW = n * m_bw + (n - 1) * gap;

  // Place over the owner when it is shown, else on the primary monitor.
  RECT area{0, 0, DisplayWidth(d, m_screen), DisplayHeight(d, m_screen)};
  for (auto& m : X11Monitors())
    if (m.primary) area = m.rc;
  // Only the centring goes by this rectangle; text width, line limit and the final clamping go by
  // area.
  RECT over = area;
  RECT orc;
  if (m_owner && IsWindowVisible(m_owner) && GetWindowRect(m_owner, &orc) && orc.right > orc.left) over = orc;
  int areaW = area.right - area.left, areaH = area.bottom - area.top;

  // Lines should end near five eighths of the screen but may grow to nearly its full width before
  // a word is cut. For 1920 pixels the two limits are 1200 - 28 = 1172 and 1920 - 28 = 1892.
  int maxTextW = std::max(200, areaW * 5 / 8 - 2 * m_pad);
  m_lines.clear();
  for (const auto& line : WrapMessageText(
           Wide(m_text), [&](WCHAR c) { return CharWidth(m_font, Glyph(c, m_wideFont)); }, maxTextW,
           std::max(maxTextW, areaW - 2 * m_pad))) {
    m_lines.emplace_back();
    for (WCHAR c : line) m_lines.back().push_back(Glyph(c, m_wideFont));
  }
  // A text taller than the screen is cut, and says so.
  int maxLines = std::max(1, (areaH * 3 / 4 - m_footer - 2 * m_pad) / std::max(1, m_lineH));
  if (static_cast<int>(m_lines.size()) > maxLines) {
    m_lines.resize(static_cast<size_t>(maxLines));
    for (int k = 0; k < 3; ++k) m_lines.back().push_back(Glyph('.', m_wideFont));
  }
  // Measured after the cut, so the three added dots count towards the width.
  int textW = 0;
  for (auto& l : m_lines) textW = std::max(textW, XTextWidth16(m_font, l.data(), static_cast<int>(l.size())));
  m_width = std::max({textW + 2 * m_pad, buttonsW + 2 * m_pad, 180});
  m_height = 2 * m_pad + static_cast<int>(m_lines.size()) * m_lineH + m_footer;
  int x = over.left + ((over.right - over.left) - m_width) / 2;
  int y = over.top + ((over.bottom - over.top) - m_height) / 2;
  // The outer max wins when the box is larger than the area, so its left and top edges stay on the
  // screen and any excess runs off the right or bottom.
  x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - m_width));
  y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - m_height));

  m_white = WhitePixel(d, m_screen);
  m_black = BlackPixel(d, m_screen);
  m_footerBg = Pixel(d, m_screen, 0xF0F0F0, m_white);
  m_face = Pixel(d, m_screen, 0xE1E1E1, m_white);
  m_faceDown = Pixel(d, m_screen, 0xCCE4F7, m_white);
  m_edge = Pixel(d, m_screen, 0xADADAD, m_black);
  m_accent = Pixel(d, m_screen, 0x0078D7, m_black);

  Window root = RootWindow(d, m_screen);
  XSetWindowAttributes a{};
  a.background_pixel = m_white;
  // Structure events bring the MapNotify and DestroyNotify that Handle relies on. Key presses are
  // selected here and not on the buttons, so they are all handled by the top window.
  a.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask | FocusChangeMask;
  m_top = XCreateWindow(d, root, x, y, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height), 0,
                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);

  // Title: Latin-1 in WM_NAME, UTF-8 in _NET_WM_NAME.
  std::vector<WCHAR> wcap = Wide(m_caption);
  std::string latin;
  // Each UTF-16 unit is replaced on its own, so a surrogate pair shows as two question marks here.
  for (WCHAR c : wcap) latin += c <= 0xFF ? static_cast<char>(c) : '?';
  XStoreName(d, m_top, latin.c_str());
  const std::string utf8 = Platform::Utf8(std::wstring(wcap.begin(), wcap.end()).c_str());
  XChangeProperty(d, m_top, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  XClassHint cls;
  char name[] = "messagebox", klass[] = "MessageBox";
  cls.res_name = name;
  cls.res_class = klass;
  XSetClassHint(d, m_top, &cls);
  // Xlib reads format 32 properties as an array of long, even where long has 64 bits. A plain int
  // here would make it read past the variable. The atoms and the hints array below follow the same
  // rule.
  long pid = getpid();
  XChangeProperty(d, m_top, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  Atom dialogType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(d, m_top, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dialogType), 1);
  std::vector<Atom> states;
  // Without an X window for the owner the box is neither tied to another window nor marked modal.
  unsigned long ownerX = m_owner ? GetX11Window(m_owner) : 0;
  if (ownerX) {
    XSetTransientForHint(d, m_top, ownerX);
    states.push_back(XInternAtom(d, "_NET_WM_STATE_MODAL", False));
  }
  if (m_type & (MB_TOPMOST | MB_SYSTEMMODAL)) states.push_back(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
  if (!states.empty())
    XChangeProperty(d, m_top, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
  // Fixed size; without a Cancel (or lone OK) there is nothing the close button could answer, so
  // the window manager is asked for none, as Windows greys it out.
  XSizeHints sh{};
  // Equal minimum and maximum sizes stop resizing; the position flags ask the window manager to
  // keep the place worked out above.
  sh.flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
  sh.x = x;
  sh.y = y;
  sh.width = sh.min_width = sh.max_width = m_width;
  sh.height = sh.min_height = sh.max_height = m_height;
  XSetWMNormalHints(d, m_top, &sh);
  XWMHints wh{};
  wh.flags = InputHint;
  wh.input = True;
  XSetWMHints(d, m_top, &wh);
  long motif[5] = {1, 4 | (CancelAnswer() ? 32 : 0), 0, 0, 0};  // functions: move, close
  Atom motifAtom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, m_top, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  m_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  m_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  // With this protocol set, closing the window arrives as a ClientMessage that Handle can answer
  // or ignore; without it the window manager may simply cut the connection.
  XSetWMProtocols(d, m_top, &m_delete, 1);

  // One subwindow per button, named by its label, so clicks land on it directly.
  int bx = m_width - m_pad - buttonsW, by = m_height - m_footer + (m_footer - m_bh) / 2;
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    XSetWindowAttributes ba{};
    ba.background_pixel = m_face;
    ba.event_mask = ButtonPressMask | ButtonReleaseMask | ExposureMask;
    Window bw = XCreateWindow(d, m_top, bx + static_cast<int>(i) * (m_bw + gap), by, static_cast<unsigned>(m_bw),
                              static_cast<unsigned>(m_bh), 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWBackPixel | CWEventMask, &ba);
    XStoreName(d, bw, m_buttons[i].label);
    m_buttonWin.push_back(bw);
  }
  // One GC serves the top window and the buttons, since the buttons take their depth from the
  // parent.
  XGCValues gv{};
  gv.font = m_font->fid;
  m_gc = XCreateGC(d, m_top, GCFont, &gv);
  // The buttons are mapped first, so they appear together with the top window. The keyboard is not
  // taken here but on MapNotify.
  XMapSubwindows(d, m_top);
  XMapRaised(d, m_top);
  XFlush(d);
  return true;
}

// Destroying the top window takes the button windows with it. Clearing m_top makes a second call
// harmless.
void Dialog::Close() {
  if (m_top) XDestroyWindow(m_d, m_top);
  m_top = 0;
}

// Paints from m_focus and m_pressed, so a change to either needs a redraw to show.
void Dialog::DrawButton(size_t i) {
  Display* d = m_d;
  Window w = m_buttonWin[i];
  bool focused = static_cast<int>(i) == m_focus, down = static_cast<int>(i) == m_pressed;
  XSetForeground(d, m_gc, down ? m_faceDown : m_face);
  XFillRectangle(d, w, m_gc, 0, 0, static_cast<unsigned>(m_bw), static_cast<unsigned>(m_bh));
  // The focused button is the default: Enter chooses it.
  XSetForeground(d, m_gc, focused ? m_accent : m_edge);
  // XDrawRectangle covers one pixel more than the given width and height, hence the - 1. The
  // focused button gets a second frame just inside, which makes its border two pixels thick.
  XDrawRectangle(d, w, m_gc, 0, 0, static_cast<unsigned>(m_bw - 1), static_cast<unsigned>(m_bh - 1));
  if (focused) XDrawRectangle(d, w, m_gc, 1, 1, static_cast<unsigned>(m_bw - 3), static_cast<unsigned>(m_bh - 3));
  const ButtonInfo& b = m_buttons[i];
  int len = static_cast<int>(strlen(b.label));
  int tw = XTextWidth(m_font, b.label, len);
  // Text is placed by its baseline, so the ascent is added to the top of the centred line.
  int tx = (m_bw - tw) / 2, ty = (m_bh - m_lineH) / 2 + m_font->ascent;
  XSetForeground(d, m_gc, m_black);
  XDrawString(d, w, m_gc, tx, ty, b.label, len);
  if (b.mnemonic) {
    // Looks for the capital first, as labels start with one: 't' finds the T of "Try Again". The
    // lower-case letter is the second try.
    const char* at = strchr(b.label, b.mnemonic - 'a' + 'A');
    if (!at) at = strchr(b.label, b.mnemonic);
    if (at) {
      int ux = tx + XTextWidth(m_font, b.label, static_cast<int>(at - b.label));
      int uw = XTextWidth(m_font, at, 1);
      XDrawLine(d, w, m_gc, ux, ty + 1, ux + uw - 1, ty + 1);
    }
  }
}

// Repaints the text area, the footer and all buttons in full from the members, so any state change
// can simply call it. Needs the windows and the GC from Create.
void Dialog::Draw() {
  Display* d = m_d;
  XSetForeground(d, m_gc, m_white);
  XFillRectangle(d, m_top, m_gc, 0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height - m_footer));
  XSetForeground(d, m_gc, m_footerBg);
  XFillRectangle(d, m_top, m_gc, 0, m_height - m_footer, static_cast<unsigned>(m_width), static_cast<unsigned>(m_footer));
  XSetForeground(d, m_gc, m_black);
  int y = m_pad + m_font->ascent;
  for (auto& l : m_lines) {
    XDrawString16(d, m_top, m_gc, m_pad, y, l.data(), static_cast<int>(l.size()));
    y += m_lineH;
  }
  for (size_t i = 0; i < m_buttonWin.size(); ++i) DrawButton(i);
  XFlush(d);
}

bool Dialog::Handle(XEvent& ev) {
  switch (ev.type) {
    case Expose:
      // A nonzero count means more Expose events of the same series follow; one repaint at the
      // last is enough.
      if (ev.xexpose.count == 0) Draw();
      break;
    case MapNotify:
      // X refuses the focus to a window that is not viewable, so this has to wait for the mapping.
      if (ev.xmap.window == m_top) {
        // Take the keyboard; with a window manager, ask it to activate the box as well.
        XSetInputFocus(m_d, m_top, RevertToParent, CurrentTime);
        XEvent a{};
        a.xclient.type = ClientMessage;
        a.xclient.window = m_top;
        a.xclient.message_type = XInternAtom(m_d, "_NET_ACTIVE_WINDOW", False);
        a.xclient.format = 32;
        a.xclient.data.l[0] = 1;  // from an application
        XSendEvent(m_d, RootWindow(m_d, m_screen), False, SubstructureRedirectMask | SubstructureNotifyMask, &a);
        XFlush(m_d);
      }
      break;
    case KeyPress: {
      // Index 0 gives the symbol without Shift, so letters arrive in lower case whatever the
      // modifiers. Shift with Tab may thus come as plain Tab and is told apart by the state bit.
      KeySym k = XLookupKeysym(&ev.xkey, 0);
      bool shift = (ev.xkey.state & ShiftMask) != 0;
      switch (k) {
        case XK_Return:
        case XK_KP_Enter:
        case XK_space:
          Choose(m_buttons[static_cast<size_t>(m_focus)].id);
          break;
        case XK_Escape:
          if (int c = CancelAnswer()) Choose(c);
          break;
        case XK_Tab: MoveFocus(shift ? -1 : 1); break;
        case XK_ISO_Left_Tab: MoveFocus(-1); break;
        case XK_Left: case XK_Up: case XK_KP_Left: case XK_KP_Up: MoveFocus(-1); break;
        case XK_Right: case XK_Down: case XK_KP_Right: case XK_KP_Down: MoveFocus(1); break;
        default:
          // A bare letter is enough, without Alt. Buttons with mnemonic 0 can never match.
          if (k >= XK_a && k <= XK_z)
            for (auto& b : m_buttons)
              if (b.mnemonic == static_cast<char>('a' + (k - XK_a))) {
                Choose(b.id);
                break;
              }
          break;
      }
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      if (ev.xbutton.button != Button1) break;
      // A press on the box outside the buttons gives -1 and is ignored.
      auto it = std::find(m_buttonWin.begin(), m_buttonWin.end(), ev.xbutton.window);
      int i = it == m_buttonWin.end() ? -1 : static_cast<int>(it - m_buttonWin.begin());
      if (ev.type == ButtonPress) {
        if (i < 0) break;
        m_pressed = m_focus = i;
      } else {
        // A press chooses when it is let go over the same button.
        bool inside = ev.xbutton.x >= 0 && ev.xbutton.y >= 0 && ev.xbutton.x < m_bw && ev.xbutton.y < m_bh;
        if (i >= 0 && i == m_pressed && inside) Choose(m_buttons[static_cast<size_t>(i)].id);
        m_pressed = -1;
      }
      if (!m_done) Draw();
      break;
    }
    case ClientMessage:
      if (ev.xclient.message_type == m_protocols && static_cast<Atom>(ev.xclient.data.l[0]) == m_delete)
        if (int c = CancelAnswer()) Choose(c);
      break;
    case DestroyNotify:
      if (ev.xdestroywindow.window == m_top) {
        // Gone from under us: the answer of closing it, else of its default button.
        int c = CancelAnswer();
        // Cleared so that Close does not destroy a window that no longer exists.
        m_top = 0;
        Choose(c ? c : m_buttons[static_cast<size_t>(m_focus)].id);
      }
      break;
    default:
      break;
  }
  return m_done;
}

}  // namespace

// Breaks each paragraph at the last blank that fits. With one unit per character, softW 10 and
// hardW 14, "aaaa bbbb cccc" gives "aaaa bbbb" and "cccc"; a word of 12 stays whole, and one of 20
// is cut into 14 and 6.
std::vector<std::vector<WCHAR>> WrapMessageText(const std::vector<WCHAR>& in, const std::function<int(WCHAR)>& width,
                                                int softW, int hardW) {
  using Line = std::vector<WCHAR>;
  // Starts with one paragraph, so even empty input gives one empty line, and a line break at the
  // end of the text adds an empty line.
  std::vector<Line> paras(1);
  for (size_t i = 0; i < in.size(); ++i) {
    WCHAR c = in[i];
    if (c == '\r' || c == '\n') {
      // Takes CR LF as a single break; a CR or LF alone counts as well.
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      paras.emplace_back();
    } else if (c == '\t') {
      paras.back().insert(paras.back().end(), 4, ' ');
    } else {
      paras.back().push_back(c < 0x20 ? ' ' : c);
    }
  }
  std::vector<Line> lines;
  for (const Line& p : paras) {
    const size_t n = p.size();
    size_t start = 0;
    if (n == 0) lines.emplace_back();
    while (start < n) {
      int w = 0;
      // brk is the last blank seen on this line; n means there was none.
      size_t i = start, brk = n;
      for (; i < n; ++i) {
        const int cw = width(p[i]);
        const bool soft = w + cw > softW, hard = w + cw > hardW;
        // Past softW the line ends at a blank; only a word too wide for hardW is cut.
        if (i > start && (hard || (soft && (brk != n || p[i] == ' ')))) break;
        w += cw;
        if (p[i] == ' ' && i > start) brk = i;
      }
      // The rest of the paragraph if it fits, else the last blank, else the spot where the word is
      // cut. The test i > start above puts at least one character on each line, so the loop always
      // moves on.
      const size_t end = i == n ? n : brk != n ? brk : i;
      size_t last = end;
      while (last > start && p[last - 1] == ' ') --last;
      lines.emplace_back(p.begin() + static_cast<long>(start), p.begin() + static_cast<long>(last));
      start = end;
      while (start < n && p[start] == ' ') ++start;
    }
  }
  return lines;
}

// Returns false, with *answer untouched, when the box could not be shown. True with an answer of 0
// means it was shown but the connection was lost before a choice.
bool X11MessageBox(HWND owner, const char* text, const char* caption, UINT type, int* answer) {
  Display* shared = static_cast<Display*>(GetX11Display());
  if (!shared) return false;
  Display* d = static_cast<Display*>(OpenX11Connection(DisplayString(shared)));
  if (!d) {
    std::fprintf(stderr, "X11: cannot open the display for a message box\n");
    return false;
  }
  Queue* q = MyQueue();
  DWORD tid = CurrentTid();
  Window prevFocus = 0;
  int revert;
  // Read before the box takes the keyboard, so that it can be given back afterwards.
  XGetInputFocus(d, &prevFocus, &revert);
  // Each path below must reach the matching X11ModalEnd, including the one where Create fails.
  X11ModalBegin(tid);
  bool shown;
  {
    // The inner scope ends the dialog before XCloseDisplay, as its destructor still uses the
    // connection.
    Dialog box(d, owner, text, caption, type);
    shown = box.Create();
    if (shown) {
      X11ModalDialog(box.Top(), true);
      // Kept because Top() is 0 by the time the dialog is reported as ended.
      Window top = box.Top();
      int xfd = ConnectionNumber(d);
      bool done = false;
      while (!done) {
        while (!done && XPending(d)) {
          XEvent ev;
          XNextEvent(d, &ev);
          done = box.Handle(ev);
        }
        // With the display gone nobody can answer: the box ends without an answer.
        if (done || X11ConnectionLost()) break;
        // Sent messages are served as Windows' modal loop does; posted ones wait in the queue.
        ServeSentMessages(q);
        // poll sees only the socket. Events that Xlib has already read into its own queue would
        // not wake it, so they are checked for again after the messages are served.
        if (XPending(d)) continue;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {q->wakeFd, POLLIN, 0}};
        // Waits without a time limit; a signal makes poll fail, and the loop starts over.
        if (poll(fds, 2, -1) < 0) continue;
        // The wake descriptor must be emptied or poll would return at once every time. The inner
        // loop ends when a read no longer delivers eight bytes.
        if (fds[1].revents & POLLIN) {
          uint64_t v;
          while (read(q->wakeFd, &v, sizeof v) == sizeof v) {
          }
        }
      }
      *answer = box.Answer();
      // Back to the window of ours that had the keyboard before.
      if (prevFocus && prevFocus != PointerRoot && X11IsOwnWindow(prevFocus))
        XSetInputFocus(d, prevFocus, RevertToParent, CurrentTime);
      box.Close();
      // Waits until the server has carried out the focus change and the destruction before the
      // modal state ends.
      XSync(d, False);
      X11ModalEnd(tid);
      X11ModalDialog(top, false);
    } else {
      X11ModalEnd(tid);
    }
  }
  XCloseDisplay(d);
  return shown;
}

}  // namespace win
}  // namespace Platform
