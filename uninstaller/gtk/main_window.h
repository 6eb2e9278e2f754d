// The uninstaller's window, built from the bundle's interface file, with its
// buttons wired to the controller.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uninstaller/core/my_controller.h"
#include "uninstaller/gtk/gtk_text_view.h"

namespace uninstaller {

class NotebookTabView final : public TabView {
 public:
  explicit NotebookTabView(Gtk::Notebook& notebook) : notebook_(notebook) {}
  void selectTabViewItemAtIndex(int index) override { notebook_.set_current_page(index); }
  int indexOfSelectedTabViewItem() const override { return notebook_.get_current_page(); }

 private:
  Gtk::Notebook& notebook_;
};

class MainWindow final : public Application {
 public:
  // Loads the interface file; throws Glib::Error or std::runtime_error when
  // it is missing or lacks a widget the controller needs.
  MainWindow(const Bundle& bundle, const std::string& interface_file);
  ~MainWindow() override;

  void show();

  // Application.
  void terminate() override;
  void processPendingEvents() override;
  void setControlsEnabled(bool enabled) override;

  // Lookups for the test hook.
  Gtk::Button* button(const std::string& id) const;
  Gtk::TextView* textView(const std::string& id) const;
  int selectedScreen() const { return tabs_.indexOfSelectedTabViewItem(); }
  Gtk::Window& window() { return *window_; }

 private:
  template <class Widget>
  Widget& widget(const std::string& id) const;
  void connectButtons();
  bool onDeleteEvent(GdkEventAny* event);

  Glib::RefPtr<Gtk::Builder> builder_;
  std::unique_ptr<Gtk::Window> window_;
  NotebookTabView tabs_;
  GtkTextViewAdapter text1_;
  GtkTextViewAdapter text2_;
  GtkTextViewAdapter text3_;
  MyController controller_;
  std::vector<Gtk::Button*> buttons_;
  bool close_when_idle_ = false;  // the window was closed while a script ran
};

}  // namespace uninstaller
