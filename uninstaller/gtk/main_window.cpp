/*
 * Builds the window from the interface file and joins its signals to the controller, which does
 * the work behind each button. The controller in turn receives the tabs, the text views and this
 * object as its Application. Ending the program runs through terminate(), which asks the
 * controller before it stops the main loop. A close during a running script is only remembered in
 * close_when_idle_ and carried out when setControlsEnabled(true) is called.
 */
#include "uninstaller/gtk/main_window.h"

#include <stdexcept>
#include <utility>

namespace uninstaller {
namespace {

using Action = void (MyController::*)();

struct ButtonAction {
  const char* id;
  Action action;
};

// Each id must exist in the interface file as a button, or connectButtons throws and no window is
// built. The quit buttons of three screens share one action.
constexpr ButtonAction kButtonActions[] = {
    {"continueButton1", &MyController::continue1}, {"quitButton1", &MyController::quitButton},
    {"uninstallButton2", &MyController::uninstall2}, {"backButton2", &MyController::backButton2},
    {"quitButton2", &MyController::quitButton},     {"backButton3", &MyController::backButton3},
    {"quitButton3", &MyController::quitButton},
};

Glib::RefPtr<Gtk::Builder> load_interface(const std::string& path) {
  auto builder = Gtk::Builder::create();
  builder->add_from_file(path);
  return builder;
}

template <class Widget>
Widget* find_widget(const Glib::RefPtr<Gtk::Builder>& builder, const std::string& id) {
  // Stays null when the id is unknown or names a widget of another type; callers must check.
  Widget* found = nullptr;
  builder->get_widget(id, found);
  return found;
}

// The builder leaves ownership of a top-level window to the caller, so the result goes straight
// into the unique_ptr window_. The child widgets belong to the window.
Gtk::Window* take_window(const Glib::RefPtr<Gtk::Builder>& builder) {
  auto* window = find_widget<Gtk::Window>(builder, "m_mainWindow");
  if (!window) throw std::runtime_error("the interface file has no window \"m_mainWindow\"");
  return window;
}

}  // namespace

template <class Widget>
Widget& MainWindow::widget(const std::string& id) const {
  auto* found = find_widget<Widget>(builder_, id);
  if (!found) throw std::runtime_error("the interface file has no widget \"" + id + "\"");
  return *found;
}

// Members are initialised in the order the class declares them: builder_ first, since every lookup
// reads it, and controller_ after the tabs and text views it is given.
MainWindow::MainWindow(const Bundle& bundle, const std::string& interface_file)
    : builder_(load_interface(interface_file)),
      window_(take_window(builder_)),
      tabs_(widget<Gtk::Notebook>("m_tabView")),
      text1_(widget<Gtk::TextView>("m_textView1")),
      text2_(widget<Gtk::TextView>("m_textView2")),
      text3_(widget<Gtk::TextView>("m_textView3")),
      controller_({tabs_, text1_, text2_, text3_}, bundle, *this) {
  connectButtons();
  window_->signal_delete_event().connect(sigc::mem_fun(*this, &MainWindow::onDeleteEvent));
  window_->signal_focus_in_event().connect([this](GdkEventFocus*) {
    controller_.applicationWillBecomeActive();
    // False lets GTK's own focus handling go on.
    return false;
  });
  window_->signal_focus_out_event().connect([this](GdkEventFocus*) {
    controller_.applicationWillResignActive();
    return false;
  });
  // Comes last, when buttons_ is filled and the signals are connected.
  controller_.awakeFromNib();
}

MainWindow::~MainWindow() = default;

void MainWindow::connectButtons() {
  for (const auto& entry : kButtonActions) {
    auto& button = widget<Gtk::Button>(entry.id);
    button.signal_clicked().connect([this, action = entry.action] { (controller_.*action)(); });
    buttons_.push_back(&button);
  }
}

void MainWindow::show() {
  window_->show();
  controller_.applicationDidFinishLaunching();
}

// The controller may refuse, and then nothing changes. Otherwise it is told of the end before the
// main loop is asked to stop.
void MainWindow::terminate() {
  if (!controller_.applicationShouldTerminate()) return;
  controller_.applicationWillTerminate();
  Gtk::Main::quit();
}

// Returns once the queue is empty, as iteration(false) does not wait for new events. Handlers run
// inside this call, so a close or a test command can arrive in the middle of the caller's work.
void MainWindow::processPendingEvents() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

void MainWindow::setControlsEnabled(bool enabled) {
  for (auto* button : buttons_) button->set_sensitive(enabled);
  if (enabled && close_when_idle_) terminate();
}

// Returning false would let GTK go on to destroy the window.
bool MainWindow::onDeleteEvent(GdkEventAny*) {
  if (!controller_.applicationShouldTerminateAfterLastWindowClosed()) return false;
  // A running script keeps its read loop on the stack: end after it returns.
  if (controller_.isRunningScript())
    close_when_idle_ = true;
  else
    terminate();
  return true;  // the window stays until the application ends
}

Gtk::Button* MainWindow::button(const std::string& id) const {
  return find_widget<Gtk::Button>(builder_, id);
}

Gtk::TextView* MainWindow::textView(const std::string& id) const {
  return find_widget<Gtk::TextView>(builder_, id);
}

}  // namespace uninstaller
