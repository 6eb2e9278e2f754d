// The uninstaller program: the window and its controller over the bundle
// that lies beside the program.
#include <gtkmm.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <exception>
#include <memory>

#include "uninstaller/core/bundle.h"
#include "uninstaller/gtk/main_window.h"
#include "uninstaller/gtk/test_control.h"

namespace {

// Answered before GTK starts, so that it needs no display.
bool asks_for_help(int argc, char** argv) {
  // Starts at 1 to skip the program's own name. Only an exact match counts, in whatever position
  // it stands.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

void print_uninstall_script(FILE* to, const uninstaller::Bundle& bundle) {
  // A named string, because both path slots in the format read its characters.
  const std::string script = (bundle.resourcePath() / "telo_uninstall.command").string();
  std::fprintf(to,
               "Without a display the same is done by the uninstall script:\n"
               "  sh '%s' --print   lists the files\n"
               "  sh '%s'           removes them\n",
               script.c_str(), script.c_str());
}

void print_help(const uninstaller::Bundle& bundle) {
  std::printf(
      "usage: uninstaller [--help]\n"
      "Opens a window that lists the files the SDK installation placed (the libraries, their headers,\n"
      "CMake package and pkg-config files, selvit-mux, korvan-dv and this uninstaller) and removes\n"
      "them on request, with the folders the installation made once they are empty.\n");
  print_uninstall_script(stdout, bundle);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Comes before the help check because the help text prints a path inside the bundle. An
    // exception here ends in the handlers below, with exit status 1.
    const auto bundle = uninstaller::Bundle::mainBundle();
    if (asks_for_help(argc, argv)) {
      print_help(bundle);
      return 0;
    }
    // Checked first: the toolkit's own start would end the program with a
    // bare warning where there is no display.
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "uninstaller: no display to open the window on.\n");
      print_uninstall_script(stderr, bundle);
      return 1;
    }
    // Has to exist before any widget is made. Locals die in reverse order, so the window goes
    // before the toolkit object.
    Gtk::Main kit(argc, argv);
    const auto interface_file = bundle.pathForResource("MainWindow", "ui");
    if (!interface_file) {
      std::fprintf(stderr, "uninstaller: MainWindow.ui is missing from %s\n",
                   bundle.resourcePath().c_str());
      return 1;
    }
    uninstaller::MainWindow window(bundle, *interface_file);
    // Declared after the window it refers to, so it is destroyed first. It stays null when no
    // socket is given, which socketFromEnvironment reports as -1.
    std::unique_ptr<uninstaller::TestControl> control;
    if (const int fd = uninstaller::TestControl::socketFromEnvironment(); fd >= 0)
      control = std::make_unique<uninstaller::TestControl>(window, fd);
    window.show();
    // Blocks until MainWindow::terminate calls quit.
    Gtk::Main::run();
    return 0;
  } catch (const Glib::Error& error) {
    // Has its own handler because this gtkmm's Glib::Error is not a std::exception; its what()
    // returns a Glib::ustring, hence the c_str().
    std::fprintf(stderr, "uninstaller: %s\n", error.what().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "uninstaller: %s\n", error.what());
  }
  return 1;
}
