// The controller's text view over a GtkTextView.
#pragma once

#include <gtkmm.h>

#include <map>
#include <tuple>

#include "uninstaller/core/views.h"

namespace uninstaller {

// Holds the view by reference, so the widget must outlive the adapter. The buffer is fetched once,
// in the constructor; a buffer given to the widget later would not be used here.
class GtkTextViewAdapter final : public TextView {
 public:
  explicit GtkTextViewAdapter(Gtk::TextView& view);

  void setEditable(bool editable) override;
  void selectAll() override;
  void deleteSelection() override;
  void insertText(std::string_view text) override;
  void scrollToTop() override;
  void setRichText(const RichText& text) override;
  void setUserFontOfSize(double points) override;

 private:
  Glib::RefPtr<Gtk::TextTag> tagFor(const TextStyle& style);

  Gtk::TextView& view_;
  Glib::RefPtr<Gtk::TextBuffer> buffer_;
  // Empty until setUserFontOfSize is first called.
  Glib::RefPtr<Gtk::CssProvider> font_css_;
  // Keyed by bold, italic, underline and half points, in that order. The tags belong to buffer_'s
  // tag table and cannot be used with another buffer.
  std::map<std::tuple<bool, bool, bool, int>, Glib::RefPtr<Gtk::TextTag>> style_tags_;
};

}  // namespace uninstaller
