// What the controller needs of the window: its text views, its tab view and
// the application around them. The GTK front end and the tests implement these.
#pragma once

#include <string_view>

#include "uninstaller/core/rtf_reader.h"

namespace uninstaller {

class TextView {
 public:
  virtual ~TextView() = default;
  virtual void setEditable(bool editable) = 0;
  virtual void selectAll() = 0;
  virtual void deleteSelection() = 0;
  // Appends UTF-8 text at the end.
  virtual void insertText(std::string_view text) = 0;
  virtual void scrollToTop() = 0;
  // Replaces the content with styled text.
  virtual void setRichText(const RichText& text) = 0;
  // Uses the user's default font at this size for text inserted later.
  virtual void setUserFontOfSize(double points) = 0;
};

class TabView {
 public:
  virtual ~TabView() = default;
  virtual void selectTabViewItemAtIndex(int index) = 0;
  virtual int indexOfSelectedTabViewItem() const = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  // Ends the application once control returns to its main loop.
  virtual void terminate() = 0;
  // Handles waiting window events (redraws among them) and returns.
  virtual void processPendingEvents() = 0;
  // Makes every button of the window sensitive or insensitive.
  virtual void setControlsEnabled(bool enabled) = 0;
};

}  // namespace uninstaller
