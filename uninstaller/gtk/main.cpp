// The uninstaller program: the window and its controller over the bundle
// that lies beside the program.
#include <gtkmm.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "uninstaller/core/bundle.h"
#include "uninstaller/gtk/main_window.h"
#include "uninstaller/gtk/test_control.h"

int main(int argc, char** argv) {
  try {
    Gtk::Main kit(argc, argv);
    const auto bundle = uninstaller::Bundle::mainBundle();
    const auto interface_file = bundle.pathForResource("MainWindow", "ui");
    if (!interface_file) {
      std::fprintf(stderr, "uninstaller: MainWindow.ui is missing from %s\n",
                   bundle.resourcePath().c_str());
      return 1;
    }
    uninstaller::MainWindow window(bundle, *interface_file);
    std::unique_ptr<uninstaller::TestControl> control;
    if (const int fd = uninstaller::TestControl::socketFromEnvironment(); fd >= 0)
      control = std::make_unique<uninstaller::TestControl>(window, fd);
    window.show();
    Gtk::Main::run();
    return 0;
  } catch (const Glib::Error& error) {
    std::fprintf(stderr, "uninstaller: %s\n", error.what().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "uninstaller: %s\n", error.what());
  }
  return 1;
}
