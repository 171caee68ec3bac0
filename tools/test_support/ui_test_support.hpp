#pragma once
// What UI tests need to drive real windows: pumping until a condition holds,
// finding windows, mouse and keyboard input as a user gives it, reading back
// what the user would see.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// As the common controls header declares it, without pulling that header in.
struct _TREEITEM;
typedef struct _TREEITEM* HTREEITEM;

namespace sarvel::test::ui {

// Dispatches this thread's messages until done() holds or the limit passes.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// Dispatches what is queued now, without waiting.
void pump_pending();

HWND find_child_by_id(HWND parent, int id);
// Searches the whole tree below parent (the top-level windows when null);
// a null class or text matches any.
HWND find_window(HWND parent, const wchar_t* cls, const wchar_t* text);

std::wstring window_text(HWND hwnd);
std::wstring class_name(HWND hwnd);
bool is_checked(HWND button);
bool is_enabled(HWND hwnd);
bool is_visible(HWND hwnd);
// The window's rectangle in its parent's client coordinates.
RECT rect_in_parent(HWND hwnd);

// Brings the top-level window to the front so that real input reaches it.
bool make_foreground(HWND hwnd);
// A left click at a client point: real input when the window's top level is in
// front, else posted button messages.
void click_at(HWND hwnd, POINT client);
void click_centre(HWND hwnd);
// Left clicks with real input at a screen point, whatever window lies there, in
// one batch: the presses carry times closer than the double-click time.
void click_screen(POINT screen, int clicks = 1);
// One absolute mouse event at a screen point, moving there first, for SendInput.
INPUT mouse_input(POINT screen, DWORD flags);
// Moves the mouse with real input to a client point (hover, tracking).
void move_mouse(HWND hwnd, POINT client);
// A pressed-button drag with real input, in steps, between two client points.
void drag(HWND hwnd, POINT from, POINT to, int steps = 8);
// The same through several client points under one press, each leg in steps.
void drag(HWND hwnd, std::initializer_list<POINT> path, int steps = 8);
// Types the text as Unicode key events to the focused window.
void type_text(const std::wstring& text);
// Presses the keys in order and releases them in reverse (Ctrl+A: {VK_CONTROL, 'A'}).
void key_chord(std::initializer_list<WORD> keys);
// The clipboard's Unicode text; "(busy)" while another window holds it open.
std::wstring clipboard_text();
// Puts the text on the clipboard; false when it could not be opened.
bool put_clipboard_text(const std::wstring& text);
// Whether the clipboard comes to hold the text, read only once its change count
// moved from `sequence` and then only now and then: a test that keeps opening
// the clipboard keeps a worker that fills it from opening it.
bool clipboard_comes_to_hold(const std::wstring& text, DWORD sequence,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// WM_COMMAND to the window as a control with this id would send it.
LRESULT send_command(HWND hwnd, int id, int code = 0, HWND control = nullptr);

// List-view items as the control holds them (the control lives in this process).
int list_view_count(HWND list);
// The pixels of one image-list entry drawn over a plain background with the
// given style, top row first, as a list or a tool bar draws it.
std::vector<RGBQUAD> image_list_pixels(HIMAGELIST list, int index, COLORREF background, UINT style);

std::wstring list_view_text(HWND list, int item, int subitem = 0);
// The texts of one column, top to bottom.
std::vector<std::wstring> list_view_column(HWND list, int subitem = 0);
// The selected items' indexes in order.
std::vector<int> list_view_selection(HWND list);
// The ticked box of a list with LVS_EX_CHECKBOXES.
bool list_view_checked(HWND list, int item);

// Tree-view items: the children of an item, the roots for null.
std::vector<HTREEITEM> tree_children(HWND tree, HTREEITEM parent = nullptr);
std::vector<std::wstring> tree_texts(HWND tree, HTREEITEM parent = nullptr);
std::wstring tree_text(HWND tree, HTREEITEM item);
// The item reached from the roots by these texts, one per level; null when one is missing.
HTREEITEM tree_find(HWND tree, std::initializer_list<const wchar_t*> path);
bool tree_expanded(HWND tree, HTREEITEM item);
// The selected item, null when none.
HTREEITEM tree_selection(HWND tree);

}  // namespace sarvel::test::ui

namespace sarvel::test::ui {

// Saves the window as a PNG in the build folder's screenshots/<test>/<state>.png
// and answers the path (empty on failure). PrintWindow first; where it gives one
// colour (Wine gives blank images), a copy of the shown window's own pixels.
// A run at another screen DPI adds "-<dpi>dpi" to the state's name.
std::wstring save_screenshot(HWND hwnd, const std::string& test, const std::string& state);
// The same picture of a window (also of another process) into a given file.
bool save_window_png(HWND hwnd, const std::wstring& file);
// The whole screen as the user sees it.
bool save_screen_png(const std::wstring& file);
// A part of the screen, in screen coordinates: a window with what pops up beside it.
bool save_screen_area_png(const RECT& area, const std::wstring& file);
// GDI+ started for the object's life, for tests that draw or decode pictures.
class gdiplus_session {
public:
  gdiplus_session();
  ~gdiplus_session();
  gdiplus_session(const gdiplus_session&) = delete;
  gdiplus_session& operator=(const gdiplus_session&) = delete;

private:
  ULONG_PTR token_ = 0;
};

// Every image of a list drawn side by side on white (a pixel apart), with the
// given ImageList_Draw style bits, as screenshots/<test>/<state>.png; the path,
// empty on failure or for an empty list.
std::wstring save_image_list_strip(HIMAGELIST list, const std::string& test, const std::string& state,
                                   UINT style = 0);
// The texts of the window and of every shown control below it that do not
// fit the space they are drawn in, one line each with the control's id, its
// text and both sizes; empty when every text fits. Each static text, button,
// check box, radio button, link and status bar part is measured in its own
// font as it draws it, less its own margins (a check box's box, a button's
// edges), with room for the pixel an antialiased glyph inks past its advance.
std::string text_misfits(HWND window);
// The same for the items of a shown menu (or the owner's menu bar); an item
// of a menu not shown is named as such.
std::string menu_text_misfits(HMENU menu, HWND owner);
// The screen DPI a test run was set up with (SARVEL_WINE_DPI; 96 when unset).
int expected_dpi();

// While it lives, a thread closes the modal message boxes and dialogs that
// show up in this process (class "#32770"), which would stop an unattended run.
class ModalWatchdog {
public:
  ModalWatchdog();
  ~ModalWatchdog();
  ModalWatchdog(const ModalWatchdog&) = delete;
  ModalWatchdog& operator=(const ModalWatchdog&) = delete;
  // Boxes closed so far.
  long closed() const;

private:
  static DWORD WINAPI run(LPVOID self);
  HANDLE m_stop = nullptr;
  HANDLE m_thread = nullptr;
  volatile long m_closed = 0;
};

// While it lives, a thread sends WM_NULL to the window `find` names every 50 ms
// and keeps the longest wait for an answer: after 5 s without one Windows marks
// a window "Not responding", and its user ends the program.
class ResponsivenessProbe {
public:
  // The longest answer a test lets pass.
  static constexpr std::chrono::milliseconds NotResponding{5000};

  explicit ResponsivenessProbe(std::function<HWND()> find);
  ~ResponsivenessProbe();
  ResponsivenessProbe(const ResponsivenessProbe&) = delete;
  ResponsivenessProbe& operator=(const ResponsivenessProbe&) = delete;

  // The slowest answer so far; a send still waiting counts with its time up to now.
  std::chrono::milliseconds longest() const;
  // Sends the window answered.
  long answers() const;
  // Ends the sends (the destructor does too), e.g. before the window's thread ends.
  void stop();

private:
  void run();

  std::function<HWND()> find_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> longest_ms_{0};
  std::atomic<long long> waiting_since_ms_{-1};
  std::atomic<long> answers_{0};
  std::thread thread_;
};

}  // namespace sarvel::test::ui
