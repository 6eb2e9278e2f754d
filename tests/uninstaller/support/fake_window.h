// In-memory stand-ins for the window, so the controller runs headless.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uninstaller/core/views.h"

namespace test {

// Replacing text takes setEditable(true), selectAll, deleteSelection and insertText in that order;
// otherwise the old text stays in front.
class FakeTextView final : public uninstaller::TextView {
 public:
  void setEditable(bool value) override { editable = value; }
  void selectAll() override { selection_all = true; }
  void deleteSelection() override {
    if (selection_all && editable) text.clear();
    // Dropped even when nothing was deleted, so each deletion needs its own selectAll.
    selection_all = false;
  }
  void insertText(std::string_view inserted) override {
    text.append(inserted);
    // Makes a true flag prove that the scroll came after the last insertion.
    scrolled_to_top = false;
  }
  void scrollToTop() override { scrolled_to_top = true; }
  // Replaces the text whether editable or not, and loses the styles.
  void setRichText(const uninstaller::RichText& rich) override { text = rich.plainText(); }
  void setUserFontOfSize(double points) override { font_points = points; }

  std::string text;
  bool editable = false;
  bool selection_all = false;
  bool scrolled_to_top = false;
  double font_points = 0;
};

class FakeTabView final : public uninstaller::TabView {
 public:
  void selectTabViewItemAtIndex(int index) override { selected.push_back(index); }
  // -1 until a first selection, as back() on an empty vector is undefined.
  int indexOfSelectedTabViewItem() const override { return selected.empty() ? -1 : selected.back(); }

  std::vector<int> selected;  // every selection, in order
};

class FakeApplication final : public uninstaller::Application {
 public:
  void terminate() override { ++terminations; }
  void processPendingEvents() override {
    ++event_passes;
    // Calling an empty std::function would throw.
    if (on_events) on_events();
  }
  void setControlsEnabled(bool enabled) override { controls_enabled.push_back(enabled); }

  int terminations = 0;
  int event_passes = 0;
  // Keeps each call in order, so {false, true} means disabled once, then enabled once.
  std::vector<bool> controls_enabled;
  std::function<void()> on_events;  // what the "user" does while a script runs
};

}  // namespace test
